#pragma once
// The B-splines of degrees 1 to 3 and their derivatives written out by hand,
// as the truth the polynomial algebra is checked against.

#include <cmath>

inline double hatClosedForm(double x) { return std::fabs(x) < 1 ? 1 - std::fabs(x) : 0; }

inline double hatSlopeClosedForm(double x) {
    if (x > -1 && x < 0) return 1;
    if (x > 0 && x < 1) return -1;
    return 0;
}

inline double quadraticClosedForm(double x) {
    double a = std::fabs(x);
    if (a <= 0.5) return 0.75 - a * a;
    if (a <= 1.5) return (1.5 - a) * (1.5 - a) / 2;
    return 0;
}

inline double quadraticSlopeClosedForm(double x) {
    double a = std::fabs(x), sign = x < 0 ? -1 : 1;
    if (a <= 0.5) return -2 * x;
    if (a <= 1.5) return -sign * (1.5 - a);
    return 0;
}

// The cubic B-spline, the convolution of two hats and the box average of the quadratic spline.
inline double cubicClosedForm(double x) {
    double a = std::fabs(x);
    if (a <= 1) return 2.0 / 3 - a * a + a * a * a / 2;
    if (a <= 2) return (2 - a) * (2 - a) * (2 - a) / 6;
    return 0;
}
