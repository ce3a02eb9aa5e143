#pragma once
// The box function and the B-splines built from it by repeated box averaging.

#include "basis/PiecewisePolynomial.h"

// 1 on (-w, w] and 0 elsewhere: value 1 from -w on and -1 from w on.
PiecewisePolynomial<0> boxFunction(double w);

// The degree-1 B-spline 1 - |x| on [-1, 1]: the box average of radius 0.5 of boxFunction(0.5).
PiecewisePolynomial<1> hatSpline();

// The degree-2 B-spline on [-1.5, 1.5] with value 0.75 at 0: the box average
// of radius 0.5 of hatSpline().
PiecewisePolynomial<2> quadraticSpline();
