#pragma once

template <class Real, int D1, int D2>
Matrix<Real, D1, D2>::Matrix()
{
    for (int i = 0; i < D1; i++)
        for (int j = 0; j < D2; j++) coefficients[i][j] = Real(0);
}

template <class Real, int D1, int D2>
template <int D3>
Matrix<Real, D1, D3> Matrix<Real, D1, D2>::multiplied(const Matrix<Real, D2, D3>& right) const
{
    Matrix<Real, D1, D3> product;
    for (int i = 0; i < D1; i++)
        for (int j = 0; j < D3; j++) {
            Real sum = Real(0);
            for (int k = 0; k < D2; k++) sum += coefficients[i][k] * right.coefficients[k][j];
            product.coefficients[i][j] = sum;
        }
    return product;
}

template <class Real, int D1, int D2>
Matrix<Real, D2, D1> Matrix<Real, D1, D2>::transposed() const
{
    Matrix<Real, D2, D1> t;
    for (int i = 0; i < D1; i++)
        for (int j = 0; j < D2; j++) t.coefficients[j][i] = coefficients[i][j];
    return t;
}

template <class Real, int D1, int D2>
void Matrix<Real, D1, D2>::apply(const Real* v, Real* out) const
{
    for (int i = 0; i < D1; i++) {
        Real sum = Real(0);
        for (int j = 0; j < D2; j++) sum += coefficients[i][j] * v[j];
        out[i] = sum;
    }
}

template <class Real, int D1, int D2>
void Matrix<Real, D1, D2>::scaleInPlace(Real s)
{
    for (int i = 0; i < D1; i++)
        for (int j = 0; j < D2; j++) coefficients[i][j] *= s;
}

template <class Real, int D1, int D2>
void Matrix<Real, D1, D2>::addScaledInPlace(const Matrix& other, Real s)
{
    for (int i = 0; i < D1; i++)
        for (int j = 0; j < D2; j++) coefficients[i][j] += other.coefficients[i][j] * s;
}

template <class Real, int D1, int D2>
Real Matrix<Real, D1, D2>::innerProduct(const Matrix& other) const
{
    Real sum = Real(0);
    for (int i = 0; i < D1; i++)
        for (int j = 0; j < D2; j++) sum += coefficients[i][j] * other.coefficients[i][j];
    return sum;
}
