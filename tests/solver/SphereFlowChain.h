#pragma once
// The whole road from a mesh file to flow steps, in the order the program
// sets itself up: read and normalize the mesh, build the octree, the slab
// partition, the level and restriction records, the hierarchy, the tracking
// data, the identity coefficients and the evaluation matrix; the octree is
// dropped afterwards. A step is gather, integrate, build, scatter, solve.
// Shared by the end-to-end tests and the benchmarks, so it uses no test
// framework; SphereFlowFixture.h sets it up inside a running test.

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/ThreadCount.h"
#include "mesh/MeshPreprocessing.h"
#include "mesh/MeshTypes.h"
#include "mesh/TriangleMeshIO.h"
#include "octree/IdentityCoefficients.h"
#include "octree/MeshOctree.h"
#include "octree/TrackingData.h"
#include "solver/EvaluationMatrix.h"
#include "solver/FlowAssembly.h"
#include "solver/FlowSolver.h"
#include "solver/SlabPartition.h"
#include "linalg/MatrixProducts.h"
#include "tools/MeshGenerator.h"

namespace sphereflow {

// The solver and set-up options the chain needs, with the program's defaults
// where the flow's accuracy does not hinge on them.
struct ChainOptions {
    int depth = 6;
    int threads = 2;
    int parallelDepth = 5;
    int gsBlockSize = 2;
    bool vCycle = true;
    int cycles = 4;
    int iterations = 3;
    // The one-pass colouring's tile shift (below 2: the program's for the depth).
    int tileShift = 0;

    // The program's own solver settings: one nested cycle of two sweeps.
    static ChainOptions ofTheProgram(int depth) {
        ChainOptions options;
        options.depth = depth;
        options.vCycle = false;
        options.cycles = 1;
        options.iterations = 2;
        return options;
    }
};

template <class Real>
class FlowChain {
public:
    static constexpr int Primal = SolverConfiguration<Real>::primal;
    using Octree = MeshOctree<Real, Primal>;
    using Vertex = MeshVertex<Real>;

    std::vector<Vertex> vertices;
    std::vector<MeshTriangle> triangles;
    MeshNormalization<Real> normalization;
    FlowSolver<Real> solver;
    TrackingData<Real, Primal> trackingData;
    ElementPointBlocks<Real> coefficientBlocks;
    ElementPointBlocks<Real> rightHandSideBlocks;
    SparseMatrix<Real, int> evaluationMatrix;
    // The coarse elements above the finest, for the one-pass assembly.
    ParentColouring colouring;
    // The stages' messages reach the standard streams, where the flow tests look for them.
    mcflow::StandardStreamsSink messages;
    int threads = 1;
    int finestFunctions = 0;
    int finestElements = 0;
    // Unit-cube point p' is the normalized point p' * fitScale + fitCenter.
    double fitScale = 1;

    // Reads the PLY file and sets up everything; false (with the failing
    // stage in `failure`) when a stage refuses.
    bool setUp(const std::string& fileName, const ChainOptions& options) {
        int fileType = 0;
        if (!read_triangle_mesh(fileName.c_str(), vertices, triangles, fileType, messages))
            return fail("read_triangle_mesh");
        const Real center[3] = {Real(0.5), Real(0.5), Real(0.5)};
        if (!normalize_mesh(vertices, center, Real(1), normalization, messages)) return fail("normalize_mesh");

        threads = atLeastOneThread(options.threads);
        int parallelDepth = options.parallelDepth;
        if (options.depth < parallelDepth) {
            parallelDepth = options.depth;
            threads = 1;
        }
        // The solver's own loops default to every processor; on a shared or
        // small machine that many spinning threads slow the solve down by
        // orders of magnitude, so the chain keeps to its thread count.
        solver.solverThreads = threads;
        std::unique_ptr<Octree> octree(new Octree());
        if (!octree->buildTree(vertices, triangles, options.depth, 1e-8, false, threads, messages))
            return fail("buildTree");
        solver.haloWidth = SolverConfiguration<Real>::haloWidth;
        partitionSlabs(*octree, solver.blockSlabCounts, solver.slabSizes, parallelDepth + octree->depthOffset,
                       solver.haloWidth);
        buildLevelRecords(*octree, solver.levelRecords, messages);
        octree->buildRestrictionRecords(solver.restrictionOperators, messages);
        finestFunctions = octree->functionCounts[size_t(octree->treeDepth)];
        finestElements = octree->elementCounts[size_t(octree->treeDepth)];
        fitScale = double(octree->fitScale);
        solver.setUpHierarchy(options.gsBlockSize, finestFunctions, messages);
        if (solver.levelCount() >= 2)
            colouring = colourFinestParents(*octree, solver.restrictionOperators[size_t(solver.finestLevel())],
                                            options.tileShift);
        solver.cycleCount = options.cycles;
        solver.relaxCount = options.iterations;
        solver.useVCycles = options.vCycle;

        coefficientBlocks.resize(size_t(finestElements));
        rightHandSideBlocks.resize(size_t(finestElements));
        if (!setTrackingData(*octree, trackingData, false, messages)) return fail("setTrackingData");
        if (colouring.coversFinestElements)
            orderTilesByWork(colouring, solver.restrictionOperators[size_t(solver.finestLevel())],
                             trackingData.fanOffsets);
        setIdentityCoefficients(*octree, solution());
        solver.setConstraints(typename FlowSolver<Real>::LockedList(), messages);
        if (!buildEvaluationMatrix(*octree, vertices, evaluationMatrix, messages)) return fail("buildEvaluationMatrix");
        return true;
    }

