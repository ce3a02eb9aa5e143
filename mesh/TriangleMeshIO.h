#pragma once
// Reading PLY polygon meshes as triangles and writing triangle meshes.

#include <vector>

#include "mesh/MeshTypes.h"

// Reads vertices and polygons (faces, triangle strips, range grids) from a PLY
// file and triangulates every polygon with the minimum-area triangulation.
// The name gets ".ply" appended unless it already ends in it. The triangle
// list is emptied first. On success fileType receives the file's encoding
// (1 ascii, 2 binary big-endian, 3 binary little-endian). Returns 1 when the
// file was read, 0 otherwise.
template <class Real>
int read_triangle_mesh(const char* fileName, std::vector<MeshVertex<Real>>& vertices,
                       std::vector<MeshTriangle>& triangles, int& fileType);

// Writes the vertices and triangles as a PLY file of the given encoding with
// the first commentCount strings of comments as comment lines. Returns 1 when
// written, 0 when the file cannot be created.
template <class Real>
int write_ply_triangles(const char* fileName, const std::vector<MeshVertex<Real>>& vertices,
                        const std::vector<MeshTriangle>& triangles, const char* const* comments,
                        int commentCount, int fileType);
