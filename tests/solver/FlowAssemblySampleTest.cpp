// The integration of element systems on hand-made fan triangles of a unit element,
// checked against the B-splines written out in closed form: the three flow
// modes, degenerate (collapsed) geometry, elements without samples and the
// fatal not-a-number determinant.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "solver/FlowAssembly.h"
#include "tests/ConsoleSink.h"

namespace {

// The one-dimensional functions of the unit element [0, 1] at u and their
// derivatives: hats at 0 and 1 (K = 2), or the quadratic B-splines centred
// at -1/2, 1/2 and 3/2 (K = 3).
template <int K>
void oneDimensional(double u, double values[K], double derivatives[K]) {
    if (K == 2) {
        values[0] = 1 - u, derivatives[0] = -1;
        values[1] = u, derivatives[1] = 1;
    } else {
        values[0] = 0.5 * (1 - u) * (1 - u), derivatives[0] = -(1 - u);
        values[1] = 0.5 * (-2 * u * u + 2 * u + 1), derivatives[1] = 1 - 2 * u;
        values[2] = 0.5 * u * u, derivatives[2] = u;
    }
}

// The same functions as polynomials of the unit element (cell width 1).
template <int Primal>
void setUnitElementFunctions(ElementAxisFunctions<Primal>& functions) {
    if (Primal) {
        const double values[2][2] = {{1, -1}, {0, 1}};
        for (int k = 0; k < 2; ++k)
            for (int c = 0; c < 2; ++c) functions.values[k].coefficients[c] = values[k][c];
    } else {
        const double values[3][3] = {{0.5, -1, 0.5}, {0.5, 1, -1}, {0, 0, 0.5}};
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c) functions.values[k].coefficients[c] = values[k][c];
    }
    for (int k = 0; k < ElementAxisFunctions<Primal>::K; ++k) functions.derivatives[k] = functions.values[k].derivative();
}

template <class Real>
class FlowAssemblySampleTest : public ::testing::Test {
protected:
    static constexpr int K = SolverConfiguration<Real>::functionsPerAxis;
    static constexpr int N = SolverConfiguration<Real>::functionsPerElement;
    static constexpr int R = TrackingDataOf<Real>::rulePoints;

    // Sample points inside the unit element, with their weights.
    struct Point {
        double u[3];
        double weight;
    };

    // A fan triangle of input triangle 0 with corners exact in float.
    static FanTriangle fanOf(const double corners[3][3], double area) {
        FanTriangle fan;
        std::memset(static_cast<void*>(&fan), 0, sizeof(fan));
        for (int c = 0; c < 3; ++c)
            for (int a = 0; a < 3; ++a) fan.corners[c][a] = float(corners[c][a]);
        fan.triangle = 0;
        fan.area = area;
        return fan;
    }

    // The samples of element e as the tracking data forms them: the closed
    // forms below are evaluated at exactly these points.
    std::vector<Point> pointsOf(size_t e) const {
        std::vector<Point> formed;
        for (size_t s = size_t(R) * size_t(tracking.fanOffsets[e]); s < size_t(R) * size_t(tracking.fanOffsets[e + 1]);
             ++s) {
            const IntegrationSample sample = tracking.sample(s);
            formed.push_back({{double(sample.position[0]), double(sample.position[1]), double(sample.position[2])},
                              sample.weight});
        }
        return formed;
    }

