#pragma once
// The numeric work of one implicit flow step (alpha_M M + alpha_L L) x =
// (beta_M M + beta_L L) x_old around the solve: the current coefficients are
// read element by element, element matrices and right-hand sides are
// integrated over the tracking samples, every level's system matrix is
// assembled into its fixed pattern and normalized, and the element
// right-hand sides are summed into the finest right-hand side. A flow step
// calls, in order: assembleFinestLevelFromSamples, buildCoarserLevelMatrices,
// then FlowSolver::solve; the same system comes, up to the order of the
// additions and through a block per finest element, from
// integrateElementSystem, buildLevelMatrices and scatterRightHandSide, which
// also serve sources other than the current coefficients
// (gatherElementCoefficients) and solvers of one level.
//
// Blocks and matrices are stored in Real (float primal, double dual); every
// per-sample quantity and every element sum is formed in double.

#include "base/MessageSink.h"
#include "octree/TrackingData.h"
#include "solver/ElementIntegration.h"
#include "solver/ElementMatrix.h"
#include "solver/FlowMode.h"
#include "solver/FlowSolver.h"
#include "solver/LevelRecord.h"
#include "solver/ParentColouring.h"
#include "solver/SolverConfiguration.h"
#include "linalg/Point4.h"
#include "linalg/Vector.h"

// One block per finest element: the element coefficient blocks and, in
// separate storage, the element right-hand-side blocks.
template <class Real>
using ElementPointBlocks = Vector<ElementPoints<Real>>;

// What became of an integration of the element system.
enum class ElementSystemOutcome {
    Integrated,
    // Blocks or offsets that do not match, or scratch that could not be had:
    // an error says which; the system is not to be used.
    Refused,
    // A sample's metric determinant is not a number (plain and authalic
    // modes): the surface has broken down, and an error gives the sample's
    // determinant and tangents; there is no sound system to go on with.
    SurfaceBrokeDown,
};

// The source of the right-hand side and the area the mass measures in a step
// of a scheme with memory. The source is a combination of the current
// coefficients x and earlier ones, formed coefficient by coefficient in Real
// as the assembly reads an element's points (no vector of it is kept):
//   source = x sourceCurrent + previous sourcePrevious
// (Point4 products and sum; a slot without a degree of freedom is zero), or x
// itself where there are no earlier coefficients (previous null). The
// samples' area elements are kept in `sampleAreas` (one per sample, fan
// triangle f and rule point q at f rulePoints + q; null: none kept): with
// extrapolateAreas, the plain and conformal mass measures max(areaCurrent
// a_n + areaPrevious a_kept, 0) per sample, a_kept the area found there on
// entry and a_n = sqrt(det g) of x's metric (0 where det g is not positive);
// on return the sampleAreas hold a_n (every sample of every element that was
// integrated).
template <class Real>
struct TwoStepCombinations {
    const Vector<Point4<Real>>* previous = nullptr;
    Real sourceCurrent = 1, sourcePrevious = 0;
    double* sampleAreas = nullptr;
    size_t sampleAreaCount = 0;
    bool extrapolateAreas = false;
    double areaCurrent = 1, areaPrevious = 0;
};

// Every function here reports to the sink it is given: errors where it fails,
// the one warning of integrateElementSystem; none prints.

// Copies x[dof] into every element slot of the finest level record that has a
// degree of freedom and zeroes every other point of the blocks. Returns false,
// after an error and with the blocks unchanged, when x is
// shorter than the record's degrees of freedom or there are fewer blocks than
// the record's elements.
template <class Real>
bool gatherElementCoefficients(const LevelRecord<Real>& levelRecord, const Vector<Point4<Real>>& x,
                               ElementPointBlocks<Real>& coefficientBlocks, int threads, mcflow::MessageSink& sink);

// Integrates, over the samples of every finest element, the symmetric element
// matrix matrixMass M + matrixStiffness L (overwriting elementMatrix, sized to
// the tracked element count) and the element right-hand sides
// (rightHandSideMass M + rightHandSideStiffness L) * sourceBlocks (overwriting
// rightHandSideBlocks, sized likewise); an implicit step of size tau passes
// 1/tau, 1, 1/tau, 0 (formed in Real). M carries a floor on its diagonal: every
// local function of an element gains 1e-5 of the element's largest
// diagonal mass, which keeps the coefficients of functions that barely touch
// the surface near their previous values. The surface is the one of geometryBlocks (x, y, z;
// w does not enter). In authalic mode both stiffness weights are divided by
// the square of the ratio of the surface's current area to its reference
// area, as all samples measure them (summed in a fixed order, whatever the
// thread count), before the integration (see FlowMode.h). Samples whose
// metric determinant is not positive (plain, authalic) yield one
// "Warning: Degenerate samples found!\n" warning per call; in plain mode they
// lose their mass and stiffness, in authalic mode they keep both (the
// metric's adjugate needs no division). A not-a-number
// determinant in plain or authalic mode gives SurfaceBrokeDown, with the
// sample's determinant and tangents in one error ("Warning: Degenerate!
// (det=...)" and three lines of tangent components). Conformal mode makes no
// test: a determinant that is not a positive number (round-off on a flat
// sample, or broken geometry) measures zero area there. Refused, after an
// error and with nothing written, when geometryBlocks or sourceBlocks hold
// fewer blocks than there are tracked elements or the sample offsets do not
// rise; Refused after an error, with the system incomplete, when the scratch
// cannot be allocated. The elements are split
// into `threads` contiguous ranges of about equal sample counts.
template <class Real>
ElementSystemOutcome integrateElementSystem(
    const TrackingDataOf<Real>& trackingData, const ElementPointBlocks<Real>& geometryBlocks,
    const ElementPointBlocks<Real>& sourceBlocks, ElementMatrixOf<Real>& elementMatrix,
    ElementPointBlocks<Real>& rightHandSideBlocks, double matrixMass, double matrixStiffness, double rightHandSideMass,
    double rightHandSideStiffness, mcflow::FlowMode mode, int threads, mcflow::MessageSink& sink);

