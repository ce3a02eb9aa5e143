// Template bodies of mesh/TriangleMeshIO.h.

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "mesh/OutputFile.h"
#include "mesh/PlyFile.h"
#include "mesh/PolygonTriangulator.h"

namespace mesh_detail {

using mcflow::MessageSink;

// A file that makes no mesh, found by the mesh reader itself.
struct MeshDataError {
    MeshReadFailure kind;
    std::string message;
};

// Room for `count` declared elements: all of it when the counts were checked
// against the file's size, otherwise no more than a first block, so that a
// count on a pipe that its data does not back costs no more memory than the
// data read.
inline size_t trustedCount(const PlyHandle* handle, int count) {
    const size_t firstBlock = size_t(1) << 16;
    const size_t declared = count < 0 ? 0 : static_cast<size_t>(count);
    return ply_counts_checked(handle) || declared < firstBlock ? declared : firstBlock;
}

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

inline bool indicesWithin(const std::vector<IndexExtremes>& extremes, size_t vertexCount, mcflow::MessageSink& sink) {
    for (const IndexExtremes& e : extremes) {
        if (e.smallestAt >= 0 && e.smallest < 0) {
            reportError(sink, "[Error] %s %lld refers to vertex %d, outside [0, %zu)\n", e.elementName, e.smallestAt,
                        e.smallest, vertexCount);
            return false;
        }
        if (e.largestAt >= 0 && static_cast<size_t>(e.largest) >= vertexCount) {
            reportError(sink, "[Error] %s %lld refers to vertex %d, outside [0, %zu)\n", e.elementName, e.largestAt,
                        e.largest, vertexCount);
            return false;
        }
    }
    return true;
}

// Reads one list element at a time. The indices are copied out before the
// next read, so every list reuses one buffer instead of a block of its own.
class IndexListReader {
public:
    IndexListReader(PlyHandle* handle, mcflow::MessageSink& sink) : handle_(handle), sink_(sink) {}
    ~IndexListReader() { ply_free_list_buffer(&buffer_); }
    IndexListReader(const IndexListReader&) = delete;
    IndexListReader& operator=(const IndexListReader&) = delete;
    // Reads the next element; false (after an error) for a negative count.
    bool next(const char* elementName, long long at) {
        record_.count = 0;
        record_.items = nullptr;
        ply_get_element_reusing(handle_, &record_, &buffer_);
        if (record_.count < 0) {
            reportError(sink_, "[Error] %s %lld has a negative vertex count %d\n", elementName, at, record_.count);
            return false;
        }
        if (record_.items == nullptr) record_.count = 0;
        return true;
    }
    int count() const { return record_.count; }
    const int32_t* items() const { return record_.items; }

private:
    PlyHandle* handle_;
    mcflow::MessageSink& sink_;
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

// Selects the index lists of a face, strip or grid element; when it has none
// (or a scalar of that name) the element is read whole and dropped, false.
inline bool selectIndexLists(PlyHandle* handle, const char* elementName, int count, int countType) {
    const PlyPropertyInfo property = vertexIndicesProperty(countType);
    if (ply_select_property(handle, elementName, &property)) return true;
    ply_get_other_element(handle, elementName, count);
    return false;
}

// The types the file declares for the face element's index lists.
inline void noteFaceTypes(PlyHandle* handle, MeshPropertyTypes* types) {
    if (types == nullptr) return;
    int propertyCount = 0;
    PlyPropertyInfo** properties = ply_element_properties(handle, "face", nullptr, &propertyCount);
    // The selection takes the first property of the name, and only a list.
    for (int p = 0; p < propertyCount; ++p) {
        if (std::strcmp(properties[p]->name, "vertex_indices") != 0) continue;
        if (properties[p]->isList) {
            types->faceCount = properties[p]->countFileType;
            types->faceIndex = properties[p]->fileType;
        }
        break;
    }
    ply_free_property_list(properties, propertyCount);
}

inline bool readFaces(PlyHandle* handle, int count, PolygonList& polygons, std::vector<IndexExtremes>& extremes,
                      mcflow::MessageSink& sink, MeshPropertyTypes* types) {
    // The faces replace every polygon read before, so only their indices are checked.
    polygons.clear();
    extremes.clear();
    noteFaceTypes(handle, types);
    if (!selectIndexLists(handle, "face", count, PLY_TYPE_UCHAR)) return true;
    polygons.reserve(trustedCount(handle, count), 3);
    IndexExtremes faceExtremes;
    faceExtremes.elementName = "face";
    IndexListReader reader(handle, sink);
    for (int i = 0; i < count; ++i) {
        if (!reader.next("face", i)) return false;
        const int32_t* items = reader.items();
        for (int k = 0; k < reader.count(); ++k) faceExtremes.note(items[k], i);
        polygons.append(items, reader.count());
    }
    extremes.push_back(faceExtremes);
    return true;
}

inline bool readRangeGrid(PlyHandle* handle, int count, int columns, int rows, PolygonList& polygons,
                          std::vector<IndexExtremes>& extremes, mcflow::MessageSink& sink) {
    const long long cells = static_cast<long long>(columns) * rows;
    if (count != cells) {
        reportError(sink, "Number of grid cells not equal to width * height: %d != %lld ( %d * %d )\n", count, cells,
                    columns, rows);
        return false;
    }
    // Without index lists every cell is empty: no quadrilaterals.
    if (!selectIndexLists(handle, "range_grid", count, PLY_TYPE_UCHAR)) return true;
    std::vector<int32_t> cell;
    std::vector<unsigned char> filled;
    cell.reserve(trustedCount(handle, count));
    filled.reserve(trustedCount(handle, count));
    IndexExtremes gridExtremes;
    gridExtremes.elementName = "range_grid cell";
    IndexListReader reader(handle, sink);
    // Cells come row by row: cell (x, y) is element y * columns + x.
    for (int i = 0; i < count; ++i) {
        if (!reader.next("range_grid cell", i)) return false;
        const bool one = reader.count() == 1;
        cell.push_back(one ? reader.items()[0] : 0);
        filled.push_back(one ? 1 : 0);
        if (one) gridExtremes.note(cell.back(), i);
    }
    extremes.push_back(gridExtremes);
    // A grid of fewer than two rows or columns has no quadrilaterals; without
    // this its other size alone (up to 2^31, with no cells) would set the
    // length of the loops below.
    if (columns < 2 || rows < 2) return true;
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
                               std::vector<IndexExtremes>& extremes, mcflow::MessageSink& sink) {
    if (!selectIndexLists(handle, "tristrips", count, PLY_TYPE_INT)) return true;
    IndexExtremes stripExtremes;
    stripExtremes.elementName = "tristrips";
    IndexListReader reader(handle, sink);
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

// Whether a coordinate stored in the file as `fileType` can lie beyond the
// range of Real.
template <class Real>
bool widerThan(int fileType) {
    return sizeof(Real) < sizeof(double) && (fileType == PLY_TYPE_DOUBLE || fileType == PLY_TYPE_FLOAT64);
}

// Reads `count` records of `Record` (x, y, z of one type) into `records`,
// grown with the vertices read: a block at a time past what the counts
// vouch for.
template <class Record>
void readVertexRecords(PlyHandle* handle, int count, std::vector<Record>& records) {
    const size_t total = count < 0 ? 0 : static_cast<size_t>(count);
    size_t done = 0;
    size_t block = trustedCount(handle, count);
    records.clear();
    while (done < total) {
        const size_t now = total - done < block ? total - done : block;
        records.resize(done + now);
        ply_get_elements(handle, records.data() + done, static_cast<int>(now), sizeof(Record));
        done += now;
        block = done;  // doubling
    }
}

// The first finite coordinate beyond the range of Real, in words; empty when
// there is none.
template <class Real>
std::string coordinateBeyondRange(const std::vector<MeshVertex<double>>& vertices) {
    const char* axes[3] = {"x", "y", "z"};
    const double largest = double(std::numeric_limits<Real>::max());
    for (size_t v = 0; v < vertices.size(); ++v)
        for (int axis = 0; axis < 3; ++axis) {
            const double value = vertices[v][axis];
            if (!std::isfinite(value) || !(std::fabs(value) > largest)) continue;
            char text[160];
            std::snprintf(text, sizeof text, "vertex %zu has the coordinate %s = %g, beyond the range of %s", v,
                          axes[axis], value, sizeof(Real) == sizeof(float) ? "float" : "its type");
            return text;
        }
    return std::string();
}

// What an integer colour channel of the type counts up to (255 for 8 and 32
// bits, which hold 8-bit channels in practice, 65535 for 16); 0 for a
// floating-point channel, which is taken as written.
inline int plyColourLevels(int type) {
    if (type == PLY_TYPE_FLOAT || type == PLY_TYPE_DOUBLE || type == PLY_TYPE_FLOAT32 || type == PLY_TYPE_FLOAT64)
        return 0;
    return ply_type_size(type) == 2 ? 65535 : 255;
}

// What a triangle mesh keeps of a vertex, by role (MeshPropertyTypes::vertexOrder).
inline const char* const* vertexRoleNames() {
    static const char* const names[kVertexRoleCount] = {"x",  "y",   "z",     "nx",   "ny",
                                                        "nz", "red", "green", "blue", "alpha"};
    return names;
}

inline int vertexRoleOf(const char* name) {
    for (int role = 0; role < kVertexRoleCount; ++role)
        if (std::strcmp(name, vertexRoleNames()[role]) == 0) return role;
    return -1;
}

// The vertex properties of the file by role: the type of the first property
// of each role's name when it is a scalar (0 otherwise; the selection takes
// the first property of a name, and only a scalar), and their order.
struct VertexLayout {
    int types[kVertexRoleCount] = {};
    int order[kVertexRoleCount] = {};
    int orderCount = 0;

    bool has(int role) const { return types[role] != 0; }
    bool anyAxis() const { return has(0) || has(1) || has(2); }
    bool normals() const { return has(3) && has(4) && has(5); }
    bool colours() const { return has(6) && has(7) && has(8); }
};

inline VertexLayout vertexLayoutOf(PlyHandle* handle) {
    VertexLayout layout;
    bool named[kVertexRoleCount] = {};
    int propertyCount = 0;
    PlyPropertyInfo** properties = ply_element_properties(handle, "vertex", nullptr, &propertyCount);
    for (int p = 0; p < propertyCount; ++p) {
        const int role = vertexRoleOf(properties[p]->name);
        if (role < 0 || named[role]) continue;
        named[role] = true;
        if (properties[p]->isList) continue;
        layout.types[role] = properties[p]->fileType;
        layout.order[layout.orderCount++] = role;
    }
    ply_free_property_list(properties, propertyCount);
    return layout;
}

// A vertex record with its normal and colour, for files that give them.
template <class Real>
struct AttributedVertex {
    MeshVertex<Real> point;
    double normal[3];
    double colour[4];
    double meanCurvature;
};

template <class Real>
PlyPropertyInfo attributeProperty(int role) {
    const int offset = role < 6 ? int(offsetof(AttributedVertex<Real>, normal)) + 8 * (role - 3)
                                : int(offsetof(AttributedVertex<Real>, colour)) + 8 * (role - 6);
    return PlyPropertyInfo{vertexRoleNames()[role], PLY_TYPE_DOUBLE, PLY_TYPE_DOUBLE, offset, 0, 0, 0, 0};
}

// Reads the coordinates, normals and colours of the vertices in records of
// Stored (Real, or double when the file's coordinates may lie beyond Real),
// and hands the attributes to `attributes`.
template <class Stored>
void readAttributedVertices(PlyHandle* handle, int count, const VertexLayout& layout,
                            std::vector<MeshVertex<Stored>>& points, mcflow::MeshAttributes& attributes) {
    const char* axes[3] = {"x", "y", "z"};
    for (int axis = 0; axis < 3; ++axis) {
        const PlyPropertyInfo property = coordinateProperty<Stored>(axes[axis], axis);
        ply_select_property(handle, "vertex", &property);
    }
    const bool normals = layout.normals(), colours = layout.colours(), alpha = colours && layout.has(9);
    for (int role = 3; role < kVertexRoleCount; ++role) {
        if (role < 6 ? !normals : role < 9 ? !colours : !alpha) continue;
        const PlyPropertyInfo property = attributeProperty<Stored>(role);
        ply_select_property(handle, "vertex", &property);
    }
    std::vector<AttributedVertex<Stored>> records;
    readVertexRecords(handle, count, records);
    points.resize(records.size());
    for (size_t v = 0; v < records.size(); ++v) points[v] = records[v].point;
    attributes.normals = normals;
    if (normals) {
        attributes.givenNormals.resize(records.size());
        for (size_t v = 0; v < records.size(); ++v)
            for (int k = 0; k < 3; ++k) attributes.givenNormals[v][size_t(k)] = records[v].normal[k];
    }
    if (!colours) return;
    attributes.alpha = alpha;
    attributes.colourLevels = plyColourLevels(layout.types[6]);
    double levels[4];
    for (int channel = 0; channel < 4; ++channel) levels[channel] = plyColourLevels(layout.types[6 + channel]);
    attributes.colours.resize(records.size());
    for (size_t v = 0; v < records.size(); ++v)
        for (int channel = 0; channel < 4; ++channel) {
            const double value = records[v].colour[channel];
            attributes.colours[v][size_t(channel)] = channel == 3 && !alpha ? 1.0
                                                     : levels[channel] > 0 ? value / levels[channel]
                                                                           : value;
        }
}

// The vertex element's x, y and z (and, when `attributes` is not null, its
// normals and colours). Coordinates the file holds in double are read in
// double and narrowed to Real with a check, so that a finite value beyond
// Real's range is refused as such instead of becoming infinite.
template <class Real>
void readVertices(PlyHandle* handle, int count, std::vector<MeshVertex<Real>>& vertices, MeshPropertyTypes* types,
                  mcflow::MeshAttributes* attributes) {
    const VertexLayout layout = vertexLayoutOf(handle);
    bool wider = false;
    for (int axis = 0; axis < 3; ++axis) wider = wider || (layout.has(axis) && widerThan<Real>(layout.types[axis]));
    if (types) {
        for (int axis = 0; axis < 3; ++axis) types->coordinates[axis] = layout.types[axis];
        for (int k = 0; k < 3; ++k) types->normals[k] = layout.types[3 + k];
        for (int k = 0; k < 4; ++k) types->colours[k] = layout.types[6 + k];
        types->vertexOrderCount = layout.orderCount;
        for (int k = 0; k < layout.orderCount; ++k) types->vertexOrder[k] = layout.order[k];
    }
    // Vertices without coordinates carry no data to bound their count.
    if (!layout.anyAxis()) throw MeshDataError{MeshReadFailure::BadData, "element 'vertex' has no x, y or z property"};

    const char* axes[3] = {"x", "y", "z"};
    const bool attributed = attributes && (layout.normals() || layout.colours());
    if (!wider && attributed) {
        readAttributedVertices(handle, count, layout, vertices, *attributes);
        return;
    }
    if (!wider) {
        for (int axis = 0; axis < 3; ++axis) {
            const PlyPropertyInfo property = coordinateProperty<Real>(axes[axis], axis);
            ply_select_property(handle, "vertex", &property);
        }
        readVertexRecords(handle, count, vertices);
        return;
    }
    std::vector<MeshVertex<double>> read;
    if (attributed) {
        readAttributedVertices(handle, count, layout, read, *attributes);
    } else {
        for (int axis = 0; axis < 3; ++axis) {
            const PlyPropertyInfo property = coordinateProperty<double>(axes[axis], axis);
            ply_select_property(handle, "vertex", &property);
        }
        readVertexRecords(handle, count, read);
    }
    const std::string beyond = coordinateBeyondRange<Real>(read);
    if (!beyond.empty()) throw MeshDataError{MeshReadFailure::CoordinateBeyondPrecision, beyond};
    vertices.assign(read.size(), MeshVertex<Real>());
    for (size_t v = 0; v < read.size(); ++v)
        for (int axis = 0; axis < 3; ++axis) vertices[v][axis] = static_cast<Real>(read[v][axis]);
}

template <class Real>
bool readElements(PlyHandle* handle, int elementCount, char* const* elementNames,
                  std::vector<MeshVertex<Real>>& vertices, PolygonList& polygons, mcflow::MessageSink& sink,
                  MeshPropertyTypes* types, mcflow::MeshAttributes* attributes) {
    int columns = 0, rows = 0;
    readGridSize(handle, columns, rows);
    std::vector<IndexExtremes> extremes;
    for (int e = 0; e < elementCount; ++e) {
        const char* name = elementNames[e];
        const int count = elementCountOf(handle, name);
        if (std::strcmp(name, "vertex") == 0) {
            readVertices(handle, count, vertices, types, attributes);
        } else if (std::strcmp(name, "face") == 0) {
            if (!readFaces(handle, count, polygons, extremes, sink, types)) return false;
        } else if (std::strcmp(name, "range_grid") == 0) {
            if (!readRangeGrid(handle, count, columns, rows, polygons, extremes, sink)) return false;
        } else if (std::strcmp(name, "tristrips") == 0) {
            if (!readTriangleStrips(handle, count, polygons, extremes, sink)) return false;
        } else {
            ply_get_other_element(handle, name, count);
        }
    }
    return indicesWithin(extremes, vertices.size(), sink);
}

}  // namespace mesh_detail

namespace mesh_detail {

// Opens the name as given, else (when it does not end in ".ply") the name
// with ".ply" appended; a folder does not count as opened. `opened` receives
// the name that opened; null after an error naming every name tried.
inline FILE* openMeshFile(const char* fileName, std::string& opened, mcflow::MessageSink& sink,
                          const PlyReadOptions& options, bool& interrupted) {
    interrupted = false;
    std::vector<std::string> names = {fileName};
    const std::string withExtension = ply_file_name(fileName);
    if (withExtension != names[0]) names.push_back(withExtension);
    std::string reasons;
    for (const std::string& name : names) {
        // Opening a FIFO waits for its writer, and a signal may end the wait.
        FILE* stream;
        do stream = std::fopen(name.c_str(), "rb");
        while (!stream && errno == EINTR && !(interrupted = options.interrupted && options.interrupted()));
        if (interrupted) {
            reportError(sink, "[Error] Could not read \"%s\": %s\n", name.c_str(), PlyInterrupted().what());
            return nullptr;
        }
        int error = errno;
        struct stat info;
        if (stream && fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode)) {
            std::fclose(stream);
            stream = nullptr;
            error = EISDIR;
        }
        if (stream) {
            opened = name;
            return stream;
        }
        reasons += (reasons.empty() ? "\"" : ", nor \"") + name + "\" (" + std::strerror(error) + ")";
    }
    reportError(sink, "[Error] Could not open %s\n", reasons.c_str());
    return nullptr;
}

// Closes the handle, or the stream when there is no handle yet, on every way out.
struct OpenMeshFile {
    FILE* stream = nullptr;
    PlyHandle* handle = nullptr;
    int elementCount = 0;
    char** elementNames = nullptr;
    ~OpenMeshFile() {
        ply_free_element_names(elementNames, elementCount);
        if (handle) {
            try {
                ply_close_handle(handle);  // a read handle: nothing to flush
            } catch (const PlyError&) {
            }
        } else if (stream) {
            std::fclose(stream);
        }
    }
};

// Whether anything follows the declared elements; what cannot be read there
// is data too, but no reason to refuse the elements read.
inline bool dataFollows(PlyHandle* handle) {
    try {
        return ply_data_follows(handle);
    } catch (const PlyInterrupted&) {
        throw;
    } catch (const PlyError&) {
        return true;
    }
}

inline int refuseMeshFile(const std::string& name, MeshReadFailure kind, const std::string& reason,
                          MeshReadFailure* failure, mcflow::MessageSink& sink) {
    reportError(sink, "[Error] Could not read \"%s\": %s\n", name.c_str(), reason.c_str());
    if (failure) *failure = kind;
    return 0;
}

}  // namespace mesh_detail

template <class Real>
int read_ply_polygons(const char* fileName, std::vector<MeshVertex<Real>>& vertices, PolygonList& polygons,
                      int& fileType, mcflow::MessageSink& sink, MeshReadFailure* failure, MeshPropertyTypes* types,
                      const PlyReadOptions& options, mcflow::MeshAttributes* attributes) {
    using namespace mesh_detail;
    if (failure) *failure = MeshReadFailure::None;
    if (types) *types = MeshPropertyTypes();
    if (attributes) *attributes = mcflow::MeshAttributes();
    std::string name;
    OpenMeshFile file;
    bool interrupted = false;
    file.stream = openMeshFile(fileName ? fileName : "", name, sink, options, interrupted);
    if (file.stream == nullptr) {
        if (failure) *failure = interrupted ? MeshReadFailure::Interrupted : MeshReadFailure::CannotOpen;
        return 0;
    }
    try {
        file.handle = ply_parse_header(file.stream, &file.elementCount, &file.elementNames, options);
    } catch (const PlyInterrupted& error) {
        return refuseMeshFile(name, MeshReadFailure::Interrupted, error.what(), failure, sink);
    } catch (const PlyError& error) {
        return refuseMeshFile(name, MeshReadFailure::NotPly, error.what(), failure, sink);
    } catch (const std::bad_alloc&) {
        return refuseMeshFile(name, MeshReadFailure::NotPly, "not enough memory for the header", failure, sink);
    }
    fileType = ply_file_type(file.handle);
    try {
        // A refusal here has its message already.
        if (!readElements(file.handle, file.elementCount, file.elementNames, vertices, polygons, sink, types,
                          attributes)) {
            if (failure) *failure = MeshReadFailure::BadData;
            return 0;
        }
        if (mesh_detail::dataFollows(file.handle))
            reportWarning(sink, "[Warning] \"%s\" holds data after its declared elements; it is ignored\n",
                          name.c_str());
    } catch (const PlyInterrupted& error) {
        return refuseMeshFile(name, MeshReadFailure::Interrupted, error.what(), failure, sink);
    } catch (const PlyError& error) {
        return refuseMeshFile(name, MeshReadFailure::BadData, error.what(), failure, sink);
    } catch (const MeshDataError& error) {
        return refuseMeshFile(name, error.kind, error.message, failure, sink);
    } catch (const std::bad_alloc&) {
        return refuseMeshFile(name, MeshReadFailure::BadData, "not enough memory for its elements", failure, sink);
    }
    return 1;
}

template <class Real>
int read_triangle_mesh(const char* fileName, std::vector<MeshVertex<Real>>& vertices,
                       std::vector<MeshTriangle>& triangles, int& fileType, mcflow::MessageSink& sink,
                       MeshReadFailure* failure, MeshPropertyTypes* types, const PlyReadOptions& options,
                       mcflow::MeshAttributes* attributes) {
    PolygonList polygons;
    const int status =
        read_ply_polygons(fileName, vertices, polygons, fileType, sink, failure, types, options, attributes);
    triangles.clear();
    if (status == 0) return 0;
    triangulate_polygons(vertices, polygons, triangles, sink);
    return 1;
}

template <class Real>
void triangulate_polygons(const std::vector<MeshVertex<Real>>& vertices, PolygonList& polygons,
                          std::vector<MeshTriangle>& triangles, mcflow::MessageSink& sink,
                          std::vector<int64_t>* cornerSources) {
    triangles.clear();
    if (cornerSources) cornerSources->clear();
    // A mesh of triangles only is its polygon list as it stands.
    if (polygons.onlyTriangles()) {
        polygons.takeTriangles(triangles);
        if (cornerSources) {
            cornerSources->resize(3 * triangles.size());
            for (size_t c = 0; c < cornerSources->size(); ++c) (*cornerSources)[c] = static_cast<int64_t>(c);
        }
        return;
    }
    size_t triangleCount = 0;
    for (size_t p = 0; p < polygons.size(); ++p)
        if (polygons.cornerCount(p) > 2) triangleCount += static_cast<size_t>(polygons.cornerCount(p) - 2);
    triangles.reserve(triangleCount);
    if (cornerSources) cornerSources->reserve(3 * triangleCount);
    PolygonTriangulator triangulator;
    std::vector<PolygonTriangulator::Point> points;
    std::vector<PolygonTriangulator::Triangle> local;
    int64_t firstCorner = 0;
    for (size_t p = 0; p < polygons.size(); firstCorner += polygons.cornerCount(p), ++p) {
        const int n = polygons.cornerCount(p);
        const int32_t* P = polygons.corners(p);
        if (n == 3) {
            triangles.emplace_back(P[0], P[1], P[2]);
            if (cornerSources)
                for (int k = 0; k < 3; ++k) cornerSources->push_back(firstCorner + k);
            continue;
        }
        if (n > PolygonTriangulator::kMaxOptimalCorners)
            reportWarning(sink, "[Warning] Polygon %zu with %d corners is triangulated as a fan, not by least area\n",
                          p, n);
        points.resize(static_cast<size_t>(n < 0 ? 0 : n));
        for (int k = 0; k < n; ++k) {
            const MeshVertex<Real>& v = vertices[P[k]];
            points[k] = {static_cast<double>(v[0]), static_cast<double>(v[1]),
                         static_cast<double>(v[2])};
        }
        triangulator.triangulate(points, local);
        for (const PolygonTriangulator::Triangle& t : local) {
            triangles.emplace_back(P[t[0]], P[t[1]], P[t[2]]);
            if (cornerSources)
                for (int k = 0; k < 3; ++k) cornerSources->push_back(firstCorner + t[k]);
        }
    }
}

template <class Real>
bool narrow_vertices(const std::vector<MeshVertex<double>>& vertices, std::vector<MeshVertex<Real>>& narrowed,
                     const char* fileName, mcflow::MessageSink& sink) {
    const std::string beyond = mesh_detail::coordinateBeyondRange<Real>(vertices);
    if (!beyond.empty()) {
        mesh_detail::refuseMeshFile(fileName ? fileName : "", MeshReadFailure::CoordinateBeyondPrecision, beyond,
                                    nullptr, sink);
        return false;
    }
    narrowed.resize(vertices.size());
    for (size_t v = 0; v < vertices.size(); ++v)
        for (int axis = 0; axis < 3; ++axis) narrowed[v][axis] = static_cast<Real>(vertices[v][axis]);
    return true;
}

namespace mesh_detail {

inline bool isRealType(int type) {
    return type == PLY_TYPE_FLOAT || type == PLY_TYPE_DOUBLE || type == PLY_TYPE_FLOAT32 || type == PLY_TYPE_FLOAT64;
}

inline bool isIntegerType(int type) { return ply_type_size(type) > 0 && !isRealType(type); }

// The largest value of an integer type.
inline long long largestOf(int type) {
    const bool isSigned = type == PLY_TYPE_CHAR || type == PLY_TYPE_SHORT || type == PLY_TYPE_INT ||
                          type == PLY_TYPE_INT8 || type == PLY_TYPE_INT16 || type == PLY_TYPE_INT32;
    return (1LL << (8 * ply_type_size(type) - (isSigned ? 1 : 0))) - 1;
}

// The file type of a written coordinate: the one the input declares when it
// is a floating-point type, else that of another axis of the input, else
// Real's.
template <class Real>
int writtenCoordinateType(const MeshPropertyTypes* types, int axis) {
    if (types && isRealType(types->coordinates[axis])) return types->coordinates[axis];
    if (types && types->coordinates[axis] == 0)
        for (int other = 0; other < 3; ++other)
            if (isRealType(types->coordinates[other])) return types->coordinates[other];
    return plyTypeOf<Real>();
}

// The face list as the input declares it where its types can hold the
// written count and indices.
inline PlyPropertyInfo writtenFaceProperty(const MeshPropertyTypes* types, size_t vertexCount) {
    PlyPropertyInfo property = vertexIndicesProperty(PLY_TYPE_UCHAR);
    if (types == nullptr) return property;
    if (isIntegerType(types->faceCount)) property.countFileType = types->faceCount;
    if (isIntegerType(types->faceIndex) &&
        (vertexCount == 0 || static_cast<long long>(vertexCount - 1) <= largestOf(types->faceIndex)))
        property.fileType = types->faceIndex;
    return property;
}

// The integer a channel is written as in an integer type: scaled by the
// type's levels, rounded, held within the type's range.
inline double writtenChannel(double channel, int type) {
    const int levels = plyColourLevels(type);
    if (levels == 0) return channel;
    const double value = std::round(channel * levels);
    const double largest = double(largestOf(type));
    const bool isSigned = type == PLY_TYPE_CHAR || type == PLY_TYPE_SHORT || type == PLY_TYPE_INT ||
                          type == PLY_TYPE_INT8 || type == PLY_TYPE_INT16 || type == PLY_TYPE_INT32;
    const double smallest = isSigned ? -largest - 1 : 0.0;
    return !(value >= smallest) ? smallest : value > largest ? largest : value;
}

// The written vertex properties: their roles in order and each role's file type.
struct WrittenVertexLayout {
    int order[kVertexRoleCount] = {};
    int count = 0;
    int types[kVertexRoleCount] = {};
};

// The roles the written vertices hold, in the order `types` declares them
// (a file read is written back as it was), the others after them in role
// order; each in its declared type, a coordinate as writtenCoordinateType,
// a normal in float where no floating-point type is declared and a colour
// channel in uchar where no type is.
template <class Real>
WrittenVertexLayout writtenVertexLayout(const MeshPropertyTypes* types, const PlyVertexAttributes* attributes) {
    bool written[kVertexRoleCount] = {true, true, true};
    const bool normals = attributes && attributes->normals, colours = attributes && attributes->colours;
    for (int role = 3; role < 6; ++role) written[role] = normals;
    for (int role = 6; role < 9; ++role) written[role] = colours;
    written[9] = colours && attributes->alpha;
    WrittenVertexLayout layout;
    bool placed[kVertexRoleCount] = {};
    if (types)
        for (int k = 0; k < types->vertexOrderCount; ++k) {
            const int role = types->vertexOrder[k];
            if (role < 0 || role >= kVertexRoleCount || !written[role] || placed[role]) continue;
            placed[role] = true;
            layout.order[layout.count++] = role;
        }
    for (int role = 0; role < kVertexRoleCount; ++role)
        if (written[role] && !placed[role]) layout.order[layout.count++] = role;
    for (int axis = 0; axis < 3; ++axis) layout.types[axis] = writtenCoordinateType<Real>(types, axis);
    for (int k = 0; k < 3; ++k) {
        const int declared = types ? types->normals[k] : 0;
        layout.types[3 + k] = isRealType(declared) ? declared : PLY_TYPE_FLOAT;  // no integer holds a unit vector
    }
    for (int k = 0; k < 4; ++k) {
        const int declared = types ? types->colours[k] : 0;
        layout.types[6 + k] = isRealType(declared) || isIntegerType(declared) ? declared : PLY_TYPE_UCHAR;
    }
    return layout;
}

// The header and the elements of a triangle mesh; throws PlyError when the
// stream does not take them.
template <class Real>
void writeTriangleElements(PlyHandle* handle, const std::vector<MeshVertex<Real>>& vertices,
                           const std::vector<MeshTriangle>& triangles, const char* const* comments,
                           int commentCount, const MeshPropertyTypes* types, const PlyVertexAttributes* attributes) {
    const bool normals = attributes && attributes->normals && attributes->normals->size() == vertices.size();
    const bool colours = attributes && attributes->colours && attributes->colours->size() == vertices.size();
    const bool curvature =
        attributes && attributes->meanCurvature && attributes->meanCurvature->size() == vertices.size();
    PlyVertexAttributes kept;
    if (normals) kept.normals = attributes->normals;
    if (colours) kept.colours = attributes->colours, kept.alpha = attributes->alpha;
    const bool attributed = normals || colours || curvature;
    const WrittenVertexLayout layout = writtenVertexLayout<Real>(types, &kept);

    ply_element_count(handle, "vertex", static_cast<int>(vertices.size()));
    for (int k = 0; k < layout.count; ++k) {
        const int role = layout.order[k];
        PlyPropertyInfo property = role < 3 ? coordinateProperty<Real>(vertexRoleNames()[role], role)
                                            : attributeProperty<Real>(role);
        if (role < 3 && attributed)
            property.offset = int(offsetof(AttributedVertex<Real>, point)) + role * int(sizeof(Real));
        property.fileType = layout.types[role];
        ply_describe_property(handle, "vertex", &property);
    }
    if (curvature) {
        const PlyPropertyInfo property{"mean_curvature", PLY_TYPE_FLOAT, PLY_TYPE_DOUBLE,
                                       int(offsetof(AttributedVertex<Real>, meanCurvature)), 0, 0, 0, 0};
        ply_describe_property(handle, "vertex", &property);
    }
    ply_element_count(handle, "face", static_cast<int>(triangles.size()));
    const PlyPropertyInfo faceProperty = writtenFaceProperty(types, vertices.size());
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
    if (!attributed) {
        for (const MeshVertex<Real>& v : vertices) ply_write_element(handle, &v);
    } else {
        AttributedVertex<Real> record{};
        for (size_t v = 0; v < vertices.size(); ++v) {
            record.point = vertices[v];
            if (normals)
                for (int k = 0; k < 3; ++k) record.normal[k] = (*kept.normals)[v][size_t(k)];
            if (colours)
                for (int channel = 0; channel < 4; ++channel)
                    record.colour[channel] = writtenChannel((*kept.colours)[v][size_t(channel)], layout.types[6 + channel]);
            if (curvature) record.meanCurvature = (*attributes->meanCurvature)[v];
            ply_write_element(handle, &record);
        }
    }
    ply_elements_setup(handle, "face");
    for (const MeshTriangle& t : triangles) {
        const mesh_detail::IndexListRecord face{3, const_cast<int32_t*>(t.idx)};
        ply_write_element(handle, &face);
    }
}

}  // namespace mesh_detail

template <class Real>
int write_ply_triangles(const char* fileName, const std::vector<MeshVertex<Real>>& vertices,
                        const std::vector<MeshTriangle>& triangles, const char* const* comments, int commentCount,
                        int fileType, mcflow::MessageSink& sink, const MeshPropertyTypes* types,
                        TemporaryFileWatch* watch, const PlyVertexAttributes* attributes) {
    const size_t countLimit = static_cast<size_t>(std::numeric_limits<int>::max());
    if (vertices.size() > countLimit || triangles.size() > countLimit) {
        reportError(sink, "[Error] %zu vertices and %zu triangles do not fit the counts of a PLY header\n",
                    vertices.size(), triangles.size());
        return 0;
    }
    // Checked before the file exists, so a bad code leaves no empty file behind.
    if (fileType < PLY_FILE_ASCII || fileType > PLY_FILE_BINARY_NATIVE) {
        reportError(sink, "[Error] Unknown PLY file type %d for %s\n", fileType, fileName);
        return 0;
    }
    OutputFile file;
    std::string reason;
    FILE* stream = file.open(fileName, watch, reason);
    if (stream == nullptr) {
        reportError(sink, "[Error] Could not write \"%s\": %s\n", fileName, reason.c_str());
        return 0;
    }
    const char* elementNames[2] = {"vertex", "face"};
    PlyHandle* handle = ply_attach_write(stream, 2, elementNames, fileType);
    try {
        mesh_detail::writeTriangleElements(handle, vertices, triangles, comments, commentCount, types, attributes);
        PlyHandle* closing = handle;
        handle = nullptr;
        ply_close_handle(closing);
    } catch (const PlyError& error) {
        if (handle) {
            try {
                ply_close_handle(handle);
            } catch (const PlyError&) {
            }
        }
        // Half a mesh is worse than none: a reader would take it for the
        // whole. It was written under a temporary name, removed here; a
        // device or a FIFO is written as it is.
        const bool removed = file.discard();
        reportError(sink, "[Error] Could not write \"%s\": %s%s\n", fileName, error.what(),
                    removed ? "; the partial file is removed" : "");
        return 0;
    }
    if (!file.commit(reason)) {
        reportError(sink, "[Error] Could not write \"%s\": %s; the partial file is removed\n", fileName,
                    reason.c_str());
        return 0;
    }
    return 1;
}
