#pragma once
// What differs between the two discretizations: MeshOctree<float,1> (primal,
// degree-1 B-splines on cell corners) and MeshOctree<double,0> (dual, degree-2
// B-splines on cell centres).

template <int Primal>
struct OctreeConfiguration;

template <>
struct OctreeConfiguration<1> {
    static constexpr int degree = 1;
    // One-dimensional functions per axis that overlap an element (K), and N = K^3.
    static constexpr int functionsPerAxis = 2;
    static constexpr int functionsPerElement = 8;
    // Depth of the cell that holds the fitted mesh (the low octant).
    static constexpr int depthOffset = 1;
    // The fitted mesh spans [fitCenter - fitSize / 2, fitCenter + fitSize / 2] along its longest axis.
    static constexpr double fitCenter = 0.25;
    static constexpr double fitSize = 0.499;
    // Neighbour window: the functions of an element are its cell and the cells at +1.
    static constexpr int windowLow = 1;
};

template <>
struct OctreeConfiguration<0> {
    static constexpr int degree = 2;
    static constexpr int functionsPerAxis = 3;
    static constexpr int functionsPerElement = 27;
    static constexpr int depthOffset = 2;
    static constexpr double fitCenter = 0.375;
    static constexpr double fitSize = 0.249;
    // The functions of an element are its cell and all 26 neighbours.
    static constexpr int windowLow = 0;
};
