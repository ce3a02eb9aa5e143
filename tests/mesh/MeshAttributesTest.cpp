// Attributes carried through a subdivision pass: colours averaged at the
// midpoints (integer channels rounded to the nearest, a half up), texture
// corners interpolated per corner so that a seam stays a seam.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "mesh/MeshAttributes.h"
#include "mesh/MeshPreprocessing.h"
#include "tests/ConsoleSink.h"

using mcflow::MeshAttributes;

namespace {

std::array<double, 4> bytes(double r, double g, double b, double a) {
    return {r / 255.0, g / 255.0, b / 255.0, a / 255.0};
}

// Two triangles on the unit square sharing the edge 1-2. The first's
// texture coordinates are its corners' x and y; the second's corner at
// vertex 2 has coordinates of its own (a seam along 1-2).
struct TwoTriangles {
    std::vector<MeshVertex<double>> vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    std::vector<MeshTriangle> triangles = {{0, 1, 2}, {2, 1, 3}};
    MeshAttributes attributes;
    std::vector<MeshEdge> ends;

    TwoTriangles() {
        attributes.colourLevels = 255;
        attributes.alpha = true;
        attributes.colours = {bytes(0, 0, 0, 255), bytes(255, 10, 3, 255), bytes(100, 21, 4, 255),
                              bytes(1, 2, 255, 0)};
        attributes.texcoords = {{0, 0}, {1, 0}, {0, 1}, {0.5, 1}, {1, 1}};
        attributes.cornerTexcoords = {0, 1, 2, 3, 1, 4};
        attributes.normals = true;
        attributes.givenNormals.assign(4, {0, 0, 1});
    }
    void subdivide() {
        std::vector<MeshEdge> boundary;
        std::vector<int32_t> triangleParents, edgeParents;
        ASSERT_TRUE(subdivide_mesh(vertices, triangles, boundary, triangleParents, edgeParents, consoleSink(), &ends));
        mcflow::subdivide_attributes(attributes, 4, ends);
    }
};

TEST(SubdivideAttributes, MidpointColoursAreTheRoundedAveragesOfTheirEnds) {
    TwoTriangles mesh;
    mesh.subdivide();
    // Midpoints in the order subdivide_mesh adds them: 0-1, 1-2, 2-0, 1-3, 3-2.
    const std::vector<std::array<double, 4>> expected = {
        bytes(0, 0, 0, 255),       bytes(255, 10, 3, 255), bytes(100, 21, 4, 255), bytes(1, 2, 255, 0),
        bytes(128, 5, 2, 255),     bytes(178, 16, 4, 255), bytes(50, 11, 2, 255),  bytes(128, 6, 129, 128),
        bytes(51, 12, 130, 128)};
    ASSERT_EQ(mesh.vertices.size(), expected.size());
    ASSERT_EQ(mesh.attributes.colours.size(), expected.size());
    for (size_t v = 0; v < expected.size(); ++v)
        for (size_t k = 0; k < 4; ++k) EXPECT_EQ(mesh.attributes.colours[v][k], expected[v][k]) << v << " " << k;
    // Normals are recomputed for the subdivided mesh: the file's are dropped.
    EXPECT_TRUE(mesh.attributes.normals);
    EXPECT_TRUE(mesh.attributes.givenNormals.empty());
}

TEST(SubdivideAttributes, RealColoursAreAveragedUnrounded) {
    TwoTriangles mesh;
    mesh.attributes.colourLevels = 0;
    mesh.attributes.colours = {{0.1, 0, 0, 1}, {0.2, 0, 0, 1}, {0.3, 0, 0, 1}, {0.4, 0, 0, 1}};
    mesh.subdivide();
    ASSERT_EQ(mesh.attributes.colours.size(), 9u);
    EXPECT_EQ(mesh.attributes.colours[4][0], (0.1 + 0.2) * 0.5);
    EXPECT_EQ(mesh.attributes.colours[8][0], (0.4 + 0.3) * 0.5);
}

TEST(SubdivideAttributes, TextureCornersAreInterpolatedPerCornerAndSeamsStay) {
    TwoTriangles mesh;
    mesh.subdivide();
    ASSERT_EQ(mesh.triangles.size(), 8u);
    ASSERT_EQ(mesh.attributes.cornerTexcoords.size(), 24u);
    const std::vector<std::array<double, 2>>& uv = mesh.attributes.texcoords;
    auto corner = [&](size_t t, int c) { return uv[size_t(mesh.attributes.cornerTexcoords[3 * t + size_t(c)])]; };
    // The first triangle's children (0, then 2, 3, 4): every corner's
    // coordinates are still its vertex's x and y.
    for (size_t t : {0u, 2u, 3u, 4u})
        for (int c = 0; c < 3; ++c) {
            const MeshVertex<double>& p = mesh.vertices[size_t(mesh.triangles[t][c])];
            EXPECT_EQ(corner(t, c)[0], p[0]) << t << " " << c;
            EXPECT_EQ(corner(t, c)[1], p[1]) << t << " " << c;
        }
    // The second's, by hand: its corners (2, 1, 3) carry (0.5, 1), (1, 0), (1, 1).
    const std::array<std::array<double, 2>, 3> second[4] = {
        {{{0.75, 0.5}, {1, 0.5}, {0.75, 1}}},  // centre (m21, m13, m32)
        {{{0.75, 1}, {0.5, 1}, {0.75, 0.5}}},  // at vertex 2
        {{{0.75, 0.5}, {1, 0}, {1, 0.5}}},     // at vertex 1
        {{{1, 0.5}, {1, 1}, {0.75, 1}}},       // at vertex 3
    };
    const size_t children[4] = {1, 5, 6, 7};
    for (size_t k = 0; k < 4; ++k)
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(corner(children[k], c)[0], second[k][size_t(c)][0]) << children[k] << " " << c;
            EXPECT_EQ(corner(children[k], c)[1], second[k][size_t(c)][1]) << children[k] << " " << c;
        }
    // The shared edge's midpoint (vertex 5) has one coordinate in each
    // triangle: (0.5, 0.5) in the first, (0.75, 0.5) in the second.
    EXPECT_EQ(mesh.triangles[0][1], 5);
    EXPECT_EQ(mesh.triangles[1][0], 5);
    EXPECT_NE(mesh.attributes.cornerTexcoords[3 * 0 + 1], mesh.attributes.cornerTexcoords[3 * 1 + 0]);
    // Averages are not repeated: 5 given plus 3 a triangle.
    EXPECT_EQ(uv.size(), 5u + 6u);
}

TEST(SubdivideAttributes, ACornerWithoutCoordinatesGivesMidpointsWithout) {
    TwoTriangles mesh;
    mesh.attributes.cornerTexcoords = {0, 1, 2, -1, -1, -1};
    mesh.subdivide();
    for (size_t t : {1u, 5u, 6u, 7u})
        for (int c = 0; c < 3; ++c) EXPECT_EQ(mesh.attributes.cornerTexcoords[3 * t + size_t(c)], -1) << t;
    EXPECT_EQ(mesh.attributes.texcoords.size(), 5u + 3u);
}

}  // namespace
