// Set-up pipeline bodies.

#include <cstdio>
#include <memory>
#include <vector>

#include "app/Options.h"
#include "app/log/LogLine.h"
#include "app/log/Timing.h"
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
void setUpSolver(const Octree& octree, FlowSolver<typename ProcessState<Octree>::Real>& solver)
{
    solver.haloWidth = ProcessState<Octree>::Primal ? 1 : 2;
    partitionSlabs(octree, solver.threadSlabCounts, solver.slabSizes, parallelDepth.value + octree.depthOffset,
                   threads.value);
    buildLevelRecords(octree, solver.levelRecords);
    octree.buildRestrictionRecords(solver.restrictionOperators);
    solver.setUpHierarchy(gsBlockSize.value, octree.functionCounts[size_t(octree.treeDepth)]);
    solver.cycleCount = vCycles.value;
    solver.relaxCount = iters.value;
    solver.useVCycles = vCycle.isSet;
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

    // The input-resolution edges: also the ones the boundary functions are found from.
    std::vector<MeshEdge> inputEdges;
    if (lockBoundary.isSet) inputEdges = timedBoundaryEdges(state.inputTriangles);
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
    setUpSolver(*octree, state.solver);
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
    buildEvaluationMatrix(*octree, state.workingVertices, state.evaluationMatrix);
    setInitialSolution(*octree, state, inputEdges, viewerState.boundaryEdges);
    setDisplayPositions(state);
    return true;
}
