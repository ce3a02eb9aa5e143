// The memory estimate of a run: the run's size estimated from the mesh
// before the octree exists, checked against the octree's own counts, and the
// comparison with the memory available.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "flow/FlowSystem.h"
#include "flow/MemoryEstimate.h"
#include "mesh/MeshPreprocessing.h"
#include "octree/MeshOctree.h"
#include "tools/MeshGenerator.h"
#include "tests/ConsoleSink.h"

namespace {

const double origin[3] = {0.0, 0.0, 0.0};

enum class Shape { sphere, torus, patch, bumpySphere };

template <class Real>
GeneratedMesh<Real> generate(Shape shape)
{
    switch (shape) {
        case Shape::sphere: return makeIcosphere<Real>(1.0, origin, 12);
        case Shape::torus: return makeTorus<Real>(1.0, 0.3, origin, 60, 24);
        case Shape::patch: return makeBumpyPatch<Real>(2.0, origin, 40, 0.2);
        default: return makeDemoMesh<Real>(1.0, origin, 12, 0.2, 1);
    }
}

const char* nameOf(Shape shape)
{
    switch (shape) {
        case Shape::sphere: return "sphere";
        case Shape::torus: return "torus";
        case Shape::patch: return "patch";
        default: return "bumpy sphere";
    }
}

// The estimate must not refuse a run that fits: on smooth surfaces it stays
// at or a little below the peak the octree's own counts give, never far off.
template <class Octree>
void expectEstimateAtOrJustBelowTheTreesFigure(Shape shape, int depth, const MemoryModel& model)
{
    using Real = typename ConfigurationOf<Octree>::Real;
    SCOPED_TRACE(std::string(nameOf(shape)) + " at depth " + std::to_string(depth));
    GeneratedMesh<Real> mesh = generate<Real>(shape);
    const Real centre[3] = {Real(0.5), Real(0.5), Real(0.5)};
    MeshNormalization<Real> normalization;
    ASSERT_TRUE(normalize_mesh(mesh.vertices, centre, Real(1), normalization, consoleSink()));

    const int countedDepth = std::min(depth, memoryCalibration.countDepth);
    const double triangles = double(mesh.triangles.size());
    const RunSize estimated = estimatedRunSize(triangles, flow_system_detail::meshArea(mesh.vertices, mesh.triangles, 2),
                                               flow_system_detail::occupiedCells(mesh.vertices, mesh.triangles, countedDepth, 2),
                                               countedDepth, depth);

    auto octree = std::make_unique<Octree>();
    ASSERT_TRUE(octree->buildTree(mesh.vertices, mesh.triangles, depth, 1e-8, false, 2, consoleSink()));
    const RunSize built = measuredRunSize(triangles, double(octree->elementCounts[size_t(octree->treeDepth)]),
                                          double(octree->pieces.size()));

    EXPECT_LE(estimated.elements, 1.0 * built.elements);
    EXPECT_GE(estimated.elements, 0.75 * built.elements);
    const double estimatedMB = estimatedPeakMB(model, estimated), builtMB = estimatedPeakMB(model, built);
    EXPECT_LE(estimatedMB, 1.01 * builtMB);
    EXPECT_GE(estimatedMB, 0.8 * builtMB);
}

TEST(MemoryEstimate, RunSizeFromTheMeshMatchesTheOctreesCounts) {
    for (Shape shape : {Shape::sphere, Shape::torus, Shape::patch, Shape::bumpySphere})
        for (int depth : {4, 6, 7}) {
            expectEstimateAtOrJustBelowTheTreesFigure<PrimalOctree>(shape, depth, memoryCalibration.primal);
            expectEstimateAtOrJustBelowTheTreesFigure<DualOctree>(shape, depth, memoryCalibration.dual);
        }
}

// Deeper, a surface occupies four times the cells per level; one level of
// subdivision, four times the triangles at the same area.
TEST(MemoryEstimate, EachLevelOfDepthOrSubdivisionQuadruplesItsPart) {
    const RunSize six = estimatedRunSize(1000, 3.0, 4000, 6, 6), eight = estimatedRunSize(1000, 3.0, 4000, 6, 8);
    EXPECT_DOUBLE_EQ(eight.elements, 16 * six.elements);
    const RunSize subdivided = estimatedRunSize(4000, 3.0, 4000, 6, 6);
    EXPECT_DOUBLE_EQ(subdivided.elements, six.elements);
    EXPECT_GT(subdivided.pieces, six.pieces + 3000);
    // A surface whose area is far below what its occupied cells suggest (a
    // small part far from the rest) is estimated from its area.
    const RunSize small = estimatedRunSize(1000, 1e-4, 4000, 6, 6);
    EXPECT_DOUBLE_EQ(small.elements, memoryCalibration.elementsPerArea * 1e-4 * 4096);
}

TEST(MemoryEstimate, RefusesWhatExceedsTheAvailableMemoryWithBothFiguresAndWhatToLower) {
    // 1 MB per element, 1 MB per triangle beyond the base: runs of 900 MB.
    const MemoryModel model = {100, 1, 1, 0};
    const RunSize deep = measuredRunSize(100, 700, 0), subdivided = measuredRunSize(700, 100, 0);
    struct Case {
        const RunSize* size;
        double inUseMB, availableMB;
        int subdivisions;
        bool dual;
        bool fits;
        std::string lower;  // the end of the message; empty when the run fits
    };
    const std::string depth = "--depth (one level less needs about a quarter of the elements)";
    const std::string subdivision = "--subdivide (one pass less: a quarter of the triangles)";
    const std::string dual = ", or leave out --dual (the primal configuration needs several times less)";
    const std::vector<Case> cases = {
        {&deep, 100, 800, 0, false, true, ""},
        {&deep, 100, 799, 0, false, false, depth},
        {&deep, 100, 10, 2, true, false, depth + " or " + subdivision + dual},
        {&subdivided, 100, 10, 2, false, false, subdivision + " or " + depth},
        {&deep, 1000, 0, 0, false, true, ""},   // already in use
        {&deep, 100, -1, 0, false, true, ""},   // the available figure is unknown
    };
    // Named as a program's options.
    mcflow::SettingNames options;
    options.depth = "--depth";
    options.subdivisions = "--subdivide";
    options.dual = "--dual";
    options.flagOn = "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lower);
        mcflow::CollectingSink sink;
        EXPECT_EQ(
            estimatedMemoryFits(model, *c.size, c.inUseMB, c.availableMB, 9, c.subdivisions, c.dual, options, sink),
            c.fits);
        std::string message;
        for (const std::string& text : sink.errors()) message += text;
        if (c.fits) {
            EXPECT_EQ(message, "");
            continue;
        }
        char figures[256];
        std::snprintf(figures, sizeof figures,
                      "[Error] Not enough memory: the run at depth 9 on %.0f triangles (about %.0f elements) needs "
                      "about 800 MB more, but %.0f MB are available; lower ",
                      c.size->triangles, c.size->elements, c.availableMB);
        EXPECT_EQ(message, figures + c.lower + "\n");
    }
}

}  // namespace

