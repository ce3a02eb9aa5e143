#pragma once
// Reference computations for the basis tests that share no code with the
// piecewise-polynomial algebra: composite Simpson and Gauss quadrature and central differences.

#include <algorithm>
#include <cmath>
#include <functional>

// Composite Simpson rule on [a, b] with `intervals` (even) equal steps. The
// ends are taken a hair inside, so a jump at an end counts from the inner side.
inline double simpsonIntegral(const std::function<double(double)>& f, double a, double b, int intervals) {
    if (intervals % 2) ++intervals;
    double h = (b - a) / intervals;
    double inside = (b - a) * 1e-10;
    double sum = f(a + inside) + f(b - inside);
    for (int k = 1; k < intervals; ++k) sum += f(a + k * h) * (k % 2 ? 4 : 2);
    return sum * h / 3;
}

// Simpson on every sub-interval of length `step` of a grid through `origin`
// covering [a, b]: exact enough for functions that are polynomial between grid points.
inline double alignedSimpsonIntegral(const std::function<double(double)>& f, double a, double b, double origin,
                                     double step, int intervalsPerStep) {
    double sum = 0;
    long first = long(std::floor((a - origin) / step));
    long last = long(std::ceil((b - origin) / step));
    for (long k = first; k < last; ++k) {
        double lower = std::max(a, origin + k * step);
        double upper = std::min(b, origin + (k + 1) * step);
        if (upper > lower) sum += simpsonIntegral(f, lower, upper, intervalsPerStep);
    }
    return sum;
}

inline double centralDifference(const std::function<double(double)>& f, double x, double h) {
    return (f(x + h) - f(x - h)) / (2 * h);
}

// Three-point Gauss-Legendre rule on every sub-interval of length `step` of a
// grid through `origin` covering [a, b]: exact up to rounding for functions
// that are polynomials of degree <= 5 between grid points.
inline double alignedGaussIntegral(const std::function<double(double)>& f, double a, double b, double origin,
                                   double step) {
    const double node = std::sqrt(0.6);
    double sum = 0;
    long first = long(std::floor((a - origin) / step));
    long last = long(std::ceil((b - origin) / step));
    for (long k = first; k < last; ++k) {
        double lower = std::max(a, origin + k * step);
        double upper = std::min(b, origin + (k + 1) * step);
        if (!(upper > lower)) continue;
        double middle = (lower + upper) / 2, half = (upper - lower) / 2;
        sum += half * (5 * f(middle - half * node) + 8 * f(middle) + 5 * f(middle + half * node)) / 9;
    }
    return sum;
}
