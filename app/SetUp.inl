// Set-up pipeline bodies.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/Options.h"
#include "base/LogLine.h"
#include "base/Timing.h"
#include "GUI/ViewerState.h"
#include "mesh/MeshPreprocessing.h"
#include "mesh/TriangleMeshIO.h"
#include "octree/IdentityCoefficients.h"
#include "platform/ProcessMemory.h"
#include "solver/EvaluationMatrix.h"
#include "solver/HeldCoefficients.h"
#include "solver/LevelRecord.h"
#include "solver/SlabPartition.h"

template <class Real>
float normalizedStepSize(float stepSize, Real scale)
{
    if (!(stepSize < 0)) return stepSize;
    // Time scales with the square of length under the flow.
    const Real step = -Real(stepSize) / (scale * scale);
    return float(step);
}

namespace setup_detail {

// The option lines of the log, in table order, each captured for the meshes.
inline void logSetOptions()
{
    for (cmdLineReadable* option : optionTable) {
        if (!option->isSet) continue;
        char value[optionValueBytes];
        option->formatValue(value, sizeof value);
        logLine(logs.value, verbose.isSet, nextLogComment(), "\t--%s %s\n", option->optionName, value);
    }
}

inline void applyThreadingClamp()
{
    const ThreadingOptions clamped = clampedThreading(threads.value, parallelDepth.value, depth.value);
    threads.value = clamped.threads;
    parallelDepth.value = clamped.parallelDepth;
}

// Reads the input into the state. The reader names the file and the reason;
// what only the program knows (its configurations) is added here.
template <class Octree>
bool readInputMesh(ProcessState<Octree>& state)
{
    const char* fileName = in.value ? in.value : "";
    MeshReadFailure failure = MeshReadFailure::None;
    if (!read_triangle_mesh(fileName, state.inputVertices, state.inputTriangles, state.inputFileType, &failure)) {
        if (failure == MeshReadFailure::CoordinateBeyondPrecision)
            std::fprintf(stderr,
                         "[Error] \"%s\" has a coordinate beyond the float precision of the primal configuration; "
                         "--dual reads it in double\n",
                         fileName);
        std::fprintf(stderr, "[Error] Could not read a PLY triangle mesh from \"%s\"\n", fileName);
        return false;
    }
    if (state.inputTriangles.empty()) {
        std::fprintf(stderr, "[Error] The mesh in \"%s\" has no triangles\n", fileName);
        return false;
    }
    return true;
}

template <class Octree>
bool normalizeInputMesh(ProcessState<Octree>& state)
{
    using Real = typename ProcessState<Octree>::Real;
    const Real centre[3] = {Real(0.5), Real(0.5), Real(0.5)};
    if (!normalize_mesh(state.inputVertices, centre, Real(1), state.normalization)) {
        std::fprintf(stderr, "[Error] The mesh in \"%s\" cannot be fitted into the unit cube\n",
                     in.value ? in.value : "");
        return false;
    }
    return true;
}

inline std::vector<MeshEdge> timedBoundaryEdges(const std::vector<MeshTriangle>& triangles)
{
    const double start = currentTime();
    std::vector<MeshEdge> edges = find_boundary_edges(triangles);
    std::printf("Got %d boundary edges in:\t%f (seconds)\n", int(edges.size()), currentTime() - start);
    return edges;
}

// The memory the run may take. MCFLOW_AVAILABLE_MEMORY_MB stands in for the
// system's figure, for tests of the refusal.
inline double memoryAvailableForRunMB()
{
    if (const char* given = std::getenv("MCFLOW_AVAILABLE_MEMORY_MB")) {
        char* end = nullptr;
        const double value = std::strtod(given, &end);
        if (end != given && *end == '\0' && value >= 0) return value;
    }
    return availableMemoryMB();
}

template <class Real>
double meshArea(const std::vector<MeshVertex<Real>>& vertices, const std::vector<MeshTriangle>& triangles)
{
    const long long count = (long long)triangles.size();
    double area = 0;
#pragma omp parallel for num_threads(threads.value) reduction(+ : area) schedule(static)
    for (long long t = 0; t < count; t++) {
        const MeshTriangle& triangle = triangles[size_t(t)];
        double u[3], w[3];
        for (int a = 0; a < 3; a++) {
            u[a] = double(vertices[size_t(triangle[1])][a]) - double(vertices[size_t(triangle[0])][a]);
            w[a] = double(vertices[size_t(triangle[2])][a]) - double(vertices[size_t(triangle[0])][a]);
        }
        const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    }
    return area;
}

// Cells of the 2^depth grid over the unit cube that hold a point of the mesh:
// every triangle is halved across its longest edge until no edge is longer
// than half a cell, and the corners of the parts are marked, so that the work
// follows the triangle's extent in cells (a sliver costs its length, not its
// length squared).
template <class Real>
double occupiedCells(const std::vector<MeshVertex<Real>>& vertices, const std::vector<MeshTriangle>& triangles,
                     int depth)
{
    struct Part {
        double corner[3][3];
    };
    const int cells = 1 << depth;
    const double longestKept = 0.5 / cells;
    std::vector<unsigned char> occupied(size_t(cells) * size_t(cells) * size_t(cells), 0);
    auto mark = [&](const double* point) {
        size_t index = 0;
        for (int a = 0; a < 3; a++)
            index = index * size_t(cells) + size_t(std::min(cells - 1, std::max(0, int(point[a] * cells))));
        // Every writer stores the same value.
        __atomic_store_n(&occupied[index], (unsigned char)1, __ATOMIC_RELAXED);
    };
    auto squaredLength = [](const double* p, const double* q) {
        return (p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]);
    };
    const long long count = (long long)triangles.size();
#pragma omp parallel num_threads(threads.value)
    {
        std::vector<Part> pending;
#pragma omp for schedule(dynamic, 1024)
        for (long long t = 0; t < count; t++) {
            Part whole;
            for (int c = 0; c < 3; c++)
                for (int a = 0; a < 3; a++) whole.corner[c][a] = double(vertices[size_t(triangles[size_t(t)][c])][a]);
            pending.push_back(whole);
            while (!pending.empty()) {
                const Part part = pending.back();
                pending.pop_back();
                int longest = 0;
                double longestLength = 0;
                for (int c = 0; c < 3; c++) {
                    const double length = squaredLength(part.corner[c], part.corner[(c + 1) % 3]);
                    if (length > longestLength) longestLength = length, longest = c;
                }
                if (!(longestLength > longestKept * longestKept)) {
                    for (int c = 0; c < 3; c++) mark(part.corner[c]);
                    continue;
                }
                // Halves across the longest edge (corners `longest` and the next one).
                const int from = longest, to = (longest + 1) % 3;
                double middle[3];
                for (int a = 0; a < 3; a++) middle[a] = 0.5 * (part.corner[from][a] + part.corner[to][a]);
                Part first = part, second = part;
                for (int a = 0; a < 3; a++) {
                    first.corner[to][a] = middle[a];
                    second.corner[from][a] = middle[a];
                }
                pending.push_back(first);
                pending.push_back(second);
            }
        }
    }
    double total = 0;
    for (unsigned char cell : occupied) total += cell;
    return total;
}

