#pragma once
// Galerkin coarsening of element matrices, run on every flow step: each coarse
// block is the sum over the coarse element's children of W_c * block_f * W_c^T,
// W_c the two-scale weights of the child's slot.

#include <vector>

#include "base/MessageSink.h"
#include "solver/ElementMatrix.h"
#include "solver/ElementRestrictionOperator.h"

// Sizes coarse to one block per coarse element of restriction and fills every
// block from the fine blocks of its children; a coarse element without
// children gets a zero block. Runs on `threads` threads (below 1 means 1),
// which take contiguous ranges of coarse elements as they come free; every
// block comes out the same whichever thread makes it. Returns false,
// after an error to the sink and with coarse unchanged, when a child
// refers to an element that fine has no block for.
//
// A coarse element with at least patchFrom children sums their blocks on the
// patch of fine functions the children share and restricts that sum axis by
// axis (the two-scale weights are a product of one-dimensional ones); one with
// fewer restricts each child's block on its own. Both give the same block up to
// round-off; the default picks the cheaper way for the configuration (dual:
// from 4 children on; primal: never, its per-child products being small).
template <int Primal>
constexpr int defaultPatchThreshold() { return Primal ? 9 : 4; }

template <class Real, int Primal>
bool coarsenElementMatrices(const ElementRestrictionOperator<Real, Primal>& restriction,
                            const ElementMatrix<Real, Primal>& fine, ElementMatrix<Real, Primal>& coarse, int threads,
                            mcflow::MessageSink& sink, int patchFrom = defaultPatchThreshold<Primal>());

// The pieces of coarsenElementMatrices, for callers that run them in threads
// of their own. coarseningWork checks that every child has a fine block (false,
// after an error, otherwise) and fills work with the prefix sums of the coarse
// elements' work (one entry more than there are coarse elements);
// coarsenRange fills the blocks of range r of `ranges` ranges of equal work,
// coarse sized to the coarse elements.
template <class Real, int Primal>
bool coarseningWork(const ElementRestrictionOperator<Real, Primal>& restriction, long long fineCount, int patchFrom,
                    std::vector<long long>& work, mcflow::MessageSink& sink);
template <class Real, int Primal>
class ElementCoarsener;
template <class Real, int Primal>
void coarsenRange(const ElementRestrictionOperator<Real, Primal>& restriction, const ElementMatrix<Real, Primal>& fine,
                  ElementMatrix<Real, Primal>& coarse, const std::vector<long long>& work, int r, int ranges,
                  ElementCoarsener<Real, Primal>& coarsener);

#include "solver/ElementMatrixCoarsening.inl"

extern template bool coarsenElementMatrices(const ElementRestrictionOperator<float, 1>&, const ElementMatrix<float, 1>&,
                                            ElementMatrix<float, 1>&, int, mcflow::MessageSink&, int);
extern template bool coarsenElementMatrices(const ElementRestrictionOperator<double, 0>&,
                                            const ElementMatrix<double, 0>&, ElementMatrix<double, 0>&, int,
                                            mcflow::MessageSink&, int);
