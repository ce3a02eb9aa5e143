#pragma once
// One discretization of one mesh and its solver, in one numeric
// configuration: what the set-up builds from the mesh and the settings, and
// everything a flow step, an evaluation of the mesh and a reset need once the
// octree is gone. The octree class names the configuration:
// MeshOctree<float,1> (primal) or MeshOctree<double,0> (dual). Nothing is
// process-wide: several systems live side by side, and destroying one frees
// all it holds. Every message goes to the sink a call is given.

#include <array>
#include <limits>
#include <string>
#include <vector>

#include "base/MessageSink.h"
#include "flow/FlowSettings.h"
#include "flow/StepStatistics.h"
#include "linalg/SparseMatrix.h"
#include "mesh/MeshTypes.h"
#include "octree/MeshOctree.h"
#include "octree/TrackingData.h"
#include "solver/CurvatureIntegrals.h"
#include "solver/FlowAssembly.h"
#include "solver/FlowSolver.h"

// The real type and basis of an octree class.
template <class Octree>
struct ConfigurationOf;

template <class RealType, int PrimalFlag>
struct ConfigurationOf<MeshOctree<RealType, PrimalFlag>> {
    using Real = RealType;
    static constexpr int primal = PrimalFlag;
};

using PrimalOctree = MeshOctree<float, 1>;
using DualOctree = MeshOctree<double, 0>;

// What became of a step.
enum class StepOutcome {
    Taken,
    // The assembly refused the state: its message went to the sink, the
    // solution is unchanged.
    Refused,
    // The solve gave coefficients that are not all finite numbers: the sink
    // was told, and the coefficients (also those the threads' evaluation
    // reads) are put back to those before the step.
    NotFinite,
    // A sample's metric is not a number: the surface has broken down (the
    // sink has its determinant and tangents), and no later step can be sound.
    SurfaceBrokeDown,
};

// A line the set-up records about itself: written into every mesh the
// program writes as a comment, and, when `forLogFile`, into its log file.
struct RecordLine {
    std::string text;
    bool forLogFile = false;
};

template <class Octree>
class FlowSystem
{
    using MessageSink = mcflow::MessageSink;

public:
    using Real = typename ConfigurationOf<Octree>::Real;
    static constexpr int Primal = ConfigurationOf<Octree>::primal;
    using Vertex = MeshVertex<Real>;

    // Builds the discretization of the mesh (vertices in the input's own
    // coordinates) with the settings, reporting the set-up as the program
    // does: boundary edges and chopping timings always, figures when
    // verbose. Returns false after the reasons went to the sink's errors
    // (settings that cannot run, a mesh without triangles or whose triangles
    // all have zero area, one that cannot be normalized or discretized, a
    // request that does not fit in memory). `meshName` names the mesh in
    // messages. `given`, when not empty, holds the same vertices as the
    // caller has them, finer than Real may be: the vertices are handed out
    // as these plus the flow's motion (otherwise as `vertices` were before
    // the normalization). Vertices no triangle uses are left out of the
    // normalization and of the flow: they are handed out as given, and
    // their count is reported. Call once.
    bool setUp(std::vector<Vertex> vertices, std::vector<MeshTriangle> triangles, const mcflow::FlowSettings& settings,
               const std::string& meshName, mcflow::MessageSink& sink, std::vector<std::array<double, 3>> given = {});

    // One implicit step, (1/tau M + L) x = (1/tau) M x_old on the current
    // surface, or with the second-order scheme (after its first step) the
    // step of FlowStep.h's Bdf2Step from the last two solutions. Only a taken
    // step prints its timing (and residual) lines and adds a statistics
    // record; a step not taken leaves the coefficients and the scheme's
    // memory as they were.
    StepOutcome step(mcflow::MessageSink& sink);

    // The coefficients of the identity map again (the input shape), the
    // statistics back to the input's record alone and the scheme's memory
    // cleared (the next step is a first step again): the next steps repeat
    // those since the set-up bit for bit.
    void reset();

