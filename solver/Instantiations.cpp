// The explicit instantiations of the solver subsystem: float for the primal
// configuration (N = 8), double for the dual one (N = 27).

#include "solver/ElementMatrix.h"
#include "solver/ElementMatrixCoarsening.h"
#include "solver/ElementRestrictionOperator.h"
#include "solver/EvaluationMatrix.h"
#include "solver/HeldCoefficients.h"

// Emits the solver's template code once for each of its two configurations, so that other units
// only link to it. The headers shown include their .inl definitions and then declare these same
// instantiations extern, which keeps an including unit from instantiating them implicitly; the
// definitions here supply the symbols. An extern declaration without its counterpart here ends in
// undefined symbols at link time. A signature changed in a header must change here too, or the
// line matches no template. A class line compiles every member defined for that type, used or not.
template class ElementMatrix<float, 1>;
template class ElementMatrix<double, 0>;
template class ElementRestrictionOperatorIterator<float, 1>;
template class ElementRestrictionOperatorIterator<double, 0>;
template class ElementRestrictionOperator<float, 1>;
template class ElementRestrictionOperator<double, 0>;
template bool coarsenElementMatrices(const ElementRestrictionOperator<float, 1>&, const ElementMatrix<float, 1>&,
                                     ElementMatrix<float, 1>&, int, mcflow::MessageSink&, int);
template bool coarsenElementMatrices(const ElementRestrictionOperator<double, 0>&, const ElementMatrix<double, 0>&,
                                     ElementMatrix<double, 0>&, int, mcflow::MessageSink&, int);
// The matrix filled here has one row per mesh vertex and is what the held-coefficient functions
// below read, so its row numbers must stay the vertex numbers the boundary edges use.
template bool buildEvaluationMatrix(const MeshOctree<float, 1>&, const std::vector<MeshVertex<float>>&,
                                    SparseMatrix<float, int>&, mcflow::MessageSink&);
template bool buildEvaluationMatrix(const MeshOctree<double, 0>&, const std::vector<MeshVertex<double>>&,
                                    SparseMatrix<double, int>&, mcflow::MessageSink&);
// Example: with functionCount 20, marked functions {4, 12} and one endpoint row holding 0.5 in
// column 4, 0 in column 7, 0.25 in column 9 and an entry in column -1, the result is {4, 9, 12}.
// Column 7 drops out for its zero value, and 4 appears once although both sources give it.
template std::vector<int> heldBoundaryCoefficients(const SparseMatrix<float, int>&, const std::vector<MeshEdge>&,
                                                   const std::vector<int>&, int, int, mcflow::MessageSink&);
template std::vector<int> heldBoundaryCoefficients(const SparseMatrix<double, int>&, const std::vector<MeshEdge>&,
                                                   const std::vector<int>&, int, int, mcflow::MessageSink&);
template std::vector<int> heldVertexCoefficients(const SparseMatrix<float, int>&, const std::vector<int>&, int, int);
template std::vector<int> heldVertexCoefficients(const SparseMatrix<double, int>&, const std::vector<int>&, int, int);
// Takes the sorted list the functions above return. With held {4, 9, 12}, a row weighing 4 and 9
// is held and one weighing 4 and 10 is not; a row with no coefficient at all is not held either,
// since there must be at least one.
template std::vector<int> heldRows(const SparseMatrix<float, int>&, const std::vector<int>&, int, int);
template std::vector<int> heldRows(const SparseMatrix<double, int>&, const std::vector<int>&, int, int);

// Multigrid hierarchy, slab partition, relaxation and cycles.
#include "solver/FlowSolver.h"
#include "solver/LevelRecord.h"
#include "solver/ParallelSolution.h"
#include "solver/Relaxation.h"
#include "solver/SlabPartition.h"

