/*
 * Builds B-splines from a box of width 1, each averaging raising the degree by one.
 */
#include "basis/BSplines.h"

PiecewisePolynomial<0> boxFunction(double w) {
    PolynomialPiece<0> pieces[2];
    pieces[0].polynomial.coefficients[0] = 1;
    pieces[0].start = -w;
    // Pieces add up from their starts on: past w, 1 - 1 = 0.
    pieces[1].polynomial.coefficients[0] = -1;
    pieces[1].start = w;
    return PiecewisePolynomial<0>::fromPieces(pieces, 2);
}

PiecewisePolynomial<1> hatSpline() { return boxFunction(0.5).boxAverage(0.5); }

PiecewisePolynomial<2> quadraticSpline() { return hatSpline().boxAverage(0.5); }
