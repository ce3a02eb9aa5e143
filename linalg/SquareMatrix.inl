#pragma once

#include <cmath>
#include <utility>

template <class Real, int Dim>
void SquareMatrix<Real, Dim>::setIdentity()
{
    for (int i = 0; i < Dim; i++)
        for (int j = 0; j < Dim; j++) this->coefficients[i][j] = Real(i == j ? 1 : 0);
}

template <class Real, int Dim>
void SquareMatrix<Real, Dim>::multiplyAssign(const SquareMatrix& other)
{
    // Into a separate result first, so that other may be this matrix itself.
    Real result[Dim][Dim];
    for (int i = 0; i < Dim; i++)
        for (int j = 0; j < Dim; j++) {
            Real sum = Real(0);
            for (int k = 0; k < Dim; k++) sum += other.coefficients[i][k] * this->coefficients[k][j];
            result[i][j] = sum;
        }
    for (int i = 0; i < Dim; i++)
        for (int j = 0; j < Dim; j++) this->coefficients[i][j] = result[i][j];
}

template <class Real, int Dim>
Real SquareMatrix<Real, Dim>::determinant() const
{
    const auto& m = this->coefficients;
    if constexpr (Dim == 1) {
        return m[0][0];
    } else if constexpr (Dim == 2) {
        return m[0][0] * m[1][1] - m[0][1] * m[1][0];
    } else if constexpr (Dim == 3) {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    } else {
        Real a[Dim][Dim];
        for (int i = 0; i < Dim; i++)
            for (int j = 0; j < Dim; j++) a[i][j] = m[i][j];
        Real det = Real(1);
        for (int c = 0; c < Dim; c++) {
            int pivot = c;
            for (int r = c + 1; r < Dim; r++)
                if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
            if (a[pivot][c] == Real(0)) return Real(0);
            if (pivot != c) {
                for (int j = 0; j < Dim; j++) std::swap(a[c][j], a[pivot][j]);
                det = -det;
            }
            det *= a[c][c];
            for (int r = c + 1; r < Dim; r++) {
                const Real factor = a[r][c] / a[c][c];
                for (int j = c; j < Dim; j++) a[r][j] -= factor * a[c][j];
            }
        }
        return det;
    }
}

template <class Real, int Dim>
Real SquareMatrix<Real, Dim>::trace() const
{
    Real sum = Real(0);
    for (int i = 0; i < Dim; i++) sum += this->coefficients[i][i];
    return sum;
}

template <class Real, int Dim>
SquareMatrix<Real, Dim> SquareMatrix<Real, Dim>::transposed() const
{
    return SquareMatrix(Matrix<Real, Dim, Dim>::transposed());
}

template <class Real, int Dim>
bool SquareMatrix<Real, Dim>::inverse(SquareMatrix& out) const
{
    const Real det = determinant();
    if (det == Real(0) || !std::isfinite(det)) {
        out = SquareMatrix();
        return false;
    }
    const auto& m = this->coefficients;
    if constexpr (Dim == 1) {
        out.coefficients[0][0] = Real(1) / m[0][0];
    } else if constexpr (Dim == 2) {
        out.coefficients[0][0] = m[1][1] / det;
        out.coefficients[0][1] = -m[0][1] / det;
        out.coefficients[1][0] = -m[1][0] / det;
        out.coefficients[1][1] = m[0][0] / det;
    } else {
        // Gauss-Jordan with partial pivoting on [this | identity].
        Real a[Dim][2 * Dim];
        for (int i = 0; i < Dim; i++)
            for (int j = 0; j < Dim; j++) {
                a[i][j] = m[i][j];
                a[i][Dim + j] = Real(i == j ? 1 : 0);
            }
        for (int c = 0; c < Dim; c++) {
            int pivot = c;
            for (int r = c + 1; r < Dim; r++)
                if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
            if (a[pivot][c] == Real(0)) {
                out = SquareMatrix();
                return false;
            }
            if (pivot != c)
                for (int j = 0; j < 2 * Dim; j++) std::swap(a[c][j], a[pivot][j]);
            const Real scale = Real(1) / a[c][c];
            for (int j = 0; j < 2 * Dim; j++) a[c][j] *= scale;
            for (int r = 0; r < Dim; r++) {
                if (r == c || a[r][c] == Real(0)) continue;
                const Real factor = a[r][c];
                for (int j = 0; j < 2 * Dim; j++) a[r][j] -= factor * a[c][j];
            }
        }
        for (int i = 0; i < Dim; i++)
            for (int j = 0; j < Dim; j++) out.coefficients[i][j] = a[i][Dim + j];
    }
    return true;
}