    // Gather, integrate and build: the system of one step of size tau, without solving it.
    bool assemble(Real tau, mcflow::FlowMode mode) {
        const int finest = solver.finestLevel();
        const Real inverseStep = Real(1) / tau;
        if (!gatherElementCoefficients(solver.levelRecords[size_t(finest)], solution(), coefficientBlocks, threads,
                                       messages))
            return fail("gatherElementCoefficients");
        if (integrateElementSystem(trackingData, coefficientBlocks, coefficientBlocks,
                                   solver.elementMatrices[size_t(finest)], rightHandSideBlocks, inverseStep, Real(1),
                                   inverseStep, Real(0), mode, threads, messages) != ElementSystemOutcome::Integrated)
            return fail("integrateElementSystem");
        if (!buildLevelMatrices(solver, threads, messages)) return fail("buildLevelMatrices");
        if (!scatterRightHandSide(solver.levelRecords[size_t(finest)], rightHandSideBlocks, rightHandSide(), threads,
                                  messages))
            return fail("scatterRightHandSide");
        return true;
    }

    // One implicit step of size tau.
    bool step(Real tau, mcflow::FlowMode mode) {
        if (!assemble(tau, mode)) return false;
        solver.solve();
        return true;
    }

    // The working vertices evaluated from the current solution, in normalized coordinates.
    std::vector<Point4<Real>> evaluateVertices() const {
        std::vector<Point4<Real>> positions(size_t(evaluationMatrix.rows));
        multiplyPoints(evaluationMatrix, solver.solutions[size_t(solver.finestLevel())].data, positions.data(),
                       threads, AccumulateMode::Assign);
        return positions;
    }

    // Distances of the evaluated vertices from their centroid.
    std::vector<double> vertexRadii() const {
        const std::vector<Point4<Real>> positions = evaluateVertices();
        double centroid[3] = {0, 0, 0};
        for (const Point4<Real>& p : positions) {
            centroid[0] += double(p.x);
            centroid[1] += double(p.y);
            centroid[2] += double(p.z);
        }
        for (double& c : centroid) c /= double(positions.size());
        std::vector<double> radii;
        radii.reserve(positions.size());
        for (const Point4<Real>& p : positions)
            radii.push_back(std::sqrt((double(p.x) - centroid[0]) * (double(p.x) - centroid[0]) +
                                      (double(p.y) - centroid[1]) * (double(p.y) - centroid[1]) +
                                      (double(p.z) - centroid[2]) * (double(p.z) - centroid[2])));
        return radii;
    }

    // Mean distance of the evaluated vertices from their centroid.
    double meanRadius() const {
        const std::vector<double> radii = vertexRadii();
        double sum = 0;
        for (double r : radii) sum += r;
        return radii.empty() ? 0 : sum / double(radii.size());
    }

    // (largest - smallest) / mean distance of the evaluated vertices from their centroid.
    double radiusSpread() const {
        const std::vector<double> radii = vertexRadii();
        double sum = 0, lowest = radii.empty() ? 0 : radii[0], highest = lowest;
        for (double r : radii) {
            sum += r;
            lowest = std::min(lowest, r);
            highest = std::max(highest, r);
        }
        return radii.empty() ? 0 : (highest - lowest) / (sum / double(radii.size()));
    }

