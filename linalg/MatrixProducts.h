#pragma once
// Operations over any SparseMatrixInterface: transpose, matrix-matrix product
// and the parallel product of a matrix with a vector of points. They read rows
// only through the interface, so stored matrices and on-the-fly element
// operators mix freely. Entries with a negative column (-1 marks a skipped
// entry) take part in none of them.
//
// Parallel loops split the rows statically among `threads` OpenMP threads and
// every thread writes only its own output rows; results do not depend on the
// thread count.

#include "linalg/MatrixEntry.h"
#include "linalg/Point4.h"
#include "linalg/SparseMatrix.h"
#include "linalg/SparseMatrixInterface.h"

// How multiplyPoints combines A·x with the existing y.
enum class AccumulateMode : int {
    Add = 0,       // y += A·x
    Subtract = 1,  // y -= A·x
    Assign = 2,    // y  = A·x
};

// Largest column of any entry of A plus one (0 for a matrix without entries).
template <class Real, class RowIterator>
int columnCount(const SparseMatrixInterface<Real, RowIterator>& A);

// out = transpose of A: out has columnCount(A) rows, and output row k holds
// {source row, value} for every entry of column k, in increasing source row;
// its rows are packed in one block (contiguous).
// Always returns true.
template <class Real, class RowIterator>
bool transpose(const SparseMatrixInterface<Real, RowIterator>& A, SparseMatrix<Real, int>& out);

// out = A·B over `threads` threads. Entries of either operand whose value is
// exactly zero are skipped (NaN is not), so a product row holds one entry per
// column reached through non-zero entries, even where the sum cancels to zero.
// Within a row, entries come in the order their columns were first reached.
// When B has fewer rows than A has columns, prints the size message, leaves out
// untouched and returns false.
template <class Real, class IteratorA, class IteratorB>
bool multiplyMatrices(const SparseMatrixInterface<Real, IteratorA>& A, const SparseMatrixInterface<Real, IteratorB>& B,
                      SparseMatrix<Real, int>& out, int threads);

// y[i] (mode) sum over the entries of row i of value·x[column], for every row i
// of A, over `threads` threads; the sum is formed in Real. x needs an element
// for every column of A, y one for every row. With Assign, rows without entries
// become zero; with Add and Subtract they keep their value.
template <class Real, class RowIterator>
void multiplyPoints(const SparseMatrixInterface<Real, RowIterator>& A, const Point4<Real>* x, Point4<Real>* y,
                    int threads, AccumulateMode mode);

#include "linalg/MatrixProducts.inl"

#define MCFLOW_LINALG_DECLARE_PRODUCTS(Real)                                                                        \
    extern template int columnCount(const SparseMatrixInterface<Real, const MatrixEntry<Real, int>*>&);             \
    extern template bool transpose(const SparseMatrixInterface<Real, const MatrixEntry<Real, int>*>&,               \
                                   SparseMatrix<Real, int>&);                                                       \
    extern template bool multiplyMatrices(const SparseMatrixInterface<Real, const MatrixEntry<Real, int>*>&,        \
                                          const SparseMatrixInterface<Real, const MatrixEntry<Real, int>*>&,        \
                                          SparseMatrix<Real, int>&, int);                                           \
    extern template void multiplyPoints(const SparseMatrixInterface<Real, const MatrixEntry<Real, int>*>&,          \
                                        const Point4<Real>*, Point4<Real>*, int, AccumulateMode);
MCFLOW_LINALG_DECLARE_PRODUCTS(float)
MCFLOW_LINALG_DECLARE_PRODUCTS(double)
#undef MCFLOW_LINALG_DECLARE_PRODUCTS
