#pragma once
// What a mesh file holds besides the geometry that a user expects back in
// every output: vertex colours, texture coordinates per triangle corner, and
// whether it had vertex normals (an output then holds the normals of the
// surface it writes, not the input's).

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mesh/MeshTypes.h"

namespace mcflow {

struct MeshAttributes {
    // Per vertex red, green, blue and alpha, as the file gives them: integer
    // channels (PLY uchar and other integer types, OFF integers) as the
    // channel / colourLevels, real ones (OBJ, PLY float) as written. Empty
    // when the file gives none (or not for every vertex).
    std::vector<std::array<double, 4>> colours;
    // What a channel counts up to when the file gives integer channels (255
    // for 8 bits, 65535 for 16), 0 when it gives real numbers.
    int colourLevels = 0;
    // Whether the file gives an alpha channel (PLY only).
    bool alpha = false;
    // Texture coordinates (OBJ "vt", in file order) and, three per triangle
    // in the triangles' order, the index of each corner's coordinates (-1 for
    // a corner without). Both empty when the file has none.
    std::vector<std::array<double, 2>> texcoords;
    std::vector<int32_t> cornerTexcoords;
    // Whether the file gives vertex normals (PLY nx ny nz, OBJ vn, OFF NOFF).
    bool normals = false;
    // The normals as the file gives them, one per vertex (PLY only; empty
    // otherwise): what a mesh that has not moved is written with.
    std::vector<std::array<double, 3>> givenNormals;

    bool empty() const { return colours.empty() && cornerTexcoords.empty() && !normals; }
};

// Area-weighted vertex normals of the triangles (each the sum of the cross
// products of its triangles' edges, scaled to length 1; (0, 0, 0) for a
// vertex no triangle with area uses).
template <class Vertex, class Triangle>
std::vector<std::array<double, 3>> vertexNormals(const std::vector<Vertex>& vertices,
                                                 const std::vector<Triangle>& triangles);

// Carries the attributes through one pass of subdivide_mesh
// (mesh/MeshPreprocessing.h), given the pass's midpointEnds: every added
// vertex takes the average of its edge's ends' colours (integer channels
// rounded to the nearest level, a half up), every triangle's texture
// corners follow its split (a corner at an edge midpoint takes the average
// of the parent triangle's two corners on that edge, so a seam stays a seam;
// equal averages share one coordinate, and a midpoint corner next to one
// without coordinates has none). The normals given by the file no longer
// describe the vertices and are dropped (normals are recomputed anyway).
// Attributes that do not cover the mesh before the pass (colours for
// another vertex count than the ends name, corners not three a triangle)
// are left as they are.
void subdivide_attributes(MeshAttributes& attributes, size_t vertexCountBefore,
                          const std::vector<MeshEdge>& midpointEnds);

}  // namespace mcflow

#include "mesh/MeshAttributes.inl"
