#pragma once
// A dense D1 x D2 matrix of Real: coefficients[first][second], first index
// outer. It is a vector space with the Frobenius inner product; products with
// other matrices keep the shapes apart at compile time.

#include "linalg/AlgebraicStructures.h"

template <class Real, int D1, int D2>
class Matrix : public InnerProductSpace<Real, Matrix<Real, D1, D2>> {
    static_assert(D1 > 0 && D2 > 0, "a matrix has at least one row and one column");

public:
    Real coefficients[D1][D2];

    // The zero matrix.
    Matrix();

    // Row i, so that m[i][j] reads and writes coefficient (i, j).
    Real* operator[](int i) { return coefficients[i]; }
    const Real* operator[](int i) const { return coefficients[i]; }
    Real& operator()(int i, int j) { return coefficients[i][j]; }
    const Real& operator()(int i, int j) const { return coefficients[i][j]; }

    // this * right.
    template <int D3>
    Matrix<Real, D1, D3> multiplied(const Matrix<Real, D2, D3>& right) const;
    // The D2 x D1 transpose.
    Matrix<Real, D2, D1> transposed() const;
    // this * v for a column of D2 values into D1 values.
    void apply(const Real* v, Real* out) const;

    // Vector-space and inner-product operations of the base templates.
    void scaleInPlace(Real s);
    void addScaledInPlace(const Matrix& other, Real s);
    // Sum of coefficient products (Frobenius).
    Real innerProduct(const Matrix& other) const;
};

#include "linalg/Matrix.inl"
