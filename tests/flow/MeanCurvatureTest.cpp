// The mean curvature the flow gives per vertex, against closed forms: 2/R on
// a sphere, (R + 2 r cos v) / (r (R + r cos v)) on a torus and
// div(grad F / |grad F|) on an ellipsoid F = 0 at every vertex,
// the sign of the orientation, the sphere's shrinking radius after steps; and
// what it must not do: disturb the steps after it, or change a bit with the
// thread count.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "flow/Flow.h"
#include "tests/flow/FlowFixtures.h"
#include "tools/MeshGenerator.h"

using namespace flow_test;

namespace {

enum class Shape { Sphere, Torus, Ellipsoid };

constexpr double torusMajor = 1.0, torusMinor = 0.4;
// Semi-axes of the ellipsoid: a geodesic sphere with z halved, whose
// curvature runs from 1 at the poles to 5 at the rim.
constexpr double ellipsoidAxes[3] = {1.0, 1.0, 0.5};

struct AccuracyCase {
    const char* name;
    Shape shape;
    long long triangles;
    int depth;
    bool dual;
    // The largest relative error at any vertex: the goal (0.5 % on spheres,
    // 1 % on the 81,920-triangle torus) or, where the measured error is far
    // below it or above it, a margin above the measured one (docs/curvature.md).
    double tolerance;
};

std::ostream& operator<<(std::ostream& out, const AccuracyCase& c) { return out << c.name; }

Arrays meshOf(Shape shape, long long triangles)
{
    if (shape == Shape::Sphere) return arraysOf(makeIcosphere<double>(1.0, origin, icosphereFrequencyForTriangles(triangles)));
    if (shape == Shape::Ellipsoid) {
        Arrays mesh = arraysOf(makeIcosphere<double>(1.0, origin, icosphereFrequencyForTriangles(triangles)));
        for (std::array<double, 3>& p : mesh.vertices)
            for (int a = 0; a < 3; a++) p[size_t(a)] *= ellipsoidAxes[a];
        return mesh;
    }
    int major = 0, minor = 0;
    torusSegmentsForTriangles(triangles, torusMajor, torusMinor, major, minor);
    return arraysOf(makeTorus<double>(torusMajor, torusMinor, origin, major, minor));
}

// The mean curvature of the shape at the point, from its closed form.
double exactCurvature(Shape shape, const std::array<double, 3>& p)
{
    if (shape == Shape::Sphere) return 2.0 / std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    if (shape == Shape::Ellipsoid) {
        // F = sum (p_a / s_a)^2 - 1: H = (|grad F|^2 tr Hess F - grad F . Hess F grad F) / |grad F|^3.
        double gradient[3], hessian[3];
        for (int a = 0; a < 3; a++) {
            hessian[a] = 2.0 / (ellipsoidAxes[a] * ellipsoidAxes[a]);
            gradient[a] = hessian[a] * p[size_t(a)];
        }
        double squared = 0, trace = 0, quadratic = 0;
        for (int a = 0; a < 3; a++) {
            squared += gradient[a] * gradient[a];
            trace += hessian[a];
            quadratic += hessian[a] * gradient[a] * gradient[a];
        }
        return (squared * trace - quadratic) / (squared * std::sqrt(squared));
    }
    const double cosTube = (std::sqrt(p[0] * p[0] + p[1] * p[1]) - torusMajor) / torusMinor;
    return (torusMajor + 2 * torusMinor * cosTube) / (torusMinor * (torusMajor + torusMinor * cosTube));
}

double largestRelativeError(Shape shape, const std::vector<std::array<double, 3>>& positions,
                            const std::vector<double>& curvature)
{
    double largest = 0;
    for (size_t v = 0; v < positions.size(); v++) {
        const double exact = exactCurvature(shape, positions[v]);
        largest = std::max(largest, std::fabs(curvature[v] - exact) / std::fabs(exact));
    }
    return largest;
}

class CurvatureAccuracy : public ::testing::TestWithParam<AccuracyCase> {};

TEST_P(CurvatureAccuracy, MatchesTheClosedFormAtEveryVertex)
{
    const AccuracyCase& c = GetParam();
    const Arrays mesh = meshOf(c.shape, c.triangles);
    mcflow::Flow flow(mesh.vertices, mesh.triangles, settingsAt(c.depth, c.dual));
    const std::vector<double> curvature = flow.meanCurvature();
    ASSERT_EQ(curvature.size(), mesh.vertices.size());
    EXPECT_LT(largestRelativeError(c.shape, mesh.vertices, curvature), c.tolerance);

    // The normal's length is |H|, and it points along the mesh's outward normal.
    const std::vector<std::array<double, 3>> normals = flow.meanCurvatureNormals();
    ASSERT_EQ(normals.size(), mesh.vertices.size());
    for (size_t v = 0; v < normals.size(); v++) {
        const std::array<double, 3>& h = normals[v];
        const double length = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
        ASSERT_NEAR(length, std::fabs(curvature[v]), 0.01 * std::fabs(curvature[v])) << "vertex " << v;
    }
}

INSTANTIATE_TEST_SUITE_P(
    SpheresAndTori, CurvatureAccuracy,
    ::testing::Values(AccuracyCase{"sphere20k_depth6_primal", Shape::Sphere, 20480, 6, false, 0.001},
                      AccuracyCase{"sphere20k_depth6_dual", Shape::Sphere, 20480, 6, true, 0.001},
                      AccuracyCase{"sphere82k_depth7_primal", Shape::Sphere, 81920, 7, false, 0.001},
                      AccuracyCase{"torus82k_depth7_primal", Shape::Torus, 81920, 7, false, 0.01},
                      AccuracyCase{"torus82k_depth7_dual", Shape::Torus, 81920, 7, true, 0.0075},
                      AccuracyCase{"torus20k_depth6_primal", Shape::Torus, 20480, 6, false, 0.025},
                      AccuracyCase{"torus20k_depth6_dual", Shape::Torus, 20480, 6, true, 0.018},
                      AccuracyCase{"ellipsoid20k_depth6_primal", Shape::Ellipsoid, 20480, 6, false, 0.035},
                      AccuracyCase{"ellipsoid20k_depth6_dual", Shape::Ellipsoid, 20480, 6, true, 0.023}),
    [](const ::testing::TestParamInfo<AccuracyCase>& info) { return std::string(info.param.name); });

class CurvatureOfConfiguration : public ::testing::TestWithParam<bool> {};

// Triangles that face inwards turn the sign: -Delta x stays, the normal turns.
TEST_P(CurvatureOfConfiguration, InwardFacingSphereHasNegativeCurvature)
{
    Arrays mesh = unitSphere(32);
    for (std::array<int, 3>& t : mesh.triangles) std::swap(t[1], t[2]);
    mcflow::Flow flow(mesh.vertices, mesh.triangles, settingsAt(6, GetParam()));
    for (double h : flow.meanCurvature()) ASSERT_NEAR(h, -2.0, 0.02);
}

// After k steps the sphere's radius follows R(t)^2 = R0^2 - 4t (normalized
// units, where the unit sphere has radius 1/2), and so the curvature 2/R(t).
// The primal surface after steps carries the kinks of its piecewise
// trilinear motion at the faces of the cells (vertices within 0.06 % of one
// radius, their normals not): the curvature, taken over the finest cells,
// shows them, up to 5.5 % at single vertices on this mesh (dual 0.9 %), while
// its mean over the vertices stays on the sphere's.
TEST_P(CurvatureOfConfiguration, FollowsTheShrinkingSphereAfterSteps)
{
    const bool dual = GetParam();
    const Arrays mesh = unitSphere(32);
    mcflow::FlowSettings settings = settingsAt(6, dual);
    settings.stepSize = 2.5e-3;
    mcflow::Flow flow(mesh.vertices, mesh.triangles, settings);
    const std::vector<double> atStart = flow.meanCurvature();
    flow.step(8);
    const double t = flow.statistics().back().time;
    const double radius = 2.0 * std::sqrt(0.25 - 4 * t);  // in the input's units
    const std::vector<double> after = flow.meanCurvature();
    const std::vector<std::array<double, 3>> positions = flow.positions();
    const double ofItsRadius = dual ? 0.01 : 0.065, ofTheFlow = dual ? 0.02 : 0.075;
    double sum = 0, inverseRadii = 0;
    for (size_t v = 0; v < after.size(); v++) {
        ASSERT_NEAR(atStart[v], 2.0, 0.001) << "vertex " << v;
        const double exact = exactCurvature(Shape::Sphere, positions[v]);
        ASSERT_NEAR(after[v], exact, ofItsRadius * after[v]) << "vertex " << v;
        ASSERT_NEAR(after[v], 2.0 / radius, ofTheFlow * after[v]) << "vertex " << v;
        sum += after[v];
        inverseRadii += exact;
    }
    EXPECT_NEAR(sum / inverseRadii, 1.0, 0.002);
    EXPECT_GT(after[0], 2.0 * 1.15);
}

// Forming the curvature reads the coefficients only: the steps after it are
// those of a flow that never formed it, bit for bit.
TEST_P(CurvatureOfConfiguration, LeavesTheStepsAfterItAsTheyWere)
{
    const Arrays mesh = meshOf(Shape::Torus, 5000);
    mcflow::FlowSettings settings = settingsAt(6, GetParam());
    mcflow::Flow asked(mesh.vertices, mesh.triangles, settings), left(mesh.vertices, mesh.triangles, settings);
    asked.meanCurvature();
    asked.step(2);
    asked.meanCurvatureNormals();
    asked.step(2);
    left.step(4);
    const std::vector<std::array<double, 3>> a = asked.positions(), b = left.positions();
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])), 0);
    EXPECT_EQ(asked.statistics().back().relativeResidual, left.statistics().back().relativeResidual);
}

