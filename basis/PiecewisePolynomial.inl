#pragma once

#include <algorithm>
#include <cmath>

namespace piecewise_detail {

// Orders starts increasingly; NaN starts (from nonsense input) go last so the
// order stays a strict weak ordering and sorting cannot run out of bounds.
inline bool startsBefore(double a, double b) {
    if (std::isnan(a)) return false;
    return std::isnan(b) || a < b;
}

}  // namespace piecewise_detail

template <int Degree>
PiecewisePolynomial<Degree> PiecewisePolynomial<Degree>::fromPieces(const Piece* pieces, size_t count) {
    std::vector<Piece> sorted(pieces, pieces + count);
    std::sort(sorted.begin(), sorted.end(),
              [](const Piece& a, const Piece& b) { return piecewise_detail::startsBefore(a.start, b.start); });

    PiecewisePolynomial result;
    result.pieces_.reserve(sorted.size());
    for (const Piece& piece : sorted) {
        if (!result.pieces_.empty() && result.pieces_.back().start == piece.start)
            result.pieces_.back().polynomial += piece.polynomial;
        else
            result.pieces_.push_back(piece);
    }
    result.pieces_.shrink_to_fit();
    return result;
}

template <int Degree>
PiecewisePolynomial<Degree> PiecewisePolynomial<Degree>::fromPieces(const std::vector<Piece>& pieces) {
    return fromPieces(pieces.data(), pieces.size());
}

template <int Degree>
double PiecewisePolynomial<Degree>::value(double x) const {
    double sum = 0;
    for (const Piece& piece : pieces_) {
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
    for (const Piece& piece : pieces_) {
        if (!(piece.start < b)) break;
        sum += piece.polynomial.integral(std::max(a, piece.start), b);
    }
    return sign * sum;
}

template <int Degree>
PiecewisePolynomial<derivativeDegreeOf(Degree)> PiecewisePolynomial<Degree>::derivative() const {
    using DerivativePiece = PolynomialPiece<derivativeDegreeOf(Degree)>;
    std::vector<DerivativePiece> result(pieces_.size());
    for (size_t k = 0; k < pieces_.size(); ++k) {
        result[k].polynomial = pieces_[k].polynomial.derivative();
        result[k].start = pieces_[k].start;
    }
    // The starts are already sorted and distinct.
    return PiecewisePolynomial<derivativeDegreeOf(Degree)>::fromPieces(result);
}

template <int Degree>
PiecewisePolynomial<Degree> PiecewisePolynomial<Degree>::scaled(double s) const {
    std::vector<Piece> result(pieces_.size());
    for (size_t k = 0; k < pieces_.size(); ++k) {
        result[k].polynomial = pieces_[k].polynomial.scaled(s);
        result[k].start = pieces_[k].start * s;
    }
    // Rounding can make distinct starts equal; merging keeps the invariant.
    return fromPieces(result);
}

template <int Degree>
PiecewisePolynomial<Degree> PiecewisePolynomial<Degree>::shifted(double t) const {
    std::vector<Piece> result(pieces_.size());
    for (size_t k = 0; k < pieces_.size(); ++k) {
        result[k].polynomial = pieces_[k].polynomial.shifted(t);
        result[k].start = pieces_[k].start + t;
    }
    return fromPieces(result);
}

template <int Degree>
PiecewisePolynomial<Degree> PiecewisePolynomial<Degree>::operator*(double factor) const {
    PiecewisePolynomial result = *this;
    for (Piece& piece : result.pieces_) piece.polynomial *= factor;
    return result;
}

template <int Degree>
PiecewisePolynomial<Degree> PiecewisePolynomial<Degree>::operator/(double divisor) const {
    PiecewisePolynomial result = *this;
    for (Piece& piece : result.pieces_) piece.polynomial /= divisor;
    return result;
}

template <int Degree>
template <int OtherDegree>
PiecewisePolynomial<Degree + OtherDegree> PiecewisePolynomial<Degree>::operator*(
    const PiecewisePolynomial<OtherDegree>& other) const {
    using ProductPiece = PolynomialPiece<Degree + OtherDegree>;
    std::vector<ProductPiece> products(pieces_.size() * other.pieceCount());
    size_t next = 0;
    for (const Piece& mine : pieces_) {
        for (const auto& theirs : other.pieces()) {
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
    std::vector<AveragePiece> halves(2 * pieces_.size());
    for (size_t k = 0; k < pieces_.size(); ++k) {
        FixedPolynomial<Degree + 1> antiderivative = pieces_[k].polynomial.antiderivative();
        antiderivative.coefficients[0] -= antiderivative.value(pieces_[k].start);
        halves[2 * k].polynomial = antiderivative.shifted(-r);
        halves[2 * k].start = pieces_[k].start - r;
        halves[2 * k + 1].polynomial = -antiderivative.shifted(r);
        halves[2 * k + 1].start = pieces_[k].start + r;
    }
    return PiecewisePolynomial<Degree + 1>::fromPieces(halves) * 1.0 / (2 * r);
}
