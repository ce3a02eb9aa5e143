#pragma once
// The coefficients a held mesh boundary needs. A boundary vertex stays where
// it is only when every coefficient its evaluation row weighs is held. The
// octree's boundary marking finds functions from the cells the boundary edges
// cross, but a vertex on a cell face, edge or corner is evaluated from the
// cells around it, and the cell the marking follows need not exist at the
// finest depth; so the held set is read off the evaluation rows themselves and
// joined with what the marking gives.

#include <vector>

#include "mesh/MeshTypes.h"
#include "linalg/SparseMatrix.h"

// The finest coefficients to hold: the marked functions and every column with
// a non-zero value in the evaluation row of an endpoint of a boundary edge
// (edges index the rows, one row per vertex), each once, in increasing order.
// Columns of -1 (no function there) and numbers outside [0, functionCount) are
// no coefficients and are left out; an edge naming a row the matrix does not
// have is skipped, with one warning on standard error for all such edges.
// Runs on `threads` threads (below 1 means 1).
template <class Real>
std::vector<int> heldBoundaryCoefficients(const SparseMatrix<Real, int>& evaluationMatrix,
                                          const std::vector<MeshEdge>& boundaryEdges,
                                          const std::vector<int>& markedFunctions, int functionCount, int threads);

#include "solver/HeldCoefficients.inl"

extern template std::vector<int> heldBoundaryCoefficients(const SparseMatrix<float, int>&,
                                                          const std::vector<MeshEdge>&, const std::vector<int>&, int,
                                                          int);
extern template std::vector<int> heldBoundaryCoefficients(const SparseMatrix<double, int>&,
                                                          const std::vector<MeshEdge>&, const std::vector<int>&, int,
                                                          int);