// The second-order scheme keeps one more vector of the finest coefficients
// between steps (x_{n-1}) and, in the plain and conformal modes, an area
// element per sample: a run's estimate grows by their bytes, counted from the
// functions and the pieces' fan triangles the octree builds, and backward
// Euler's stays the fitted one.
template <class Octree>
void expectBdf2ToAddAVectorOfTheFinestFunctions(Shape shape, int depth)
{
    using Real = typename ConfigurationOf<Octree>::Real;
    constexpr bool dual = std::is_same<Real, double>::value;
    SCOPED_TRACE(std::string(nameOf(shape)) + " at depth " + std::to_string(depth) + (dual ? " dual" : " primal"));
    GeneratedMesh<Real> mesh = generate<Real>(shape);
    const Real centre[3] = {Real(0.5), Real(0.5), Real(0.5)};
    MeshNormalization<Real> normalization;
    ASSERT_TRUE(normalize_mesh(mesh.vertices, centre, Real(1), normalization, consoleSink()));
    auto octree = std::make_unique<Octree>();
    ASSERT_TRUE(octree->buildTree(mesh.vertices, mesh.triangles, depth, 1e-8, false, 2, consoleSink()));
    const size_t finest = size_t(octree->treeDepth);
    const RunSize built = measuredRunSize(double(mesh.triangles.size()), double(octree->elementCounts[finest]),
                                          double(octree->pieces.size()));

    const MemoryModel& fitted = dual ? memoryCalibration.dual : memoryCalibration.primal;
    const double eulerMB = estimatedPeakMB(schemeMemoryModel(fitted, mcflow::TimeScheme::Euler, dual), built);
    EXPECT_EQ(eulerMB, estimatedPeakMB(fitted, built));
    const double bdf2MB = estimatedPeakMB(schemeMemoryModel(fitted, mcflow::TimeScheme::Bdf2, dual), built);
    const double keptMB = double(octree->functionCounts[finest]) * double(sizeof(Point4<Real>)) * 1e-6;
    // Within 1 % on closed surfaces; an open one has more functions along
    // its border (up to 6 % more on the patch at depth 5). Never above by more,
    // as the estimate stays at or below the peak.
    const double authalicMB =
        estimatedPeakMB(schemeMemoryModel(fitted, mcflow::TimeScheme::Bdf2, dual, false), built);
    EXPECT_LE(authalicMB - eulerMB, 1.01 * keptMB);
    EXPECT_GE(authalicMB - eulerMB, (shape == Shape::patch ? 0.94 : 0.99) * keptMB);
    double fanTriangles = 0;
    for (const MeshPiece& piece : octree->pieces) fanTriangles += piece.vertexCount - 2;
    const double areasMB = fanTriangles * double(TrackingData<Real, dual ? 0 : 1>::rulePoints) * double(sizeof(double)) * 1e-6;
    // 1.71 to 1.98 fan triangles a piece on these; the estimate counts 1.7.
    EXPECT_LE(bdf2MB - authalicMB, 1.0 * areasMB);
    EXPECT_GE(bdf2MB - authalicMB, 0.85 * areasMB);
}