    // Elements 0 and 1 carry two fan triangles each, the same ones; element 2
    // has none. One triangle with the frame T1 = x, T2 = y; the area scale
    // is not 1, so that the weights must apply it.
    void SetUp() override {
        TriangleFrame<Real> frame;
        frame.T1[0] = Real(1);
        frame.T2[1] = Real(1);
        tracking.triangleFrames.push_back(frame);
        setUnitElementFunctions(tracking.axisFunctions);
        tracking.areaScale = 0.75;
        const double first[3][3] = {{0.25, 0.375, 0.625}, {0.75, 0.125, 0.5}, {0.5, 0.875, 0.9375}};
        const double second[3][3] = {{0.0625, 0.5, 0.125}, {0.9375, 0.25, 0.375}, {0.375, 0.75, 0.0}};
        tracking.fanOffsets = {0, 2, 4, 4};
        for (int copy = 0; copy < 2; ++copy) {
            tracking.fanTriangles.push_back(fanOf(first, 0.25));
            tracking.fanTriangles.push_back(fanOf(second, 0.5));
        }
        points = pointsOf(0);
        geometry.resize(3);
        source.resize(3);
        for (size_t e = 0; e < 3; ++e)
            for (int f = 0; f < N; ++f) {
                const int index[3] = {f / (K * K), (f / K) % K, f % K};
                // The identity map: each coefficient is its function's centre.
                const double offset = K == 2 ? 0.0 : -0.5;
                geometry[e][f] = Point4<Real>(Real(index[0] + offset), Real(index[1] + offset),
                                              Real(index[2] + offset), Real(7));
                source[e][f] = Point4<Real>(Real(f), Real(1), Real(-f), Real(0.5));
            }
        // Left-overs of an earlier step that integration must overwrite.
        elementMatrix.resize(3);
        for (auto& block : elementMatrix)
            for (int a = 0; a < N; ++a)
                for (int b = 0; b < N; ++b) block[a][b] = Real(9);
    }

    // Replaces the samples: element e gets counts[e] fan triangles of a fixed
    // pattern (corners exact in float) and the triangle's frame is (frame1, frame2).
    void useSamples(const std::vector<int>& counts, const double frame1[3], const double frame2[3]) {
        TriangleFrame<Real> frame;
        for (int a = 0; a < 3; ++a) {
            frame.T1[a] = Real(frame1[a]);
            frame.T2[a] = Real(frame2[a]);
            T1[a] = double(frame.T1[a]);
            T2[a] = double(frame.T2[a]);
        }
        tracking.triangleFrames.assign(1, frame);
        tracking.fanOffsets.assign(1, 0);
        tracking.fanTriangles.clear();
        for (size_t e = 0; e < counts.size(); ++e) {
            for (int i = 0; i < counts[e]; ++i) {
                double corners[3][3];
                for (int c = 0; c < 3; ++c) {
                    const int k = 7 * i + 3 * int(e) + 17 * c;
                    corners[c][0] = ((k * 5 + 1) % 63 + 0.5) / 64;
                    corners[c][1] = ((k * 11 + 2) % 63 + 0.5) / 64;
                    corners[c][2] = ((k * 13 + 3) % 63 + 0.5) / 64;
                }
                tracking.fanTriangles.push_back(fanOf(corners, (1 + (7 * i + 3 * int(e)) % 5) / 8.0));
            }
            tracking.fanOffsets.push_back(int(tracking.fanTriangles.size()));
        }
        elementPoints.assign(counts.size(), std::vector<Point>());
        for (size_t e = 0; e < counts.size(); ++e) elementPoints[e] = pointsOf(e);
        // Every element is the identity element of SetUp, with its source points.
        const ElementPoints<Real> identity = geometry[0], sourcePoints = source[0];
        geometry.resize(counts.size());
        source.resize(counts.size());
        for (size_t e = 0; e < counts.size(); ++e) {
            geometry[e] = identity;
            source[e] = sourcePoints;
        }
        elementMatrix.resize(counts.size());
        for (auto& block : elementMatrix)
            for (int a = 0; a < N; ++a)
                for (int b = 0; b < N; ++b) block[a][b] = Real(9);
    }

