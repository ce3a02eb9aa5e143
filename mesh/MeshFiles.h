#pragma once
// Reading and writing triangle meshes in any of the formats (PLY, OBJ, OFF,
// STL), the format told by the file name's extension (mesh/MeshFormat.h).

#include <cstdint>
#include <vector>

#include "base/MessageSink.h"
#include "mesh/MeshAttributes.h"
#include "mesh/MeshFormat.h"
#include "mesh/MeshTypes.h"
#include "mesh/TriangleMeshIO.h"

class TemporaryFileWatch;

namespace mcflow {

// How a mesh file was encoded: its format and, for PLY, its encoding and
// declared types (MeshPropertyTypes), so that outputs can be written alike.
struct MeshFileInfo {
    MeshFormat format = MeshFormat::Ply;
    int plyFileType = 0;
    MeshPropertyTypes plyTypes;
};

// Reads a triangle mesh in the format of the name's extension: PLY through
// read_triangle_mesh (a name with no format's extension is read as PLY, with
// ".ply" appended when the name as given does not open), OBJ through
// tinyobjloader, OFF and STL through CGAL. Vertices come in double and in
// file order (STL: the distinct corners in order of first appearance, merged
// only where they coincide exactly), polygons are triangulated as the PLY
// reader triangulates them and kept in file order. `attributes` (when not
// null) receives what the file gives besides (mesh/MeshAttributes.h), its
// texture corners following the triangles. Returns 1 when read, 0 after an
// error to the sink that names the file and the reason: a file that does not
// open, is no file of its format, is truncated, refers to a vertex it does
// not have, has a coordinate that is no finite number, or has no faces
// (OBJ, OFF, STL). Nothing is printed. `options` give the interruption check
// (asked about every MB for the formats other than PLY).
int read_mesh_file(const char* fileName, std::vector<MeshVertex<double>>& vertices,
                   std::vector<MeshTriangle>& triangles, MeshAttributes* attributes, MeshFileInfo& info,
                   MessageSink& sink, MeshReadFailure* failure = nullptr,
                   const PlyReadOptions& options = PlyReadOptions());

// Which normals a writer writes when the attributes say the input had them.
enum class WrittenNormals {
    Recomputed,  // the area-weighted normals of the vertices written
    AsGiven,     // the file's own (MeshAttributes::givenNormals), for a mesh that has not moved; recomputed where
                 // the file gave none for these vertices
};

// Writes the mesh in `format` under the name as given, whole or not at all
// (mesh/OutputFile.h: a temporary name, renamed once complete; `watch` is
// told it). PLY through write_ply_triangles with `like`'s encoding and types
// (when `like` is a PLY file; binary in the host's order otherwise); OBJ and
// OFF as text, every number the shortest that reads back as the same double;
// STL binary, coordinates in float (its only type). Comments (null entries
// skipped, line breaks written as blanks) become PLY comments, "#" lines of
// OBJ and OFF, and the first one (cut to fit) the STL header after "mcflow".
// The attributes (when not null) are written where the format holds them:
// colours (PLY as red, green, blue[, alpha] in `like`'s types and order, uchar
// where it declares none; OBJ "v x y z r g b"; OFF as COFF integers 0 to
// 255), texture corners (OBJ "vt" and "f v/t"), and, when
// `attributes->normals`, vertex normals as `normals` says (PLY nx ny nz, OBJ
// "vn", OFF NOFF). `meanCurvature` (when not null, one value a vertex) is
// written into PLY files only, as a float vertex property "mean_curvature"
// after the others; the other formats have no place for it. Returns 1 when
// written, 0 after an error to the sink naming the file and the reason.
int write_mesh_file(const char* fileName, MeshFormat format, const std::vector<MeshVertex<double>>& vertices,
                    const std::vector<MeshTriangle>& triangles, const MeshAttributes* attributes,
                    const char* const* comments, int commentCount, const MeshFileInfo* like, MessageSink& sink,
                    TemporaryFileWatch* watch = nullptr, WrittenNormals normals = WrittenNormals::Recomputed,
                    const std::vector<double>* meanCurvature = nullptr);

// The same in the format of the name's extension; an extension that names
// no format is refused before anything is written.
int write_mesh_file(const char* fileName, const std::vector<MeshVertex<double>>& vertices,
                    const std::vector<MeshTriangle>& triangles, const MeshAttributes* attributes,
                    const char* const* comments, int commentCount, const MeshFileInfo* like, MessageSink& sink,
                    TemporaryFileWatch* watch = nullptr, WrittenNormals normals = WrittenNormals::Recomputed,
                    const std::vector<double>* meanCurvature = nullptr);

}  // namespace mcflow
