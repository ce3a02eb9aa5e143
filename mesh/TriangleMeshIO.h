#pragma once
// Reading PLY polygon meshes as triangles and writing triangle meshes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mesh/MeshTypes.h"

// Ordered polygons, each an ordered list of signed 32-bit vertex indices, kept
// in one flat array: polygon p is indices[starts[p]] ... indices[starts[p+1]-1].
struct PolygonList {
    std::vector<int32_t> indices;
    std::vector<int64_t> starts{0};

    size_t size() const { return starts.size() - 1; }
    int cornerCount(size_t p) const { return static_cast<int>(starts[p + 1] - starts[p]); }
    const int32_t* corners(size_t p) const { return indices.data() + starts[p]; }
    void clear() {
        indices.clear();
        starts.assign(1, 0);
    }
    void append(const int32_t* polygon, int count) {
        indices.insert(indices.end(), polygon, polygon + count);
        starts.push_back(static_cast<int64_t>(indices.size()));
    }
};

// Reads vertices and polygons (faces, triangle strips, range grids) from a PLY
// file and triangulates every polygon with the minimum-area triangulation.
// The name gets ".ply" appended unless it already ends in it. The triangle
// list is emptied first. fileType receives the file's encoding (1 ascii, 2
// binary big-endian, 3 binary little-endian) once its header has been read.
// Returns 1 when the file was read, 0 otherwise: missing file, not a PLY
// header, a range grid whose cell count differs from its size, or a vertex
// index of a face, strip or grid cell outside the file's vertices (each with
// a message on standard error but the first two).
template <class Real>
int read_triangle_mesh(const char* fileName, std::vector<MeshVertex<Real>>& vertices,
                       std::vector<MeshTriangle>& triangles, int& fileType);

// Writes the vertices and triangles as a PLY file of the given encoding with
// the first commentCount strings of comments as comment lines (null entries
// skipped, line breaks inside one written as blanks; 4 is the host's binary
// encoding). Returns 1 when written, 0 when the file cannot be
// created or, with a message, when fileType is no encoding.
template <class Real>
int write_ply_triangles(const char* fileName, const std::vector<MeshVertex<Real>>& vertices,
                        const std::vector<MeshTriangle>& triangles, const char* const* comments,
                        int commentCount, int fileType);

// Reads the vertices and the untriangulated polygons of a PLY file, with the
// rules and results of read_triangle_mesh: a "face" element gives one polygon
// per face, a "range_grid" one quadrilateral per 2 x 2 block of filled cells,
// a "tristrips" element one triangle per window of three non-negative
// indices (a negative index restarts the strip); other elements are read and
// dropped. Indices are checked once all elements are read, since vertices may
// follow the faces.
template <class Real>
int read_ply_polygons(const char* fileName, std::vector<MeshVertex<Real>>& vertices,
                      PolygonList& polygons, int& fileType);

#include "mesh/TriangleMeshIO.inl"
