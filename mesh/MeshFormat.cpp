/*
 * Maps file names and words to mesh formats and back through one constant table. A path lookup
 * cuts out the extension and hands it to the word lookup, so both match by the same rule. Reading
 * and writing differ in what follows a failed match: reading falls back to PLY, writing returns
 * false with a reason.
 */
#include "mesh/MeshFormat.h"

#include <cctype>
#include <cstring>

namespace mcflow {

namespace {

struct FormatName {
    MeshFormat format;
    const char* word;
    const char* extension;
    const char* title;
};

// The words must be lower case, since the comparison lowers only the caller's text. The first row
// also answers for a value without a row.
const FormatName formatNames[] = {
    {MeshFormat::Ply, "ply", ".ply", "PLY"},
    {MeshFormat::Obj, "obj", ".obj", "OBJ"},
    {MeshFormat::Off, "off", ".off", "OFF"},
    {MeshFormat::Stl, "stl", ".stl", "STL"},
};

const FormatName& entryOf(MeshFormat format)
{
    for (const FormatName& entry : formatNames)
        if (entry.format == format) return entry;
    return formatNames[0];
}

bool sameWordIgnoringCase(const std::string& a, const char* b)
{
    if (a.size() != std::strlen(b)) return false;
    // The cast matters: tolower is undefined for negative char values.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

// The text after the last dot of the last path component; empty without one.
std::string extensionOf(const char* path)
{
    const std::string name = path ? path : "";
    const size_t slash = name.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = name.rfind('.');
    // A dot in a folder name doesn't count: "a.b/mesh" has its dot at 1 and start at 4, so the
    // result is empty.
    if (dot == std::string::npos || dot < start) return std::string();
    return name.substr(dot + 1);
}

}  // namespace

// Leaves `format` untouched when nothing matches; null is treated as an empty word.
bool meshFormatOfName(const char* word, MeshFormat& format)
{
    const std::string text = word ? word : "";
    for (const FormatName& entry : formatNames)
        if (sameWordIgnoringCase(text, entry.word)) {
            format = entry.format;
            return true;
        }
    return false;
}

bool meshFormatOfExtension(const char* path, MeshFormat& format)
{
    const std::string extension = extensionOf(path);
    return !extension.empty() && meshFormatOfName(extension.c_str(), format);
}

MeshFormat meshFormatForReading(const char* path)
{
    MeshFormat format = MeshFormat::Ply;
    return meshFormatOfExtension(path, format) ? format : MeshFormat::Ply;
}

bool meshFormatForWriting(const char* path, MeshFormat& format, std::string& reason)
{
    if (meshFormatOfExtension(path, format)) return true;
    const std::string extension = extensionOf(path);
    // "mesh." also gets the no-extension wording, as nothing follows its dot.
    reason = (extension.empty() ? std::string("the name has no extension") : "the extension \"." + extension +
                                                                                   "\" names no mesh format") +
             "; mesh files are written as .ply, .obj, .off or .stl";
    return false;
}

const char* meshFormatExtension(MeshFormat format) { return entryOf(format).extension; }

const char* meshFormatTitle(MeshFormat format) { return entryOf(format).title; }

}  // namespace mcflow
