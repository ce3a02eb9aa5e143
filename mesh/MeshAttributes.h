#pragma once
// What a mesh file holds besides the geometry that a user expects back in
// every output: vertex colours, texture coordinates per triangle corner, and
// whether it had vertex normals (an output then holds the normals of the
// surface it writes, not the input's).

#include <array>
#include <cstdint>
#include <vector>

namespace mcflow {

struct MeshAttributes {
    // Per vertex red, green, blue and alpha, as the file gives them: 8-bit
    // channels (PLY uchar, OFF integers) as the channel / 255, OBJ's as
    // written. Empty when the file gives none (or not for every vertex).
    std::vector<std::array<double, 4>> colours;
    // Whether the file gives an alpha channel (PLY only).
    bool alpha = false;
    // Texture coordinates (OBJ "vt", in file order) and, three per triangle
    // in the triangles' order, the index of each corner's coordinates (-1 for
    // a corner without). Both empty when the file has none.
    std::vector<std::array<double, 2>> texcoords;
    std::vector<int32_t> cornerTexcoords;
    // Whether the file gives vertex normals (PLY nx ny nz, OBJ vn, OFF NOFF).
    bool normals = false;

    bool empty() const { return colours.empty() && cornerTexcoords.empty() && !normals; }
};

// Area-weighted vertex normals of the triangles (each the sum of the cross
// products of its triangles' edges, scaled to length 1; (0, 0, 0) for a
// vertex no triangle with area uses).
template <class Vertex, class Triangle>
std::vector<std::array<double, 3>> vertexNormals(const std::vector<Vertex>& vertices,
                                                 const std::vector<Triangle>& triangles);

}  // namespace mcflow

#include "mesh/MeshAttributes.inl"