    // The working vertices (the input after subdivision) in the input's
    // coordinates: each as given (a subdivision midpoint halfway between its
    // edge's ends, in double) plus its motion since the set-up, the
    // evaluation of the change of the coefficients. Before any step (and
    // after a reset) they are the given numbers bit for bit, and so are, at
    // every step, a held vertex (one whose evaluation reads held
    // coefficients only, see heldVertices) and a vertex no triangle uses.
    std::vector<MeshVertex<double>> currentVertices() const;
    // The working vertices evaluated at the current coefficients, in the
    // normalized coordinates of the discretization (a held vertex as the
    // normalized input has it; a vertex no triangle uses is not evaluated).
    std::vector<Vertex> currentNormalizedVertices() const;
    // The same as currentVertices, three coordinates a vertex, into `coordinates`.
    void copyCurrentVertices(double* coordinates) const;
    void copyCurrentVertices(float* coordinates) const;
    // The mean curvature of the current surface at every working vertex,
    // in the input's units: H, the average over the finest functions around
    // the vertex (read through its evaluation row) of the divergence of the
    // current mesh's smooth normal field (see CurvatureIntegrals.h), into
    // `curvatures`, and the mean-curvature normal H n, n the unit
    // area-weighted normal of the current mesh at the vertex (the
    // triangles' orientation), into `normals`. A vertex no triangle uses
    // gets NaN in both. False, after an error, when the discretization
    // cannot give the sums. On the flow's threads, the same bits on any
    // count; changes nothing the steps read.
    bool meanCurvature(std::vector<std::array<double, 3>>& normals, std::vector<double>& curvatures,
                       mcflow::MessageSink& sink) const;
    // The working vertices that do not move, in increasing order: with a held
    // boundary or held vertices, the held vertices the triangles use (those of
    // settings().lockedVertices and the midpoints between two of them) and
    // every vertex whose evaluation reads held coefficients only (the
    // boundary's vertices, midpoints included, and any other that shares
    // all its functions with what is held); empty otherwise.
    const std::vector<int>& heldVertices() const { return heldVertices_; }

    const mcflow::FlowSettings& settings() const { return settings_; }
    // The step size in normalized units (a step in input units converted),
    // in double: step k's flow time is k times it. The system is weighed
    // with its float rounding.
    double normalizedStepSize() const { return timeStep_; }
    // The working mesh: the normalized input after the subdivision passes (a
    // vertex no triangle uses stands at the first triangle's first corner).
    const std::vector<Vertex>& workingVertices() const { return workingVertices_; }
    // The input's vertices that no triangle uses.
    size_t unusedVertexCount() const { return unusedVertexCount_; }
    const std::vector<MeshTriangle>& workingTriangles() const { return workingTriangles_; }
    // For every subdivision pass in order, the two ends of the edge each
    // vertex it added halves (subdivide_mesh's midpointEnds), so that the
    // caller can carry data of its own through the passes.
    const std::vector<std::vector<MeshEdge>>& subdivisionMidpoints() const { return subdivisionMidpoints_; }
    // The boundary edges of the input, found when the boundary is held (the
    // viewer draws them); empty otherwise.
    const std::vector<MeshEdge>& heldBoundaryEdges() const { return heldBoundaryEdges_; }
    const MeshNormalization<Real>& normalization() const { return normalization_; }
    const std::vector<RecordLine>& recordLines() const { return recordLines_; }
    // The input's record (step 0, time 0, no solve), then one per step
    // taken since the set-up or the last reset.
    const std::vector<mcflow::StepStatistics>& statistics() const { return statistics_; }
    // Steps taken since the set-up or the last reset.
    int stepCount() const { return stepCount_; }

