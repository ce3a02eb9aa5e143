/*
 * Turns generated meshes into plain nested arrays that a flow can be constructed from, supplies
 * settings for it, and measures how round a set of positions is. A test passes the two vectors of
 * Arrays and the result of settingsAt to the flow's constructor, and can give positions in the
 * same layout to roundnessOf.
 */
#pragma once
// Meshes and settings the flow's tests build flows from.

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "flow/Flow.h"
#include "tools/MeshGenerator.h"

namespace flow_test {

const double origin[3] = {0.0, 0.0, 0.0};
const double pi = 3.14159265358979323846;

struct Arrays {
    std::vector<std::array<double, 3>> vertices;
    std::vector<std::array<int, 3>> triangles;
};

inline Arrays arraysOf(const GeneratedMesh<double>& mesh)
{
    Arrays arrays;
    for (const MeshVertex<double>& v : mesh.vertices) arrays.vertices.push_back({v[0], v[1], v[2]});
    for (const MeshTriangle& t : mesh.triangles) arrays.triangles.push_back({t[0], t[1], t[2]});
    return arrays;
}

inline Arrays unitSphere(int frequency = 16) { return arraysOf(makeIcosphere<double>(1.0, origin, frequency)); }

inline mcflow::FlowSettings settingsAt(int depth, bool dual = false)
{
    mcflow::FlowSettings settings;
    settings.depth = depth;
    settings.dual = dual;
    settings.threads = 2;
    return settings;
}

// Mean distance of the vertices from their mean, and the largest deviation
// from it relative to it.
struct Roundness {
    double radius = 0;
    double spread = 0;
};

// The centre is the plain mean of the vertices, not weighted by area, so densely sampled regions
// pull it towards them. Distances of 0.9, 1.0 and 1.1 give radius 1.0 and spread 0.1.
inline Roundness roundnessOf(const std::vector<std::array<double, 3>>& vertices)
{
    double centre[3] = {0, 0, 0};
    for (const auto& v : vertices)
        for (int a = 0; a < 3; a++) centre[a] += v[size_t(a)] / double(vertices.size());
    std::vector<double> distances;
    for (const auto& v : vertices)
        distances.push_back(std::sqrt((v[0] - centre[0]) * (v[0] - centre[0]) + (v[1] - centre[1]) * (v[1] - centre[1]) +
                                      (v[2] - centre[2]) * (v[2] - centre[2])));
    Roundness roundness;
    for (double d : distances) roundness.radius += d / double(distances.size());
    // Needs the finished radius, hence a second pass over the distances.
    for (double d : distances) roundness.spread = std::max(roundness.spread, std::fabs(d - roundness.radius) / roundness.radius);
    return roundness;
}

}  // namespace flow_test
