// Set-up, step, evaluation and reset of one discretization.

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>

#include "base/OrderedSum.h"
#include "base/ThreadCount.h"
#include "base/Timing.h"
#include "flow/FlowStep.h"
#include "flow/MemoryEstimate.h"
#include "flow/SettingsCheck.h"
#include "flow/StepSize.h"
#include "mesh/MeshPreprocessing.h"
#include "octree/IdentityCoefficients.h"
#include "platform/ProcessMemory.h"
#include "platform/ProcessorLoad.h"
#include "solver/CurvatureIntegrals.h"
#include "solver/EvaluationMatrix.h"
#include "solver/HeldCoefficients.h"
#include "solver/LevelRecord.h"
#include "solver/SlabPartition.h"

namespace flow_system_detail {

using mcflow::FlowMode;
using mcflow::MessageSink;

inline int threadsOf(const mcflow::FlowSettings& settings)
{
    return settings.threads == 0 ? freeProcessorCount() : settings.threads;
}

template <class Real>
double meshArea(const std::vector<MeshVertex<Real>>& vertices, const std::vector<MeshTriangle>& triangles,
                int threadCount)
{
    return orderedSums<1>((long long)triangles.size(), threadCount, [&](long long t, double* area) {
        const MeshTriangle& triangle = triangles[size_t(t)];
        double u[3], w[3];
        for (int a = 0; a < 3; a++) {
            u[a] = double(vertices[size_t(triangle[1])][a]) - double(vertices[size_t(triangle[0])][a]);
            w[a] = double(vertices[size_t(triangle[2])][a]) - double(vertices[size_t(triangle[0])][a]);
        }
        const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        area[0] += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    })[0];
}

// Cells of the 2^depth grid over the unit cube that hold a point of the mesh:
// every triangle is halved across its longest edge until no edge is longer
// than half a cell, and the corners of the parts are marked, so that the work
// follows the triangle's extent in cells (a sliver costs its length, not its
// length squared).
template <class Real>
double occupiedCells(const std::vector<MeshVertex<Real>>& vertices, const std::vector<MeshTriangle>& triangles,
                     int depth, int threadCount)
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
#pragma omp parallel num_threads(threadCount)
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

// Every thread copies its share: the copy is the size of the whole solution
// and is made on every step.
template <class Real>
void copySolution(const Vector<Point4<Real>>& from, Vector<Point4<Real>>& to, int threadCount)
{
    if (to.dim != from.dim) to.resize(from.dim);
    const long count = long(from.dim);
#pragma omp parallel for schedule(static) num_threads(atLeastOneThread(threadCount))
    for (long i = 0; i < count; i++) to[size_t(i)] = from[size_t(i)];
}

// Whether the corners a, b, c span an area above what rounding can give
// three points on one line, within a box of side `extent`, when a corner is
// rounded by `rounding` (relative to the extent). Measured in units of the
// extent, so that neither the square of large coordinates overflows nor that
// of small ones underflows.
inline bool spansArea(const std::array<double, 3>& a, const std::array<double, 3>& b,
                      const std::array<double, 3>& c, double extent, double rounding)
{
    if (!(extent > 0)) return false;
    // A box beyond double's range is the normalization's to refuse.
    if (!std::isfinite(extent)) return true;
    double u[3], w[3], e[3];
    for (int axis = 0; axis < 3; axis++) {
        u[axis] = (b[size_t(axis)] - a[size_t(axis)]) / extent;
        w[axis] = (c[size_t(axis)] - a[size_t(axis)]) / extent;
        e[axis] = (c[size_t(axis)] - b[size_t(axis)]) / extent;
    }
    const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    auto squared = [](const double* v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; };
    const double longest = std::sqrt(std::max({squared(u), squared(w), squared(e)}));
    // The third corner's distance from the line of the longest edge, |n| /
    // longest, against twice a corner's rounding.
    return std::sqrt(squared(n)) > 2.0 * rounding * longest;
}

// Each pass's midpoints, halfway between the ends of their edge, in double.
inline void appendMidpoints(std::vector<std::array<double, 3>>& positions, const std::vector<MeshEdge>& ends)
{
    positions.reserve(positions.size() + ends.size());
    for (const MeshEdge& edge : ends) {
        const std::array<double, 3> a = positions[size_t(edge[0])], b = positions[size_t(edge[1])];
        positions.push_back({(a[0] + b[0]) * 0.5, (a[1] + b[1]) * 0.5, (a[2] + b[2]) * 0.5});
    }
}

template <class Real>
bool isFinitePoint(const Point4<Real>& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(p.w);
}

template <class Real>
bool allFinite(const Vector<Point4<Real>>& x, int threadCount)
{
    const long count = long(x.dim);
    bool finite = true;
#pragma omp parallel for schedule(static) reduction(&& : finite) num_threads(atLeastOneThread(threadCount))
    for (long i = 0; i < count; i++) finite = finite && isFinitePoint(x[size_t(i)]);
    return finite;
}

// The residual of the finest system at x: sum |b_i - (A x)_i|^2.
template <class Real>
ResidualNorms finestResidual(const FlowSolver<Real>& solver, mcflow::MessageSink& sink)
{
    const size_t finest = size_t(solver.finestLevel());
    const Vector<Point4<Real>> y = applySystemMatrix(solver, solver.solutions[finest], sink);
    return residualNorms(solver.solutions[finest], solver.rightHandSides[finest], y);
}

// Whether the flow of the mode only ever shrinks a closed surface's area:
// mean-curvature flow does, and so does the authalic one, which adds only a
// tangential motion to it.
inline bool flowShrinksArea(FlowMode mode) { return mode == FlowMode::Plain || mode == FlowMode::Authalic; }

// Whether the area after a step exceeds the one before by more than the
// rounding of the evaluated positions (in Real) can account for.
template <class Real>
bool areaGrowsBeyondRounding(double before, double after)
{
    const double tolerance = std::is_same<Real, float>::value ? 1e-5 : 1e-10;
    return after - before > tolerance * before;
}

}  // namespace flow_system_detail

template <class Octree>
void FlowSystem<Octree>::record(mcflow::MessageSink& sink, bool forLogFile, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::string text = mcflow::formattedText(format, arguments);
    va_end(arguments);
    if (settings_.verbose) sink.output(text);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    recordLines_.push_back(RecordLine{text, forLogFile});
}

template <class Octree>
bool FlowSystem<Octree>::readInput(std::vector<Vertex>& vertices, std::vector<MeshTriangle>& triangles,
                                   std::vector<std::array<double, 3>>& given, mcflow::MessageSink& sink)
{
    if (triangles.empty()) {
        reportError(sink, "[Error] The mesh in \"%s\" has no triangles\n", meshName_.c_str());
        return false;
    }
    inputVertices_ = std::move(vertices);
    inputTriangles_ = std::move(triangles);
    // The normalization and its inverse round: the vertices are handed out
    // from what was given, kept before the normalization.
    if (given.size() == inputVertices_.size()) {
        startingPositions_ = std::move(given);
    } else {
        startingPositions_.resize(inputVertices_.size());
        const long long count = (long long)inputVertices_.size();
#pragma omp parallel for schedule(static) num_threads(threads_)
        for (long long v = 0; v < count; v++)
            for (int axis = 0; axis < 3; axis++)
                startingPositions_[size_t(v)][size_t(axis)] = double(inputVertices_[size_t(v)][axis]);
    }
    setAsideUnusedVertices(sink);
    if (!anyTriangleSpansArea(double(std::numeric_limits<Real>::epsilon()))) {
        // Far from the origin float may have lost what double holds.
        const bool inDouble = !std::is_same<Real, double>::value &&
                              anyTriangleSpansArea(double(std::numeric_limits<double>::epsilon()));
        reportError(sink,
                    "[Error] The mesh in \"%s\" has no triangle of nonzero area: its %zu triangles are all "
                    "degenerate%s\n",
                    meshName_.c_str(), inputTriangles_.size(),
                    inDouble ? " in float precision; the dual configuration holds its coordinates in double" : "");
        return false;
    }
    const Real centre[3] = {Real(0.5), Real(0.5), Real(0.5)};
    if (!normalize_mesh(inputVertices_, centre, Real(1), normalization_, sink)) {
        reportError(sink, "[Error] The mesh in \"%s\" cannot be fitted into the unit cube\n", meshName_.c_str());
        return false;
    }
    return true;
}

