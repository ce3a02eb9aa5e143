// Flow step bodies.

#include <cstdio>
#include <cstring>
#include <cmath>

#include "app/Options.h"
#include "base/Timing.h"
#include "solver/FlowMode.h"

template <class Real>
StepWeights flowStepWeights(float stepSize)
{
    const double inverseStep = double(Real(1.0 / double(stepSize)));
    return StepWeights{inverseStep, 1.0, inverseStep, 0.0};
}

template <class Real>
ResidualNorms residualNorms(const Vector<Point4<Real>>& x, const Vector<Point4<Real>>& b,
                            const Vector<Point4<Real>>& y)
{
    ResidualNorms norms;
    const size_t count = b.dim;
    if (x.dim < count || y.dim < count) return norms;
    for (size_t i = 0; i < count; i++) {
        norms.solution += double(x[i].squareNorm());
        norms.rightHandSide += double(b[i].squareNorm());
        norms.residual += double((b[i] - y[i]).squareNorm());
    }
    return norms;
}

namespace flow_step_detail {

// The residual of the finest system at x: sum |b_i - (A x)_i|^2.
template <class Real>
ResidualNorms finestResidual(const FlowSolver<Real>& solver)
{
    const size_t finest = size_t(solver.finestLevel());
    const Vector<Point4<Real>> y = applySystemMatrix(solver, solver.solutions[finest]);
    return residualNorms(solver.solutions[finest], solver.rightHandSides[finest], y);
}

// Quotients of norms that are 0 print as nan or inf, as the figures are.
inline void printResidualLine(const ResidualNorms& before, double residualAfter)
{
    const double X = before.solution, B = before.rightHandSide, R0 = before.residual, R1 = residualAfter;
    std::printf("Error: (%g )\t%g -> %g -> %g ( %g = %g * %g )\n", std::sqrt(X), std::sqrt(B), std::sqrt(R0),
                std::sqrt(R1), std::sqrt(R1 / B), std::sqrt(R0 / B), std::sqrt(R1 / R0));
}

// Every thread copies its share: the copy is the size of the whole solution
// and is made on every step.
template <class Real>
void copySolution(const Vector<Point4<Real>>& from, Vector<Point4<Real>>& to, int threadCount)
{
    if (to.dim != from.dim) to.resize(from.dim);
    const long count = long(from.dim);
#pragma omp parallel for schedule(static) num_threads(threadCount < 1 ? 1 : threadCount)
    for (long i = 0; i < count; i++) to[size_t(i)] = from[size_t(i)];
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
#pragma omp parallel for schedule(static) reduction(&& : finite) num_threads(threadCount < 1 ? 1 : threadCount)
    for (long i = 0; i < count; i++) finite = finite && isFinitePoint(x[size_t(i)]);
    return finite;
}

// The frame's evaluation reads the finest threads' buffers, so they get the
// coefficients back as well as x.
template <class Octree>
void restoreSolutionBeforeStep(ProcessState<Octree>& state, int threadCount)
{
    auto& solver = state.solver;
    Vector<Point4<typename ProcessState<Octree>::Real>>& x = state.finestSolution();
    copySolution(state.solutionBeforeStep, x, threadCount);
    auto& finestPartition = solver.parallelSolutions[size_t(solver.finestLevel())];
    if (finestPartition.threadCount > 0) finestPartition.scatter(x);
}

}  // namespace flow_step_detail

template <class Octree>
StepOutcome flowStep()
{
    using namespace flow_step_detail;
    using Real = typename ProcessState<Octree>::Real;
    ProcessState<Octree>& state = processState<Octree>();
    FlowSolver<Real>& solver = state.solver;
    const size_t finest = size_t(solver.finestLevel());
    const LevelRecord<Real>& finestRecord = solver.levelRecords[finest];
    Vector<Point4<Real>>& x = solver.solutions[finest];
    Vector<Point4<Real>>& b = solver.rightHandSides[finest];
    const int threadCount = threads.value;

    const double t0 = currentTime();
    const FlowMode mode = flowModeOf(conformal.isSet, authalic.isSet);
    const double t1 = currentTime();
    const StepWeights weights = flowStepWeights<Real>(stepSize.value);
    const bool assembled =
        gatherElementCoefficients(finestRecord, x, state.coefficientBlocks, threadCount) &&
        integrateElementSystem(state.trackingData, state.coefficientBlocks, state.coefficientBlocks,
                               solver.elementMatrices[finest], state.rightHandSideBlocks,
                               weights.matrixMass, weights.matrixStiffness, weights.rightHandSideMass,
                               weights.rightHandSideStiffness, mode, threadCount) &&
        buildLevelMatrices(solver, threadCount) &&
        scatterRightHandSide(finestRecord, state.rightHandSideBlocks, b, threadCount);
    if (!assembled) return StepOutcome::Refused;
    const double setTime = currentTime() - t1;

    copySolution(x, state.solutionBeforeStep, threadCount);
    if (clear.isSet && x.dim > 0) std::memset(static_cast<void*>(x.data), 0, x.dim * sizeof(Point4<Real>));
    ResidualNorms before;
    if (showError.isSet) before = finestResidual(solver);

    const double t3 = currentTime();
    solver.solve();
    const double solveTime = currentTime() - t3;
    if (!allFinite(x, threadCount)) {
        restoreSolutionBeforeStep(state, threadCount);
        std::fprintf(stderr,
                     "[Error] The flow step's solution is not finite (step size %g in normalized units): the shape "
                     "before the step is kept\n",
                     double(stepSize.value));
        return StepOutcome::NotFinite;
    }

    if (showError.isSet) {
        printResidualLine(before, finestResidual(solver).residual);
        std::printf("%d] set / solve (sec): %.3f = %.3f + %.3f\n", 1, currentTime() - t0, setTime, solveTime);
    } else {
        std::printf("%4d] set / solve (sec): %.3f = %.3f + %.3f             \r", 1, currentTime() - t0, setTime,
                    solveTime);
    }
    // The carriage-return line would otherwise wait in a pipe's buffer.
    std::fflush(stdout);
    return StepOutcome::Taken;
}
