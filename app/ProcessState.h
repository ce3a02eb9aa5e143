#pragma once
// What the set-up leaves behind for the interactive loop, one set per numeric
// configuration: everything a flow step, a frame and a mesh output need once
// the octree is gone. The octree class names the configuration:
// MeshOctree<float,1> (primal) or MeshOctree<double,0> (dual).

#include <vector>

#include "GUI/DeviceEvaluation.h"
#include "mesh/MeshTypes.h"
#include "octree/MeshOctree.h"
#include "octree/TrackingData.h"
#include "solver/FlowAssembly.h"
#include "solver/FlowSolver.h"
#include "linalg/SparseMatrix.h"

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

template <class Octree>
struct ProcessState {
    using Real = typename ConfigurationOf<Octree>::Real;
    static constexpr int Primal = ConfigurationOf<Octree>::primal;
    using Vertex = MeshVertex<Real>;

    // The input mesh as read, its vertices normalized in place.
    std::vector<Vertex> inputVertices;
    std::vector<MeshTriangle> inputTriangles;
    // Maps a normalized point back to the input file's coordinates.
    MeshNormalization<Real> normalization;
    // The PLY encoding of the input, reused for every written mesh.
    int inputFileType = 0;
    // The normalized input after the subdivision passes: evaluated, drawn, written.
    std::vector<Vertex> workingVertices;

    FlowSolver<Real> solver;
    // One block of N points per finest element each, zero at set-up.
    ElementPointBlocks<Real> coefficientBlocks;
    ElementPointBlocks<Real> rightHandSideBlocks;
    TrackingData<Real, Primal> trackingData;
    // One row per working vertex, N (degree of freedom, weight) entries.
    SparseMatrix<Real, int> evaluationMatrix;

    // What the frame's evaluation reads and the device arrays it fills;
    // prepared by the viewer once the window exists.
    EvaluationSources<Real> evaluationSources;
    DeviceEvaluation device;

    // The finest coefficients as they were before the running step: what the
    // step falls back to when its solution is not finite.
    Vector<Point4<Real>> solutionBeforeStep;

    // The finest level's current coefficients.
    Vector<Point4<Real>>& finestSolution() { return solver.solutions[size_t(solver.finestLevel())]; }
};

// The configuration's state, made on first use and kept until the process ends.
template <class Octree>
ProcessState<Octree>& processState()
{
    static ProcessState<Octree>* state = new ProcessState<Octree>();
    return *state;
}