// Whether the run's estimated peak fits in the memory available, with the
// estimate printed in verbose runs.
template <class Octree>
bool runSizeFits(const RunSize& size)
{
    const MemoryModel& model = ProcessState<Octree>::Primal ? memoryCalibration.primal : memoryCalibration.dual;
    const double peakMB = estimatedPeakMB(model, size), inUseMB = currentMemoryMB(),
                 availableMB = memoryAvailableForRunMB();
    if (verbose.isSet)
        std::printf("       Memory estimate: %.0f MB for %.0f triangles, %.0f elements, %.0f pieces (%.0f MB in use, "
                    "%.0f MB available)\n",
                    peakMB, size.triangles, size.elements, size.pieces, inUseMB, availableMB);
    return estimatedMemoryFits(model, size, inUseMB, availableMB, depth.value, subdivide.value,
                               !ProcessState<Octree>::Primal);
}

// Before the subdivision and the octree: the size of the run from the
// normalized input.
template <class Octree>
bool requestFitsInMemory(const ProcessState<Octree>& state)
{
    // A depth the octree cannot build is refused by the octree itself.
    if (depth.value < 0 || depth.value > Octree::maxDepthOption || subdivide.value < 0) return true;
    const double triangles = std::ldexp(double(state.inputTriangles.size()), 2 * std::min(subdivide.value, 512));
    const int countedDepth = std::min(depth.value, memoryCalibration.countDepth);
    const RunSize size =
        estimatedRunSize(triangles, meshArea(state.inputVertices, state.inputTriangles),
                         occupiedCells(state.inputVertices, state.inputTriangles, countedDepth), countedDepth,
                         depth.value);
    return runSizeFits<Octree>(size);
}