template <class Octree>
void FlowSystem<Octree>::setAsideUnusedVertices(mcflow::MessageSink& sink)
{
    const size_t vertexCount = inputVertices_.size();
    std::vector<unsigned char> used(vertexCount, 0);
    const long long triangleCount = (long long)inputTriangles_.size();
#pragma omp parallel for schedule(static) num_threads(threads_)
    for (long long t = 0; t < triangleCount; t++)
        for (int corner = 0; corner < 3; corner++) {
            const int32_t v = inputTriangles_[size_t(t)][corner];
            // Every writer stores the same value; an index outside is refused later.
            if (v >= 0 && size_t(v) < vertexCount)
                __atomic_store_n(&used[size_t(v)], (unsigned char)1, __ATOMIC_RELAXED);
        }
    size_t unusedCount = 0;
    const long long count = (long long)vertexCount;
#pragma omp parallel for schedule(static) reduction(+ : unusedCount) num_threads(threads_)
    for (long long v = 0; v < count; v++) unusedCount += used[size_t(v)] ? 0 : 1;
    unusedVertexCount_ = unusedCount;
    if (unusedCount == 0) return;
    reportOutput(sink, "%zu of the %zu vertices are used by no triangle: they do not flow and are handed out as "
                       "given\n", unusedCount, vertexCount);
    unused_.resize(vertexCount);
    const int32_t firstCorner = inputTriangles_.empty() ? -1 : inputTriangles_[0][0];
    const bool standInExists = firstCorner >= 0 && size_t(firstCorner) < vertexCount;
    // A vertex that is not finite stays, for the normalization to refuse.
#pragma omp parallel for schedule(static) num_threads(threads_)
    for (long long v = 0; v < count; v++) {
        unused_[size_t(v)] = used[size_t(v)] ? 0 : 1;
        Vertex& p = inputVertices_[size_t(v)];
        const bool finite = std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
        if (unused_[size_t(v)] && standInExists && finite) p = inputVertices_[size_t(firstCorner)];
    }
}

