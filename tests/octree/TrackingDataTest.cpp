// Integration samples and triangle frames against closed forms: the B-spline
// values of an element recover the sample positions, the rules integrate
// linear functions exactly over every piece, the weights add up to the mesh
// area, the samples formed from the fan triangles are the rule points of the
// pieces, and the frames span each triangle's plane.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "octree/MeshOctree.h"
#include "octree/TrackingData.h"
#include "tools/MeshGenerator.h"
#include "tests/ConsoleSink.h"

namespace {

template <class RealT, int PrimalT>
struct Configuration {
    using Real = RealT;
    static constexpr int Primal = PrimalT;
    using Octree = MeshOctree<Real, Primal>;
    using Data = TrackingData<Real, Primal>;
    static constexpr int K = Octree::functionsPerAxis;
    static constexpr int R = TriangleQuadrature<Primal>::pointCount;
    // Relative precision of the stored values.
    static constexpr double tolerance = Primal ? 2e-5 : 1e-11;
};
using Configurations = ::testing::Types<Configuration<float, 1>, Configuration<double, 0>>;

enum class Shape { sphere, torus, patch };

template <class Real>
GeneratedMesh<Real> generate(Shape shape) {
    const double center[3] = {0.3, -0.2, 0.1};
    switch (shape) {
        case Shape::sphere: return makeIcosphere<Real>(1.0, center, 4);
        case Shape::torus: return makeTorus<Real>(1.0, 0.35, center, 24, 10);
        default: return makeBumpyPatch<Real>(2.0, center, 12, 0.1);
    }
}

double triangleArea(const double a[3], const double b[3], const double c[3]) {
    double e1[3], e2[3];
    for (int i = 0; i < 3; ++i) {
        e1[i] = b[i] - a[i];
        e2[i] = c[i] - a[i];
    }
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

template <class Real>
double meshArea(const GeneratedMesh<Real>& mesh) {
    double area = 0;
    for (const MeshTriangle& t : mesh.triangles) {
        double p[3][3];
        for (int c = 0; c < 3; ++c)
            for (int a = 0; a < 3; ++a) p[c][a] = double(mesh.vertices[size_t(t[c])][a]);
        area += triangleArea(p[0], p[1], p[2]);
    }
    return area;
}

// Area and first moments (area times centroid) of a piece, in unit-cube coordinates.
template <class Octree>
void pieceMoments(const Octree& octree, const MeshPiece& piece, double& area, double moment[3]) {
    area = 0;
    moment[0] = moment[1] = moment[2] = 0;
    double V[MeshPiece::maxVertices][3];
    for (int v = 0; v < piece.vertexCount; ++v)
        for (int a = 0; a < 3; ++a) V[v][a] = double(octree.points[size_t(piece.vertex[v])][a]);
    for (int i = 1; i + 1 < piece.vertexCount; ++i) {
        const double fan = triangleArea(V[0], V[i], V[i + 1]);
        area += fan;
        for (int a = 0; a < 3; ++a) moment[a] += fan * (V[0][a] + V[i][a] + V[i + 1][a]) / 3;
    }
}

// Sample s of element e runs over [R fanOffsets[e], R fanOffsets[e + 1]).
template <class Data>
size_t firstSample(const Data& data, size_t e) {
    return size_t(Data::rulePoints) * size_t(data.fanOffsets[e]);
}

template <class C>
class TrackingDataTest : public ::testing::Test {
protected:
    using Real = typename C::Real;

    void build(Shape shape, int depth, int threads = 2, bool progress = false) {
        mesh = generate<Real>(shape);
        octree = std::make_unique<typename C::Octree>();
        ASSERT_TRUE(octree->buildTree(mesh.vertices, mesh.triangles, depth, 1e-8, false, threads, consoleSink()));
        ASSERT_TRUE(setTrackingData(*octree, data, progress, consoleSink()));
        octree->collectElementNodes(octree->treeDepth, elements);
    }

    GeneratedMesh<Real> mesh;
    std::unique_ptr<typename C::Octree> octree;
    typename C::Data data;
    std::vector<const OctNode*> elements;
};
TYPED_TEST_SUITE(TrackingDataTest, Configurations);

TYPED_TEST(TrackingDataTest, OffsetsGiveEveryElementOneRulePerFanTriangle) {
    this->build(Shape::torus, 4);
    const auto& offsets = this->data.fanOffsets;
    ASSERT_EQ(offsets.size(), this->elements.size() + 1);
    EXPECT_EQ(offsets.front(), 0);
    EXPECT_EQ(size_t(offsets.back()), this->data.fanTriangles.size());
    EXPECT_EQ(this->data.sampleCount(), size_t(TypeParam::R) * this->data.fanTriangles.size());
    for (size_t e = 0; e < this->elements.size(); ++e) {
        int expected = 0;
        for (int p = this->elements[e]->data.pieceStart; p < this->elements[e]->data.pieceEnd; ++p) {
            const MeshPiece& piece = this->octree->pieces[size_t(p)];
            expected += piece.vertexCount - 2;
            // The fan triangles of a piece come from its input triangle.
            for (int f = 0; f < piece.vertexCount - 2; ++f)
                ASSERT_EQ(this->data.fanTriangles[size_t(offsets[e]) + size_t(expected - 1 - f)].triangle,
                          piece.triangle);
        }
        ASSERT_EQ(offsets[e + 1] - offsets[e], expected) << "element " << e;
        for (int f = offsets[e]; f < offsets[e + 1]; ++f) {
            const int triangle = this->data.fanTriangles[size_t(f)].triangle;
            ASSERT_TRUE(triangle >= 0 && size_t(triangle) < this->mesh.triangles.size());
        }
    }
}

TYPED_TEST(TrackingDataTest, PieceSampleCountsFollowTheFanTriangles) {
    for (int corners = 3; corners <= MeshPiece::maxVertices; ++corners) {
        MeshPiece piece;
        piece.vertexCount = corners;
        EXPECT_EQ(sampleCountOf<TypeParam::Primal>(piece), TypeParam::R * (corners - 2));
    }
    MeshPiece nine;
    nine.vertexCount = 9;
    EXPECT_EQ(sampleCountOf<TypeParam::Primal>(nine), TypeParam::Primal ? 21 : 84);
}

TYPED_TEST(TrackingDataTest, WeightsAddUpToPieceAreasAndToTheMeshArea) {
    for (Shape shape : {Shape::sphere, Shape::torus, Shape::patch}) {
        this->build(shape, 4);
        const double areaScale = double(this->octree->fitScale) * double(this->octree->fitScale);
        double total = 0;
        for (size_t e = 0; e < this->elements.size(); ++e) {
            double weights = 0, area = 0;
            for (size_t s = firstSample(this->data, e); s < firstSample(this->data, e + 1); ++s)
                weights += this->data.sample(s).weight;
            for (int p = this->elements[e]->data.pieceStart; p < this->elements[e]->data.pieceEnd; ++p) {
                double pieceArea, moment[3];
                pieceMoments(*this->octree, this->octree->pieces[size_t(p)], pieceArea, moment);
                area += pieceArea;
            }
            ASSERT_NEAR(weights, area * areaScale, 1e-12 * areaScale + 1e-12 * weights) << "element " << e;
            total += weights;
        }
        // The weights are areas of the mesh as given; the cut-off drops nothing measurable.
        const double area = meshArea(this->mesh);
        EXPECT_NEAR(total, area, TypeParam::tolerance * 10 * area) << "shape " << int(shape);
    }
}

// Per axis, the element's one-dimensional functions in closed form at the
// cell coordinate u = x / h - i in [0, 1]: primal 1 - u and u; dual
// (1 - u)^2 / 2, 3/4 - (u - 1/2)^2 and u^2 / 2, with derivatives in unit-cube
// coordinates (over h).
TYPED_TEST(TrackingDataTest, ElementFunctionsAreTheClosedFormBSplines) {
    this->build(Shape::sphere, 4);
    const double h = std::ldexp(1.0, -this->octree->treeDepth);
    for (double u : {0.0, 0.125, 0.3, 0.5, 0.71, 1.0}) {
        double values[TypeParam::K], derivatives[TypeParam::K];
        this->data.axisFunctions.evaluate(u, values, derivatives);
        const double primal[2][2] = {{1 - u, -1}, {u, 1}};
        const double dual[3][2] = {{0.5 * (1 - u) * (1 - u), -(1 - u)}, {0.75 - (u - 0.5) * (u - 0.5), 1 - 2 * u},
                                   {0.5 * u * u, u}};
        for (int k = 0; k < TypeParam::K; ++k) {
            const double* expected = TypeParam::Primal ? primal[k] : dual[k];
            EXPECT_NEAR(values[k], expected[0], 1e-14) << "u " << u << " k " << k;
            EXPECT_NEAR(derivatives[k] * h, expected[1], 1e-12) << "u " << u << " k " << k;
        }
    }
}

// Every sample lies in its element's cell, the element functions evaluated
// there are the basis functions of that element, and the positions integrate
// x exactly over every piece.
TYPED_TEST(TrackingDataTest, PositionsAreCellCoordinatesWhereTheElementFunctionsAreTheBasis) {
    this->build(Shape::sphere, 4);
    using Basis = typename TypeParam::Octree::Basis;
    const int depth = this->octree->treeDepth;
    const double h = std::ldexp(1.0, -depth);
    const double areaScale = double(this->octree->fitScale) * double(this->octree->fitScale);
    // Positions are floats in cell units.
    const double tol = 1e-6;
    const int firstOffset = TypeParam::Primal ? 0 : -1;
    for (size_t e = 0; e < this->elements.size(); ++e) {
        const OctNode* node = this->elements[e];
        double expected[3] = {0, 0, 0}, integrated[3] = {0, 0, 0};
        for (int p = node->data.pieceStart; p < node->data.pieceEnd; ++p) {
            double area, moment[3];
            pieceMoments(*this->octree, this->octree->pieces[size_t(p)], area, moment);
            for (int a = 0; a < 3; ++a) expected[a] += moment[a] * areaScale;
        }
        for (size_t s = firstSample(this->data, e); s < firstSample(this->data, e + 1); ++s) {
            const IntegrationSample sample = this->data.sample(s);
            for (int a = 0; a < 3; ++a) {
                const double local = double(sample.position[a]);
                ASSERT_GT(local, -tol);
                ASSERT_LT(local, 1 + tol);
                const double x = (node->index(a) + local) * h;
                integrated[a] += sample.weight * x;
                // The basis is piecewise: compare inside the cell, clear of the knots at its faces.
                const double u = std::min(std::max(local, 1e-9), 1 - 1e-9);
                double values[TypeParam::K], derivatives[TypeParam::K];
                this->data.axisFunctions.evaluate(u, values, derivatives);
                for (int k = 0; k < TypeParam::K; ++k) {
                    const auto& function = this->octree->basis.scaledFunction(
                        Basis::indexOf(depth, node->index(a) + firstOffset + k));
                    ASSERT_NEAR(values[k], function.value((node->index(a) + u) * h), 1e-12)
                        << "element " << e << " axis " << a << " function " << k;
                }
            }
        }
        for (int a = 0; a < 3; ++a)
            ASSERT_NEAR(integrated[a], expected[a], tol * (std::fabs(expected[a]) + 1e-3 * areaScale * h * h))
                << "element " << e << " axis " << a;
    }
}

TYPED_TEST(TrackingDataTest, ResultDoesNotDependOnTheThreadCount) {
    using Real = typename TypeParam::Real;
    this->build(Shape::patch, 4, 1);
    typename TypeParam::Data single = this->data;
    this->octree->threadCount = 3;
    ASSERT_TRUE(setTrackingData(*this->octree, this->data, false, consoleSink()));
    ASSERT_EQ(this->data.fanOffsets, single.fanOffsets);
    ASSERT_EQ(this->data.areaScale, single.areaScale);
    ASSERT_EQ(this->data.fanTriangles.size(), single.fanTriangles.size());
    for (size_t f = 0; f < single.fanTriangles.size(); ++f) {
        const FanTriangle& a = this->data.fanTriangles[f];
        const FanTriangle& b = single.fanTriangles[f];
        ASSERT_EQ(a.area, b.area);
        ASSERT_EQ(a.triangle, b.triangle);
        for (int corner = 0; corner < 3; ++corner)
            for (int axis = 0; axis < 3; ++axis) ASSERT_EQ(a.corners[corner][axis], b.corners[corner][axis]);
    }
    for (size_t t = 0; t < single.triangleFrames.size(); ++t)
        for (int axis = 0; axis < 3; ++axis) {
            ASSERT_EQ(this->data.triangleFrames[t].T1[axis], single.triangleFrames[t].T1[axis]);
            ASSERT_EQ(this->data.triangleFrames[t].T2[axis], single.triangleFrames[t].T2[axis]);
        }
    (void)Real(0);
}

// The samples formed from the fan triangles are the rule points of the
// pieces as computed from the octree's points in double: X = P0 + (P1 - P0) s
// + (P2 - P0) t in unit-cube coordinates, over the cell width less the cell's
// index, rounded to float; the weights are rule weight times fan area times
// the fit scale squared, to the last bit. The corners, stored in float, move
// a formed position by at most a few float roundings of a cell coordinate.
TYPED_TEST(TrackingDataTest, FormedSamplesAreTheRulePointsOfThePieces) {
    constexpr int R = TypeParam::R;
    for (Shape shape : {Shape::sphere, Shape::patch}) {
        this->build(shape, 5);
        const double inverseCellWidth = std::ldexp(1.0, this->octree->treeDepth);
        const double areaScale = double(this->octree->fitScale) * double(this->octree->fitScale);
        double largest = 0;
        for (size_t e = 0; e < this->elements.size(); ++e) {
            const OctNode* node = this->elements[e];
            size_t s = firstSample(this->data, e);
            for (int p = node->data.pieceStart; p < node->data.pieceEnd; ++p) {
                const MeshPiece& piece = this->octree->pieces[size_t(p)];
                double V[MeshPiece::maxVertices][3];
                for (int v = 0; v < piece.vertexCount; ++v)
                    for (int a = 0; a < 3; ++a) V[v][a] = double(this->octree->points[size_t(piece.vertex[v])][a]);
                for (int i = 1; i + 1 < piece.vertexCount; ++i) {
                    const double area = triangleArea(V[0], V[i], V[i + 1]);
                    for (int q = 0; q < R; ++q, ++s) {
                        const QuadraturePoint& rule = TriangleQuadrature<TypeParam::Primal>::points[q];
                        const IntegrationSample sample = this->data.sample(s);
                        ASSERT_EQ(sample.triangle, piece.triangle);
                        ASSERT_EQ(sample.weight, rule.w * area * areaScale) << "element " << e << " sample " << s;
                        for (int a = 0; a < 3; ++a) {
                            const double x = V[0][a] + (V[i][a] - V[0][a]) * rule.s + (V[i + 1][a] - V[0][a]) * rule.t;
                            const float stored = float(x * inverseCellWidth - double(node->index(a)));
                            const double difference = std::fabs(double(sample.position[a]) - double(stored));
                            largest = std::max(largest, difference);
                            ASSERT_LE(difference, std::ldexp(1.0, -22)) << "element " << e << " sample " << s;
                        }
                    }
                }
            }
            ASSERT_EQ(s, firstSample(this->data, e + 1)) << "element " << e;
        }
        // Primal points are floats, so the corners are exact: only the order of
        // the double sums differs, at most one float rounding apart.
        if (TypeParam::Primal) {
            EXPECT_LE(largest, std::ldexp(1.0, -23));
        }
    }
}

// A sample lies in its element's cell wherever its fan triangle's corners do:
// the rule points are convex combinations of them. The pieces are cut in
// the points' precision, which can leave a corner a few roundings of a
// unit-cube coordinate outside the cell.
TYPED_TEST(TrackingDataTest, FanCornersAndSamplesLieInTheirCell) {
    this->build(Shape::torus, 5);
    const double tolerance =
        std::ldexp(8 * double(std::numeric_limits<typename TypeParam::Real>::epsilon()), this->octree->treeDepth) +
        1e-6;
    for (const FanTriangle& fan : this->data.fanTriangles)
        for (int corner = 0; corner < 3; ++corner)
            for (int a = 0; a < 3; ++a) {
                ASSERT_GE(fan.corners[corner][a], -tolerance);
                ASSERT_LE(fan.corners[corner][a], 1 + tolerance);
            }
    for (size_t s = 0; s < this->data.sampleCount(); ++s) {
        const IntegrationSample sample = this->data.sample(s);
        for (int a = 0; a < 3; ++a) {
            ASSERT_GE(sample.position[a], -tolerance) << "sample " << s;
            ASSERT_LE(sample.position[a], 1 + tolerance) << "sample " << s;
        }
    }
}

TYPED_TEST(TrackingDataTest, FramesAreOrthonormalAndSpanTheTrianglePlane) {
    this->build(Shape::torus, 3);
    const auto& frames = this->data.triangleFrames;
    ASSERT_EQ(frames.size(), this->mesh.triangles.size());
    const double tol = TypeParam::tolerance;
    for (size_t t = 0; t < frames.size(); ++t) {
        const auto& f = frames[t];
        const auto& n = this->octree->triangleNormals[t];
        double t1t1 = 0, t2t2 = 0, t1t2 = 0, t1n = 0, t2n = 0;
        for (int a = 0; a < 3; ++a) {
            t1t1 += double(f.T1[a]) * f.T1[a];
            t2t2 += double(f.T2[a]) * f.T2[a];
            t1t2 += double(f.T1[a]) * f.T2[a];
            t1n += double(f.T1[a]) * n[a];
            t2n += double(f.T2[a]) * n[a];
        }
        ASSERT_NEAR(t1t1, 1, tol);
        ASSERT_NEAR(t2t2, 1, tol);
        ASSERT_NEAR(t1t2, 0, tol);
        ASSERT_NEAR(t1n, 0, tol);
        ASSERT_NEAR(t2n, 0, tol);
        // T2 = n x T1, so T1 x T2 = n.
        const double cross[3] = {double(f.T1[1]) * f.T2[2] - double(f.T1[2]) * f.T2[1],
                                 double(f.T1[2]) * f.T2[0] - double(f.T1[0]) * f.T2[2],
                                 double(f.T1[0]) * f.T2[1] - double(f.T1[1]) * f.T2[0]};
        for (int a = 0; a < 3; ++a) ASSERT_NEAR(cross[a], n[a], 10 * tol);
    }
}

TYPED_TEST(TrackingDataTest, AxisNormalsGetFramesOfTheLowestSmallestAxis) {
    using Real = typename TypeParam::Real;
    struct Case {
        std::array<Real, 3> normal;
        Real T1[3], T2[3];
    };
    const Case cases[] = {
        // Ties on the smallest component go to the lower axis.
        {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},
        {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
        {{0, 1, 0}, {0, 0, -1}, {-1, 0, 0}},
        {{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}},
        // A degenerate triangle's zero normal still gets a finite orthonormal frame.
        {{0, 0, 0}, {0, 1, 0}, {-1, 0, 0}},
    };
    for (const Case& c : cases) {
        const TriangleFrame<Real> frame = triangleFrameOf<Real>(c.normal);
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(frame.T1[a], c.T1[a]) << c.normal[0] << " " << c.normal[1] << " " << c.normal[2];
            EXPECT_EQ(frame.T2[a], c.T2[a]) << c.normal[0] << " " << c.normal[1] << " " << c.normal[2];
        }
    }
}

TYPED_TEST(TrackingDataTest, SingleTriangleElementHasOneRuleWeighingTheTriangleArea) {
    using Real = typename TypeParam::Real;
    GeneratedMesh<Real> triangle;
    triangle.vertices = {MeshVertex<Real>(0, 0, 0), MeshVertex<Real>(2, 0, 0), MeshVertex<Real>(0, 1, 0.5)};
    triangle.triangles = {MeshTriangle(0, 1, 2)};
    typename TypeParam::Octree octree;
    // Depth 0: the whole mesh lies in the one finest cell.
    ASSERT_TRUE(octree.buildTree(triangle.vertices, triangle.triangles, 0, 1e-8, false, 2, consoleSink()));
    typename TypeParam::Data data;
    ASSERT_TRUE(setTrackingData(octree, data, true, consoleSink()));
    ASSERT_EQ(data.fanOffsets, (std::vector<int>{0, 1}));
    ASSERT_EQ(data.sampleCount(), size_t(TypeParam::R));
    double weights = 0;
    for (size_t s = 0; s < data.sampleCount(); ++s) {
        const IntegrationSample sample = data.sample(s);
        EXPECT_EQ(sample.triangle, 0);
        weights += sample.weight;
    }
    EXPECT_NEAR(weights, meshArea(triangle), TypeParam::tolerance * meshArea(triangle));
}

TYPED_TEST(TrackingDataTest, DegenerateTriangleSamplesWeighNothing) {
    using Real = typename TypeParam::Real;
    GeneratedMesh<Real> mesh = makeIcosphere<Real>(1.0, std::array<double, 3>{0, 0, 0}.data(), 2);
    // A triangle of three equal vertices: zero normal, zero area.
    const int32_t v = mesh.triangles[7][1];
    mesh.triangles.push_back(MeshTriangle(v, v, v));
    const int degenerate = int(mesh.triangles.size()) - 1;
    typename TypeParam::Octree octree;
    ASSERT_TRUE(octree.buildTree(mesh.vertices, mesh.triangles, 3, 1e-8, false, 2, consoleSink()));
    typename TypeParam::Data data;
    ASSERT_TRUE(setTrackingData(octree, data, false, consoleSink()));
    int found = 0;
    for (size_t s = 0; s < data.sampleCount(); ++s)
        if (const IntegrationSample sample = data.sample(s); sample.triangle == degenerate) {
            ++found;
            EXPECT_EQ(sample.weight, 0.0);
            for (int a = 0; a < 3; ++a) EXPECT_TRUE(std::isfinite(double(sample.position[a])));
        }
    EXPECT_EQ(found, TypeParam::R);
    const TriangleFrame<Real>& frame = data.triangleFrames[size_t(degenerate)];
    for (int a = 0; a < 3; ++a) EXPECT_TRUE(std::isfinite(double(frame.T1[a])) && std::isfinite(double(frame.T2[a])));
}

TYPED_TEST(TrackingDataTest, OctreeWithoutBasisIsRefused) {
    // Elements without a basis: what an octree looks like when buildTree was skipped or failed midway.
    typename TypeParam::Octree octree;
    octree.tree.data.elementIndex = 0;
    octree.elementCounts = {1};
    octree.functionCounts = {1};
    typename TypeParam::Data data;
    data.fanOffsets = {0, 5};
    mcflow::CollectingSink sink;
    EXPECT_FALSE(setTrackingData(octree, data, false, sink));
    EXPECT_EQ(sink.errors(), std::vector<std::string>{"[Error] The octree's basis functions are not set up for depth 0\n"});
    EXPECT_TRUE(sink.outputs().empty());
    EXPECT_TRUE(data.fanOffsets.empty());
    EXPECT_TRUE(data.fanTriangles.empty());
}

// The bar of a set-up with progress is the caller's to show: every drawing,
// the closing full bar last, goes to the sink, and nothing reaches the
// console from inside the parallel pass.
TYPED_TEST(TrackingDataTest, ProgressBarDrawsIntoTheSinkAlone) {
    typename TypeParam::Octree octree;
    const GeneratedMesh<typename TypeParam::Real> mesh = generate<typename TypeParam::Real>(Shape::sphere);
    ASSERT_TRUE(octree.buildTree(mesh.vertices, mesh.triangles, 3, 1e-8, false, 2, mcflow::silentSink()));
    typename TypeParam::Data data;
    mcflow::CollectingSink sink;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(setTrackingData(octree, data, true, sink));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const std::vector<std::string> drawings = sink.outputs();
    ASSERT_FALSE(drawings.empty());
    const std::string fullBar = "[" + std::string(20, '.') + "] Setting Tracking Data: ";
    EXPECT_EQ(drawings.back().rfind(fullBar, 0), 0u) << drawings.back();
    EXPECT_EQ(drawings.back().back(), '\n');
    for (size_t d = 0; d + 1 < drawings.size(); ++d) {
        EXPECT_EQ(drawings[d].rfind("\r[", 0), 0u) << drawings[d];
        EXPECT_EQ(drawings[d].back(), '\r') << drawings[d];
    }
    EXPECT_TRUE(sink.errors().empty());
    EXPECT_TRUE(sink.warnings().empty());
}

}  // namespace
