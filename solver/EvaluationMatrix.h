#pragma once
// The vertex evaluation matrix: the fixed linear map from the finest solution
// coefficients to the working mesh's vertex positions. One row per vertex, in
// vertex order, with N entries packed contiguously: entry f = K^2 kx + K ky + kz
// is (column, value) with the degree of freedom of local function f at the
// vertex's finest cell (-1 when that function does not exist, which every
// consumer skips) and the product of the three one-dimensional B-spline values
// at the vertex. The value is stored also where the column is -1.

#include <vector>

#include "mesh/MeshTypes.h"
#include "octree/MeshOctree.h"
#include "linalg/SparseMatrix.h"

// Fills evaluationMatrix for vertices (in the normalized mesh's coordinates,
// the ones the octree was built from) over octree.threadCount threads. Returns
// false, after an error to the sink and with an empty matrix, when the
// octree has no basis for its finest depth (it was not built).
template <class Real, int Primal>
bool buildEvaluationMatrix(const MeshOctree<Real, Primal>& octree, const std::vector<MeshVertex<Real>>& vertices,
                           SparseMatrix<Real, int>& evaluationMatrix, mcflow::MessageSink& sink);

#include "solver/EvaluationMatrix.inl"

extern template bool buildEvaluationMatrix(const MeshOctree<float, 1>&, const std::vector<MeshVertex<float>>&,
                                           SparseMatrix<float, int>&, mcflow::MessageSink&);
extern template bool buildEvaluationMatrix(const MeshOctree<double, 0>&, const std::vector<MeshVertex<double>>&,
                                           SparseMatrix<double, int>&, mcflow::MessageSink&);