// The same integration with the surface the coefficients x of the finest
// level record, read through its slot table as each element is integrated
// (what gatherElementCoefficients would have put in the blocks, with the same
// results bit for bit): a step stores no coefficient blocks. The source is x
// as well, or with `combinations` their source (a step of a scheme with
// memory multiplies the mass by a combination of earlier solutions), and the
// plain and conformal mass then measures their extrapolated sample areas
// while the stiffness measures x's (TwoStepCombinations). Refused, after an
// error and with nothing written, when x or the earlier coefficients are
// shorter than the record's degrees of freedom, the kept areas fewer than the
// samples, or there are more tracked elements than the record has; otherwise
// as above.
template <class Real>
ElementSystemOutcome integrateElementSystem(const TrackingDataOf<Real>& trackingData,
                                            const LevelRecord<Real>& levelRecord, const Vector<Point4<Real>>& x,
                                            ElementMatrixOf<Real>& elementMatrix,
                                            ElementPointBlocks<Real>& rightHandSideBlocks, double matrixMass,
                                            double matrixStiffness, double rightHandSideMass,
                                            double rightHandSideStiffness, mcflow::FlowMode mode, int threads,
                                            mcflow::MessageSink& sink,
                                            const TwoStepCombinations<Real>* combinations = nullptr);

// Assembles the finest system matrix from the finest element matrix, coarsens
// the element matrices level by level through the restriction operators and
// assembles every coarser level (a coarser level's element matrix is given
// back once the next coarser one is built from it, so that afterwards only the
// finest holds blocks), then moves each row's diagonal into
// `diagonals` and divides the row's visible entries by it. A row whose
// diagonal is exactly 0 (a degree of freedom no sample reaches) gets zero
// off-diagonals, so that it reads x = b and the solve, which zeroes b where
// the diagonal is 0, leaves that unknown at 0. Returns false, after an error,
// when an element matrix does not match its level (nothing is normalized then).
template <class Real>
bool buildLevelMatrices(FlowSolver<Real>& solver, int threads, mcflow::MessageSink& sink);

// The finest level's share of a step in one pass, without a block per finest
// element: integrates each finest element from the coefficients x, with the
// right-hand side's source x and the mass's current areas, or those of
// `combinations` when given (as the coefficient form
// of integrateElementSystem does, the same weights and warnings), adds its block into the rows of the finest system matrix (full
// rows, zeroed first) and its right-hand side into b (sized to the finest
// degrees of freedom and zeroed first), and coarsens the blocks of each coarse
// element's children into the element matrix one level up. The coarse elements
// are taken one colour of `colouring` at a time, so that no two threads add
// into one entry, and in a fixed order: the sums do not depend on the thread
// count. They are those of integrateElementSystem, buildLevelMatrices'
// assembly of the finest level and scatterRightHandSide up to the order of the
// additions. buildCoarserLevelMatrices then finishes the levels. Refused, after
// an error and with nothing written, when the solver has fewer than two levels,
// the colouring does not cover the finest elements of its coarse elements, or
// the tracked elements, x and the finest record do not match.
template <class Real>
ElementSystemOutcome assembleFinestLevelFromSamples(const TrackingDataOf<Real>& trackingData,
                                                    const ParentColouring& colouring, const Vector<Point4<Real>>& x,
                                                    FlowSolver<Real>& solver, Vector<Point4<Real>>& b,
                                                    double matrixMass, double matrixStiffness,
                                                    double rightHandSideMass, double rightHandSideStiffness,
                                                    mcflow::FlowMode mode, int threads, mcflow::MessageSink& sink,
                                                    const TwoStepCombinations<Real>* combinations = nullptr);

