#pragma once
// Shared fixtures of the octree tests: the two discretizations as test types,
// small generated meshes, and reference computations done independently of the
// octree code (in double, from cell indices rather than from the tree's links).

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "octree/MeshOctree.h"
#include "tools/MeshGenerator.h"
#include "tests/ConsoleSink.h"

namespace octreetest {

using PrimalOctree = MeshOctree<float, 1>;
using DualOctree = MeshOctree<double, 0>;
using OctreeTypes = ::testing::Types<PrimalOctree, DualOctree>;

template <class Octree>
using RealOf = decltype(Octree::fitScale);
template <class Octree>
using MeshOf = GeneratedMesh<RealOf<Octree>>;

// A node's place in the tree: depth and integer index.
struct CellKey {
    int depth, x, y, z;
    bool operator<(const CellKey& o) const {
        return std::array<int, 4>{depth, x, y, z} < std::array<int, 4>{o.depth, o.x, o.y, o.z};
    }
};

inline CellKey keyOf(const OctNode* node) { return {node->depth, node->index(0), node->index(1), node->index(2)}; }

// Every node of the tree by its key.
inline std::map<CellKey, const OctNode*> cellsByKey(const OctNode& root) {
    std::map<CellKey, const OctNode*> cells;
    for (const OctNode* node = &root; node; node = OctNode::preorderNext(&root, node)) cells[keyOf(node)] = node;
    return cells;
}

// Finest-level cells in preorder.
inline std::vector<const OctNode*> cellsAtDepth(const OctNode& root, int depth) {
    std::vector<const OctNode*> cells;
    for (const OctNode* node = &root; node; node = OctNode::preorderNext(&root, node))
        if (node->depth == depth) cells.push_back(node);
    return cells;
}

template <class Vertex>
std::array<double, 3> cross(const Vertex& a, const Vertex& b, const Vertex& c) {
    double u[3], v[3];
    for (int i = 0; i < 3; ++i) {
        u[i] = double(b[i]) - double(a[i]);
        v[i] = double(c[i]) - double(a[i]);
    }
    return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

inline double lengthOf(const std::array<double, 3>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Vector area of a polygon (half the sum of the fan cross products), in double.
template <class Octree>
std::array<double, 3> vectorAreaOf(const Octree& octree, const MeshPiece& piece) {
    std::array<double, 3> sum = {0, 0, 0};
    const auto& p0 = octree.points[size_t(piece.vertex[0])];
    for (int i = 1; i + 1 < piece.vertexCount; ++i) {
        std::array<double, 3> c =
            cross(p0, octree.points[size_t(piece.vertex[i])], octree.points[size_t(piece.vertex[i + 1])]);
        for (int k = 0; k < 3; ++k) sum[size_t(k)] += c[size_t(k)] / 2;
    }
    return sum;
}

// The test meshes: a sphere, a torus (genus one) and an open bumpy patch.
enum class MeshKind { sphere, torus, patch };

inline const char* nameOf(MeshKind kind) {
    return kind == MeshKind::sphere ? "sphere" : kind == MeshKind::torus ? "torus" : "patch";
}

template <class Real>
GeneratedMesh<Real> makeMesh(MeshKind kind) {
    const double center[3] = {0.3, -0.2, 0.7};
    switch (kind) {
        case MeshKind::sphere: return makeIcosphere<Real>(0.8, center, 6);
        case MeshKind::torus: return makeTorus<Real>(1.0, 0.35, center, 24, 10);
        default: return makeBumpyPatch<Real>(1.5, center, 14, 0.1);
    }
}

// Edges used by exactly one triangle, as found in the triangle list.
inline std::vector<MeshEdge> boundaryEdgesOf(const std::vector<MeshTriangle>& triangles) {
    std::map<std::pair<int, int>, int> uses;
    for (const MeshTriangle& t : triangles)
        for (int c = 0; c < 3; ++c) {
            int a = t[c], b = t[(c + 1) % 3];
            ++uses[{std::min(a, b), std::max(a, b)}];
        }
    std::vector<MeshEdge> edges;
    for (const auto& [edge, count] : uses)
        if (count == 1) edges.emplace_back(edge.first, edge.second);
    return edges;
}

// The texts of a sink of one kind, one after the other.
inline std::string joinedTexts(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts) joined += text;
    return joined;
}

// buildTree into a collecting sink: the chopping report lands in report, the
// warnings and errors in errors. The build itself must print nothing: the
// real standard streams are captured around it and checked empty.
template <class Octree, class Mesh>
bool buildQuietly(Octree& octree, const Mesh& mesh, int depth, double cutOff, int threads, std::string* report = nullptr,
                  std::string* errors = nullptr) {
    mcflow::CollectingSink sink;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    bool built = octree.buildTree(mesh.vertices, mesh.triangles, depth, cutOff, false, threads, sink);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    const std::string printedOnError = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "") << "buildTree printed on standard output";
    EXPECT_EQ(printedOnError, "") << "buildTree printed on standard error";
    if (report) *report = joinedTexts(sink.outputs());
    if (errors) *errors = joinedTexts(sink.warnings()) + joinedTexts(sink.errors());
    return built;
}

}  // namespace octreetest