// Whether a triangle has an area above the rounding of its corners, as given,
// at the precision `epsilon`: the rounding of the largest coordinate of the
// used vertices, where a mesh far from the origin loses its digits. The
// search stops at the first such triangle, most often the first of all.
template <class Octree>
bool FlowSystem<Octree>::anyTriangleSpansArea(double epsilon) const
{
    double lowest[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, highest[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    const long long count = (long long)startingPositions_.size();
#pragma omp parallel for schedule(static) reduction(min : lowest[:3]) reduction(max : highest[:3]) \
    num_threads(threads_)
    for (long long v = 0; v < count; v++) {
        if (!unused_.empty() && unused_[size_t(v)]) continue;
        for (int axis = 0; axis < 3; axis++) {
            lowest[axis] = std::min(lowest[axis], startingPositions_[size_t(v)][size_t(axis)]);
            highest[axis] = std::max(highest[axis], startingPositions_[size_t(v)][size_t(axis)]);
        }
    }
    const double extent = std::max({highest[0] - lowest[0], highest[1] - lowest[1], highest[2] - lowest[2]});
    double largest = extent;
    for (int axis = 0; axis < 3; axis++)
        largest = std::max({largest, std::fabs(lowest[axis]), std::fabs(highest[axis])});
    const double rounding = epsilon * (largest / extent);
    for (const MeshTriangle& t : inputTriangles_) {
        bool inside = true;
        for (int corner = 0; corner < 3; corner++)
            inside = inside && t[corner] >= 0 && size_t(t[corner]) < size_t(count);
        // A triangle outside the vertices is refused by the octree, with its own message.
        if (!inside) return true;
        if (flow_system_detail::spansArea(startingPositions_[size_t(t[0])], startingPositions_[size_t(t[1])],
                                          startingPositions_[size_t(t[2])], extent, rounding))
            return true;
    }
    return false;
}

// An unused vertex's row weighs nothing: its motion is exactly zero.
template <class Octree>
void FlowSystem<Octree>::clearUnusedEvaluationRows()
{
    if (unused_.empty()) return;
    const long long rows = std::min((long long)evaluationMatrix_.rows, (long long)unused_.size());
#pragma omp parallel for schedule(static) num_threads(threads_)
    for (long long v = 0; v < rows; v++) {
        if (!unused_[size_t(v)]) continue;
        MatrixEntry<Real, int>* row = evaluationMatrix_.rowEntries[v];
        for (int k = 0; k < evaluationMatrix_.rowSizes[v]; k++) row[k] = {-1, Real(0)};
    }
}

// Whether the run's estimated peak fits in the memory available, with the
// estimate reported in verbose runs.
template <class Octree>
bool FlowSystem<Octree>::runSizeFits(double triangles, double elements, double pieces, mcflow::MessageSink& sink) const
{
    const RunSize size = measuredRunSize(triangles, elements, pieces);
    const MemoryModel model =
        schemeMemoryModel(Primal ? memoryCalibration.primal : memoryCalibration.dual, settings_.scheme, !Primal,
                          settings_.mode != mcflow::FlowMode::Authalic);
    const double peakMB = estimatedPeakMB(model, size), inUseMB = currentMemoryMB(),
                 availableMB = settings_.availableMemoryMB >= 0 ? settings_.availableMemoryMB : availableMemoryMB();
    if (settings_.verbose)
        reportOutput(sink,
                     "       Memory estimate: %.0f MB for %.0f triangles, %.0f elements, %.0f pieces (%.0f MB in use, "
                     "%.0f MB available)\n",
                     peakMB, size.triangles, size.elements, size.pieces, inUseMB, availableMB);
    return estimatedMemoryFits(model, size, inUseMB, availableMB, settings_.depth, settings_.subdivisions, !Primal,
                               mcflow::namesOf(settings_), sink);
}

// Before the subdivision and the octree: the size of the run from the
// normalized input.
template <class Octree>
bool FlowSystem<Octree>::requestFitsInMemory(mcflow::MessageSink& sink) const
{
    using namespace flow_system_detail;
    const int depth = settings_.depth, subdivisions = settings_.subdivisions;
    // A depth the octree cannot build is refused by the octree itself.
    if (depth < 0 || depth > Octree::maxDepthOption || subdivisions < 0) return true;
    const double triangles = std::ldexp(double(inputTriangles_.size()), 2 * std::min(subdivisions, 512));
    const int countedDepth = std::min(depth, memoryCalibration.countDepth);
    const RunSize size =
        estimatedRunSize(triangles, meshArea(inputVertices_, inputTriangles_, threads_),
                         occupiedCells(inputVertices_, inputTriangles_, countedDepth, threads_), countedDepth, depth);
    return runSizeFits(size.triangles, size.elements, size.pieces, sink);
}

template <class Octree>
bool FlowSystem<Octree>::subdivideWorkingMesh(mcflow::MessageSink& sink)
{
    std::vector<int32_t> triangleParents, edgeParents;
    const bool carryStart = startingPositions_.size() == workingVertices_.size();
    subdivisionMidpoints_.clear();
    for (int pass = 0; pass < settings_.subdivisions; pass++) {
        std::vector<MeshEdge> midpointEnds;
        if (!subdivide_mesh(workingVertices_, workingTriangles_, heldBoundaryEdges_, triangleParents, edgeParents, sink,
                            &midpointEnds)) {
            reportError(sink, "[Error] Subdivision pass %d of the mesh in \"%s\" failed\n", pass + 1,
                        meshName_.c_str());
            return false;
        }
        if (carryStart) flow_system_detail::appendMidpoints(startingPositions_, midpointEnds);
        subdivisionMidpoints_.push_back(std::move(midpointEnds));
    }
    return true;
}

// What the multigrid hierarchy reads from the octree: the slab partition, the
// level records, the restriction records and the colouring of the finest
// level's parents.
template <class Octree>
bool FlowSystem<Octree>::setUpLevels(const Octree& octree, mcflow::MessageSink& sink)
{
    solver_.haloWidth = Primal ? 1 : 2;
    solver_.solverThreads = threads_;
    partitionSlabs(octree, solver_.blockSlabCounts, solver_.slabSizes, parallelDepth_ + octree.depthOffset,
                   solver_.haloWidth);
    if (!buildLevelRecords(octree, solver_.levelRecords, sink)) return false;
    octree.buildRestrictionRecords(solver_.restrictionOperators, sink);
    // With a coarse level above the finest, a step adds each finest block into
    // the matrices as it is integrated, and no finest block is kept; a solver
    // of one level keeps a block per element and its right-hand side.
    const int levels = int(solver_.levelRecords.size());
    finestParents_ = levels >= 2 ? colourFinestParents(octree, solver_.restrictionOperators[size_t(levels - 1)])
                                 : ParentColouring();
    if (finestParents_.coversFinestElements)
        orderTilesByWork(finestParents_, solver_.restrictionOperators[size_t(levels - 1)], trackingData_.fanOffsets);
    else
        rightHandSideBlocks_.resize(size_t(octree.elementCounts[size_t(octree.treeDepth)]));
    return true;
}

template <class Octree>
void FlowSystem<Octree>::setUpHierarchy(int finestFunctions, mcflow::MessageSink& sink)
{
    solver_.setUpHierarchy(settings_.blockSize, finestFunctions, sink);
    solver_.cycleCount = settings_.cycles;
    solver_.relaxCount = settings_.iterations;
    solver_.useVCycles = settings_.vCycles;
}

template <class Octree>
bool FlowSystem<Octree>::setTimedTrackingData(const Octree& octree, mcflow::MessageSink& sink)
{
    const double start = currentTime();
    if (!setTrackingData(octree, trackingData_, settings_.progress, sink)) return false;
    if (settings_.verbose) reportOutput(sink, "Set matrix tracking data in %f\n", currentTime() - start);
    return true;
}

template <class Octree>
void FlowSystem<Octree>::findLockedWorkingVertices()
{
    lockedWorkingVertices_.clear();
    if (settings_.lockedVertices.empty()) return;
    std::vector<char> held(workingVertices_.size(), 0);
    // The indices were checked against the input's vertices.
    for (const int64_t v : settings_.lockedVertices) held[size_t(v)] = 1;
    size_t added = inputVertices_.size();
    for (const std::vector<MeshEdge>& midpointEnds : subdivisionMidpoints_) {
        const long long count = (long long)midpointEnds.size();
#pragma omp parallel for schedule(static) num_threads(threads_)
        for (long long m = 0; m < count; m++) {
            const MeshEdge& ends = midpointEnds[size_t(m)];
            held[added + size_t(m)] = held[size_t(ends[0])] && held[size_t(ends[1])];
        }
        added += midpointEnds.size();
    }
    for (size_t v = 0; v < held.size(); v++)
        if (held[v]) lockedWorkingVertices_.push_back(int(v));
}

namespace flow_system_detail {

inline std::vector<int> sortedUnion(const std::vector<int>& a, const std::vector<int>& b)
{
    if (a.empty()) return b;
    if (b.empty()) return a;
    std::vector<int> joined;
    joined.reserve(a.size() + b.size());
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(joined));
    return joined;
}

}  // namespace flow_system_detail

// The identity map as the first solution, with the boundary and the held
// vertices held at their identity values. The marking follows the input's
// boundary edges through the cells; a working vertex on the boundary is
// evaluated from the cells around it, so everything its evaluation row weighs
// is held as well, and so is everything a held vertex's row weighs (the
// evaluation matrix is built before).
template <class Octree>
void FlowSystem<Octree>::setInitialSolution(const Vector<Point4<Real>>& identity,
                                            const std::vector<int>& markedFunctions, mcflow::MessageSink& sink)
{
    Vector<Point4<Real>>& x = finestSolution();
    flow_system_detail::copySolution(identity, x, threads_);

    const std::vector<int> held = flow_system_detail::sortedUnion(
        heldBoundaryCoefficients(evaluationMatrix_, heldBoundaryEdges_, markedFunctions, int(x.dim), threads_, sink),
        heldVertexCoefficients(evaluationMatrix_, lockedWorkingVertices_, int(x.dim), threads_));
    typename FlowSolver<Real>::LockedList locked(held.size());
    const long long count = (long long)held.size();
#pragma omp parallel for num_threads(threads_) schedule(static)
    for (long long k = 0; k < count; k++) locked[size_t(k)] = {held[size_t(k)], x[size_t(held[size_t(k)])]};
    solver_.setConstraints(locked, sink);

    heldVertices_.clear();
    if (!held.empty()) heldVertices_ = heldRows(evaluationMatrix_, held, int(x.dim), threads_);
    // A held vertex is handed out as given even where its row weighs no
    // coefficient that exists; one no triangle uses is handed out so anyway.
    std::vector<int> lockedAndUsed;
    for (const int v : lockedWorkingVertices_)
        if (unused_.empty() || size_t(v) >= unused_.size() || !unused_[size_t(v)]) lockedAndUsed.push_back(v);
    heldVertices_ = flow_system_detail::sortedUnion(heldVertices_, lockedAndUsed);
    if (settings_.verbose && !lockedWorkingVertices_.empty())
        reportOutput(sink, "         Held vertices: %zu of %zu (on %zu coefficients)\n", heldVertices_.size(),
                     workingVertices_.size(), held.size());
}

template <class Octree>
bool FlowSystem<Octree>::buildSystem(const std::vector<MeshEdge>& inputEdges, mcflow::MessageSink& sink)
{
    // Heap-held so that its memory is given back as soon as the set-up is done.
    std::unique_ptr<Octree> octree = std::make_unique<Octree>();
    const double treeStart = currentTime();
    if (!octree->buildTree(workingVertices_, workingTriangles_, settings_.depth, settings_.cutOff, settings_.progress,
                           threads_, sink))
        return false;
    // The octree's own counts, before the solver, tracking data and evaluation matrix.
    const size_t finest = size_t(octree->treeDepth);
    if (!runSizeFits(double(workingTriangles_.size()), double(octree->elementCounts[finest]),
                     double(octree->pieces.size()), sink))
        return false;
    record(sink, false, "#             Tree set in: %9.1f (s), %9.1f (MB)\n", currentTime() - treeStart,
           recordedPeakMemoryMB());
    record(sink, true, "    Dimension/Elements: %d / %d\n", octree->functionCounts[finest],
           octree->elementCounts[finest]);
    if (settings_.verbose) {
        reportOutput(sink, "    Vertices/Triangles: %d / %d\n", int(inputVertices_.size()),
                     int(inputTriangles_.size()));
        reportOutput(sink, "            Tree Depth: %d\n", settings_.depth);
    }

    if (!setTimedTrackingData(*octree, sink)) return false;
    // The solver's matrices and vectors are the bulk of the memory: built once
    // the octree has given all that is read from it and is gone.
    octree->releaseChoppedMesh();
    if (!setUpLevels(*octree, sink)) return false;
    buildEvaluationMatrix(*octree, workingVertices_, evaluationMatrix_, sink);
    clearUnusedEvaluationRows();
    Vector<Point4<Real>> identity;
    setIdentityCoefficients(*octree, identity);
    std::vector<int> markedFunctions;
    octree->markBoundaryFunctions(inputVertices_, inputEdges, markedFunctions, sink);
    const int finestFunctions = octree->functionCounts[finest];
    // The octree was hundreds of thousands of small blocks; given back, their
    // pages would stay with the process unless it says otherwise.
    octree.reset();
    returnFreedMemory();
    setUpHierarchy(finestFunctions, sink);
    setInitialSolution(identity, markedFunctions, sink);
    // A one-pass step reaches the finest rows through the slot and position
    // tables; the finest incidence served only the set-up of the restriction.
    if (finestParents_.coversFinestElements) {
        LevelRecord<Real>& finestRecord = solver_.levelRecords[size_t(solver_.finestLevel())];
        finestRecord.resize(finestRecord.rows);
    }
    // The set-up's scratch, the per-thread accumulators of the restriction
    // above all, was freed in each thread's own heap, which keeps it.
    returnFreedMemory();
    return true;
}

template <class Octree>
bool FlowSystem<Octree>::setUp(std::vector<Vertex> vertices, std::vector<MeshTriangle> triangles,
                               const mcflow::FlowSettings& settings, const std::string& meshName, mcflow::MessageSink& sink,
                               std::vector<std::array<double, 3>> given)
{
    settings_ = settings;
    meshName_ = meshName;
    if (!settingsAccepted(settings_, sink)) return false;
    const ThreadingOptions clamped =
        clampedThreading(flow_system_detail::threadsOf(settings_), settings_.parallelDepth, settings_.depth);
    threads_ = clamped.threads;
    parallelDepth_ = clamped.parallelDepth;
    if (settings_.verbose && settings_.threads == 0)
        reportOutput(sink, "               Threads: %d (processors free of other work, of %d)\n", threads_,
                     omp_get_num_procs());

    if (!readInput(vertices, triangles, given, sink) ||
        !lockedVerticesAccepted(settings_, inputVertices_.size(), meshName_, sink))
        return false;
    // In double: the square of a float extent overflows or underflows long
    // before the step it gives does.
    const float givenStepSize = float(settings_.stepSize);
    const double normalizedStep = normalizedStepSizeInDouble(givenStepSize, double(normalization_.scale));
    if (!normalizedStepSizeAccepted(givenStepSize, normalizedStep, double(normalization_.scale), meshName_.c_str(),
                                    sink))
        return false;
    stepSize_ = singlePrecisionStep(normalizedStep);
    const double scale = double(normalization_.scale);
    timeStep_ = settings_.stepSize < 0 ? -settings_.stepSize / (scale * scale) : settings_.stepSize;

    if (!requestFitsInMemory(sink)) return false;

    // The input-resolution edges: also the ones the boundary functions are found from.
    std::vector<MeshEdge> inputEdges;
    if (settings_.lockBoundary || settings_.statistics || settings_.rescaling != mcflow::Rescaling::None ||
        flow_system_detail::flowShrinksArea(settings_.mode)) {
        const double start = currentTime();
        inputEdges = find_boundary_edges(inputTriangles_);
        if (settings_.lockBoundary)
            reportOutput(sink, "Got %d boundary edges in:\t%f (seconds)\n", int(inputEdges.size()),
                         currentTime() - start);
        closed_ = inputEdges.empty();
    }
    const mcflow::SettingNames& names = mcflow::namesOf(settings_);
    if (settings_.lockBoundary && inputEdges.empty())
        reportWarning(sink, "[Warning] %s: the mesh in \"%s\" has no boundary edges: there is no boundary to hold\n",
                      mcflow::flagSetting(names, names.lockBoundary).c_str(), meshName_.c_str());
    if (settings_.rescaling == mcflow::Rescaling::Volume && !closed_) {
        reportError(sink, "[Error] %s: the mesh in \"%s\" has a boundary and encloses no volume to keep; %s keeps its area\n",
                    mcflow::givenWordSetting(names, names.rescaling, "volume").c_str(), meshName_.c_str(),
                    mcflow::givenWordSetting(names, names.rescaling, "area").c_str());
        return false;
    }
    if (settings_.lockBoundary) heldBoundaryEdges_ = inputEdges;
    else inputEdges.clear();
    workingTriangles_ = inputTriangles_;
    workingVertices_ = inputVertices_;
    if (!subdivideWorkingMesh(sink)) return false;
    findLockedWorkingVertices();
    if (!buildSystem(inputEdges, sink)) return false;

    initialSolutions_ = solver_.solutions;
    if (settings_.rescaling != mcflow::Rescaling::None) {
        const MeasuresOfShape input = normalizedMeasures(workingVertices_);
        // The enclosed volume's sign is the orientation's: a mesh whose
        // triangles face inwards keeps its volume all the same.
        keptMeasure_ = settings_.rescaling == mcflow::Rescaling::Area ? input.area : std::fabs(input.volume);
    }
    addInputStatistics();
    return true;
}

template <class Octree>
void FlowSystem<Octree>::setFinestSolution(const Vector<Point4<Real>>& x)
{
    Vector<Point4<Real>>& finest = finestSolution();
    flow_system_detail::copySolution(x, finest, threads_);
    areaBeforeStep_ = std::numeric_limits<double>::quiet_NaN();
    startArea_ = std::numeric_limits<double>::quiet_NaN();
    collapseReported_ = false;
    // Another shape has no past the scheme could use.
    hasPreviousSolution_ = false;
}

// What the second-order scheme keeps from a step: the coefficients it started
// from (solutionBeforeStep_), x_{n-1} of the next step, and how long the step
// was against the next one. A rescaling scales the new shape about its
// centroid; x_{n-1} is scaled alike, so that both lie in the same scaling. A
// shape scaled by s flows as the unscaled one does in s^2 times the time, so
// in the scaled units the step just taken lasted s^2 tau and the next one,
// of tau, is 1/s^2 times as long: the formula for unequal steps keeps the
// order (the equal-step one would err by (s^2 - 1) / 2 ~ tau of the velocity).
template <class Octree>
void FlowSystem<Octree>::keepAsPreviousSolution(const Scaling& scaling)
{
    std::swap(previousSolution_, solutionBeforeStep_);
    stepRatio_ = 1;
    keptAreaScale_ = 1;
    if (scaling.factor != Real(1)) {
        scaleCoefficients(previousSolution_, scaling);
        const double s = double(scaling.factor);
        stepRatio_ = 1 / (s * s);
        keptAreaScale_ = s * s;
    }
    hasPreviousSolution_ = true;
}

template <class Octree>
void FlowSystem<Octree>::reset()
{
    for (size_t l = 0; l < initialSolutions_.size() && l < solver_.solutions.size(); l++)
        flow_system_detail::copySolution(initialSolutions_[l], solver_.solutions[l], threads_);
    statistics_.clear();
    stepCount_ = 0;
    areaBeforeStep_ = std::numeric_limits<double>::quiet_NaN();
    hasPreviousSolution_ = false;
    stepRatio_ = 1;
    addInputStatistics();
}

template <class Octree>
template <class Write>
void FlowSystem<Octree>::evaluateEachVertex(Write write) const
{
    const SparseMatrix<Real, int>& matrix = evaluationMatrix_;
    const Vector<Point4<Real>>& x = finestSolution();
    const long rows = long(matrix.rows);
    const long count = rows < long(workingVertices_.size()) ? rows : long(workingVertices_.size());
#pragma omp parallel for schedule(static) num_threads(threads_)
    for (long v = 0; v < count; v++) {
        Real p[3] = {Real(0), Real(0), Real(0)};
        const MatrixEntry<Real, int>* row = matrix.rowEntries[v];
        for (int k = 0; k < matrix.rowSizes[v]; k++) {
            const int column = row[k].column;
            // Entries without a coefficient carry -1; a column past x has none either.
            if (column < 0 || size_t(column) >= x.dim) continue;
            const Point4<Real>& point = x[size_t(column)];
            p[0] += row[k].value * point.x;
            p[1] += row[k].value * point.y;
            p[2] += row[k].value * point.z;
        }
        write(size_t(v), p);
    }
}

template <class Octree>
template <class Put>
void FlowSystem<Octree>::putHeldVertices(Put put) const
{
    const long long count = (long long)heldVertices_.size();
#pragma omp parallel for schedule(static) num_threads(threads_)
    for (long long k = 0; k < count; k++) put(size_t(heldVertices_[size_t(k)]));
}

// The motion of a vertex is the evaluation of the change of the coefficients
// since the set-up, in double: no rounding of the evaluated position (nor of
// the map back into the input's coordinates) is added to what was given, and
// a vertex whose coefficients have not changed has not moved, bit for bit.
template <class Octree>
template <class Put>
void FlowSystem<Octree>::putEachVertexInInput(Put put) const
{
    const SparseMatrix<Real, int>& matrix = evaluationMatrix_;
    const Vector<Point4<Real>>& x = finestSolution();
    const size_t finest = size_t(solver_.finestLevel());
    const Vector<Point4<Real>>& start = finest < initialSolutions_.size() ? initialSolutions_[finest] : x;
    const size_t columns = std::min(x.dim, start.dim);
    const double scale = double(normalization_.scale);
    const long count = std::min(long(workingVertices_.size()), long(startingPositions_.size()));
    const long rows = std::min(long(matrix.rows), count);
#pragma omp parallel for schedule(static) num_threads(threads_)
    for (long v = 0; v < count; v++) {
        double motion[3] = {0, 0, 0};
        const int entries = v < rows ? matrix.rowSizes[v] : 0;
        const MatrixEntry<Real, int>* row = v < rows ? matrix.rowEntries[v] : nullptr;
        for (int k = 0; k < entries; k++) {
            const int column = row[k].column;
            if (column < 0 || size_t(column) >= columns) continue;
            const Point4<Real>& now = x[size_t(column)];
            const Point4<Real>& then = start[size_t(column)];
            const double weight = double(row[k].value);
            motion[0] += weight * (double(now.x) - double(then.x));
            motion[1] += weight * (double(now.y) - double(then.y));
            motion[2] += weight * (double(now.z) - double(then.z));
        }
        const std::array<double, 3>& given = startingPositions_[size_t(v)];
        const double p[3] = {given[0] + motion[0] * scale, given[1] + motion[1] * scale,
                             given[2] + motion[2] * scale};
        put(size_t(v), p);
    }
    putHeldVertices([&](size_t v) { put(v, startingPositions_[v].data()); });
}

template <class Octree>
std::vector<typename FlowSystem<Octree>::Vertex> FlowSystem<Octree>::currentNormalizedVertices() const
{
    std::vector<Vertex> vertices(workingVertices_.size());
    evaluateEachVertex([&](size_t v, const Real* p) {
        for (int axis = 0; axis < 3; axis++) vertices[v][axis] = p[axis];
    });
    putHeldVertices([&](size_t v) { vertices[v] = workingVertices_[v]; });
    return vertices;
}

template <class Octree>
std::vector<MeshVertex<double>> FlowSystem<Octree>::currentVertices() const
{
    std::vector<MeshVertex<double>> vertices(workingVertices_.size());
    putEachVertexInInput([&](size_t v, const double* p) { vertices[v] = MeshVertex<double>(p[0], p[1], p[2]); });
    return vertices;
}

template <class Octree>
template <class Out>
void FlowSystem<Octree>::copyVerticesInto(Out* coordinates) const
{
    putEachVertexInInput([&](size_t v, const double* p) {
        for (int axis = 0; axis < 3; axis++) coordinates[3 * v + size_t(axis)] = Out(p[axis]);
    });
}

template <class Octree>
void FlowSystem<Octree>::copyCurrentVertices(double* coordinates) const
{
    copyVerticesInto(coordinates);
}

template <class Octree>
void FlowSystem<Octree>::copyCurrentVertices(float* coordinates) const
{
    copyVerticesInto(coordinates);
}

// Area, enclosed volume (by the divergence theorem, from the origin) and
// area-weighted centroid of the working mesh at these vertices, in double.
template <class Octree>
typename FlowSystem<Octree>::MeasuresOfShape FlowSystem<Octree>::normalizedMeasures(
    const std::vector<Vertex>& vertices) const
{
    // Summed in a fixed order: the rescaling and the statistics do not depend on the thread count.
    const std::array<double, 5> sums =
        orderedSums<5>((long long)workingTriangles_.size(), threads_, [&](long long t, double* sum) {
            const MeshTriangle& triangle = workingTriangles_[size_t(t)];
            double p[3][3];
            for (int c = 0; c < 3; c++)
                for (int a = 0; a < 3; a++) p[c][a] = double(vertices[size_t(triangle[c])][a]);
            double u[3], w[3];
            for (int a = 0; a < 3; a++) u[a] = p[1][a] - p[0][a], w[a] = p[2][a] - p[0][a];
            const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
            const double a = 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            sum[0] += a;
            sum[1] += (p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) -
                       p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
                       p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0])) /
                      6.0;
            for (int axis = 0; axis < 3; axis++) sum[2 + axis] += a * (p[0][axis] + p[1][axis] + p[2][axis]) / 3.0;
        });
    const double area = sums[0], volume = sums[1], cx = sums[2], cy = sums[3], cz = sums[4];
    MeasuresOfShape measures;
    measures.area = area;
    measures.volume = volume;
    if (area > 0) {
        measures.centroid[0] = cx / area;
        measures.centroid[1] = cy / area;
        measures.centroid[2] = cz / area;
    }
    return measures;
}