// Each sample's area element sqrt(det g) on the surface of the coefficients
// x of the finest record (what TwoStepCombinations keeps, in the same
// operations as the assembly forms it), into `sampleAreas` (resized to the
// samples). False, after an error, when x, the record and the tracked
// elements do not match or the scratch cannot be had.
template <class Real>
bool measureSampleAreas(const TrackingDataOf<Real>& trackingData, const LevelRecord<Real>& levelRecord,
                        const Vector<Point4<Real>>& x, std::vector<double>& sampleAreas, int threads,
                        mcflow::MessageSink& sink);

// What buildLevelMatrices does below the finest level, once the finest
// matrix and the element matrix one level up are in place
// (assembleFinestLevelFromSamples): assembles that level, coarsens and
// assembles the ones below, and normalizes every level's rows. False, after
// an error, for a solver of fewer than two levels or not set up for assembly.
template <class Real>
bool buildCoarserLevelMatrices(FlowSolver<Real>& solver, int threads, mcflow::MessageSink& sink);

// The level assembly alone: every value of every full row of A (hidden
// diagonal included) set to the sum of the element-matrix entries the position
// tables send to it. Expects A to have the level's pattern and elementMatrix
// one block per element of the record; returns false, after an error,
// otherwise.
template <class Real>
bool assembleLevelMatrix(const LevelRecord<Real>& levelRecord, const ElementMatrixOf<Real>& elementMatrix,
                         SparseMatrix<Real, int>& A, int threads, mcflow::MessageSink& sink);

// b[d] = sum of the right-hand-side points of the element slots of d. Sizes b
// to the record's degrees of freedom when it differs. Returns false, after an
// error and with b unchanged, when a slot of the record has no block.
template <class Real>
bool scatterRightHandSide(const LevelRecord<Real>& levelRecord, const ElementPointBlocks<Real>& rightHandSideBlocks,
                          Vector<Point4<Real>>& b, int threads, mcflow::MessageSink& sink);

// A x for the finest level in unnormalized form, restored from the stored
// normalized rows and the diagonal, over the solver's threads. x needs one
// point per finest degree of freedom; a shorter x gives an empty vector after
// an error.
template <class Real>
Vector<Point4<Real>> applySystemMatrix(const FlowSolver<Real>& solver, const Vector<Point4<Real>>& x,
                                       mcflow::MessageSink& sink);

#include "solver/FlowAssembly.inl"

#define MCFLOW_DECLARE_FLOW_ASSEMBLY(Real)                                                                       \
    extern template bool gatherElementCoefficients(const LevelRecord<Real>&, const Vector<Point4<Real>>&,        \
                                                   ElementPointBlocks<Real>&, int, mcflow::MessageSink&);                \
    extern template ElementSystemOutcome integrateElementSystem(                                                 \
        const TrackingDataOf<Real>&, const ElementPointBlocks<Real>&, const ElementPointBlocks<Real>&,           \
        ElementMatrixOf<Real>&, ElementPointBlocks<Real>&, double, double, double, double, mcflow::FlowMode, int,        \
        mcflow::MessageSink&);                                                                                           \
    extern template ElementSystemOutcome integrateElementSystem(                                                 \
        const TrackingDataOf<Real>&, const LevelRecord<Real>&, const Vector<Point4<Real>>&,                      \
        ElementMatrixOf<Real>&, ElementPointBlocks<Real>&, double, double, double, double, mcflow::FlowMode, int,        \
        mcflow::MessageSink&, const TwoStepCombinations<Real>*);                                                         \
    extern template bool buildLevelMatrices(FlowSolver<Real>&, int, mcflow::MessageSink&);                               \
    extern template ElementSystemOutcome assembleFinestLevelFromSamples(                                         \
        const TrackingDataOf<Real>&, const ParentColouring&, const Vector<Point4<Real>>&, FlowSolver<Real>&,     \
        Vector<Point4<Real>>&, double, double, double, double, mcflow::FlowMode, int, mcflow::MessageSink&,                      \
        const TwoStepCombinations<Real>*);                                                                       \
    extern template bool buildCoarserLevelMatrices(FlowSolver<Real>&, int, mcflow::MessageSink&);                        \
    extern template bool measureSampleAreas(const TrackingDataOf<Real>&, const LevelRecord<Real>&,               \
                                            const Vector<Point4<Real>>&, std::vector<double>&, int,               \
                                            mcflow::MessageSink&);                                                \
    extern template bool assembleLevelMatrix(const LevelRecord<Real>&, const ElementMatrixOf<Real>&,             \
                                             SparseMatrix<Real, int>&, int, mcflow::MessageSink&);                       \
    extern template bool scatterRightHandSide(const LevelRecord<Real>&, const ElementPointBlocks<Real>&,         \
                                              Vector<Point4<Real>>&, int, mcflow::MessageSink&);                         \
    extern template Vector<Point4<Real>> applySystemMatrix(const FlowSolver<Real>&, const Vector<Point4<Real>>&, \
                                                           mcflow::MessageSink&);
MCFLOW_DECLARE_FLOW_ASSEMBLY(float)
MCFLOW_DECLARE_FLOW_ASSEMBLY(double)
#undef MCFLOW_DECLARE_FLOW_ASSEMBLY