    // Closed-form mass and stiffness (gradient product along T1 and T2) of the
    // identity element, summed over the points of element 0 (the default
    // samples) or of element e after useSamples.
    void closedForm(int a, int b, double& mass, double& stiffness) const { closedForm(points, a, b, mass, stiffness); }
    void closedForm(const std::vector<Point>& samplePoints, int a, int b, double& mass, double& stiffness) const {
        mass = stiffness = 0;
        for (const Point& p : samplePoints) {
            double phi[2] = {1, 1}, gradient[2][3];
            const int locals[2] = {a, b};
            for (int which = 0; which < 2; ++which) {
                const int f = locals[which];
                const int index[3] = {f / (K * K), (f / K) % K, f % K};
                double values[3][K], derivatives[3][K];
                for (int axis = 0; axis < 3; ++axis) oneDimensional<K>(p.u[axis], values[axis], derivatives[axis]);
                phi[which] = values[0][index[0]] * values[1][index[1]] * values[2][index[2]];
                const double cartesian[3] = {derivatives[0][index[0]] * values[1][index[1]] * values[2][index[2]],
                                             values[0][index[0]] * derivatives[1][index[1]] * values[2][index[2]],
                                             values[0][index[0]] * values[1][index[1]] * derivatives[2][index[2]]};
                gradient[which][0] = T1[0] * cartesian[0] + T1[1] * cartesian[1] + T1[2] * cartesian[2];
                gradient[which][1] = T2[0] * cartesian[0] + T2[1] * cartesian[1] + T2[2] * cartesian[2];
            }
            mass += phi[0] * phi[1] * p.weight;
            stiffness += (gradient[0][0] * gradient[1][0] + gradient[0][1] * gradient[1][1]) * p.weight;
        }
    }

    // The mass every diagonal gains: the floor share of the largest diagonal
    // mass of the element's points (0 where the mode measures no area).
    double floorMass(bool measuresArea) const { return floorMass(points, measuresArea); }
    double floorMass(const std::vector<Point>& samplePoints, bool measuresArea) const {
        double largest = 0;
        for (int a = 0; a < N; ++a) {
            double mass, stiffness;
            closedForm(samplePoints, a, a, mass, stiffness);
            largest = std::max(largest, mass);
        }
        return measuresArea ? flowassembly::massFloor * largest : 0.0;
    }

    ElementSystemOutcome integrateInto(mcflow::MessageSink& sink, double massWeight, double stiffnessWeight, mcflow::FlowMode mode) {
        return integrateElementSystem(tracking, geometry, source, elementMatrix, rightHandSide, massWeight,
                                      stiffnessWeight, massWeight, 0.0, mode, 2, sink);
    }
    bool integrate(double massWeight, double stiffnessWeight, mcflow::FlowMode mode) {
        return integrateInto(consoleSink(), massWeight, stiffnessWeight, mode) == ElementSystemOutcome::Integrated;
    }

    void collapseGeometry() {
        for (size_t e = 0; e < geometry.dim; ++e)
            for (int f = 0; f < N; ++f) geometry[e][f] = Point4<Real>(Real(0.3), Real(0.3), Real(0.3), Real(0));
    }

    double tolerance(double scale) const { return 64 * double(std::numeric_limits<Real>::epsilon()) * scale; }

    // The frame of the samples' triangle, as stored.
    double T1[3] = {1, 0, 0};
    double T2[3] = {0, 1, 0};
    std::vector<Point> points;
    std::vector<std::vector<Point>> elementPoints;
    TrackingDataOf<Real> tracking;
    ElementPointBlocks<Real> geometry, source, rightHandSide;
    ElementMatrixOf<Real> elementMatrix;
};
using RealTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(FlowAssemblySampleTest, RealTypes);

TYPED_TEST(FlowAssemblySampleTest, IdentityElementMatchesClosedFormInEveryMode) {
    constexpr int N = TestFixture::N;
    // On the identity of a unit element the metric is the identity, so the
    // three modes agree.
    for (mcflow::FlowMode mode : {mcflow::FlowMode::Plain, mcflow::FlowMode::Conformal, mcflow::FlowMode::Authalic}) {
        SCOPED_TRACE("mode " + std::to_string(int(mode)));
        ASSERT_TRUE(this->integrate(2.0, 3.0, mode));
        for (int a = 0; a < N; ++a)
            for (int b = 0; b < N; ++b) {
                double mass, stiffness;
                this->closedForm(a, b, mass, stiffness);
                if (a == b) mass += this->floorMass(true);
                const double expected = 2 * mass + 3 * stiffness;
                EXPECT_NEAR(double(this->elementMatrix[0][a][b]), expected, this->tolerance(1.0)) << a << " " << b;
                EXPECT_EQ(this->elementMatrix[1][a][b], this->elementMatrix[0][a][b]);
                EXPECT_EQ(this->elementMatrix[2][a][b], TypeParam(0));
            }
        for (int a = 0; a < N; ++a) EXPECT_EQ(this->rightHandSide[2][a], Point4<TypeParam>());
    }
}

