#pragma once
// A piecewise polynomial kept as a sum of starting pieces: f(x) is the sum of
// the pieces whose start lies strictly below x. Pieces are sorted by start and
// no two share a start. Every operation returns a new value and leaves its
// operands unchanged; a copy duplicates the pieces; an empty one is 0 everywhere.
// The pieces live in one malloc'd array of exactly pieceCount entries that the
// object owns.

#include <cstddef>
#include <vector>

#include "basis/PolynomialPiece.h"

template <int Degree>
class PiecewisePolynomial {
public:
    using Piece = PolynomialPiece<Degree>;

    // The zero function (no pieces).
    PiecewisePolynomial() = default;
    PiecewisePolynomial(const PiecewisePolynomial& other);
    PiecewisePolynomial(PiecewisePolynomial&& other) noexcept;
    PiecewisePolynomial& operator=(const PiecewisePolynomial& other);
    PiecewisePolynomial& operator=(PiecewisePolynomial&& other) noexcept;
    ~PiecewisePolynomial();

    // Sorts `count` pieces by start and merges pieces with exactly equal starts
    // by adding their coefficients. `pieces` may be null when count is 0.
    static PiecewisePolynomial fromPieces(const Piece* pieces, size_t count);
    static PiecewisePolynomial fromPieces(const std::vector<Piece>& pieces);

    size_t pieceCount() const { return count_; }
    const Piece& piece(size_t k) const { return pieces_[k]; }
    // The pieces in increasing start order; null when there are none.
    const Piece* pieces() const { return pieces_; }
    const Piece* begin() const { return pieces_; }
    const Piece* end() const { return pieces_ + count_; }
    // Starts of the first and last piece: the support of a B-spline. Expect pieces.
    double firstStart() const { return pieces_[0].start; }
    double lastStart() const { return pieces_[count_ - 1].start; }

    // f(x): the sum of the pieces starting strictly below x, so the value at a
    // piece's own start does not include that piece.
    double value(double x) const;
    double operator()(double x) const { return value(x); }

    // Integral of f from a to b; when a > b the bounds are swapped and the result negated.
    double integrate(double a, double b) const;

    // f' piece by piece with the same starts; degree 0 gives zero constants.
    PiecewisePolynomial<derivativeDegreeOf(Degree)> derivative() const;

    // x -> f(x / s); expects s > 0.
    PiecewisePolynomial scaled(double s) const;

    // x -> f(x - t).
    PiecewisePolynomial shifted(double t) const;

    // Every coefficient multiplied or divided by a number.
    PiecewisePolynomial operator*(double factor) const;
    PiecewisePolynomial operator/(double divisor) const;

    // Product of two piecewise polynomials: one piece per pair of pieces,
    // starting at the later of the two starts; the degrees add.
    template <int OtherDegree>
    PiecewisePolynomial<Degree + OtherDegree> operator*(const PiecewisePolynomial<OtherDegree>& other) const;

    // x -> (1 / 2r) * integral of f over [x - r, x + r]; expects r > 0.
    PiecewisePolynomial<Degree + 1> boxAverage(double r) const;

private:
    // A copy of `count` pieces that are already sorted with distinct starts.
    static PiecewisePolynomial fromSortedPieces(const Piece* pieces, size_t count);
    void release();

    Piece* pieces_ = nullptr;
    size_t count_ = 0;
};

#include "basis/PiecewisePolynomial.inl"
