#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "linalg/MallocArray.h"

namespace piecewise_detail {

// Orders starts increasingly; NaN starts (from nonsense input) go last so the
// order stays a strict weak ordering and sorting cannot run out of bounds.
inline bool startsBefore(double a, double b) {
    if (std::isnan(a)) return false;
    return std::isnan(b) || a < b;
}

}  // namespace piecewise_detail

template <int Degree>
PiecewisePolynomial<Degree>::PiecewisePolynomial(const PiecewisePolynomial& other) {
    *this = fromSortedPieces(other.pieces_, other.count_);
}

template <int Degree>
PiecewisePolynomial<Degree>::PiecewisePolynomial(PiecewisePolynomial&& other) noexcept
    : pieces_(other.pieces_), count_(other.count_) {
    other.pieces_ = nullptr;
    other.count_ = 0;
}

template <int Degree>
PiecewisePolynomial<Degree>& PiecewisePolynomial<Degree>::operator=(const PiecewisePolynomial& other) {
    if (this != &other) *this = fromSortedPieces(other.pieces_, other.count_);
    return *this;
}

template <int Degree>
PiecewisePolynomial<Degree>& PiecewisePolynomial<Degree>::operator=(PiecewisePolynomial&& other) noexcept {
    if (this != &other) {
        release();
        std::swap(pieces_, other.pieces_);
        std::swap(count_, other.count_);
    }
    return *this;
}

template <int Degree>
PiecewisePolynomial<Degree>::~PiecewisePolynomial() {
    release();
}

template <int Degree>
void PiecewisePolynomial<Degree>::release() {
    std::free(pieces_);
    pieces_ = nullptr;
    count_ = 0;
}

template <int Degree>
PiecewisePolynomial<Degree> PiecewisePolynomial<Degree>::fromSortedPieces(const Piece* pieces, size_t count) {
    PiecewisePolynomial result;
    if (count == 0) return result;
    result.pieces_ = callocArray<Piece>(count);
    std::memcpy(static_cast<void*>(result.pieces_), pieces, count * sizeof(Piece));
    result.count_ = count;
    return result;
}

template <int Degree>
PiecewisePolynomial<Degree> PiecewisePolynomial<Degree>::fromPieces(const Piece* pieces, size_t count) {
    std::vector<Piece> sorted(pieces, pieces + count);
    std::sort(sorted.begin(), sorted.end(),
              [](const Piece& a, const Piece& b) { return piecewise_detail::startsBefore(a.start, b.start); });

    // Merge in place: the first `merged` entries are the result so far.
    size_t merged = 0;
    for (const Piece& piece : sorted) {
        if (merged > 0 && sorted[merged - 1].start == piece.start)
            sorted[merged - 1].polynomial += piece.polynomial;
        else
            sorted[merged++] = piece;
    }
    return fromSortedPieces(sorted.data(), merged);
}

template <int Degree>
PiecewisePolynomial<Degree> PiecewisePolynomial<Degree>::fromPieces(const std::vector<Piece>& pieces) {
    return fromPieces(pieces.data(), pieces.size());
}

template <int Degree>
double PiecewisePolynomial<Degree>::value(double x) const {
    double sum = 0;
    for (const Piece& piece : *this) {
        if (!(piece.start < x)) break;
        sum += piece.polynomial.value(x);
    }
    return sum;
}

template <int Degree>
double PiecewisePolynomial<Degree>::integrate(double a, double b) const {
    double sign = 1;
    if (a > b) {
        std::swap(a, b);
        sign = -1;
    }
    double sum = 0;
    for (const Piece& piece : *this) {
        if (!(piece.start < b)) break;
        sum += piece.polynomial.integral(std::max(a, piece.start), b);
    }
    return sign * sum;
}

template <int Degree>
PiecewisePolynomial<derivativeDegreeOf(Degree)> PiecewisePolynomial<Degree>::derivative() const {
    using DerivativePiece = PolynomialPiece<derivativeDegreeOf(Degree)>;
    std::vector<DerivativePiece> result(count_);
    for (size_t k = 0; k < count_; ++k) {
        result[k].polynomial = pieces_[k].polynomial.derivative();
        result[k].start = pieces_[k].start;
    }
    // The starts are already sorted and distinct.
    return PiecewisePolynomial<derivativeDegreeOf(Degree)>::fromPieces(result);
}

template <int Degree>
PiecewisePolynomial<Degree> PiecewisePolynomial<Degree>::scaled(double s) const {
    std::vector<Piece> result(count_);
    for (size_t k = 0; k < count_; ++k) {
        result[k].polynomial = pieces_[k].polynomial.scaled(s);
        result[k].start = pieces_[k].start * s;
    }
    // Rounding can make distinct starts equal; merging keeps the invariant.
    return fromPieces(result);
}

template <int Degree>
PiecewisePolynomial<Degree> PiecewisePolynomial<Degree>::shifted(double t) const {
    std::vector<Piece> result(count_);
    for (size_t k = 0; k < count_; ++k) {
        result[k].polynomial = pieces_[k].polynomial.shifted(t);
        result[k].start = pieces_[k].start + t;
    }
    return fromPieces(result);
}

template <int Degree>
PiecewisePolynomial<Degree> PiecewisePolynomial<Degree>::operator*(double factor) const {
    PiecewisePolynomial result = *this;
    for (size_t k = 0; k < result.count_; ++k) result.pieces_[k].polynomial *= factor;
    return result;
}

template <int Degree>
PiecewisePolynomial<Degree> PiecewisePolynomial<Degree>::operator/(double divisor) const {
    PiecewisePolynomial result = *this;
    for (size_t k = 0; k < result.count_; ++k) result.pieces_[k].polynomial /= divisor;
    return result;
}

template <int Degree>
template <int OtherDegree>
PiecewisePolynomial<Degree + OtherDegree> PiecewisePolynomial<Degree>::operator*(
    const PiecewisePolynomial<OtherDegree>& other) const {
    using ProductPiece = PolynomialPiece<Degree + OtherDegree>;
    std::vector<ProductPiece> products(count_ * other.pieceCount());
    size_t next = 0;
    for (const Piece& mine : *this) {
        for (const auto& theirs : other) {
            products[next].polynomial = mine.polynomial * theirs.polynomial;
            products[next].start = std::max(mine.start, theirs.start);
            ++next;
        }
    }
    return PiecewisePolynomial<Degree + OtherDegree>::fromPieces(products);
}

template <int Degree>
PiecewisePolynomial<Degree + 1> PiecewisePolynomial<Degree>::boxAverage(double r) const {
    // Each piece p_k, with Q_k its antiderivative vanishing at the start s_k,
    // contributes Q_k(x + r) from s_k - r on and -Q_k(x - r) from s_k + r on.
    using AveragePiece = PolynomialPiece<Degree + 1>;
    std::vector<AveragePiece> halves(2 * count_);
    for (size_t k = 0; k < count_; ++k) {
        FixedPolynomial<Degree + 1> antiderivative = pieces_[k].polynomial.antiderivative();
        antiderivative.coefficients[0] -= antiderivative.value(pieces_[k].start);
        halves[2 * k].polynomial = antiderivative.shifted(-r);
        halves[2 * k].start = pieces_[k].start - r;
        halves[2 * k + 1].polynomial = -antiderivative.shifted(r);
        halves[2 * k + 1].start = pieces_[k].start + r;
    }
    return PiecewisePolynomial<Degree + 1>::fromPieces(halves) * 1.0 / (2 * r);
}