    // What a renderer of the coefficients reads.
    const SparseMatrix<Real, int>& evaluationMatrix() const { return evaluationMatrix_; }
    FlowSolver<Real>& solver() { return solver_; }
    const FlowSolver<Real>& solver() const { return solver_; }
    Vector<Point4<Real>>& finestSolution() { return solver_.solutions[size_t(solver_.finestLevel())]; }
    const Vector<Point4<Real>>& finestSolution() const { return solver_.solutions[size_t(solver_.finestLevel())]; }
    // The finest coefficients set to x; the second-order scheme's next step
    // is a first step again.
    void setFinestSolution(const Vector<Point4<Real>>& x);

private:
    struct MeasuresOfShape {
        double area = 0;
        double volume = 0;
        double centroid[3] = {0, 0, 0};
    };

    bool readInput(std::vector<Vertex>& vertices, std::vector<MeshTriangle>& triangles,
                   std::vector<std::array<double, 3>>& given, mcflow::MessageSink& sink);
    // Marks the input vertices no triangle uses and moves them onto a used
    // one, so that they widen no box; reports their count.
    void setAsideUnusedVertices(mcflow::MessageSink& sink);
    bool anyTriangleSpansArea(double epsilon) const;
    void clearUnusedEvaluationRows();
    bool requestFitsInMemory(mcflow::MessageSink& sink) const;
    bool runSizeFits(double triangles, double elements, double pieces, mcflow::MessageSink& sink) const;
    bool subdivideWorkingMesh(mcflow::MessageSink& sink);
    // The working vertices the settings hold: the locked input vertices, then
    // through every pass each midpoint between two held vertices.
    void findLockedWorkingVertices();
    bool buildSystem(const std::vector<MeshEdge>& inputEdges, mcflow::MessageSink& sink);
    bool setUpLevels(const Octree& octree, mcflow::MessageSink& sink);
    void setUpHierarchy(int finestFunctions, mcflow::MessageSink& sink);
    bool setTimedTrackingData(const Octree& octree, mcflow::MessageSink& sink);
    void setInitialSolution(const Vector<Point4<Real>>& identity, const std::vector<int>& markedFunctions,
                            mcflow::MessageSink& sink);
    void record(mcflow::MessageSink& sink, bool forLogFile, const char* format, ...) __attribute__((format(printf, 4, 5)));
    // Calls write(v, p) with each working vertex's normalized position p
    // (three coordinates), on the flow's threads.
    template <class Write>
    void evaluateEachVertex(Write write) const;
    // Calls put(v, p) with each working vertex's position in the input's
    // coordinates (double, three coordinates), on the flow's threads.
    template <class Put>
    void putEachVertexInInput(Put put) const;
    template <class Out>
    void copyVerticesInto(Out* coordinates) const;
    // Calls put(v) with each held vertex, on the flow's threads.
    template <class Put>
    void putHeldVertices(Put put) const;
    MeasuresOfShape normalizedMeasures(const std::vector<Vertex>& vertices) const;
    // A scaling of the coefficients about a centre; factor 1 leaves them.
    struct Scaling {
        Real factor = Real(1);
        Real centre[3] = {Real(0), Real(0), Real(0)};
    };
    // Scales the finest coefficients so that the kept measure is the input's
    // again; returns the scaling (factor 1 when none could be formed).
    Scaling rescaleToInputMeasure();
    void scaleCoefficients(Vector<Point4<Real>>& x, const Scaling& scaling) const;
    // After a taken step of the second-order scheme: the coefficients before
    // it become x_{n-1}, in the scaling of the new shape.
    void keepAsPreviousSolution(const Scaling& scaling);
    // Whether a step must not grow the area: a closed surface in a flow that
    // only shrinks it, without rescaling.
    bool checksAreaDecrease() const;
    // The area (normalized units) of the shape the step starts from.
    double areaBeforeStep();
    // The step's record, with the solve's residual, and the warnings of a
    // step that did not converge or grew an area it must not.
    void addStatistics(double setSeconds, double solveSeconds, double areaBefore, mcflow::MessageSink& sink);
    // The input's record, the first of the statistics: its area and volume
    // at time 0, with no solve (residual 0, converged, timings 0).
    void addInputStatistics();

