#pragma once
// Reading PLY polygon meshes as triangles and writing triangle meshes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/MessageSink.h"
#include "mesh/MeshAttributes.h"
#include "mesh/MeshTypes.h"
#include "mesh/PlyFile.h"

class TemporaryFileWatch;

// Ordered polygons, each an ordered list of signed 32-bit vertex indices.
// While every polygon is a triangle they are kept as triangles, which a
// triangle mesh then takes over without a copy; the first other polygon turns
// the list into one flat index array with the start of every polygon.
class PolygonList {
public:
    size_t size() const { return general_ ? starts_.size() - 1 : triangles_.size(); }
    int cornerCount(size_t p) const {
        return general_ ? static_cast<int>(starts_[p + 1] - starts_[p]) : 3;
    }
    const int32_t* corners(size_t p) const {
        return general_ ? indices_.data() + starts_[p] : triangles_[p].idx;
    }
    // Room for `polygons` polygons of about `corners` corners each.
    void reserve(size_t polygons, int corners) {
        if (!general_ && corners == 3) {
            triangles_.reserve(polygons);
        } else {
            makeGeneral();
            starts_.reserve(polygons + 1);
            indices_.reserve(polygons * static_cast<size_t>(corners < 0 ? 0 : corners));
        }
    }
    void clear() {
        triangles_.clear();
        indices_.clear();
        starts_.clear();
        general_ = false;
    }
    void append(const int32_t* polygon, int count) {
        if (!general_ && count == 3) {
            triangles_.emplace_back(polygon[0], polygon[1], polygon[2]);
            return;
        }
        makeGeneral();
        for (int k = 0; k < count; ++k) indices_.push_back(polygon[k]);
        starts_.push_back(static_cast<int64_t>(indices_.size()));
    }
    // Whether every polygon is a triangle (also for no polygons).
    bool onlyTriangles() const { return !general_; }
    // Hands the triangles over when onlyTriangles() and leaves the list empty.
    void takeTriangles(std::vector<MeshTriangle>& triangles) {
        triangles.clear();
        triangles.swap(triangles_);
    }

private:
    void makeGeneral() {
        if (general_) return;
        general_ = true;
        indices_.clear();
        indices_.reserve(3 * triangles_.size());
        starts_.assign(1, 0);
        starts_.reserve(triangles_.size() + 1);
        for (const MeshTriangle& t : triangles_) {
            indices_.insert(indices_.end(), t.idx, t.idx + 3);
            starts_.push_back(static_cast<int64_t>(indices_.size()));
        }
        std::vector<MeshTriangle>().swap(triangles_);
    }

    bool general_ = false;
    std::vector<MeshTriangle> triangles_;  // while every polygon is a triangle
    std::vector<int32_t> indices_;         // otherwise: the corners of every polygon in order
    std::vector<int64_t> starts_;          // where each polygon starts in indices_, then the end
};

// Why a mesh file was not read.
enum class MeshReadFailure {
    None,
    CannotOpen,                 // neither the name nor the name with ".ply" opens
    NotPly,                     // no PLY header, or one that cannot be read
    BadData,                    // element data that cannot be read, or that makes no mesh
    CoordinateBeyondPrecision,  // a finite coordinate beyond the range of Real (float)
    Interrupted,                // the options' interruption check ended the read
};

// The vertex properties a triangle mesh keeps of a PLY file, by role: x, y,
// z (0 to 2), nx, ny, nz (3 to 5), red, green, blue, alpha (6 to 9).
constexpr int kVertexRoleCount = 10;

// The PLY types a file declares for what a triangle mesh keeps of it (type
// codes of mesh/PlyFile.h, 0 where the file declares none): the vertices' x,
// y and z, normals and colours, the order in which the file declares these,
// and the count and the indices of the face list.
struct MeshPropertyTypes {
    int coordinates[3] = {0, 0, 0};
    int normals[3] = {0, 0, 0};
    int colours[4] = {0, 0, 0, 0};
    // The roles of the vertex properties above that the file declares (as
    // scalars), in its order.
    int vertexOrder[kVertexRoleCount] = {};
    int vertexOrderCount = 0;
    int faceCount = 0;
    int faceIndex = 0;
};

// What a written PLY vertex holds besides its coordinates; each list null or
// one entry a vertex.
struct PlyVertexAttributes {
    // Written as nx, ny, nz.
    const std::vector<std::array<double, 3>>* normals = nullptr;
    // Written as red, green, blue (and alpha when `alpha`), channels as
    // mcflow::MeshAttributes holds them: an integer type's channel scaled by
    // its levels (255 for uchar) and rounded.
    const std::vector<std::array<double, 4>>* colours = nullptr;
    bool alpha = false;
    // Written as a float "mean_curvature" after every other vertex property.
    const std::vector<double>* meanCurvature = nullptr;
};