// The evaluation is an affine combination of the coefficients (the weights
// of a row add up to one), so scaling the coefficients about a point scales
// the evaluated mesh about it.
template <class Octree>
typename FlowSystem<Octree>::Scaling FlowSystem<Octree>::rescaleToInputMeasure()
{
    Scaling scaling;
    const MeasuresOfShape now = normalizedMeasures(currentNormalizedVertices());
    const bool byArea = settings_.rescaling == mcflow::Rescaling::Area;
    const double measure = byArea ? now.area : std::fabs(now.volume);
    if (!(measure > 0) || !(keptMeasure_ > 0)) return scaling;
    const double factor = byArea ? std::sqrt(keptMeasure_ / measure) : std::cbrt(keptMeasure_ / measure);
    if (!std::isfinite(factor)) return scaling;
    scaling.factor = Real(factor);
    for (int axis = 0; axis < 3; axis++) scaling.centre[axis] = Real(now.centroid[axis]);
    scaleCoefficients(finestSolution(), scaling);
    return scaling;
}

template <class Octree>
void FlowSystem<Octree>::scaleCoefficients(Vector<Point4<Real>>& x, const Scaling& scaling) const
{
    const long count = long(x.dim);
    const Real s = scaling.factor;
    const Real* c = scaling.centre;
#pragma omp parallel for schedule(static) num_threads(threads_)
    for (long i = 0; i < count; i++) {
        Point4<Real>& p = x[size_t(i)];
        p.x = c[0] + s * (p.x - c[0]);
        p.y = c[1] + s * (p.y - c[1]);
        p.z = c[2] + s * (p.z - c[2]);
    }
}

