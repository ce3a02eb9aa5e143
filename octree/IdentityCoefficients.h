#pragma once
// The initial solution: the coefficients of the identity map in the finest
// basis, so that evaluating it at the mesh gives back the mesh. Degree-1 and
// degree-2 B-splines reproduce a linear function from its values at their
// centres, so each coefficient is the centre of its function (a cell's lowest
// corner, primal; its centre, dual) taken to the normalized mesh's coordinates.

#include "octree/MeshOctree.h"
#include "linalg/Point4.h"
#include "linalg/Vector.h"

// Resizes x to functionCounts[treeDepth] (zero-filled) and sets x[f] =
// (centre of f * fitScale + fitCenter, 0) for every finest function f.
template <class Real, int Primal>
void setIdentityCoefficients(const MeshOctree<Real, Primal>& octree, Vector<Point4<Real>>& x);

#include "octree/IdentityCoefficients.inl"

extern template void setIdentityCoefficients(const MeshOctree<float, 1>&, Vector<Point4<float>>&);
extern template void setIdentityCoefficients(const MeshOctree<double, 0>&, Vector<Point4<double>>&);