template <class Octree>
bool subdivideWorkingMesh(ProcessState<Octree>& state)
{
    std::vector<int32_t> triangleParents, edgeParents;
    for (int pass = 0; pass < subdivide.value; pass++)
        if (!subdivide_mesh(state.workingVertices, viewerState.triangles, viewerState.boundaryEdges,
                            triangleParents, edgeParents)) {
            std::fprintf(stderr, "[Error] Subdivision pass %d of the mesh in \"%s\" failed\n", pass + 1,
                         in.value ? in.value : "");
            return false;
        }
    return true;
}

// Steps 12 to 15: the multigrid hierarchy over the octree's levels.
template <class Octree>
bool setUpSolver(const Octree& octree, FlowSolver<typename ProcessState<Octree>::Real>& solver)
{
    solver.haloWidth = ProcessState<Octree>::Primal ? 1 : 2;
    solver.solverThreads = threads.value;
    partitionSlabs(octree, solver.threadSlabCounts, solver.slabSizes, parallelDepth.value + octree.depthOffset,
                   threads.value);
    if (!buildLevelRecords(octree, solver.levelRecords)) return false;
    octree.buildRestrictionRecords(solver.restrictionOperators);
    solver.setUpHierarchy(gsBlockSize.value, octree.functionCounts[size_t(octree.treeDepth)]);
    solver.cycleCount = vCycles.value;
    solver.relaxCount = iters.value;
    solver.useVCycles = vCycle.isSet;
    return true;
}

template <class Octree>
bool setTimedTrackingData(const Octree& octree, ProcessState<Octree>& state)
{
    const double start = currentTime();
    if (!setTrackingData(octree, state.trackingData, progress.isSet)) return false;
    if (verbose.isSet) std::printf("Set matrix tracking data in %f\n", currentTime() - start);
    return true;
}

// Steps 21 and 22: the identity map as the first solution, and the boundary
// held at its identity values. The marking follows the input's boundary edges
// through the cells; a working vertex on the boundary is evaluated from the
// cells around it, so everything its evaluation row weighs is held as well
// (the evaluation matrix is built before).
template <class Octree>
void setInitialSolution(Octree& octree, ProcessState<Octree>& state, const std::vector<MeshEdge>& inputEdges,
                        const std::vector<MeshEdge>& workingEdges)
{
    using Solver = FlowSolver<typename ProcessState<Octree>::Real>;
    Solver& solver = state.solver;
    Vector<Point4<typename ProcessState<Octree>::Real>>& x = state.finestSolution();
    setIdentityCoefficients(octree, x);
    auto& finestPartition = solver.parallelSolutions[size_t(solver.finestLevel())];
    if (finestPartition.threadCount > 0) finestPartition.scatter(x);

    std::vector<int> markedFunctions;
    octree.markBoundaryFunctions(state.inputVertices, inputEdges, markedFunctions);
    const std::vector<int> held =
        heldBoundaryCoefficients(state.evaluationMatrix, workingEdges, markedFunctions, int(x.dim), threads.value);
    typename Solver::LockedList locked(held.size());
    const long long count = (long long)held.size();
#pragma omp parallel for num_threads(threads.value) schedule(static)
    for (long long k = 0; k < count; k++) locked[size_t(k)] = {held[size_t(k)], x[size_t(held[size_t(k)])]};
    solver.setConstraints(locked);
}