// The position tables differ in size by type: 3^3 = 27 entries for float and 5^3 = 125 for double,
// both within the 127 a signed byte can number. A function's coupling with itself sits in the
// middle, at index 13 or 62; for float, a = 0 and b = 7 give (2 * 3 + 2) * 3 + 2 = 26, the last
// index.
template class LevelRecord<float>;
template class LevelRecord<double>;
// LevelRecord takes its N from Real alone, through SolverConfiguration, so the octree's second
// argument has to be the one that goes with that Real: 1 with float, 0 with double.
template bool buildLevelRecords(const MeshOctree<float, 1>&, std::vector<LevelRecord<float>>&, mcflow::MessageSink&);
template bool buildLevelRecords(const MeshOctree<double, 0>&, std::vector<LevelRecord<double>>&, mcflow::MessageSink&);
template void partitionSlabs(const MeshOctree<float, 1>&, std::vector<std::vector<int>>&,
                             std::vector<std::vector<int>>&, int, int, int);
template void partitionSlabs(const MeshOctree<double, 0>&, std::vector<std::vector<int>>&,
                             std::vector<std::vector<int>>&, int, int, int);
// The minimum block width of 2 haloWidth also keeps the residual strips apart: with haloWidth 2,
// an even block of 4 slabs between two odd ones leaves its first 2 slabs to the one before and its
// last 2 to the one after, so no slab is formed twice. Five blocks relax as 0, 2, 4 and then 1, 3.
template class ParallelSolution<float>;
template class ParallelSolution<double>;
// Only Real varies in these signatures, so one list serves both types. Each overload needs its own
// entry: the forms with a SolverTeam are separate templates from those without. Keep // comments
// out of the body, because the backslash joins the next line to them and the rest of the list
// would vanish.
#define MCFLOW_INSTANTIATE_RELAXATION(Real)                                                                   \
    template void relaxParallel(const SparseMatrix<Real, int>&, const Vector<Point4<Real>>&, int,             \
                                ParallelSolution<Real>&);                                                     \
    template void relaxParallelWithResidual(const SparseMatrix<Real, int>&, const Vector<Point4<Real>>&, int, \
                                            ParallelSolution<Real>&, Vector<Point4<Real>>&);                  \
    template void relaxParallel(const SparseMatrix<Real, int>&, const Vector<Point4<Real>>&, int,             \
                                ParallelSolution<Real>&, SolverTeam&);                                        \
    template void relaxParallelWithResidual(const SparseMatrix<Real, int>&, const Vector<Point4<Real>>&, int, \
                                            ParallelSolution<Real>&, Vector<Point4<Real>>&, const Real*,      \
                                            SolverTeam&);                                                     \
    template void relaxSerial(const SparseMatrix<Real, int>&, const Vector<Point4<Real>>&, int,               \
                              Vector<Point4<Real>>&);                                                         \
    template void relaxSerialWithResidual(const SparseMatrix<Real, int>&, const Vector<Point4<Real>>&, int,   \
                                          Vector<Point4<Real>>&, Vector<Point4<Real>>&, const Real*);
// No semicolon follows, as the macro body already ends with one.
MCFLOW_INSTANTIATE_RELAXATION(float)
MCFLOW_INSTANTIATE_RELAXATION(double)
#undef MCFLOW_INSTANTIATE_RELAXATION
template class FlowSolver<float>;
template class FlowSolver<double>;

#include "solver/FlowAssembly.h"
#include "solver/ParentColouring.h"

// The default tileShift of 0 cannot be repeated in an instantiation. Being below 2, it selects
// tileShiftFor: finest depth 7 gives shift 2 (tiles of 4 cells), depth 8 gives 3, and depth 9 or
// more gives 4.
template ParentColouring colourFinestParents(const MeshOctree<float, 1>&, const ElementRestrictionOperator<float, 1>&,
                                             int);
template ParentColouring colourFinestParents(const MeshOctree<double, 0>&,
                                             const ElementRestrictionOperator<double, 0>&, int);
// Works in place on a colouring that colourFinestParents has made. Offsets 10 and 15 give an
// element work 6, and equal offsets still give 1. Reordering within a colour is harmless because
// its tiles write no common entry; moving a tile to another colour would break that.
template void orderTilesByWork(ParentColouring&, const ElementRestrictionOperator<float, 1>&, const std::vector<int>&);
template void orderTilesByWork(ParentColouring&, const ElementRestrictionOperator<double, 0>&, const std::vector<int>&);

