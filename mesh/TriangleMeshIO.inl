// Template bodies of mesh/TriangleMeshIO.h.

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "mesh/PlyFile.h"
#include "mesh/PolygonTriangulator.h"

namespace mesh_detail {

// Memory layout of a face, strip or grid cell: the item count as an "int" at
// offset 0 (wide enough for any face) and the items pointer at offset 8.
struct IndexListRecord {
    int32_t count;
    int32_t* items;
};
static_assert(offsetof(IndexListRecord, count) == 0, "count offset");
static_assert(offsetof(IndexListRecord, items) == 8, "items offset");

inline PlyPropertyInfo vertexIndicesProperty(int countFileType) {
    return PlyPropertyInfo{"vertex_indices",
                           PLY_TYPE_INT,
                           PLY_TYPE_INT,
                           static_cast<int>(offsetof(IndexListRecord, items)),
                           1,
                           countFileType,
                           PLY_TYPE_INT,
                           static_cast<int>(offsetof(IndexListRecord, count))};
}

template <class Real>
constexpr int plyTypeOf() {
    return sizeof(Real) == sizeof(double) ? PLY_TYPE_DOUBLE : PLY_TYPE_FLOAT;
}

template <class Real>
PlyPropertyInfo coordinateProperty(const char* name, int axis) {
    static_assert(sizeof(MeshVertex<Real>) == 3 * sizeof(Real), "vertex records are x, y, z");
    const int type = plyTypeOf<Real>();
    return PlyPropertyInfo{name, type, type, static_cast<int>(axis * sizeof(Real)), 0, 0, 0, 0};
}

// The smallest and largest vertex index one element refers to, with the
// position of the element that holds each, for the check once all vertices
// are known.
struct IndexExtremes {
    const char* elementName = "";
    int32_t smallest = 0, largest = 0;
    long long smallestAt = -1, largestAt = -1;

    void note(int32_t index, long long at) {
        if (smallestAt < 0 || index < smallest) smallest = index, smallestAt = at;
        if (largestAt < 0 || index > largest) largest = index, largestAt = at;
    }
};

inline bool indicesWithin(const std::vector<IndexExtremes>& extremes, size_t vertexCount) {
    for (const IndexExtremes& e : extremes) {
        if (e.smallestAt >= 0 && e.smallest < 0) {
            std::fprintf(stderr, "[Error] %s %lld refers to vertex %d, outside [0, %zu)\n",
                         e.elementName, e.smallestAt, e.smallest, vertexCount);
            return false;
        }
        if (e.largestAt >= 0 && static_cast<size_t>(e.largest) >= vertexCount) {
            std::fprintf(stderr, "[Error] %s %lld refers to vertex %d, outside [0, %zu)\n",
                         e.elementName, e.largestAt, e.largest, vertexCount);
            return false;
        }
    }
    return true;
}

// Reads one list element at a time. The indices are copied out before the
// next read, so every list reuses one buffer instead of a block of its own.
class IndexListReader {
public:
    explicit IndexListReader(PlyHandle* handle) : handle_(handle) {}
    ~IndexListReader() { ply_free_list_buffer(&buffer_); }
    IndexListReader(const IndexListReader&) = delete;
    IndexListReader& operator=(const IndexListReader&) = delete;
    // Reads the next element; false (with a message) for a negative count.
    bool next(const char* elementName, long long at) {
        record_.count = 0;
        record_.items = nullptr;
        ply_get_element_reusing(handle_, &record_, &buffer_);
        if (record_.count < 0) {
            std::fprintf(stderr, "[Error] %s %lld has a negative vertex count %d\n", elementName,
                         at, record_.count);
            return false;
        }
        if (record_.items == nullptr) record_.count = 0;
        return true;
    }
    int count() const { return record_.count; }
    const int32_t* items() const { return record_.items; }

private:
    PlyHandle* handle_;
    PlyListBuffer buffer_;
    IndexListRecord record_{0, nullptr};
};

// Matches " keyword %d " at the start of text: optional blanks, the keyword,
// optional blanks and a decimal integer. Values beyond 32 bits saturate, since
// a formatted scan of them would be undefined.
inline bool matchGridSize(const char* text, const char* keyword, int& value) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    const size_t length = std::strlen(keyword);
    if (std::strncmp(text, keyword, length) != 0) return false;
    text += length;
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    char* end = nullptr;
    const long long number = std::strtoll(text, &end, 10);
    if (end == text) return false;
    if (number > std::numeric_limits<int>::max()) value = std::numeric_limits<int>::max();
    else if (number < std::numeric_limits<int>::min()) value = std::numeric_limits<int>::min();
    else value = static_cast<int>(number);
    return true;
}