TEST_P(CurvatureOfConfiguration, SameBytesOnAnyThreadCount)
{
    const Arrays mesh = meshOf(Shape::Torus, 5000);
    std::vector<double> reference;
    std::vector<std::array<double, 3>> referenceNormals;
    for (int threads : {1, 2, 3, 8}) {
        mcflow::FlowSettings settings = settingsAt(6, GetParam());
        settings.threads = threads;
        mcflow::Flow flow(mesh.vertices, mesh.triangles, settings);
        flow.step(2);
        const std::vector<double> curvature = flow.meanCurvature();
        const std::vector<std::array<double, 3>> normals = flow.meanCurvatureNormals();
        if (reference.empty()) {
            reference = curvature;
            referenceNormals = normals;
            continue;
        }
        ASSERT_EQ(curvature.size(), reference.size());
        EXPECT_EQ(std::memcmp(curvature.data(), reference.data(), curvature.size() * sizeof(double)), 0)
            << threads << " threads";
        EXPECT_EQ(std::memcmp(normals.data(), referenceNormals.data(), normals.size() * sizeof(normals[0])), 0)
            << threads << " threads";
    }
}

// A vertex no triangle uses has no curvature; the others keep theirs.
TEST_P(CurvatureOfConfiguration, VertexNoTriangleUsesIsNotANumber)
{
    Arrays mesh = unitSphere(16);
    mesh.vertices.push_back({5, 5, 5});
    mcflow::Flow flow(mesh.vertices, mesh.triangles, settingsAt(5, GetParam()));
    const std::vector<double> curvature = flow.meanCurvature();
    const std::vector<std::array<double, 3>> normals = flow.meanCurvatureNormals();
    ASSERT_EQ(curvature.size(), mesh.vertices.size());
    EXPECT_TRUE(std::isnan(curvature.back()));
    for (double c : normals.back()) EXPECT_TRUE(std::isnan(c));
    for (size_t v = 0; v + 1 < curvature.size(); v++) ASSERT_NEAR(curvature[v], 2.0, 0.1) << "vertex " << v;
}

INSTANTIATE_TEST_SUITE_P(PrimalAndDual, CurvatureOfConfiguration, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "dual" : "primal"; });

TEST(CurvatureOfMovedFlow, IsRefused)
{
    const Arrays mesh = unitSphere(8);
    mcflow::Flow flow(mesh.vertices, mesh.triangles, settingsAt(4));
    mcflow::Flow taken(std::move(flow));
    EXPECT_THROW(flow.meanCurvature(), mcflow::FlowError);
    EXPECT_EQ(taken.meanCurvature().size(), mesh.vertices.size());
}

}  // namespace
