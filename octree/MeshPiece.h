#pragma once
// One convex polygon of the chopped mesh: the part of an input triangle that
// lies in one finest-level cell.

#include <cstdint>

struct MeshPiece {
    // A triangle meets an axis-aligned box in at most 3 + 6 corners.
    static constexpr int maxVertices = 9;

    // Indices into the octree's points in the polygon's cyclic order, which
    // follows its triangle's orientation; the first vertexCount are meaningful.
    int32_t vertex[maxVertices] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    int32_t vertexCount = 0;
    // The input triangle the piece is part of.
    int32_t triangle = -1;
};
