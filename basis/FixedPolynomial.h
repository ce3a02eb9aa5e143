#pragma once
// A polynomial of fixed degree in double precision: c0 + c1*x + ... + cD*x^D.

// Degree of the derivative of a polynomial of degree d; a constant stays a
// (zero) constant so that every derivative still has a representable type.
constexpr int derivativeDegreeOf(int degree) { return degree > 0 ? degree - 1 : 0; }

template <int Degree>
struct FixedPolynomial {
    static_assert(Degree >= 0, "a polynomial has a non-negative degree");

    double coefficients[Degree + 1] = {};

    // Value at x.
    double value(double x) const;
    double operator()(double x) const { return value(x); }

    // Derivative; a constant gives the zero constant.
    FixedPolynomial<derivativeDegreeOf(Degree)> derivative() const;

    // Antiderivative whose value at 0 is 0.
    FixedPolynomial<Degree + 1> antiderivative() const;

    // Integral from a to b (negative when a > b).
    double integral(double a, double b) const;

    // The polynomial x -> p(x / s); expects s != 0.
    FixedPolynomial scaled(double s) const;

    // The polynomial x -> p(x - t), re-expanded in powers of x.
    FixedPolynomial shifted(double t) const;

    FixedPolynomial& operator+=(const FixedPolynomial& other);
    FixedPolynomial& operator-=(const FixedPolynomial& other);
    FixedPolynomial& operator*=(double factor);
    FixedPolynomial& operator/=(double divisor);
    FixedPolynomial operator+(const FixedPolynomial& other) const;
    FixedPolynomial operator-(const FixedPolynomial& other) const;
    FixedPolynomial operator-() const;
    FixedPolynomial operator*(double factor) const;
    FixedPolynomial operator/(double divisor) const;

    // Product; the degrees add.
    template <int OtherDegree>
    FixedPolynomial<Degree + OtherDegree> operator*(const FixedPolynomial<OtherDegree>& other) const;
};

#include "basis/FixedPolynomial.inl"
