#pragma once
// The solver is instantiated for exactly two numeric configurations, and the
// real type alone selects the basis: float goes with the primal octree
// (degree 1, N = 8) and double with the dual one (degree 2, N = 27).

#include "octree/OctreeConfiguration.h"

template <class Real>
struct SolverConfiguration;

template <>
struct SolverConfiguration<float> {
    static constexpr int primal = 1;
    static constexpr int functionsPerAxis = OctreeConfiguration<1>::functionsPerAxis;
    static constexpr int functionsPerElement = OctreeConfiguration<1>::functionsPerElement;
    // Row stride of element blocks and position tables.
    static constexpr int rowStride = 8;
    // Slabs a relaxation sweep reaches beyond the slab it updates.
    static constexpr int haloWidth = 1;
};

template <>
struct SolverConfiguration<double> {
    static constexpr int primal = 0;
    static constexpr int functionsPerAxis = OctreeConfiguration<0>::functionsPerAxis;
    static constexpr int functionsPerElement = OctreeConfiguration<0>::functionsPerElement;
    static constexpr int rowStride = 28;
    static constexpr int haloWidth = 2;
};
