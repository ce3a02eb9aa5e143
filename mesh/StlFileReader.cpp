// STL files through CGAL's reader, which merges the corners of the facets
// that coincide exactly (a std::map of the points, compared coordinate by
// coordinate) into vertices numbered in order of first appearance. Binary
// files are checked here first against the layout the reader assumes (an
// 80-byte header, a 32-bit count, 50 bytes a triangle), so that a truncated
// file is named as such, and for coordinates that are no finite number: the
// reader's map cannot order those and would merge them into other corners.

#include <CGAL/Simple_cartesian.h>
#include <CGAL/IO/STL.h>

#include <array>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "mesh/MemoryStream.h"
#include "mesh/MeshFormatReaders.h"

namespace mesh_detail {

namespace {

using Point = CGAL::Simple_cartesian<double>::Point_3;

[[noreturn]] void refuse(const std::string& reason) { throw MeshFormatError{MeshReadFailure::BadData, reason}; }

// Whether the reader takes the bytes for ASCII: after leading blanks, "solid"
// and a blank or line end.
bool startsAsText(const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
    return bytes.compare(at, 5, "solid") == 0 && at + 5 < bytes.size() &&
           (bytes[at + 5] == '\n' || bytes[at + 5] == '\r' || bytes[at + 5] == ' ');
}

uint32_t littleEndian32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int k = 3; k >= 0; --k) value = (value << 8) | static_cast<unsigned char>(bytes[at + size_t(k)]);
    return value;
}

// The count of a binary file's triangles; refuses a file too short for them.
uint32_t checkedBinaryLayout(const std::string& bytes) {
    if (bytes.size() < 84) refuse("it is too short for a binary STL file (84 bytes of header and count)");
    const uint32_t count = littleEndian32(bytes, 80);
    const uint64_t needed = 84 + 50 * uint64_t(count);
    if (bytes.size() < needed)
        refuse("its header declares " + std::to_string(count) + " triangles, which take " + std::to_string(needed) +
               " bytes, but it holds " + std::to_string(bytes.size()) + " (a truncated file)");
    for (uint64_t t = 0; t < count; ++t)
        for (int corner = 0; corner < 3; ++corner)
            for (int axis = 0; axis < 3; ++axis) {
                float value;
                std::memcpy(&value, bytes.data() + 84 + 50 * t + 12 * uint64_t(corner + 1) + 4 * uint64_t(axis),
                            sizeof value);
                if (!std::isfinite(value))
                    refuse("triangle " + std::to_string(t) + " has a corner coordinate that is no finite number");
            }
    return count;
}

}  // namespace

void readStlSoup(const std::string& bytes, PolygonSoup& soup, bool& trailingBytes) {
    trailingBytes = false;
    const bool text = startsAsText(bytes);
    if (!text) {
        const uint32_t count = checkedBinaryLayout(bytes);
        trailingBytes = bytes.size() > 84 + 50 * uint64_t(count);
    }
    std::vector<Point> points;
    std::vector<std::array<std::size_t, 3>> triangles;
    MemoryStream stream(bytes);
    bool read = false;
    try {
        read = CGAL::IO::read_STL(stream, points, triangles, CGAL::parameters::verbose(false));
    } catch (const std::bad_alloc&) {
        refuse("not enough memory for its triangles");
    }
    if (!read)
        refuse(text ? "it is no complete ASCII STL solid: a facet without three vertices, a word that is no number, "
                      "or no \"endsolid\""
                    : "the STL reader could not read its triangles");
    if (points.size() > std::size_t(INT_MAX)) refuse("it has more distinct corners than 2^31 - 1");
    soup.vertices.resize(points.size());
    for (std::size_t v = 0; v < points.size(); ++v)
        soup.vertices[v] = MeshVertex<double>(points[v].x(), points[v].y(), points[v].z());
    refuseNonFiniteVertices(soup.vertices);
    soup.polygons.reserve(triangles.size(), 3);
    for (const std::array<std::size_t, 3>& t : triangles) {
        const int32_t corners[3] = {int32_t(t[0]), int32_t(t[1]), int32_t(t[2])};
        soup.polygons.append(corners, 3);
    }
}

}  // namespace mesh_detail
