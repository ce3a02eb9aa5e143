#pragma once
// The coefficients a held mesh boundary needs. A boundary vertex stays where
// it is only when every coefficient its evaluation row weighs is held. The
// octree's boundary marking finds functions from the cells the boundary edges
// cross, but a vertex on a cell face, edge or corner is evaluated from the
// cells around it, and the cell the marking follows need not exist at the
// finest depth; so the held set is read off the evaluation rows themselves and
// joined with what the marking gives.

#include <vector>

#include "base/MessageSink.h"
#include "mesh/MeshTypes.h"
#include "linalg/SparseMatrix.h"

// The finest coefficients to hold: the marked functions and every column with
// a non-zero value in the evaluation row of an endpoint of a boundary edge
// (edges index the rows, one row per vertex), each once, in increasing order.
// Columns of -1 (no function there) and numbers outside [0, functionCount) are
// no coefficients and are left out; an edge naming a row the matrix does not
// have is skipped, with one warning to the sink for all such edges.
// Runs on `threads` threads (below 1 means 1).
template <class Real>
std::vector<int> heldBoundaryCoefficients(const SparseMatrix<Real, int>& evaluationMatrix,
                                          const std::vector<MeshEdge>& boundaryEdges,
                                          const std::vector<int>& markedFunctions, int functionCount, int threads,
                                          mcflow::MessageSink& sink);

// The finest coefficients held vertices need: every column with a non-zero
// value in the evaluation row of a vertex listed in `vertices` (rows the
// matrix does not have, and columns that are no coefficient, are left out),
// each once, in increasing order. Runs on `threads` threads (below 1 means 1).
template <class Real>
std::vector<int> heldVertexCoefficients(const SparseMatrix<Real, int>& evaluationMatrix, const std::vector<int>& vertices,
                                        int functionCount, int threads);

// The rows (vertices) whose evaluation reads held coefficients only: every
// column with a non-zero value that is a coefficient (in [0, functionCount))
// is in `held` (sorted, as heldBoundaryCoefficients gives it), and there is at
// least one. Such a vertex is the same number at every step, so its true
// position stays the one it started from. In increasing order; runs on
// `threads` threads (below 1 means 1).
template <class Real>
std::vector<int> heldRows(const SparseMatrix<Real, int>& evaluationMatrix, const std::vector<int>& held,
                          int functionCount, int threads);

#include "solver/HeldCoefficients.inl"

extern template std::vector<int> heldBoundaryCoefficients(const SparseMatrix<float, int>&, const std::vector<MeshEdge>&,
                                                          const std::vector<int>&, int, int, mcflow::MessageSink&);
extern template std::vector<int> heldBoundaryCoefficients(const SparseMatrix<double, int>&,
                                                          const std::vector<MeshEdge>&, const std::vector<int>&, int,
                                                          int, mcflow::MessageSink&);
extern template std::vector<int> heldVertexCoefficients(const SparseMatrix<float, int>&, const std::vector<int>&, int,
                                                        int);
extern template std::vector<int> heldVertexCoefficients(const SparseMatrix<double, int>&, const std::vector<int>&, int,
                                                        int);
extern template std::vector<int> heldRows(const SparseMatrix<float, int>&, const std::vector<int>&, int, int);
extern template std::vector<int> heldRows(const SparseMatrix<double, int>&, const std::vector<int>&, int, int);
