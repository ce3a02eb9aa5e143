#pragma once
// The mesh records every subsystem shares: a mesh is a vertex list and a
// triangle list, and an index is a position in the vertex list.

#include <cstdint>

// Three coordinates in the configuration's precision (float primal, double dual).
template <class Real>
struct MeshVertex {
    Real coords[3] = {Real(0), Real(0), Real(0)};

    MeshVertex() = default;
    MeshVertex(Real x, Real y, Real z) : coords{x, y, z} {}
    Real& operator[](int axis) { return coords[axis]; }
    const Real& operator[](int axis) const { return coords[axis]; }
};

// Three vertex indices; their order gives the orientation.
struct MeshTriangle {
    int32_t idx[3] = {0, 0, 0};

    MeshTriangle() = default;
    MeshTriangle(int32_t a, int32_t b, int32_t c) : idx{a, b, c} {}
    int32_t& operator[](int corner) { return idx[corner]; }
    const int32_t& operator[](int corner) const { return idx[corner]; }
};

// Two vertex indices.
struct MeshEdge {
    int32_t idx[2] = {0, 0};

    MeshEdge() = default;
    MeshEdge(int32_t a, int32_t b) : idx{a, b} {}
    int32_t& operator[](int end) { return idx[end]; }
    const int32_t& operator[](int end) const { return idx[end]; }
};

// Maps a normalized point q back to the input's coordinates: q * scale + translation.
template <class Real>
struct MeshNormalization {
    Real scale = Real(1);
    Real translation[3] = {Real(0), Real(0), Real(0)};
};