// Reads vertices and polygons (faces, triangle strips, range grids) from a PLY
// file and triangulates every polygon with the minimum-area triangulation.
// The file is opened by the name as given; when that fails and the name does
// not end in ".ply", by the name with ".ply" appended. Pipes and FIFOs are
// read as files are: storage grows with the elements actually read, never
// with a declared count. The triangle list is emptied first. fileType
// receives the file's encoding (1 ascii, 2 binary big-endian, 3 binary
// little-endian) once its header has been read. Returns 1 when the file was
// read, 0 otherwise, after an error to the sink that names the file and the
// reason (the names tried when none opens); *failure (when not null)
// receives the kind of failure. A polygon too large for the least-area
// triangulation is triangulated as a fan, with a warning. *types (when not
// null) receives the types the file declares for the coordinates and the
// "face" element's index lists. `options` bound the header and the ascii
// lines and give the interruption check (PlyFile.h); reads and opens that a
// signal interrupts are tried again. *attributes (when not null) receives
// the vertices' normals (nx, ny, nz, all three scalars) and colours (red,
// green, blue and an optional alpha, scalars; integer channels divided by
// their type's levels: 255 for uchar) where the file gives them.
template <class Real>
int read_triangle_mesh(const char* fileName, std::vector<MeshVertex<Real>>& vertices,
                       std::vector<MeshTriangle>& triangles, int& fileType, mcflow::MessageSink& sink,
                       MeshReadFailure* failure = nullptr, MeshPropertyTypes* types = nullptr,
                       const PlyReadOptions& options = PlyReadOptions(), mcflow::MeshAttributes* attributes = nullptr);

// Triangulates the polygons as read_triangle_mesh does: triangles as they
// are, larger polygons by the least-area triangulation (PolygonTriangulator),
// in the polygons' order; `polygons` may be left empty. cornerSources (when
// not null) receives, for every corner of every triangle, the position of its
// polygon corner among all the polygons' corners in order (for attributes
// given per corner).
template <class Real>
void triangulate_polygons(const std::vector<MeshVertex<Real>>& vertices, PolygonList& polygons,
                          std::vector<MeshTriangle>& triangles, mcflow::MessageSink& sink,
                          std::vector<int64_t>* cornerSources = nullptr);

// The vertices, read in double, in Real. Returns false, after the error that
// read_triangle_mesh<Real> gives for the file `fileName`, when a finite
// coordinate lies beyond the range of Real.
template <class Real>
bool narrow_vertices(const std::vector<MeshVertex<double>>& vertices, std::vector<MeshVertex<Real>>& narrowed,
                     const char* fileName, mcflow::MessageSink& sink);

// Writes the vertices and triangles as a PLY file of the given encoding with
// the first commentCount strings of comments as comment lines (null entries
// skipped, line breaks inside one written as blanks; 4 is the host's binary
// encoding), under the name as given (no extension is added). The file is
// written under a temporary name in the same folder and renamed once complete
// (OutputFile), so no partial file is ever left under the name; `watch` (when
// not null) is told the temporary name in flight. Returns 1 when written, 0
// after an error to the sink that names the file and the reason (the system's
// text): a file that cannot be created, a fileType that is no encoding, or a
// file that cannot take the data (a full disk).
// Without `types` the coordinates are written in Real's type and the faces
// as "list uchar int". With them (the types of a file read) a coordinate
// keeps its floating-point type (an axis the file lacks takes that of another
// axis; integer coordinates, which could not hold a moved vertex, are written
// in Real's type), the face count keeps its integer type and the indices
// theirs when it holds every index (int otherwise). ASCII values are written
// as the shortest text that reads back as the same value of their type.
// `attributes` (when not null) add normals and colours to the vertices, in
// the types and the order of `types` where it declares them (so a file read
// is written back as it was), else after the coordinates as float nx, ny, nz
// and uchar red, green, blue (alpha).
template <class Real>
int write_ply_triangles(const char* fileName, const std::vector<MeshVertex<Real>>& vertices,
                        const std::vector<MeshTriangle>& triangles, const char* const* comments, int commentCount,
                        int fileType, mcflow::MessageSink& sink, const MeshPropertyTypes* types = nullptr,
                        TemporaryFileWatch* watch = nullptr, const PlyVertexAttributes* attributes = nullptr);

// Reads the vertices and the untriangulated polygons of a PLY file, with the
// rules and results of read_triangle_mesh: a "face" element gives one polygon
// per face, a "range_grid" one quadrilateral per 2 x 2 block of filled cells,
// a "tristrips" element one triangle per window of three non-negative
// indices (a negative index restarts the strip); other elements are read and
// dropped, as are face, strip and grid elements without a "vertex_indices"
// list. A "vertex" element needs an x, y or z property. Indices are checked
// once all elements are read, since vertices may follow the faces.
template <class Real>
int read_ply_polygons(const char* fileName, std::vector<MeshVertex<Real>>& vertices, PolygonList& polygons,
                      int& fileType, mcflow::MessageSink& sink, MeshReadFailure* failure = nullptr,
                      MeshPropertyTypes* types = nullptr, const PlyReadOptions& options = PlyReadOptions(),
                      mcflow::MeshAttributes* attributes = nullptr);

#include "mesh/TriangleMeshIO.inl"