template <class Octree>
bool FlowSystem<Octree>::checksAreaDecrease() const
{
    return closed_ && settings_.rescaling == mcflow::Rescaling::None &&
           flow_system_detail::flowShrinksArea(settings_.mode);
}

template <class Octree>
double FlowSystem<Octree>::areaBeforeStep()
{
    if (std::isnan(areaBeforeStep_)) areaBeforeStep_ = normalizedMeasures(currentNormalizedVertices()).area;
    if (std::isnan(startArea_)) startArea_ = areaBeforeStep_;
    return areaBeforeStep_;
}

template <class Octree>
void FlowSystem<Octree>::addStatistics(double setSeconds, double solveSeconds, double areaBefore, mcflow::MessageSink& sink)
{
    const mcflow::SettingNames& names = mcflow::namesOf(settings_);
    mcflow::StepStatistics statistics;
    statistics.step = stepCount_;
    statistics.time = double(stepCount_) * timeStep_;
    statistics.setSeconds = setSeconds;
    statistics.solveSeconds = solveSeconds;
    statistics.relativeResidual = solver_.lastRelativeResidual();
    const MeasuresOfShape measures = normalizedMeasures(currentNormalizedVertices());
    if (settings_.statistics) {
        const double scale = double(normalization_.scale);
        statistics.area = measures.area * scale * scale;
        if (closed_) statistics.volume = measures.volume * scale * scale * scale;
    }
    areaBeforeStep_ = measures.area;
    // A collapsed surface's system has lost its mass term: its solves are
    // ill-posed whatever the solver does, and its area is rounding.
    statistics.collapsed = !(areaBefore >= mcflow::collapsedAreaFraction * startArea_);
    if (!statistics.collapsed) {
        statistics.converged = statistics.relativeResidual <= mcflow::convergedResidualBound;
        statistics.areaGrew =
            checksAreaDecrease() && flow_system_detail::areaGrowsBeyondRounding<Real>(areaBefore, measures.area);
    }
    if (statistics.collapsed && !collapseReported_) {
        collapseReported_ = true;
        reportWarning(sink,
                      "[Warning] Step %d starts from a collapsed surface (its area is %.3g of the start's): the "
                      "flow has ended there, and the steps from here on are not checked\n",
                      statistics.step, areaBefore / startArea_);
    }
    if (!statistics.converged)
        sink.unsoundStep(mcflow::formattedText(
            "[Warning] Step %d did not converge: the relative residual of its solve is %.3g (above %g), so its "
            "shape is not the flow's; try a smaller %s or more %s\n",
            statistics.step, statistics.relativeResidual, mcflow::convergedResidualBound, names.stepSize, names.cycles));
    if (statistics.areaGrew)
        sink.unsoundStep(mcflow::formattedText(
            "[Warning] Step %d grew the area of the closed surface by %.3g of it (the flow only ever shrinks it), so "
            "its shape is not the flow's; try a smaller %s or more %s\n",
            statistics.step, (measures.area - areaBefore) / areaBefore, names.stepSize, names.cycles));
    statistics_.push_back(statistics);
}