    // The area factor sqrt(det g) of the current surface at every sample of
    // positive weight, recomputed from the tracking data and the gathered
    // coefficients: how much the surface around the sample has been stretched
    // since the start.
    std::vector<double> sampleAreaFactors() {
        constexpr int K = SolverConfiguration<Real>::functionsPerAxis;
        std::vector<double> factors;
        gatherElementCoefficients(solver.levelRecords[size_t(solver.finestLevel())], solution(), coefficientBlocks,
                                  threads, messages);
        constexpr size_t R = size_t(TrackingDataOf<Real>::rulePoints);
        for (size_t e = 0; e + 1 < trackingData.fanOffsets.size(); ++e)
            for (size_t s = R * size_t(trackingData.fanOffsets[e]); s < R * size_t(trackingData.fanOffsets[e + 1]);
                 ++s) {
                const IntegrationSample sample = trackingData.sample(s);
                if (!(sample.weight > 0)) continue;
                const TriangleFrame<Real>& frame = trackingData.triangleFrames[size_t(sample.triangle)];
                double values[3][K], derivatives[3][K];
                for (int a = 0; a < 3; ++a)
                    trackingData.axisFunctions.evaluate(double(sample.position[a]), values[a], derivatives[a]);
                double t1[3] = {0, 0, 0}, t2[3] = {0, 0, 0};
                for (int i = 0; i < K; ++i)
                    for (int j = 0; j < K; ++j)
                        for (int k = 0; k < K; ++k) {
                            const double gradient[3] = {derivatives[0][i] * values[1][j] * values[2][k],
                                                        values[0][i] * derivatives[1][j] * values[2][k],
                                                        values[0][i] * values[1][j] * derivatives[2][k]};
                            double g1 = 0, g2 = 0;
                            for (int c = 0; c < 3; ++c) {
                                g1 += double(frame.T1[c]) * gradient[c];
                                g2 += double(frame.T2[c]) * gradient[c];
                            }
                            const Point4<Real>& X = coefficientBlocks[e][K * K * i + K * j + k];
                            const double x[3] = {double(X.x), double(X.y), double(X.z)};
                            for (int c = 0; c < 3; ++c) {
                                t1[c] += g1 * x[c];
                                t2[c] += g2 * x[c];
                            }
                        }
                const double g11 = t1[0] * t1[0] + t1[1] * t1[1] + t1[2] * t1[2];
                const double g22 = t2[0] * t2[0] + t2[1] * t2[1] + t2[2] * t2[2];
                const double g12 = t1[0] * t2[0] + t1[1] * t2[1] + t1[2] * t2[2];
                factors.push_back(std::sqrt(std::max(g11 * g22 - g12 * g12, 0.0)));
            }
        return factors;
    }

    Vector<Point4<Real>>& solution() { return solver.solutions[size_t(solver.finestLevel())]; }
    Vector<Point4<Real>>& rightHandSide() { return solver.rightHandSides[size_t(solver.finestLevel())]; }

    std::string failure;

private:
    bool fail(const char* stage) {
        failure = stage;
        return false;
    }
};

// Writes an icosphere of the given frequency (radius 1 around (2, -1, 3), so
// that normalization has work to do) as a binary PLY file; false when it
// cannot be written.
inline bool writeSphere(const std::string& fileName, int frequency) {
    const double center[3] = {2.0, -1.0, 3.0};
    const GeneratedMesh<double> sphere = makeIcosphere<double>(1.0, center, frequency);
    mcflow::StandardStreamsSink messages;
    return writeGeneratedMesh(fileName.c_str(), sphere, 3, std::vector<std::string>(), messages) == 1;
}

// Radius of a sphere after the implicit steps of the semi-discrete flow
// (x_new - x_old) / tau = Laplace-Beltrami of the old sphere applied to x_new,
// whose exact answer is R_new = R_old / (1 + 2 tau / R_old^2): what the
// discretization would give without any spatial error.
inline double implicitStepRadius(double radius, double tau, int steps) {
    for (int i = 0; i < steps; ++i) radius /= 1.0 + 2.0 * tau / (radius * radius);
    return radius;
}

}  // namespace sphereflow
