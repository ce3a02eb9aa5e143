#pragma once
// The mesh file formats: PLY, OBJ, OFF and STL, told apart by the file name's
// extension (case-insensitive).

#include <string>

namespace mcflow {

enum class MeshFormat { Ply, Obj, Off, Stl };

// The format that a file name's extension names: the text after the last dot
// of its last path component. False for a name without an extension or with
// one that is none of "ply", "obj", "off" and "stl" (in any case).
bool meshFormatOfExtension(const char* path, MeshFormat& format);

// The format a file is read in: its extension's; a name whose extension names
// no format (or that has none) is read as PLY, opened as given and then with
// ".ply" appended, as PLY files always were.
MeshFormat meshFormatForReading(const char* path);

// The format a file is written in: its extension's. False, with the reason,
// for a name whose extension names no format: nothing is written then, not
// even a PLY file under another name.
bool meshFormatForWriting(const char* path, MeshFormat& format, std::string& reason);

// The format a word names ("ply", "obj", "off", "stl", in any case).
bool meshFormatOfName(const char* word, MeshFormat& format);

// ".ply", ".obj", ".off", ".stl".
const char* meshFormatExtension(MeshFormat format);

// "PLY", "OBJ", "OFF", "STL", for messages.
const char* meshFormatTitle(MeshFormat format);

}  // namespace mcflow