template <class Octree>
void FlowSystem<Octree>::addInputStatistics()
{
    mcflow::StepStatistics input;
    input.relativeResidual = 0;
    if (settings_.statistics) {
        const MeasuresOfShape measures = normalizedMeasures(workingVertices_);
        const double scale = double(normalization_.scale);
        input.area = measures.area * scale * scale;
        if (closed_) input.volume = measures.volume * scale * scale * scale;
    }
    statistics_.push_back(input);
}

template <class Octree>
StepOutcome FlowSystem<Octree>::step(mcflow::MessageSink& sink)
{
    using namespace flow_system_detail;
    FlowSolver<Real>& solver = solver_;
    const size_t finest = size_t(solver.finestLevel());
    const LevelRecord<Real>& finestRecord = solver.levelRecords[finest];
    Vector<Point4<Real>>& x = solver.solutions[finest];
    Vector<Point4<Real>>& b = solver.rightHandSides[finest];
    const int threadCount = threads_;

    const double t0 = currentTime();
    const mcflow::FlowMode mode = settings_.mode;
    // The first step of the second-order scheme, and every step of the first-order one, is a backward Euler step.
    const bool secondOrder = settings_.scheme == mcflow::TimeScheme::Bdf2 && hasPreviousSolution_;
    StepWeights weights = flowStepWeights<Real>(stepSize_);
    // The authalic mass measures no surface: nothing to extrapolate.
    const bool keepsAreas = settings_.scheme == mcflow::TimeScheme::Bdf2 && mode != mcflow::FlowMode::Authalic;
    const size_t samples = trackingData_.fanTriangles.size() * size_t(TrackingData<Real, Primal>::rulePoints);
    if (keepsAreas && keptAreas_.size() != samples) keptAreas_.assign(samples, 0.0);
    TwoStepCombinations<Real> history;
    if (secondOrder) {
        const Bdf2Step bdf2 = bdf2Step<Real>(stepSize_, stepRatio_);
        weights = bdf2.weights;
        std::vector<double> noAreas;
        history = bdf2Combinations(bdf2, previousSolution_, keepsAreas ? keptAreas_ : noAreas, keptAreaScale_);
        history.extrapolateAreas = keepsAreas;
        if (!keepsAreas) history.sampleAreas = nullptr;
    } else if (keepsAreas) {
        // A first step keeps the areas of x_n for the next; its own mass is Euler's.
        history.sampleAreas = keptAreas_.data();
        history.sampleAreaCount = keptAreas_.size();
    }
    const TwoStepCombinations<Real>* combinations = secondOrder || keepsAreas ? &history : nullptr;
    // The assembly has replaced a_{n-1} with a_n: a step not taken measures
    // a_{n-1} again on x_{n-1} (or, failing that, starts the scheme over).
    auto restoreKeptAreas = [&]() {
        if (!secondOrder || !keepsAreas) return;
        keptAreaScale_ = 1;
        if (!measureSampleAreas(trackingData_, finestRecord, previousSolution_, keptAreas_, threadCount, sink))
            hasPreviousSolution_ = false;
    };
    const bool inOnePass = finestParents_.coversFinestElements;
    const ElementSystemOutcome integrated =
        inOnePass ? assembleFinestLevelFromSamples(trackingData_, finestParents_, x, solver, b, weights.matrixMass,
                                                   weights.matrixStiffness, weights.rightHandSideMass,
                                                   weights.rightHandSideStiffness, mode, threadCount, sink,
                                                   combinations)
                  : integrateElementSystem(trackingData_, finestRecord, x, solver.elementMatrices[finest],
                                           rightHandSideBlocks_, weights.matrixMass, weights.matrixStiffness,
                                           weights.rightHandSideMass, weights.rightHandSideStiffness, mode,
                                           threadCount, sink, combinations);
    const bool assembled =
        integrated == ElementSystemOutcome::Integrated &&
        (inOnePass ? buildCoarserLevelMatrices(solver, threadCount, sink)
                   : buildLevelMatrices(solver, threadCount, sink) &&
                         scatterRightHandSide(finestRecord, rightHandSideBlocks_, b, threadCount, sink));
    if (!assembled) {
        restoreKeptAreas();
        return integrated == ElementSystemOutcome::SurfaceBrokeDown ? StepOutcome::SurfaceBrokeDown
                                                                    : StepOutcome::Refused;
    }
    const double setTime = currentTime() - t0;

    const double areaBefore = areaBeforeStep();
    // The solve starts from x_n in either scheme (see Bdf2Step).
    copySolution(x, solutionBeforeStep_, threadCount);
    if (settings_.clearSolution && x.dim > 0) std::memset(static_cast<void*>(x.data), 0, x.dim * sizeof(Point4<Real>));
    ResidualNorms before;
    if (settings_.residuals) before = finestResidual(solver, sink);

    const double t3 = currentTime();
    solver.solve();
    const double solveTime = currentTime() - t3;
    if (!allFinite(x, threadCount)) {
        // x_n and x_{n-1} are still the scheme's history: the step may be tried again.
        const bool hadPreviousSolution = hasPreviousSolution_;
        setFinestSolution(solutionBeforeStep_);
        hasPreviousSolution_ = hadPreviousSolution;
        restoreKeptAreas();
        reportError(sink,
                    "[Error] The flow step's solution is not finite (step size %g in normalized units): the shape "
                    "before the step is kept\n",
                    double(stepSize_));
        return StepOutcome::NotFinite;
    }
    stepCount_++;

    if (settings_.residuals) {
        const double after = finestResidual(solver, sink).residual;
        sink.output(residualLine(before, after));
        reportOutput(sink, "%d] set / solve (sec): %.3f = %.3f + %.3f\n", 1, currentTime() - t0, setTime, solveTime);
    } else {
        reportOutput(sink, "%4d] set / solve (sec): %.3f = %.3f + %.3f             \r", 1, currentTime() - t0,
                     setTime, solveTime);
    }
    const Scaling scaling =
        settings_.rescaling != mcflow::Rescaling::None ? rescaleToInputMeasure() : Scaling();
    if (settings_.scheme == mcflow::TimeScheme::Bdf2) keepAsPreviousSolution(scaling);
    addStatistics(setTime, solveTime, areaBefore, sink);
    return StepOutcome::Taken;
}