TEST(MemoryEstimate, Bdf2CountsTheVectorOfTheFinestCoefficientsItKeeps) {
    for (Shape shape : {Shape::sphere, Shape::torus, Shape::patch, Shape::bumpySphere})
        for (int depth : {5, 7}) {
            expectBdf2ToAddAVectorOfTheFinestFunctions<PrimalOctree>(shape, depth);
            expectBdf2ToAddAVectorOfTheFinestFunctions<DualOctree>(shape, depth);
        }
}

// The vector can tip a run over what is available: the same run fits with
// backward Euler and is refused with BDF2.
TEST(MemoryEstimate, Bdf2IsRefusedWhereItsVectorDoesNotFit) {
    const RunSize size = measuredRunSize(1e5, 1e6, 2e6);
    mcflow::SettingNames options;
    for (const bool dual : {false, true}) {
        SCOPED_TRACE(dual ? "dual" : "primal");
        const MemoryModel& fitted = dual ? memoryCalibration.dual : memoryCalibration.primal;
        const double eulerMB = estimatedPeakMB(schemeMemoryModel(fitted, mcflow::TimeScheme::Euler, dual), size);
        const double bdf2MB = estimatedPeakMB(schemeMemoryModel(fitted, mcflow::TimeScheme::Bdf2, dual), size);
        const double availableMB = (eulerMB + bdf2MB) / 2;
        mcflow::CollectingSink eulerSink, bdf2Sink;
        EXPECT_TRUE(estimatedMemoryFits(schemeMemoryModel(fitted, mcflow::TimeScheme::Euler, dual), size, 0,
                                        availableMB, 9, 0, dual, options, eulerSink));
        EXPECT_FALSE(estimatedMemoryFits(schemeMemoryModel(fitted, mcflow::TimeScheme::Bdf2, dual), size, 0,
                                         availableMB, 9, 0, dual, options, bdf2Sink));
        EXPECT_TRUE(eulerSink.errors().empty());
        EXPECT_EQ(bdf2Sink.errors().size(), 1u);
    }
}
