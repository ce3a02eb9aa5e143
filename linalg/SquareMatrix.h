#pragma once
// A dense Dim x Dim matrix that is also an algebra under the matrix product.
// The flow assembly keeps the 2 x 2 metric tensor of each integration sample in
// a SquareMatrix<double,2>, written and read through coefficients[i][j].
//
// The type is polymorphic with exactly two virtual operations, setIdentity and
// multiplyAssign, in that slot order.

#include "linalg/AlgebraicStructures.h"
#include "linalg/Matrix.h"

template <class Real, int Dim>
class SquareMatrix : public Algebra<Real, SquareMatrix<Real, Dim>>, public Matrix<Real, Dim, Dim> {
    using AlgebraBase = Algebra<Real, SquareMatrix<Real, Dim>>;

public:
    // Both bases bring the vector-space operators; the square ones return a SquareMatrix.
    using AlgebraBase::operator+;
    using AlgebraBase::operator-;
    using AlgebraBase::operator*;
    using AlgebraBase::operator/;
    using AlgebraBase::operator+=;
    using AlgebraBase::operator-=;
    using AlgebraBase::operator*=;
    using AlgebraBase::operator/=;

    // The zero matrix.
    SquareMatrix() = default;
    // The square matrix with the coefficients of m.
    explicit SquareMatrix(const Matrix<Real, Dim, Dim>& m) : Matrix<Real, Dim, Dim>(m) {}
    SquareMatrix(const SquareMatrix&) = default;
    SquareMatrix& operator=(const SquareMatrix&) = default;
    virtual ~SquareMatrix() = default;

    // Coefficients [i][i] = 1, all others 0.
    virtual void setIdentity();
    // this = other * this: result[i][j] = sum over k of other[i][k] * this[k][j].
    virtual void multiplyAssign(const SquareMatrix& other);

    // Determinant; closed forms up to Dim 3, elimination with partial pivoting above.
    Real determinant() const;
    // Sum of the diagonal.
    Real trace() const;
    SquareMatrix transposed() const;
    // Writes the inverse into out and returns true; for a determinant that is
    // zero or not finite, writes the zero matrix and returns false.
    bool inverse(SquareMatrix& out) const;
};

#include "linalg/SquareMatrix.inl"

extern template class SquareMatrix<double, 2>;