TYPED_TEST(FlowAssemblySampleTest, CollapsedGeometryDropsWhatEachModeCannotMeasure) {
    constexpr int N = TestFixture::N;
    struct Case {
        mcflow::FlowMode mode;
        bool keepsMass;       // authalic measures the reference area
        bool keepsStiffness;  // conformal uses the reference gradients
        bool warns;
    };
    for (const Case& c : {Case{mcflow::FlowMode::Plain, false, false, true}, Case{mcflow::FlowMode::Authalic, true, false, true},
                          Case{mcflow::FlowMode::Conformal, false, true, false}}) {
        SCOPED_TRACE("mode " + std::to_string(int(c.mode)));
        this->collapseGeometry();
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(this->integrate(2.0, 3.0, c.mode));
        const std::string messages = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(messages, c.warns ? "Warning: Degenerate samples found!\n" : "");
        for (int a = 0; a < N; ++a) {
            double expectedRightHandSide = 0;
            for (int b = 0; b < N; ++b) {
                double mass, stiffness;
                this->closedForm(a, b, mass, stiffness);
                if (a == b) mass += this->floorMass(c.keepsMass);
                const double expected = (c.keepsMass ? 2 * mass : 0.0) + (c.keepsStiffness ? 3 * stiffness : 0.0);
                EXPECT_NEAR(double(this->elementMatrix[0][a][b]), expected, this->tolerance(1.0)) << a << " " << b;
                expectedRightHandSide += (c.keepsMass ? 2 * mass : 0.0) * double(this->source[0][b].y);
            }
            EXPECT_NEAR(double(this->rightHandSide[0][a].y), expectedRightHandSide, this->tolerance(1.0));
        }
    }
}

TYPED_TEST(FlowAssemblySampleTest, NotANumberDeterminantStopsPlainAndAuthalicWithBothMessages) {
    this->geometry[1][0] = Point4<TypeParam>(std::numeric_limits<TypeParam>::quiet_NaN(), TypeParam(0),
                                             TypeParam(0), TypeParam(0));
    // Only x is broken: the x components of both tangents are NaN, y and z are numbers.
    // The text's form: the determinant, then per axis the two tangents' components.
    const char* form = "Warning: Degenerate! (det=%lf)\n%lf %lf\n%lf %lf\n%lf %lf\n";
    for (mcflow::FlowMode mode : {mcflow::FlowMode::Plain, mcflow::FlowMode::Authalic}) {
        SCOPED_TRACE("mode " + std::to_string(int(mode)));
        mcflow::CollectingSink sink;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(this->integrateInto(sink, 1.0, 1.0, mode), ElementSystemOutcome::SurfaceBrokeDown);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        // One error with the determinant and the tangents, and nothing else: the
        // summary warning of degenerate samples is not given for a broken surface.
        ASSERT_EQ(sink.errors().size(), 1u);
        const std::string text = sink.errors()[0];
        double det, x1, x2, y1, y2, z1, z2;
        ASSERT_EQ(std::sscanf(text.c_str(), form, &det, &x1, &x2, &y1, &y2, &z1, &z2), 7) << text;
        char printed[512];
        std::snprintf(printed, sizeof printed, "Warning: Degenerate! (det=%f)\n%f %f\n%f %f\n%f %f\n", det, x1, x2, y1,
                      y2, z1, z2);
        EXPECT_EQ(text, printed);
        EXPECT_TRUE(std::isnan(det) && std::isnan(x1) && std::isnan(x2)) << text;
        EXPECT_TRUE(std::isfinite(y1) && std::isfinite(y2) && std::isfinite(z1) && std::isfinite(z2)) << text;
        EXPECT_TRUE(sink.warnings().empty());
        EXPECT_TRUE(sink.outputs().empty());
    }
}