namespace flow_system_detail {

// The triangles around each vertex, in triangle order: triangles[incident[k]]
// for k in [offsets[v], offsets[v + 1]).
struct VertexStars {
    std::vector<int> offsets, incident;
};

// Each star is filled in any order on `threadCount` threads and then sorted:
// triangle order whatever the thread count.
inline VertexStars vertexStars(size_t vertexCount, const std::vector<MeshTriangle>& triangles, int threadCount)
{
    VertexStars stars;
    stars.offsets.assign(vertexCount + 1, 0);
    const long long m = (long long)triangles.size();
    int* offsets = stars.offsets.data();
#pragma omp parallel for schedule(static) num_threads(threadCount)
    for (long long t = 0; t < m; t++)
        for (int c = 0; c < 3; c++) {
#pragma omp atomic
            offsets[size_t(triangles[size_t(t)][c]) + 1]++;
        }
    for (size_t v = 0; v < vertexCount; v++) stars.offsets[v + 1] += stars.offsets[v];
    stars.incident.resize(size_t(stars.offsets[vertexCount]));
    std::vector<int> filled(stars.offsets.begin(), stars.offsets.end() - 1);
    int* next = filled.data();
    int* incident = stars.incident.data();
#pragma omp parallel for schedule(static) num_threads(threadCount)
    for (long long t = 0; t < m; t++)
        for (int c = 0; c < 3; c++) {
            int slot;
#pragma omp atomic capture
            slot = next[size_t(triangles[size_t(t)][c])]++;
            incident[size_t(slot)] = int(t);
        }
#pragma omp parallel for schedule(static) num_threads(threadCount)
    for (long long v = 0; v < (long long)vertexCount; v++)
        std::sort(incident + stars.offsets[size_t(v)], incident + stars.offsets[size_t(v) + 1]);
    return stars;
}

template <class Real>
void edgesFromCorner(const std::vector<MeshVertex<Real>>& vertices, const MeshTriangle& triangle, int corner,
                     double u[3], double w[3])
{
    const MeshVertex<Real>& p = vertices[size_t(triangle[corner])];
    const MeshVertex<Real>& q = vertices[size_t(triangle[(corner + 1) % 3])];
    const MeshVertex<Real>& r = vertices[size_t(triangle[(corner + 2) % 3])];
    for (int a = 0; a < 3; a++) {
        u[a] = double(q[a]) - double(p[a]);
        w[a] = double(r[a]) - double(p[a]);
    }
}

inline void cross(const double u[3], const double w[3], double out[3])
{
    out[0] = u[1] * w[2] - u[2] * w[1];
    out[1] = u[2] * w[0] - u[0] * w[2];
    out[2] = u[0] * w[1] - u[1] * w[0];
}

inline double dot(const double u[3], const double w[3]) { return u[0] * w[0] + u[1] * w[1] + u[2] * w[2]; }

// Two normals per vertex, summed over its triangles in triangle order (the
// same bits on any thread count): `areaWeighted`, the sum of the triangles'
// cross products u x w (twice their area along their normal), and
// `sphereExact`, the sum of (u x w) / (|u|^2 |w|^2), u and w the triangle's
// edges from the vertex, which points along the radius wherever the vertex
// and its neighbours lie on one sphere.
template <class Real>
void vertexNormals(const std::vector<MeshVertex<Real>>& vertices, const std::vector<MeshTriangle>& triangles,
                   int threadCount, std::vector<std::array<double, 3>>& areaWeighted,
                   std::vector<std::array<double, 3>>& sphereExact)
{
    const size_t n = vertices.size();
    const VertexStars stars = vertexStars(n, triangles, threadCount);
    areaWeighted.assign(n, std::array<double, 3>{0, 0, 0});
    sphereExact.assign(n, std::array<double, 3>{0, 0, 0});
#pragma omp parallel for schedule(static) num_threads(threadCount)
    for (long long v = 0; v < (long long)n; v++)
        for (int k = stars.offsets[size_t(v)]; k < stars.offsets[size_t(v) + 1]; k++) {
            const MeshTriangle& triangle = triangles[size_t(stars.incident[size_t(k)])];
            const int corner = triangle[0] == int(v) ? 0 : triangle[1] == int(v) ? 1 : 2;
            // The cross product of the edges from corner 0, as every corner's
            // area weight: the same bits from each of the three.
            double u[3], w[3], area[3];
            edgesFromCorner(vertices, triangle, 0, u, w);
            cross(u, w, area);
            for (int a = 0; a < 3; a++) areaWeighted[size_t(v)][size_t(a)] += area[a];
            edgesFromCorner(vertices, triangle, corner, u, w);
            const double lengths = dot(u, u) * dot(w, w);
            if (!(lengths > 0)) continue;
            double c[3];
            cross(u, w, c);
            for (int a = 0; a < 3; a++) sphereExact[size_t(v)][size_t(a)] += c[a] / lengths;
        }
}

// Per triangle, the divergence along it of the linear interpolation of the
// unit vertex normals n_i, tr(P grad n) = (n_1 - n_0) . g_1 + (n_2 - n_0) .
// g_2, with g_1, g_2 the dual basis of the edges e_1 = x_1 - x_0, e_2 = x_2 -
// x_0 in the triangle's plane (g_a . e_b = delta_ab); 0 for a triangle
// without area. On vertices of a sphere of radius R with n_i = x_i / R it is
// 2 / R exactly.
template <class Real>
std::vector<double> normalDivergences(const std::vector<MeshVertex<Real>>& vertices,
                                      const std::vector<MeshTriangle>& triangles,
                                      const std::vector<std::array<double, 3>>& normals, int threadCount)
{
    const long long m = (long long)triangles.size();
    std::vector<double> divergence(size_t(m), 0.0);
#pragma omp parallel for schedule(static) num_threads(threadCount)
    for (long long t = 0; t < m; t++) {
        const MeshTriangle& triangle = triangles[size_t(t)];
        double n[3][3];
        for (int c = 0; c < 3; c++) {
            const std::array<double, 3>& v = normals[size_t(triangle[c])];
            const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            for (int a = 0; a < 3; a++) n[c][a] = length > 0 ? v[size_t(a)] / length : 0.0;
        }
        double e1[3], e2[3], d1[3], d2[3];
        edgesFromCorner(vertices, triangle, 0, e1, e2);
        for (int a = 0; a < 3; a++) {
            d1[a] = n[1][a] - n[0][a];
            d2[a] = n[2][a] - n[0][a];
        }
        const double g11 = dot(e1, e1), g12 = dot(e1, e2), g22 = dot(e2, e2);
        const double det = g11 * g22 - g12 * g12;
        if (!(det > 0)) continue;
        double trace = 0;
        for (int a = 0; a < 3; a++)
            trace += (d1[a] * (g22 * e1[a] - g12 * e2[a]) + d2[a] * (g11 * e2[a] - g12 * e1[a])) / det;
        divergence[size_t(t)] = trace;
    }
    return divergence;
}

// Per triangle, its area on `current` over its area on `reference` (0 where
// the reference has none): what turns a tracked sample's weight into its
// share of the current triangle.
template <class Real>
std::vector<double> areaFactors(const std::vector<MeshVertex<Real>>& current,
                                const std::vector<MeshVertex<Real>>& reference,
                                const std::vector<MeshTriangle>& triangles, int threadCount)
{
    const long long m = (long long)triangles.size();
    std::vector<double> factors(size_t(m), 0.0);
#pragma omp parallel for schedule(static) num_threads(threadCount)
    for (long long t = 0; t < m; t++) {
        double u[3], w[3], now[3], then[3];
        edgesFromCorner(current, triangles[size_t(t)], 0, u, w);
        cross(u, w, now);
        edgesFromCorner(reference, triangles[size_t(t)], 0, u, w);
        cross(u, w, then);
        const double before = std::sqrt(dot(then, then));
        factors[size_t(t)] = before > 0 ? std::sqrt(dot(now, now)) / before : 0.0;
    }
    return factors;
}

}  // namespace flow_system_detail