// Grid size from the obj_info lines; the last line naming each size wins.
inline void readGridSize(const PlyHandle* handle, int& columns, int& rows) {
    columns = rows = 0;
    int count = 0;
    const char* const* texts = ply_get_obj_info(handle, &count);
    for (int i = 0; i < count; ++i) {
        int value = 0;
        if (matchGridSize(texts[i], "num_cols", value)) columns = value;
        if (matchGridSize(texts[i], "num_rows", value)) rows = value;
    }
}

inline bool readFaces(PlyHandle* handle, int count, PolygonList& polygons,
                      std::vector<IndexExtremes>& extremes) {
    const PlyPropertyInfo property = vertexIndicesProperty(PLY_TYPE_UCHAR);
    ply_select_property(handle, "face", &property);
    polygons.clear();
    polygons.reserve(static_cast<size_t>(count), 3);
    // The faces replace every polygon read before, so only their indices are checked.
    extremes.clear();
    IndexExtremes faceExtremes;
    faceExtremes.elementName = "face";
    IndexListReader reader(handle);
    for (int i = 0; i < count; ++i) {
        if (!reader.next("face", i)) return false;
        const int32_t* items = reader.items();
        for (int k = 0; k < reader.count(); ++k) faceExtremes.note(items[k], i);
        polygons.append(items, reader.count());
    }
    extremes.push_back(faceExtremes);
    return true;
}

inline bool readRangeGrid(PlyHandle* handle, int count, int columns, int rows,
                          PolygonList& polygons, std::vector<IndexExtremes>& extremes) {
    const long long cells = static_cast<long long>(columns) * rows;
    if (count != cells) {
        std::fprintf(stderr,
                     "Number of grid cells not equal to width * height: %d != %lld ( %d * %d )\n",
                     count, cells, columns, rows);
        return false;
    }
    const PlyPropertyInfo property = vertexIndicesProperty(PLY_TYPE_UCHAR);
    ply_select_property(handle, "range_grid", &property);
    std::vector<int32_t> cell(static_cast<size_t>(count), 0);
    std::vector<unsigned char> filled(static_cast<size_t>(count), 0);
    IndexExtremes gridExtremes;
    gridExtremes.elementName = "range_grid cell";
    IndexListReader reader(handle);
    // Cells come row by row: cell (x, y) is element y * columns + x.
    for (int i = 0; i < count; ++i) {
        if (!reader.next("range_grid cell", i)) return false;
        if (reader.count() == 1) {
            cell[i] = reader.items()[0];
            filled[i] = 1;
            gridExtremes.note(cell[i], i);
        }
    }
    extremes.push_back(gridExtremes);
    auto slot = [&](int x, int y) { return static_cast<size_t>(y) * columns + x; };
    for (int x = 0; x + 1 < columns; ++x) {
        for (int y = 0; y + 1 < rows; ++y) {
            const size_t corners[4] = {slot(x, y), slot(x + 1, y), slot(x + 1, y + 1),
                                       slot(x, y + 1)};
            if (!(filled[corners[0]] && filled[corners[1]] && filled[corners[2]] &&
                  filled[corners[3]]))
                continue;
            const int32_t quad[4] = {cell[corners[0]], cell[corners[1]], cell[corners[2]],
                                     cell[corners[3]]};
            polygons.append(quad, 4);
        }
    }
    return true;
}

