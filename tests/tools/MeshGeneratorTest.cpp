/*
 * Builds meshes with the generator and judges them by properties computed separately from it:
 * paired directed edges, Euler characteristic, enclosed volume, projected area and a walk around
 * the rim. The helpers at the top turn a triangle list into such a number or loop, and the tests
 * compare it with a closed formula for the shape. The later tests run the command-line tool
 * through a shell, capture its exit status and text, and read the written PLY file back. There the
 * expected result is either a vertex and triangle count or the mesh the library makes in memory
 * from the same parameters, compared without tolerance.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "mesh/MeshPreprocessing.h"
#include "mesh/TriangleMeshIO.h"
#include "tools/MeshGenerator.h"
#include "tests/ConsoleSink.h"

namespace {

// Checks that every directed edge is used once and its reverse once: the
// surface is closed, manifold along edges and consistently oriented.
void expectClosedAndOriented(const std::vector<MeshTriangle>& triangles) {
    // Triangle (0, 1, 2) adds the edges 0-1, 1-2 and 2-0. A neighbour across 0-1 with the same
    // orientation runs through it as 1-0, which is a different key.
    std::map<std::pair<int32_t, int32_t>, int> directed;
    for (const MeshTriangle& t : triangles)
        for (int c = 0; c < 3; ++c) ++directed[{t[c], t[(c + 1) % 3]}];
    for (const auto& [edge, uses] : directed) {
        // A count of 2 means that two triangles run along the edge in the same direction, so one
        // of them is flipped or the edge has too many triangles. The assertion leaves only this
        // helper; the calling test goes on.
        ASSERT_EQ(uses, 1) << edge.first << "-" << edge.second;
        // A missing reverse is an edge with a triangle on one side only, that is, a hole.
        ASSERT_EQ(directed.count({edge.second, edge.first}), 1u)
            << edge.first << "-" << edge.second;
    }
}

// Expects a closed mesh, where the triangle count is even and the halving exact. The casts to a
// signed type matter because the running value goes below zero: an icosahedron gives 12 - 30 + 20
// = 2.
long long eulerCharacteristic(size_t vertices, const std::vector<MeshTriangle>& triangles) {
    // On a closed surface every edge has two triangles: E = 3T / 2.
    return static_cast<long long>(vertices) - 3 * static_cast<long long>(triangles.size()) / 2 +
           static_cast<long long>(triangles.size());
}

// Signed volume enclosed by an oriented closed mesh (divergence theorem).
template <class Real>
double enclosedVolume(const GeneratedMesh<Real>& mesh) {
    // Sums the signed tetrahedra between the origin and the triangles. On a closed mesh the parts
    // outside cancel, so the origin may lie anywhere, and counterclockwise triangles seen from
    // outside give a positive total. On an open mesh the sum would depend on where the origin is.
    double volume = 0;
    for (const MeshTriangle& t : mesh.triangles) {
        const MeshVertex<Real>& a = mesh.vertices[t[0]];
        const MeshVertex<Real>& b = mesh.vertices[t[1]];
        const MeshVertex<Real>& c = mesh.vertices[t[2]];
        // This is a . (b x c) / 6 written out. Widening to double before the products keeps a
        // float mesh from losing digits in them.
        volume += (double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) -
                   double(a[1]) * (double(b[0]) * c[2] - double(b[2]) * c[0]) +
                   double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0])) /
                  6.0;
    }
    return volume;
}

double distance(const MeshVertex<double>& p, const double c[3]) {
    return std::sqrt((p[0] - c[0]) * (p[0] - c[0]) + (p[1] - c[1]) * (p[1] - c[1]) +
                     (p[2] - c[2]) * (p[2] - c[2]));
}

TEST(MakeIcosphere, ClosedOutwardSphereOfGivenRadius) {
    const double c[3] = {1, -2, 0.5};
    // Frequency 1 is the plain icosahedron with 20 triangles and 12 vertices; 12 gives 2880 and
    // 1442.
    for (int f : {1, 2, 5, 12}) {
        SCOPED_TRACE(f);
        const GeneratedMesh<double> mesh = makeIcosphere<double>(2.5, c, f);
        EXPECT_EQ(mesh.triangles.size(), 20u * f * f);
        EXPECT_EQ(mesh.vertices.size(), 10u * f * f + 2);
        expectClosedAndOriented(mesh.triangles);
        // The two counts above already imply this, as 10f^2 + 2 - 30f^2 + 20f^2 = 2, provided that
        // each edge really has two triangles.
        EXPECT_EQ(eulerCharacteristic(mesh.vertices.size(), mesh.triangles), 2);
        for (const MeshVertex<double>& p : mesh.vertices) ASSERT_NEAR(distance(p, c), 2.5, 1e-12);
        // Inscribed polyhedron: positive (outward) and below the ball's volume.
        const double ball = 4.0 / 3.0 * M_PI * 2.5 * 2.5 * 2.5;
        const double volume = enclosedVolume(mesh);
        // The bound is set by frequency 1: an icosahedron fills about 60.5% of its circumscribed
        // ball, and finer meshes fill more.
        EXPECT_GT(volume, 0.6 * ball);
        EXPECT_LT(volume, ball);
    }
    // At frequency 40 the flat faces lie so close to the sphere that the missing volume must be
    // within 0.2%.
    const double fine = enclosedVolume(makeIcosphere<double>(1, c, 40));
    EXPECT_NEAR(fine, 4.0 / 3.0 * M_PI, 4.0 / 3.0 * M_PI * 2e-3);
}

TEST(MakeIcosphere, FrequencyForTrianglesAndLevels) {
    EXPECT_EQ(icosphereFrequencyForTriangles(1), 1);
    EXPECT_EQ(icosphereFrequencyForTriangles(20 * 7 * 7), 7);
    // 20 * 224^2 is 1003520 and 20 * 223^2 is 994580, so 224 comes closer to the million asked
    // for.
    EXPECT_EQ(icosphereFrequencyForTriangles(1000000), 224);
    // The count would need a frequency of about 7.5 million, so the answer is the cap and not an
    // error.
    EXPECT_EQ(icosphereFrequencyForTriangles(1LL << 50), kMaxSphereFrequency);
    EXPECT_EQ(icosphereFrequencyForLevel(0), 1);
    // Each level doubles the frequency, 2^5 = 32. Levels outside the accepted range give -1 where
    // too large a triangle count is capped; level 12 would mean 4096.
    EXPECT_EQ(icosphereFrequencyForLevel(5), 32);
    EXPECT_EQ(icosphereFrequencyForLevel(-1), -1);
    EXPECT_EQ(icosphereFrequencyForLevel(12), -1);
}

TEST(MakeTorus, ClosedGenusOneWithAnalyticVolume) {
    const double c[3] = {0, 0, 3};
    // The ring is cut into 120 segments and the tube into 60, with two triangles to each
    // quadrilateral, hence 14400 triangles.
    const GeneratedMesh<double> mesh = makeTorus<double>(2, 0.5, c, 120, 60);
    EXPECT_EQ(mesh.triangles.size(), 2u * 120 * 60);
    expectClosedAndOriented(mesh.triangles);
    // Zero is the value for a surface with one handle: 7200 - 21600 + 14400.
    EXPECT_EQ(eulerCharacteristic(mesh.vertices.size(), mesh.triangles), 0);
    // Inscribed polygons of 120 and 60 sides lose about 0.25% of the volume.
    EXPECT_NEAR(enclosedVolume(mesh), 2 * M_PI * M_PI * 2 * 0.5 * 0.5, 0.005 * 9.87);
    int M = 0, m = 0;
    torusSegmentsForTriangles(1000000, 2, 0.5, M, m);
    // With M = 4m the count 2Mm = 8m^2 reaches a million at m of about 354 and M of about 1414.
    EXPECT_NEAR(2.0 * M * m, 1e6, 2e4);
    // The ratio of segments follows the ratio of radii, 2 / 0.5 = 4, so that segments are about
    // equally long around the ring and around the tube.
    EXPECT_NEAR(double(M) / m, 4.0, 0.1);
}

TEST(MakeBumpyPatch, OpenSquareWithinAmplitude) {
    const double c[3] = {1, 2, 3};
    const int n = 10;
    const GeneratedMesh<double> mesh = makeBumpyPatch<double>(4, c, n, 0.2);
    // Ten cells a side give 11 * 11 = 121 vertices and 200 triangles.
    EXPECT_EQ(mesh.vertices.size(), size_t(n + 1) * (n + 1));
    EXPECT_EQ(mesh.triangles.size(), 2u * n * n);
    bool bumpy = false;
    for (const MeshVertex<double>& p : mesh.vertices) {
        EXPECT_LE(std::fabs(p[0] - 1), 2 + 1e-12);
        EXPECT_LE(std::fabs(p[1] - 2), 2 + 1e-12);
        EXPECT_LE(std::fabs(p[2] - 3), 0.2 + 1e-12);
        // The bounds above would also accept a flat sheet, so at least one vertex must leave the
        // middle height by more than a quarter of the amplitude.
        bumpy = bumpy || std::fabs(p[2] - 3) > 0.05;
    }
    EXPECT_TRUE(bumpy);
    // Normals towards +z: the projected areas add up to the square.
    double projected = 0;
    for (const MeshTriangle& t : mesh.triangles) {
        const MeshVertex<double>& a = mesh.vertices[t[0]];
        const MeshVertex<double>& b = mesh.vertices[t[1]];
        const MeshVertex<double>& d = mesh.vertices[t[2]];
        // Half the z component of (b - a) x (d - a). It is signed, so a triangle facing down would
        // be subtracted.
        projected += 0.5 * ((b[0] - a[0]) * (d[1] - a[1]) - (b[1] - a[1]) * (d[0] - a[0]));
    }
    EXPECT_NEAR(projected, 16.0, 1e-9);
}

// The boundary of an open mesh as one walk around it: empty when the
// boundary edges do not form a single closed loop.
std::vector<int32_t> boundaryLoop(const std::vector<MeshTriangle>& triangles) {
    // Direction is dropped here: both ends of an edge list each other, and the walk may go round
    // either way.
    const std::vector<MeshEdge> edges = find_boundary_edges(triangles);
    std::map<int32_t, std::vector<int32_t>> neighbours;
    for (const MeshEdge& e : edges) {
        neighbours[e[0]].push_back(e[1]);
        neighbours[e[1]].push_back(e[0]);
    }
    // On a simple loop a vertex has exactly two rim neighbours. Four would mean that two loops
    // touch there, and the walk could not tell which way to go.
    for (const auto& [vertex, around] : neighbours)
        if (around.size() != 2) return {};
    // Without edges the check above has nothing to reject, and the next line needs a first edge.
    if (edges.empty()) return {};
    std::vector<int32_t> loop = {edges[0][0]};
    int32_t previous = -1, current = edges[0][0];
    do {
        const std::vector<int32_t>& around = neighbours[current];
        // Goes on to the neighbour it did not come from. At the start previous is -1, which equals
        // no vertex index, so the first neighbour is taken. For the edges 0-1, 1-2, 2-0 the walk
        // is 0, 1, 2 and back to 0.
        const int32_t next = around[0] != previous ? around[0] : around[1];
        previous = current;
        current = next;
        // The start is not added a second time, so the loop has as many vertices as the rim has
        // edges.
        if (current != loop[0]) loop.push_back(current);
    } while (current != loop[0] && loop.size() <= edges.size());
    // Several separate loops pass the neighbour check, but the walk closes after the first one.
    // Two lone triangles have 6 edges and a walk of 3, so the result is empty.
    if (loop.size() != edges.size()) return {};
    return loop;
}

struct FlatRimCase {
    const char* name;
    // Both are counted in grid cells; slotCells is the width of the slot, and 0 means no slot.
    int resolution, slotCells;
    double depthRatio;
};

// Later tests take the entry at index 2 as their accepted slotted shape, so its place and its slot
// matter to them.
const FlatRimCase flatRimCases[] = {
    {"square", 8, 0, 1.0},
    {"square with a deeper trough", 9, 0, 2.5},
    {"slotted square", 12, 4, 1.0},
    {"narrowest slot", 6, 2, 0.5},
    {"widest slot", 10, 8, 1.0},
};

// The three centre coordinates differ, so mixed-up axes show. They and the amplitude are exact
// binary fractions, which lets the tests compare heights with equality.
FlatRimPatchShape shapeOf(const FlatRimCase& c) {
    FlatRimPatchShape shape;
    shape.size = 3;
    shape.center[0] = 1;
    shape.center[1] = -2;
    shape.center[2] = 0.5;
    shape.resolution = c.resolution;
    shape.amplitude = 0.25;
    shape.depthRatio = c.depthRatio;
    shape.slotCells = c.slotCells;
    return shape;
}

TEST(MakeFlatRimPatch, OneLoopOfRimInTheMiddlePlaneAndHeightsMetExactly) {
    for (const FlatRimCase& c : flatRimCases) {
        SCOPED_TRACE(c.name);
        const FlatRimPatchShape shape = shapeOf(c);
        ASSERT_TRUE(isValidFlatRimPatch(shape));
        const GeneratedMesh<double> mesh = makeFlatRimPatch<double>(shape);
        const int n = c.resolution, w = c.slotCells;
        // The slot takes w cells from each of the upper n / 2 rows, and the
        // grid vertices strictly inside it.
        EXPECT_EQ(mesh.triangles.size(), size_t(2 * (n * n - w * n / 2)));
        // A slot of w cells has w - 1 grid columns inside it, and each loses n / 2 vertices, the
        // one on the outer side included; the slot's bottom row stays. For n = 12 and w = 4 that
        // is 169 - 18 = 151.
        EXPECT_EQ(mesh.vertices.size(), size_t((n + 1) * (n + 1) - (w > 0 ? (w - 1) * n / 2 : 0)));
        // An empty result also stands for a rim that is not one loop, so the size check below
        // covers that as well.
        const std::vector<int32_t> loop = boundaryLoop(mesh.triangles);
        // The slot swaps w cell sides of the rim for its two sides and bottom.
        ASSERT_EQ(loop.size(), size_t(4 * n + (w > 0 ? n : 0)));
        // Equality is meant: rim heights have to be the middle plane itself, not values that round
        // close to it.
        for (int32_t v : loop) ASSERT_EQ(mesh.vertices[size_t(v)][2], shape.center[2]) << "rim vertex " << v;

        double highest = -1e9, lowest = 1e9, projected = 0;
        for (const MeshVertex<double>& p : mesh.vertices) {
            EXPECT_LE(std::fabs(p[0] - shape.center[0]), shape.size / 2);
            EXPECT_LE(std::fabs(p[1] - shape.center[1]), shape.size / 2);
            highest = std::max(highest, p[2] - shape.center[2]);
            lowest = std::min(lowest, p[2] - shape.center[2]);
        }
        // Peak and trough must be reached by vertices, not just approached between them.
        EXPECT_EQ(highest, shape.amplitude);
        EXPECT_EQ(lowest, -shape.depthRatio * shape.amplitude);
        // Normals towards +z: the projected areas add up to the kept cells.
        for (const MeshTriangle& t : mesh.triangles) {
            const MeshVertex<double>& a = mesh.vertices[size_t(t[0])];
            const MeshVertex<double>& b = mesh.vertices[size_t(t[1])];
            const MeshVertex<double>& d = mesh.vertices[size_t(t[2])];
            const double area = 0.5 * ((b[0] - a[0]) * (d[1] - a[1]) - (b[1] - a[1]) * (d[0] - a[0]));
            // Checked triangle by triangle, because in the sum alone a flipped one could be offset
            // by others.
            EXPECT_GT(area, 0);
            projected += area;
        }
        // The slot takes w of n columns over half the height, a share of w / (2n). For n = 12 and
        // w = 4 the area is 9 * (1 - 1/6) = 7.5.
        EXPECT_NEAR(projected, shape.size * shape.size * (1.0 - double(w) / (2.0 * n)), 1e-12);

        // A slot's bottom runs along the middle line in y through the centre.
        if (w == 0) continue;
        int onMiddleLine = 0;
        bool centreOnRim = false;
        for (int32_t v : loop) {
            const MeshVertex<double>& p = mesh.vertices[size_t(v)];
            // The comparison adds 0 or 1. It is exact, so the middle row must fall on the centre's
            // y without rounding.
            onMiddleLine += p[1] == shape.center[1];
            centreOnRim = centreOnRim || (p[0] == shape.center[0] && p[1] == shape.center[1]);
        }
        // The bottom's w + 1 vertices and the middles of the x sides.
        EXPECT_EQ(onMiddleLine, w + 3);
        // An even width puts a bottom vertex at the centre: 4 cells have 5 vertices, and the third
        // is in the middle.
        EXPECT_TRUE(centreOnRim);
    }
}

TEST(MakeFlatRimPatch, HeightsTakeBothSignsAtEveryAcceptedResolution) {
    for (int n = 4; n <= 48; ++n)
        for (int w = 0; w <= n - 2; w += 2) {
            // An odd resolution is accepted without a slot only, so just w = 0 is tried for it.
            if (w > 0 && n % 2 != 0) break;
            SCOPED_TRACE("resolution " + std::to_string(n) + ", slot " + std::to_string(w));
            FlatRimPatchShape shape;
            shape.resolution = n;
            shape.slotCells = w;
            shape.depthRatio = 0.75;
            const GeneratedMesh<double> mesh = makeFlatRimPatch<double>(shape);
            // Starting from 0 means that a patch with heights of one sign leaves the other extreme
            // at 0 and fails. The z values are used as they are, which relies on the default shape
            // being unturned with its centre at z = 0.
            double highest = 0, lowest = 0;
            for (const MeshVertex<double>& p : mesh.vertices) {
                highest = std::max(highest, p[2]);
                lowest = std::min(lowest, p[2]);
            }
            ASSERT_EQ(highest, shape.amplitude);
            ASSERT_EQ(lowest, -0.75 * shape.amplitude);
        }
}

TEST(MakeFlatRimPatch, TurnIsARigidMotionAboutTheCentre) {
    // The slotted shape is used, whose outline does not look the same after a quarter turn.
    FlatRimPatchShape flat = shapeOf(flatRimCases[2]);
    const GeneratedMesh<double> still = makeFlatRimPatch<double>(flat);
    // A quarter turn about z takes (x, y) to (-y, x) about the centre.
    FlatRimPatchShape quarter = flat;
    quarter.turn[2] = M_PI / 2;
    const GeneratedMesh<double> turned = makeFlatRimPatch<double>(quarter);
    // The loop pairs vertices by index, so turning must change neither their number nor their
    // order.
    ASSERT_EQ(turned.vertices.size(), still.vertices.size());
    for (size_t v = 0; v < still.vertices.size(); ++v) {
        const double x = still.vertices[v][0] - flat.center[0], y = still.vertices[v][1] - flat.center[1];
        EXPECT_NEAR(turned.vertices[v][0] - flat.center[0], -y, 1e-12);
        EXPECT_NEAR(turned.vertices[v][1] - flat.center[1], x, 1e-12);
        EXPECT_NEAR(turned.vertices[v][2], still.vertices[v][2], 1e-12);
    }
    // A general turn keeps every distance from the centre and puts the rim
    // into the plane through the centre whose normal is the turned z axis.
    FlatRimPatchShape oblique = flat;
    // All three angles are nonzero and different, so the order in which the rotations are applied
    // affects the result.
    oblique.turn[0] = 0.3;
    oblique.turn[1] = -0.2;
    oblique.turn[2] = 0.1;
    const GeneratedMesh<double> tilted = makeFlatRimPatch<double>(oblique);
    ASSERT_EQ(tilted.vertices.size(), still.vertices.size());
    for (size_t v = 0; v < still.vertices.size(); ++v)
        EXPECT_NEAR(distance(tilted.vertices[v], flat.center), distance(still.vertices[v], flat.center), 1e-12);
    // Rz Ry Rx e_z.
    const double normal[3] = {std::cos(0.1) * std::sin(-0.2) * std::cos(0.3) + std::sin(0.1) * std::sin(0.3),
                              std::sin(0.1) * std::sin(-0.2) * std::cos(0.3) - std::cos(0.1) * std::sin(0.3),
                              std::cos(-0.2) * std::cos(0.3)};
    // Guards the test itself: a normal close to an axis would hardly notice a wrong rotation order
    // or sign. Here it is about (-0.16, -0.31, 0.94).
    bool offTheAxes = true;
    for (int32_t v : boundaryLoop(tilted.triangles)) {
        double height = 0;
        for (int axis = 0; axis < 3; ++axis)
            height += (tilted.vertices[size_t(v)][axis] - flat.center[axis]) * normal[axis];
        // The height is the offset from the centre projected on the normal, which is zero in the
        // plane.
        EXPECT_NEAR(height, 0, 1e-12);
    }
    for (double component : normal) offTheAxes = offTheAxes && std::fabs(component) > 0.05;
    EXPECT_TRUE(offTheAxes);
}

TEST(MakeFlatRimPatch, ShapesOutsideItsRangeAreRefused) {
    const FlatRimPatchShape good = shapeOf(flatRimCases[2]);
    // The unspoiled shape must pass, or the refusals below would prove nothing about the change
    // made to it.
    ASSERT_TRUE(isValidFlatRimPatch(good));
    struct Refusal {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*spoil)(FlatRimPatchShape&);
    };
    // An entry should break one rule alone. Resolution 3 therefore also clears the slot, which an
    // odd resolution would refuse by itself, while 13 keeps the slot of 4 for that very reason.
    const Refusal refusals[] = {
        {"resolution below 4", [](FlatRimPatchShape& s) { s.resolution = 3; s.slotCells = 0; }},
        {"zero size", [](FlatRimPatchShape& s) { s.size = 0; }},
        {"zero amplitude", [](FlatRimPatchShape& s) { s.amplitude = 0; }},
        {"zero depth ratio", [](FlatRimPatchShape& s) { s.depthRatio = 0; }},
        {"negative slot", [](FlatRimPatchShape& s) { s.slotCells = -2; }},
        {"odd slot", [](FlatRimPatchShape& s) { s.slotCells = 3; }},
        {"slot in an odd resolution", [](FlatRimPatchShape& s) { s.resolution = 13; }},
        {"slot as wide as the square", [](FlatRimPatchShape& s) { s.slotCells = s.resolution; }},
        {"turn not finite", [](FlatRimPatchShape& s) { s.turn[1] = std::nan(""); }},
        {"centre not finite", [](FlatRimPatchShape& s) { s.center[0] = HUGE_VAL; }},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        // A fresh copy in each round keeps one entry's damage out of the next.
        FlatRimPatchShape shape = good;
        refusal.spoil(shape);
        EXPECT_FALSE(isValidFlatRimPatch(shape));
    }
}

TEST(MakeDemoMesh, ClosedBumpySurfaceFixedBySeed) {
    const double c[3] = {0.5, 0.5, 0.5};
    const double r = 0.4, amplitude = 0.25;
    const GeneratedMesh<double> mesh = makeDemoMesh<double>(r, c, 8, amplitude, 11);
    expectClosedAndOriented(mesh.triangles);
    // A positive volume adds what the edge check cannot tell: the triangles face outward and not
    // all inward.
    EXPECT_GT(enclosedVolume(mesh), 0);
    double lo = 1e9, hi = 0;
    for (const MeshVertex<double>& p : mesh.vertices) {
        lo = std::min(lo, distance(p, c));
        hi = std::max(hi, distance(p, c));
    }
    // The radius may vary by the amplitude as a fraction, here between 0.4 * 0.75 = 0.3 and 0.4 *
    // 1.25 = 0.5.
    EXPECT_GE(lo, r * (1 - amplitude) - 1e-12);
    EXPECT_LE(hi, r * (1 + amplitude) + 1e-12);
    // Visibly bumpy, not a sphere.
    EXPECT_GT(hi - lo, 0.5 * r * amplitude);

    // The same seed must repeat the coordinates bit for bit, and seed 12 must change at least one.
    // The vertex count has to be independent of the seed, since all three meshes are read with one
    // index.
    const GeneratedMesh<double> same = makeDemoMesh<double>(r, c, 8, amplitude, 11);
    const GeneratedMesh<double> other = makeDemoMesh<double>(r, c, 8, amplitude, 12);
    bool differs = false;
    for (size_t v = 0; v < mesh.vertices.size(); ++v) {
        for (int axis = 0; axis < 3; ++axis) {
            ASSERT_EQ(mesh.vertices[v][axis], same.vertices[v][axis]);
            differs = differs || mesh.vertices[v][axis] != other.vertices[v][axis];
        }
    }
    EXPECT_TRUE(differs);
}

// ---------------------------------------------------------------------------
// The command-line tool

struct RunResult {
    // The exit code, or -1 when the command could not be started or did not end by a normal exit.
    int status;
    std::string output;
};

RunResult runMeshgen(const std::string& arguments) {
    // The shell splits the arguments, so a value with spaces would need quotes. Standard error is
    // joined to standard output because the pipe carries only the latter, and the tests look for
    // messages in either.
    const std::string command = std::string(MESHGEN_EXE) + " " + arguments + " 2>&1";
    RunResult result{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) result.output += buffer;
    // The output is read to its end first; closing earlier could cut the tool off while it is
    // still writing.
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string outputPath(const std::string& name) {
    // The process number keeps test processes that run side by side from writing to the same file.
    return testing::TempDir() + "mcflow_meshgen_" + std::to_string(long(getpid())) + "_" + name;
}

TEST(MeshgenTool, BadArgumentsPrintUsageAndFail) {
    // Apart from the entries about a missing shape or output, the lines name an output file, so
    // that its absence is not what gets them refused.
    const std::vector<std::string> bad = {
        "",
        "cube --out x.ply",
        "sphere",
        "sphere --out",
        "sphere --resolution 0 --out x.ply",
        "sphere --resolution 5000 --out x.ply",
        "sphere --radius -1 --out x.ply",
        "sphere --radius abc --out x.ply",
        "sphere --center 1 2 --out x.ply",
        "sphere --encoding ebcdic --out x.ply",
        "torus --radius 1 --minor-radius 2 --out x.ply",
        "demo --amplitude 1.5 --out x.ply",
        "patch --frobnicate --out x.ply",
        "sphere --resolution 3 --triangles 100 --out x.ply",
        "flatpatch --resolution 3 --out x.ply",
        "flatpatch --resolution 12 --slot 3 --out x.ply",
        "flatpatch --resolution 12 --slot 12 --out x.ply",
        "flatpatch --depth-ratio 0 --out x.ply",
        "flatpatch --turn 1 2 --out x.ply",
    };
    for (const std::string& arguments : bad) {
        SCOPED_TRACE(arguments);
        const RunResult r = runMeshgen(arguments);
        // A command that could not be started gives -1 and would pass this check; the usage text
        // below shows that the tool itself answered.
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.output.find("Usage:"), std::string::npos) << r.output;
    }
}

// The file type is the number the reader reports: 1 for ascii, 2 for big-endian and 3 for
// little-endian binary.
struct ToolCase {
    std::string arguments;
    int fileType;
    size_t vertices, triangles;
};

TEST(MeshgenTool, WritesReadableMeshInEachEncoding) {
    // The counts follow from the formulas above: the sphere has 10 * 9 + 2 = 92 vertices, the
    // patch 6 * 6 = 36, and the demo's 500 triangles mean frequency 5 and 252 vertices. The demo
    // case names no encoding and so fixes little-endian binary as the default.
    const std::vector<ToolCase> cases = {
        {"sphere --radius 2 --center 1 1 1 --resolution 3 --encoding ascii", 1, 92, 180},
        {"torus --resolution 4 --radius 1 --minor-radius 0.25 --encoding binary_big_endian", 2, 64,
         128},
        {"patch --resolution 5 --precision float --encoding binary_little_endian", 3, 36, 50},
        {"demo --triangles 500 --comment made-by-test", 3, 252, 500},
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        const ToolCase& c = cases[k];
        SCOPED_TRACE(c.arguments);
        const std::string path = outputPath(std::to_string(k) + ".ply");
        const RunResult r = runMeshgen(c.arguments + " --out " + path);
        ASSERT_EQ(r.status, 0) << r.output;
        std::vector<MeshVertex<double>> vertices;
        std::vector<MeshTriangle> triangles;
        int fileType = 0;
        // The vertices are read as double even from the file written in float; the reader returns
        // 1 on success.
        ASSERT_EQ(read_triangle_mesh(path.c_str(), vertices, triangles, fileType, consoleSink()), 1);
        EXPECT_EQ(fileType, c.fileType);
        EXPECT_EQ(vertices.size(), c.vertices);
        EXPECT_EQ(triangles.size(), c.triangles);
    }
}

TEST(MeshgenTool, FlatRimPatchFileMatchesInMemoryMesh) {
    const std::string path = outputPath("flatpatch_match_" + std::to_string(getpid()) + ".ply");
    const RunResult r = runMeshgen(
        "flatpatch --resolution 10 --slot 4 --size 2 --amplitude 0.3 --depth-ratio 0.5 --turn 0.1 0.2 0.3"
        " --center 1 2 3 --out " + path);
    ASSERT_EQ(r.status, 0) << r.output;
    // These fields must repeat the arguments above one for one, as the comparison below has no
    // tolerance.
    FlatRimPatchShape shape;
    shape.resolution = 10;
    shape.slotCells = 4;
    shape.size = 2;
    shape.amplitude = 0.3;
    shape.depthRatio = 0.5;
    const double turn[3] = {0.1, 0.2, 0.3}, center[3] = {1, 2, 3};
    for (int axis = 0; axis < 3; ++axis) {
        shape.turn[axis] = turn[axis];
        shape.center[axis] = center[axis];
    }
    const GeneratedMesh<double> expected = makeFlatRimPatch<double>(shape);
    std::vector<MeshVertex<double>> vertices;
    std::vector<MeshTriangle> triangles;
    int fileType = 0;
    ASSERT_EQ(read_triangle_mesh(path.c_str(), vertices, triangles, fileType, consoleSink()), 1);
    ASSERT_EQ(vertices.size(), expected.vertices.size());
    ASSERT_EQ(triangles.size(), expected.triangles.size());
    // Equality holds only if the file stores full doubles, so this also fixes the precision the
    // tool uses when none is given.
    for (size_t v = 0; v < vertices.size(); ++v)
        for (int axis = 0; axis < 3; ++axis) ASSERT_EQ(vertices[v][axis], expected.vertices[v][axis]);
    // Corners are compared in order, so a triangle that starts at another corner counts as
    // different.
    for (size_t t = 0; t < triangles.size(); ++t)
        for (int corner = 0; corner < 3; ++corner) ASSERT_EQ(triangles[t][corner], expected.triangles[t][corner]);
    std::remove(path.c_str());
}

TEST(MeshgenTool, SphereFileMatchesInMemoryMesh) {
    // The name has no extension: the tool has to write to the path exactly as given.
    const std::string path = outputPath("sphere_match");
    const RunResult r =
        runMeshgen("sphere --radius 0.5 --center 0 0 1 --resolution 4 --out " + path);
    ASSERT_EQ(r.status, 0) << r.output;
    const double c[3] = {0, 0, 1};
    const GeneratedMesh<double> expected = makeIcosphere<double>(0.5, c, 4);
    std::vector<MeshVertex<double>> vertices;
    std::vector<MeshTriangle> triangles;
    int fileType = 0;
    ASSERT_EQ(read_triangle_mesh(path.c_str(), vertices, triangles, fileType, consoleSink()), 1);
    ASSERT_EQ(vertices.size(), expected.vertices.size());
    // Most sphere coordinates are irrational numbers rounded to double, so a detour through float
    // would show here.
    for (size_t v = 0; v < vertices.size(); ++v)
        for (int axis = 0; axis < 3; ++axis)
            ASSERT_EQ(vertices[v][axis], expected.vertices[v][axis]);
}

}  // namespace