// The macro replaces only the token Real, so parameters written as double, such as the four
// scalars and the sample areas, stay double in the float build too. integrateElementSystem has two
// overloads, one fed with element blocks as gatherElementCoefficients fills them, the other with
// the level record and the coefficient vector directly.
#define MCFLOW_INSTANTIATE_FLOW_ASSEMBLY(Real)                                                                         \
    template bool gatherElementCoefficients(const LevelRecord<Real>&, const Vector<Point4<Real>>&,                     \
                                            ElementPointBlocks<Real>&, int, mcflow::MessageSink&);                             \
    template ElementSystemOutcome integrateElementSystem(const TrackingDataOf<Real>&, const ElementPointBlocks<Real>&, \
                                                         const ElementPointBlocks<Real>&, ElementMatrixOf<Real>&,      \
                                                         ElementPointBlocks<Real>&, double, double, double, double,    \
                                                         mcflow::FlowMode, int, mcflow::MessageSink&);                                 \
    template ElementSystemOutcome integrateElementSystem(const TrackingDataOf<Real>&, const LevelRecord<Real>&,        \
                                                         const Vector<Point4<Real>>&, ElementMatrixOf<Real>&,          \
                                                         ElementPointBlocks<Real>&, double, double, double, double,    \
                                                         mcflow::FlowMode, int, mcflow::MessageSink&,                  \
                                                         const TwoStepCombinations<Real>*);                            \
    template bool buildLevelMatrices(FlowSolver<Real>&, int, mcflow::MessageSink&);                                            \
    template ElementSystemOutcome assembleFinestLevelFromSamples(                                                      \
        const TrackingDataOf<Real>&, const ParentColouring&, const Vector<Point4<Real>>&, FlowSolver<Real>&,           \
        Vector<Point4<Real>>&, double, double, double, double, mcflow::FlowMode, int, mcflow::MessageSink&,            \
        const TwoStepCombinations<Real>*);                                                                             \
    template bool buildCoarserLevelMatrices(FlowSolver<Real>&, int, mcflow::MessageSink&);                                     \
    template bool measureSampleAreas(const TrackingDataOf<Real>&, const LevelRecord<Real>&, const Vector<Point4<Real>>&,  \
                                     std::vector<double>&, int, mcflow::MessageSink&);                                 \
    template bool assembleLevelMatrix(const LevelRecord<Real>&, const ElementMatrixOf<Real>&,                          \
                                      SparseMatrix<Real, int>&, int, mcflow::MessageSink&);                                    \
    template bool scatterRightHandSide(const LevelRecord<Real>&, const ElementPointBlocks<Real>&,                      \
                                       Vector<Point4<Real>>&, int, mcflow::MessageSink&);                                      \
    template Vector<Point4<Real>> applySystemMatrix(const FlowSolver<Real>&, const Vector<Point4<Real>>&, mcflow::MessageSink&);
MCFLOW_INSTANTIATE_FLOW_ASSEMBLY(float)
MCFLOW_INSTANTIATE_FLOW_ASSEMBLY(double)
#undef MCFLOW_INSTANTIATE_FLOW_ASSEMBLY

#include "solver/CurvatureIntegrals.h"

template bool integrateCurvatureSums(const TrackingDataOf<float>&, const FlowSolver<float>&, const ParentColouring&,
                                     const std::vector<double>&, const std::vector<double>&, int,
                                     std::vector<CurvatureSums>&, mcflow::MessageSink&);
// CurvatureSums and the weight-like double vectors do not depend on Real; the tracking data and
// the solver alone tell the two instantiations apart, and both must be of the same Real.
template bool integrateCurvatureSums(const TrackingDataOf<double>&, const FlowSolver<double>&, const ParentColouring&,
                                     const std::vector<double>&, const std::vector<double>&, int,
                                     std::vector<CurvatureSums>&, mcflow::MessageSink&);