// The curvature is averaged from a numerator that does not bend at edges:
// the piecewise-flat mesh's own L x is concentrated on its edges, so its
// average over functions narrower than a few edges sees one vertex's edges
// more than another's (110 % apart on a 20,480-triangle sphere at depth 7),
// and an average wide enough to hide that blurs where the curvature changes
// (a torus's tube). The divergence of the smooth normal field is a value per
// triangle, smooth where the surface is: its average over the finest
// functions around a vertex is as sharp as the finest cells.
template <class Octree>
bool FlowSystem<Octree>::meanCurvature(std::vector<std::array<double, 3>>& normals, std::vector<double>& curvatures,
                                       mcflow::MessageSink& sink) const
{
    const std::vector<Vertex> current = currentNormalizedVertices();
    std::vector<std::array<double, 3>> areaNormals, sphereNormals;
    flow_system_detail::vertexNormals(current, workingTriangles_, threads_, areaNormals, sphereNormals);
    const std::vector<double> divergence =
        flow_system_detail::normalDivergences(current, workingTriangles_, sphereNormals, threads_);
    const std::vector<double> areaFactor =
        flow_system_detail::areaFactors(current, workingVertices_, workingTriangles_, threads_);
    std::vector<CurvatureSums> sums;
    if (!integrateCurvatureSums(trackingData_, solver_, finestParents_, divergence, areaFactor, threads_, sums, sink))
        return false;
    const SparseMatrix<Real, int>& matrix = evaluationMatrix_;
    const long count = long(workingVertices_.size());
    const long rows = std::min(long(matrix.rows), count);
    // Curvature goes with the inverse of length: the normalized mesh is the
    // input divided by the scale.
    const double inverseScale = 1.0 / double(normalization_.scale);
    const double notANumber = std::numeric_limits<double>::quiet_NaN();
    normals.assign(size_t(count), std::array<double, 3>{notANumber, notANumber, notANumber});
    curvatures.assign(size_t(count), notANumber);
#pragma omp parallel for schedule(static) num_threads(threads_)
    for (long v = 0; v < rows; v++) {
        if (!unused_.empty() && size_t(v) < unused_.size() && unused_[size_t(v)]) continue;
        double integral = 0, mass = 0;
        const MatrixEntry<Real, int>* row = matrix.rowEntries[v];
        for (int k = 0; k < matrix.rowSizes[v]; k++) {
            const int column = row[k].column;
            if (column < 0 || size_t(column) >= sums.size()) continue;
            const double weight = double(row[k].value);
            integral += weight * sums[size_t(column)][0];
            mass += weight * sums[size_t(column)][1];
        }
        const double H = integral / mass * inverseScale;
        curvatures[size_t(v)] = H;
        const std::array<double, 3>& n = areaNormals[size_t(v)];
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (int a = 0; a < 3; a++) normals[size_t(v)][size_t(a)] = H * n[size_t(a)] / length;
    }
    return true;
}
