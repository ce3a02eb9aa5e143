// The explicit instantiations of the linear-algebra layer: float for the
// primal configuration, double for the dual one; the 2 x 2 metric matrix.

#include "linalg/MatrixProducts.h"
#include "linalg/SparseMatrix.h"
#include "linalg/SquareMatrix.h"
#include "linalg/Vector.h"

// An explicit class instantiation generates every ordinary member defined in the headers above,
// called or not, so a new member has to compile for both value types.
template class SparseMatrix<float, int>;
template class SparseMatrix<double, int>;

template class SquareMatrix<double, 2>;

template class Vector<float>;
template class Vector<double>;
// With points as elements, the members of Vector have to compile for Point4 as well as for plain
// scalars.
template class Vector<Point4<float>>;
template class Vector<Point4<double>>;

// Class instantiations do not cover free function templates, so each product is named here with
// its exact signature. Matrix, result and points share one Real, so a float matrix with double
// points is not among them.
#define MCFLOW_LINALG_INSTANTIATE_PRODUCTS(Real)                                                                  \
    template int columnCount(const SparseMatrixInterface<Real, const MatrixEntry<Real, int>*>&);                  \
    template bool transpose(const SparseMatrixInterface<Real, const MatrixEntry<Real, int>*>&,                    \
                            SparseMatrix<Real, int>&);                                                            \
    template bool multiplyMatrices(const SparseMatrixInterface<Real, const MatrixEntry<Real, int>*>&,             \
                                   const SparseMatrixInterface<Real, const MatrixEntry<Real, int>*>&,             \
                                   SparseMatrix<Real, int>&, int);                                                \
    template void multiplyPoints(const SparseMatrixInterface<Real, const MatrixEntry<Real, int>*>&,               \
                                 const Point4<Real>*, Point4<Real>*, int, AccumulateMode);
// The macro body already ends in a semicolon, so its uses carry none.
MCFLOW_LINALG_INSTANTIATE_PRODUCTS(float)
MCFLOW_LINALG_INSTANTIATE_PRODUCTS(double)
