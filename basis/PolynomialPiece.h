#pragma once
// A starting piece: a polynomial switched on at `start` that stays on to the right.

#include "basis/FixedPolynomial.h"

template <int Degree>
struct PolynomialPiece {
    FixedPolynomial<Degree> polynomial;
    double start = 0;
};

// Pieces are packed arrays of doubles: (Degree + 2) * 8 bytes each.
static_assert(sizeof(PolynomialPiece<0>) == 16, "packed piece of degree 0");
static_assert(sizeof(PolynomialPiece<1>) == 24, "packed piece of degree 1");
static_assert(sizeof(PolynomialPiece<2>) == 32, "packed piece of degree 2");
static_assert(sizeof(PolynomialPiece<3>) == 40, "packed piece of degree 3");
static_assert(sizeof(PolynomialPiece<4>) == 48, "packed piece of degree 4");
