#pragma once
// Held vertices through the library: a sphere with a hole and the vertices a
// test holds, the working mesh's starting vertices worked out on their own
// (the given ones, then each pass's midpoints halfway between their edge's
// ends), and a comparison of handed-out coordinates with them in bits.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "flow/Flow.h"
#include "mesh/MeshPreprocessing.h"
#include "tests/flow/FlowFixtures.h"

namespace flow_test {

// The unit sphere without the triangles below z = -0.75, re-indexed so that
// every vertex is used: an open surface whose rim is a ring.
inline Arrays sphereWithHole(int frequency = 8)
{
    const Arrays sphere = unitSphere(frequency);
    Arrays open;
    std::vector<int> renumbered(sphere.vertices.size(), -1);
    for (const auto& t : sphere.triangles) {
        bool below = true;
        for (int c = 0; c < 3; c++) below = below && sphere.vertices[size_t(t[size_t(c)])][2] < -0.75;
        if (below) continue;
        std::array<int, 3> kept;
        for (int c = 0; c < 3; c++) {
            int& index = renumbered[size_t(t[size_t(c)])];
            if (index < 0) {
                index = int(open.vertices.size());
                open.vertices.push_back(sphere.vertices[size_t(t[size_t(c)])]);
            }
            kept[size_t(c)] = index;
        }
        open.triangles.push_back(kept);
    }
    return open;
}

// A cap (z above 0.6) and a band (|z| below 0.08).
inline std::vector<int64_t> capAndBand(const Arrays& mesh)
{
    std::vector<int64_t> held;
    for (size_t v = 0; v < mesh.vertices.size(); v++) {
        const double z = mesh.vertices[v][2];
        if (z > 0.6 || std::fabs(z) < 0.08) held.push_back(int64_t(v));
    }
    return held;
}

// The working mesh as it starts and the working vertices held: the listed
// ones, then every midpoint of two held vertices, pass after pass; with
// `rim`, the vertices of the working mesh's boundary edges as well.
struct HeldStart {
    std::vector<MeshVertex<double>> vertices;
    std::set<int> held;
};

inline HeldStart heldStartOf(const Arrays& mesh, const std::vector<int64_t>& locked, int subdivisions, bool rim)
{
    HeldStart start;
    for (const auto& v : mesh.vertices) start.vertices.emplace_back(v[0], v[1], v[2]);
    std::vector<MeshTriangle> triangles;
    for (const auto& t : mesh.triangles) triangles.emplace_back(t[0], t[1], t[2]);
    std::vector<char> held(mesh.vertices.size(), 0);
    for (const int64_t v : locked) held[size_t(v)] = 1;
    std::vector<MeshEdge> edges;
    std::vector<int32_t> triangleParents, edgeParents;
    for (int pass = 0; pass < subdivisions; pass++) {
        std::vector<MeshEdge> ends;
        const size_t before = start.vertices.size();
        subdivide_mesh(start.vertices, triangles, edges, triangleParents, edgeParents, mcflow::silentSink(), &ends);
        held.resize(start.vertices.size(), 0);
        for (size_t m = 0; m < ends.size(); m++)
            held[before + m] = held[size_t(ends[m][0])] && held[size_t(ends[m][1])];
        // The midpoint of a subdivision is halfway between its ends in double.
        for (size_t m = 0; m < ends.size(); m++)
            for (int a = 0; a < 3; a++)
                start.vertices[before + m][a] = (start.vertices[size_t(ends[m][0])][a] + start.vertices[size_t(ends[m][1])][a]) * 0.5;
    }
    for (size_t v = 0; v < held.size(); v++)
        if (held[v]) start.held.insert(int(v));
    if (rim)
        for (const MeshEdge& e : find_boundary_edges(triangles)) start.held.insert({e[0], e[1]});
    return start;
}

template <class Number>
bool sameBits(Number a, Number b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

struct HeldComparison {
    int differing = 0;
    double largestDifference = 0;
};

// The held vertices whose handed-out coordinates differ in any bit from the
// starting ones, through positions() and both copies (double and float).
inline HeldComparison compareHeld(const mcflow::Flow& flow, const HeldStart& start)
{
    const std::vector<std::array<double, 3>> positions = flow.positions();
    std::vector<double> doubles(3 * flow.vertexCount());
    std::vector<float> floats(3 * flow.vertexCount());
    flow.copyPositions(doubles.data());
    flow.copyPositions(floats.data());
    HeldComparison comparison;
    for (const int v : start.held) {
        bool same = true;
        for (int a = 0; a < 3; a++) {
            const double given = start.vertices[size_t(v)][a];
            same = same && sameBits(positions[size_t(v)][size_t(a)], given) &&
                   sameBits(doubles[3 * size_t(v) + size_t(a)], given) &&
                   sameBits(floats[3 * size_t(v) + size_t(a)], float(given));
            comparison.largestDifference =
                std::max(comparison.largestDifference, std::fabs(positions[size_t(v)][size_t(a)] - given));
        }
        comparison.differing += !same;
    }
    return comparison;
}

// How far the vertices that are not held moved at most.
inline double largestFreeMove(const mcflow::Flow& flow, const HeldStart& start)
{
    const std::vector<std::array<double, 3>> positions = flow.positions();
    double largest = 0;
    for (size_t v = 0; v < positions.size(); v++) {
        if (start.held.count(int(v))) continue;
        for (int a = 0; a < 3; a++) largest = std::max(largest, std::fabs(positions[v][size_t(a)] - start.vertices[v][a]));
    }
    return largest;
}

}  // namespace flow_test