inline bool readTriangleStrips(PlyHandle* handle, int count, PolygonList& polygons,
                               std::vector<IndexExtremes>& extremes) {
    const PlyPropertyInfo property = vertexIndicesProperty(PLY_TYPE_INT);
    ply_select_property(handle, "tristrips", &property);
    IndexExtremes stripExtremes;
    stripExtremes.elementName = "tristrips";
    IndexListReader reader(handle);
    for (int i = 0; i < count; ++i) {
        if (!reader.next("tristrips", i)) return false;
        const int32_t* L = reader.items();
        // Negative indices restart the strip and are no vertices.
        for (int k = 0; k < reader.count(); ++k)
            if (L[k] >= 0) stripExtremes.note(L[k], i);
        // The parity of the emitted triangles, not of the window, sets the
        // orientation, so a restart does not reset it.
        int emitted = 0;
        for (int j = 2; j < reader.count(); ++j) {
            const int32_t a = L[j - 2], b = L[j - 1], c = L[j];
            if (a < 0 || b < 0 || c < 0) continue;
            const int32_t triangle[3] = {emitted % 2 == 0 ? a : b, emitted % 2 == 0 ? b : a, c};
            polygons.append(triangle, 3);
            ++emitted;
        }
    }
    extremes.push_back(stripExtremes);
    return true;
}

// The element's count; the property copies are not needed.
inline int elementCountOf(PlyHandle* handle, const char* name) {
    int count = 0, propertyCount = 0;
    PlyPropertyInfo** properties = ply_element_properties(handle, name, &count, &propertyCount);
    ply_free_property_list(properties, propertyCount);
    return count < 0 ? 0 : count;
}

template <class Real>
bool readElements(PlyHandle* handle, int elementCount, char* const* elementNames,
                  std::vector<MeshVertex<Real>>& vertices, PolygonList& polygons) {
    int columns = 0, rows = 0;
    readGridSize(handle, columns, rows);
    std::vector<IndexExtremes> extremes;
    for (int e = 0; e < elementCount; ++e) {
        const char* name = elementNames[e];
        const int count = elementCountOf(handle, name);
        if (std::strcmp(name, "vertex") == 0) {
            const char* axes[3] = {"x", "y", "z"};
            for (int axis = 0; axis < 3; ++axis) {
                const PlyPropertyInfo property = coordinateProperty<Real>(axes[axis], axis);
                ply_select_property(handle, "vertex", &property);
            }
            vertices.assign(static_cast<size_t>(count), MeshVertex<Real>());
            ply_get_elements(handle, vertices.data(), count, sizeof(MeshVertex<Real>));
        } else if (std::strcmp(name, "face") == 0) {
            if (!readFaces(handle, count, polygons, extremes)) return false;
        } else if (std::strcmp(name, "range_grid") == 0) {
            if (!readRangeGrid(handle, count, columns, rows, polygons, extremes)) return false;
        } else if (std::strcmp(name, "tristrips") == 0) {
            if (!readTriangleStrips(handle, count, polygons, extremes)) return false;
        } else {
            ply_get_other_element(handle, name, count);
        }
    }
    return indicesWithin(extremes, vertices.size());
}

}  // namespace mesh_detail

template <class Real>
int read_ply_polygons(const char* fileName, std::vector<MeshVertex<Real>>& vertices,
                      PolygonList& polygons, int& fileType) {
    const std::string name = ply_file_name(fileName);
    FILE* stream = std::fopen(name.c_str(), "rb");
    if (stream == nullptr) return 0;
    int elementCount = 0;
    char** elementNames = nullptr;
    PlyHandle* handle = ply_parse_header(stream, &elementCount, &elementNames);
    if (handle == nullptr) {
        std::fclose(stream);
        return 0;
    }
    fileType = ply_file_type(handle);
    const bool read =
        mesh_detail::readElements(handle, elementCount, elementNames, vertices, polygons);
    ply_free_element_names(elementNames, elementCount);
    ply_close_handle(handle);
    return read ? 1 : 0;
}