template <class Octree>
void setDisplayPositions(const ProcessState<Octree>& state)
{
    viewerState.displayPositions.resize(state.workingVertices.size());
    for (size_t v = 0; v < state.workingVertices.size(); v++)
        for (int axis = 0; axis < 3; axis++)
            viewerState.displayPositions[v][size_t(axis)] = float(state.workingVertices[v][axis]);
}

}  // namespace setup_detail

template <class Octree>
bool setUpSystem()
{
    using namespace setup_detail;
    ProcessState<Octree>& state = processState<Octree>();

    allocateLogComments();
    logSetOptions();
    applyThreadingClamp();

    if (!readInputMesh(state) || !normalizeInputMesh(state)) return false;
    // In double: the square of a float extent overflows or underflows long
    // before the step it gives does.
    const float givenStepSize = stepSize.value;
    stepSize.value = normalizedStepSize(givenStepSize, double(state.normalization.scale));
    if (!normalizedStepSizeAccepted(givenStepSize, stepSize.value, double(state.normalization.scale), in.value))
        return false;

    if (!requestFitsInMemory(state)) return false;

    // The input-resolution edges: also the ones the boundary functions are found from.
    std::vector<MeshEdge> inputEdges;
    if (lockBoundary.isSet) {
        inputEdges = timedBoundaryEdges(state.inputTriangles);
        if (inputEdges.empty())
            std::fprintf(stderr,
                         "[Warning] --lockBoundary: the mesh in \"%s\" has no boundary edges: there is no boundary to "
                         "hold\n",
                         in.value ? in.value : "");
    }
    viewerState.boundaryEdges = inputEdges;
    viewerState.triangles = state.inputTriangles;
    state.workingVertices = state.inputVertices;
    if (!subdivideWorkingMesh(state)) return false;

    // Heap-held so that its memory is given back as soon as the set-up is done.
    std::unique_ptr<Octree> octree = std::make_unique<Octree>();
    const double treeStart = currentTime();
    if (!octree->buildTree(state.workingVertices, viewerState.triangles, depth.value, double(cutOff.value),
                           progress.isSet, threads.value))
        return false;
    // The octree's own counts, before the solver, tracking data and evaluation matrix.
    const size_t finest = size_t(octree->treeDepth);
    if (!runSizeFits<Octree>(measuredRunSize(double(viewerState.triangles.size()),
                                             double(octree->elementCounts[finest]), double(octree->pieces.size()))))
        return false;
    echoLine(verbose.isSet, nextLogComment(), "#             Tree set in: %9.1f (s), %9.1f (MB)\n",
             currentTime() - treeStart, recordedPeakMemoryMB());

    const size_t finestDepth = size_t(octree->treeDepth);
    logLine(logs.value, verbose.isSet, nextLogComment(), "    Dimension/Elements: %d / %d\n",
            octree->functionCounts[finestDepth], octree->elementCounts[finestDepth]);
    if (verbose.isSet) {
        std::printf("    Vertices/Triangles: %d / %d\n", int(state.inputVertices.size()),
                    int(state.inputTriangles.size()));
        std::printf("            Tree Depth: %d\n", depth.value);
    }

    state.coefficientBlocks.resize(size_t(octree->elementCounts[finestDepth]));
    state.rightHandSideBlocks.resize(size_t(octree->elementCounts[finestDepth]));
    if (!setTimedTrackingData(*octree, state)) return false;
    // The solver's structures are the bulk of the memory: built once the chopped mesh is given back.
    octree->releaseChoppedMesh();
    if (!setUpSolver(*octree, state.solver)) return false;
    buildEvaluationMatrix(*octree, state.workingVertices, state.evaluationMatrix);
    setInitialSolution(*octree, state, inputEdges, viewerState.boundaryEdges);
    setDisplayPositions(state);
    return true;
}
