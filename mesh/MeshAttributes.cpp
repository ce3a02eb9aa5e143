#include "mesh/MeshAttributes.h"

#include <cmath>

#include "absl/container/flat_hash_map.h"

namespace mcflow {

namespace {

// The average of two channels: integer channels to the nearest level (a
// half up), real ones as they come.
double averageChannel(double a, double b, int levels) {
    if (levels <= 0) return (a + b) * 0.5;
    const double ka = std::round(a * levels), kb = std::round(b * levels);
    return std::floor((ka + kb) * 0.5 + 0.5) / levels;
}

void subdivideColours(MeshAttributes& attributes, size_t vertexCountBefore, const std::vector<MeshEdge>& ends) {
    std::vector<std::array<double, 4>>& colours = attributes.colours;
    if (colours.empty() || colours.size() != vertexCountBefore) return;
    colours.reserve(colours.size() + ends.size());
    for (const MeshEdge& edge : ends) {
        const size_t a = size_t(edge[0]), b = size_t(edge[1]);
        if (a >= vertexCountBefore || b >= vertexCountBefore) {
            colours.clear();  // no pass of subdivide_mesh names such an edge
            return;
        }
        std::array<double, 4> average;
        for (size_t channel = 0; channel < 4; ++channel)
            average[channel] = averageChannel(colours[a][channel], colours[b][channel], attributes.colourLevels);
        colours.push_back(average);
    }
}

// The texture coordinates halfway between two corners' coordinates, one per
// pair of coordinates: the two triangles on an edge without a seam share it.
class TexcoordMidpoints {
public:
    explicit TexcoordMidpoints(std::vector<std::array<double, 2>>& texcoords) : texcoords_(texcoords) {}
    int32_t between(int32_t a, int32_t b) {
        if (a < 0 || b < 0) return -1;
        if (a == b) return a;
        const uint64_t key = (uint64_t(uint32_t(a < b ? a : b)) << 32) | uint32_t(a < b ? b : a);
        const auto inserted = midpoints_.try_emplace(key, int32_t(texcoords_.size()));
        if (inserted.second) {
            const std::array<double, 2> p = texcoords_[size_t(a)], q = texcoords_[size_t(b)];
            texcoords_.push_back({(p[0] + q[0]) * 0.5, (p[1] + q[1]) * 0.5});
        }
        return inserted.first->second;
    }

private:
    std::vector<std::array<double, 2>>& texcoords_;
    absl::flat_hash_map<uint64_t, int32_t> midpoints_;
};

// The corners in the order subdivide_mesh lays out the triangles: triangle
// i becomes its centre (m01, m12, m20), and T + 3i + k its corner triangles
// (m20, c0, m01), (m01, c1, m12), (m12, c2, m20).
void subdivideTextureCorners(MeshAttributes& attributes) {
    std::vector<int32_t>& corners = attributes.cornerTexcoords;
    if (corners.empty() || corners.size() % 3 != 0) return;
    for (const int32_t corner : corners)
        if (corner >= int64_t(attributes.texcoords.size())) return;
    const size_t triangles = corners.size() / 3;
    corners.resize(12 * triangles);
    TexcoordMidpoints midpoints(attributes.texcoords);
    for (size_t i = 0; i < triangles; ++i) {
        const int32_t t0 = corners[3 * i], t1 = corners[3 * i + 1], t2 = corners[3 * i + 2];
        const int32_t m01 = midpoints.between(t0, t1), m12 = midpoints.between(t1, t2),
                      m20 = midpoints.between(t2, t0);
        const int32_t layout[4][3] = {{m01, m12, m20}, {m20, t0, m01}, {m01, t1, m12}, {m12, t2, m20}};
        for (int k = 0; k < 3; ++k) corners[3 * i + size_t(k)] = layout[0][k];
        for (size_t child = 0; child < 3; ++child)
            for (int k = 0; k < 3; ++k) corners[3 * (triangles + 3 * i + child) + size_t(k)] = layout[child + 1][k];
    }
}

}  // namespace

void subdivide_attributes(MeshAttributes& attributes, size_t vertexCountBefore,
                          const std::vector<MeshEdge>& midpointEnds) {
    subdivideColours(attributes, vertexCountBefore, midpointEnds);
    subdivideTextureCorners(attributes);
    std::vector<std::array<double, 3>>().swap(attributes.givenNormals);
}

}  // namespace mcflow