template <class Real>
int read_triangle_mesh(const char* fileName, std::vector<MeshVertex<Real>>& vertices,
                       std::vector<MeshTriangle>& triangles, int& fileType) {
    PolygonList polygons;
    const int status = read_ply_polygons(fileName, vertices, polygons, fileType);
    triangles.clear();
    if (status == 0) return 0;

    // A mesh of triangles only is its polygon list as it stands.
    if (polygons.onlyTriangles()) {
        polygons.takeTriangles(triangles);
        return 1;
    }
    size_t triangleCount = 0;
    for (size_t p = 0; p < polygons.size(); ++p)
        if (polygons.cornerCount(p) > 2) triangleCount += static_cast<size_t>(polygons.cornerCount(p) - 2);
    triangles.reserve(triangleCount);
    PolygonTriangulator triangulator;
    std::vector<PolygonTriangulator::Point> points;
    std::vector<PolygonTriangulator::Triangle> local;
    for (size_t p = 0; p < polygons.size(); ++p) {
        const int n = polygons.cornerCount(p);
        const int32_t* P = polygons.corners(p);
        if (n == 3) {
            triangles.emplace_back(P[0], P[1], P[2]);
            continue;
        }
        if (n > PolygonTriangulator::kMaxOptimalCorners)
            std::fprintf(stderr,
                         "[Warning] Polygon %zu with %d corners is triangulated as a fan, not by "
                         "least area\n",
                         p, n);
        points.resize(static_cast<size_t>(n < 0 ? 0 : n));
        for (int k = 0; k < n; ++k) {
            const MeshVertex<Real>& v = vertices[P[k]];
            points[k] = {static_cast<double>(v[0]), static_cast<double>(v[1]),
                         static_cast<double>(v[2])};
        }
        triangulator.triangulate(points, local);
        for (const PolygonTriangulator::Triangle& t : local)
            triangles.emplace_back(P[t[0]], P[t[1]], P[t[2]]);
    }
    return 1;
}

template <class Real>
int write_ply_triangles(const char* fileName, const std::vector<MeshVertex<Real>>& vertices,
                        const std::vector<MeshTriangle>& triangles, const char* const* comments,
                        int commentCount, int fileType) {
    const size_t countLimit = static_cast<size_t>(std::numeric_limits<int>::max());
    if (vertices.size() > countLimit || triangles.size() > countLimit) {
        std::fprintf(stderr,
                     "[Error] %zu vertices and %zu triangles do not fit the counts of a PLY "
                     "header\n",
                     vertices.size(), triangles.size());
        return 0;
    }
    // Checked before the file exists, so a bad code leaves no empty file behind.
    if (fileType < PLY_FILE_ASCII || fileType > PLY_FILE_BINARY_NATIVE) {
        std::fprintf(stderr, "[Error] Unknown PLY file type %d for %s\n", fileType, fileName);
        return 0;
    }
    const char* elementNames[2] = {"vertex", "face"};
    PlyHandle* handle = ply_open_write(fileName, 2, elementNames, fileType, nullptr);
    if (handle == nullptr) return 0;

    ply_element_count(handle, "vertex", static_cast<int>(vertices.size()));
    const char* axes[3] = {"x", "y", "z"};
    for (int axis = 0; axis < 3; ++axis) {
        const PlyPropertyInfo property = mesh_detail::coordinateProperty<Real>(axes[axis], axis);
        ply_describe_property(handle, "vertex", &property);
    }
    ply_element_count(handle, "face", static_cast<int>(triangles.size()));
    const PlyPropertyInfo faceProperty = mesh_detail::vertexIndicesProperty(PLY_TYPE_UCHAR);
    ply_describe_property(handle, "face", &faceProperty);
    for (int c = 0; c < commentCount; ++c) {
        if (comments[c] == nullptr) continue;
        // A line break inside a comment would end the comment line and leave
        // the rest of the text as a header line of its own.
        std::string line = comments[c];
        for (char& character : line)
            if (character == '\n' || character == '\r') character = ' ';
        ply_add_comment(handle, line.c_str());
    }
    ply_header_complete(handle);

    ply_elements_setup(handle, "vertex");
    for (const MeshVertex<Real>& v : vertices) ply_write_element(handle, &v);
    ply_elements_setup(handle, "face");
    for (const MeshTriangle& t : triangles) {
        const mesh_detail::IndexListRecord face{3, const_cast<int32_t*>(t.idx)};
        ply_write_element(handle, &face);
    }
    ply_close_handle(handle);
    return 1;
}