    mcflow::FlowSettings settings_;
    int threads_ = 1;
    int parallelDepth_ = 0;
    float stepSize_ = 0;
    double timeStep_ = 0;
    std::string meshName_;

    // The input mesh, its vertices normalized in place.
    std::vector<Vertex> inputVertices_;
    std::vector<MeshTriangle> inputTriangles_;
    // Maps a normalized point back to the input's coordinates.
    MeshNormalization<Real> normalization_;
    // The normalized input after the subdivision passes: what is evaluated.
    std::vector<Vertex> workingVertices_;
    std::vector<MeshTriangle> workingTriangles_;
    std::vector<MeshEdge> heldBoundaryEdges_;
    std::vector<std::vector<MeshEdge>> subdivisionMidpoints_;
    // Every working vertex in the input's coordinates as it starts (the
    // given vertices, then each subdivision midpoint halfway between its
    // edge's ends, in double): what the flow's motion is added to.
    std::vector<std::array<double, 3>> startingPositions_;
    // The input's vertices that no triangle uses: 1 each, 0 for the others;
    // empty when every vertex is used.
    std::vector<unsigned char> unused_;
    size_t unusedVertexCount_ = 0;
    // The working vertices that do not move.
    std::vector<int> heldVertices_;
    // The working vertices the settings hold (findLockedWorkingVertices), in
    // increasing order.
    std::vector<int> lockedWorkingVertices_;
    // Whether the working mesh has no boundary (it encloses a volume).
    bool closed_ = false;

    FlowSolver<Real> solver_;
    // One block of N points per finest element, only where the colouring
    // cannot stand in for them (a solver of one level).
    ElementPointBlocks<Real> rightHandSideBlocks_;
    ParentColouring finestParents_;
    TrackingData<Real, Primal> trackingData_;
    // One row per working vertex, N (degree of freedom, weight) entries.
    SparseMatrix<Real, int> evaluationMatrix_;

    // The coefficients of every level right after the set-up, for reset.
    std::vector<Vector<Point4<Real>>> initialSolutions_;
    // The finest coefficients as they were before the running step: what the
    // step falls back to when its solution is not finite.
    Vector<Point4<Real>> solutionBeforeStep_;
    // The second-order scheme's memory: x_{n-1}, the coefficients before the
    // last step, in the scaling of the current shape; whether there is one
    // (not before the first step, after a reset or once the coefficients were
    // set from outside); the coming step's length over the last one's in the
    // current units (1 but after a rescaling). The step's source is formed
    // from x_n and x_{n-1} as the assembly reads them (bdf2Combinations).
    Vector<Point4<Real>> previousSolution_;
    bool hasPreviousSolution_ = false;
    double stepRatio_ = 1;
    // The area element of every sample on the surface before the last step,
    // a_{n-1}, which the plain and conformal mass extrapolate (the assembly
    // replaces it with a_n as it integrates), kept by every step of the
    // second-order scheme in those modes; it was measured keptAreaScale_ times
    // smaller than in the current units (s^2 after a rescaling by s).
    std::vector<double> keptAreas_;
    double keptAreaScale_ = 1;

    std::vector<RecordLine> recordLines_;
    std::vector<mcflow::StepStatistics> statistics_;
    // The measure the rescaling keeps (normalized units), from the input.
    double keptMeasure_ = 0;
    // The area (normalized units) after the last step, NaN until a step
    // measures it; and the area the flow started from.
    double areaBeforeStep_ = std::numeric_limits<double>::quiet_NaN();
    double startArea_ = std::numeric_limits<double>::quiet_NaN();
    bool collapseReported_ = false;
    int stepCount_ = 0;
};

#include "flow/FlowSystem.inl"

extern template class FlowSystem<PrimalOctree>;
extern template class FlowSystem<DualOctree>;