TYPED_TEST(FlowAssemblySampleTest, ConformalModeNeverStopsOnNotANumber) {
    this->geometry[1][0] = Point4<TypeParam>(std::numeric_limits<TypeParam>::quiet_NaN(), TypeParam(0),
                                             TypeParam(0), TypeParam(0));
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(this->integrate(1.0, 1.0, mcflow::FlowMode::Conformal));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // A determinant that is no positive number measures no area; the healthy
    // neighbour is untouched.
    double mass, stiffness;
    this->closedForm(0, 0, mass, stiffness);
    EXPECT_NEAR(double(this->elementMatrix[1][0][0]), stiffness, this->tolerance(1.0));
    EXPECT_NEAR(double(this->elementMatrix[0][0][0]), mass + this->floorMass(true) + stiffness, this->tolerance(1.0));
}

TYPED_TEST(FlowAssemblySampleTest, ThreadCountDoesNotChangeTheResult) {
    constexpr int N = TestFixture::N;
    ASSERT_EQ(integrateElementSystem(this->tracking, this->geometry, this->source, this->elementMatrix,
                                     this->rightHandSide, 2.0, 3.0, 2.0, 0.0, mcflow::FlowMode::Plain, 1, consoleSink()),
              ElementSystemOutcome::Integrated);
    const ElementMatrixOf<TypeParam> single = this->elementMatrix;
    for (int threads : {0, 3, 7}) {
        ASSERT_EQ(
            integrateElementSystem(this->tracking, this->geometry, this->source, this->elementMatrix,
                                   this->rightHandSide, 2.0, 3.0, 2.0, 0.0, mcflow::FlowMode::Plain, threads, consoleSink()),
            ElementSystemOutcome::Integrated);
        for (size_t e = 0; e < single.size(); ++e)
            for (int a = 0; a < N; ++a)
                for (int b = 0; b < N; ++b) ASSERT_EQ(this->elementMatrix[e][a][b], single[e][a][b]);
    }
}

TYPED_TEST(FlowAssemblySampleTest, EverySampleCountAndEveryFrameDirectionMatchTheClosedForm) {
    constexpr int N = TestFixture::N;
    // Sample counts below, at and past multiples of four (the integration works
    // on groups of four samples; primal fan triangles give three samples each),
    // one element of many samples, and elements without samples between them;
    // the thread ranges split them unevenly.
    const std::vector<int> counts = {1, 4, 0, 5, 7, 0, 0, 61, 2, 3, 9};
    // T1 = x, T2 = y sees no z derivative; the tilted orthonormal frame sees all three.
    const double axisFrame[2][3] = {{1, 0, 0}, {0, 1, 0}};
    const double tiltedFrame[2][3] = {{2.0 / 3, 2.0 / 3, 1.0 / 3}, {-2.0 / 3, 1.0 / 3, 2.0 / 3}};
    for (const auto* frame : {axisFrame, tiltedFrame})
        for (int threads : {1, 3, 8}) {
            SCOPED_TRACE(std::string(frame == axisFrame ? "axis frame" : "tilted frame") + ", " +
                         std::to_string(threads) + " threads");
            this->useSamples(counts, frame[0], frame[1]);
            ASSERT_EQ(integrateElementSystem(this->tracking, this->geometry, this->source, this->elementMatrix,
                                             this->rightHandSide, 2.0, 3.0, 2.0, 0.0, mcflow::FlowMode::Plain, threads,
                                             consoleSink()),
                      ElementSystemOutcome::Integrated);
            for (size_t e = 0; e < counts.size(); ++e) {
                const auto& samplePoints = this->elementPoints[e];
                const double floor = this->floorMass(samplePoints, true);
                for (int a = 0; a < N; ++a) {
                    double expectedRightHandSide = 0;
                    for (int b = 0; b < N; ++b) {
                        double mass, stiffness;
                        this->closedForm(samplePoints, a, b, mass, stiffness);
                        if (a == b) mass += floor;
                        const double expected = 2 * mass + 3 * stiffness;
                        EXPECT_NEAR(double(this->elementMatrix[e][a][b]), expected, this->tolerance(1.0))
                            << "element " << e << " entry " << a << " " << b;
                        expectedRightHandSide += 2 * mass * double(this->source[e][b].x);
                    }
                    EXPECT_NEAR(double(this->rightHandSide[e][a].x), expectedRightHandSide,
                                this->tolerance(double(N) * N))
                        << "element " << e << " point " << a;
                }
            }
        }
}

}  // namespace
