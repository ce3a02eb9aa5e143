/*
 * Tests the algebra of piecewise polynomials, in which each piece is a polynomial that is added
 * from its start onwards, so the value at x is the sum of the pieces that start to the left of x.
 * Functions are built from pieces or taken from the box, hat and quadratic splines, then shifted,
 * scaled, multiplied, differentiated, averaged and integrated, each step yielding a new function
 * that can be chained. Results are held against hand-computed pieces, closed forms, and the
 * quadrature and difference helpers. An uneven function with jumps is reused across many tests, as
 * are probe points that lie off the knots.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "basis/BSplines.h"
#include "basis/PiecewisePolynomial.h"
#include "tests/basis/NumericReference.h"
#include "tests/basis/SplineClosedForms.h"

namespace {

// Coefficients go from the constant term upwards, so {1.5, 0.4, -0.6} means 1.5 + 0.4x - 0.6x^2 in
// absolute x, not relative to the start. Entries beyond Degree are ignored; the callers here pass
// exactly Degree + 1.
template <int Degree>
PolynomialPiece<Degree> pieceOf(double start, std::vector<double> coefficients) {
    PolynomialPiece<Degree> piece;
    for (int k = 0; k <= Degree && k < int(coefficients.size()); ++k) piece.polynomial.coefficients[k] = coefficients[k];
    piece.start = start;
    return piece;
}

// A degree-2 function with uneven pieces: no symmetry for mistakes to hide behind.
PiecewisePolynomial<2> unevenQuadratic() {
    // The pieces add up: at x = 0.5 the first gives 0.2 and the second 1.55, so the value is 1.75.
    // They do not cancel at the end, so past 1.6 the function goes on as -0.1 - 0.1x + 0.15x^2
    // instead of dropping to 0.
    std::vector<PolynomialPiece<2>> pieces = {pieceOf<2>(-0.7, {0.3, -1.2, 2.0}), pieceOf<2>(0.1, {1.5, 0.4, -0.6}),
                                              pieceOf<2>(0.9, {-2.0, 0.5, 0.25}), pieceOf<2>(1.6, {0.1, 0.2, -1.5})};
    return PiecewisePolynomial<2>::fromPieces(pieces);
}

// Gives count + 1 points, the last of them slightly beyond upper. The 0.37 shifts them off the
// round positions where knots lie: from -2 to 2 with count 40 they are -1.963, -1.863 and so on.
std::vector<double> probePoints(double lower, double upper, int count) {
    std::vector<double> points;
    for (int k = 0; k <= count; ++k) points.push_back(lower + (upper - lower) * (k + 0.37) / count);
    return points;
}

}  // namespace

// Pieces with the same start are added into one: at -1 the coefficients {3, 0} and {-1, 2} become
// {2, 2}, and at 2 {1, 1} and {0.5, -2} become {1.5, -1}. These numbers are exact in binary, so
// plain equality holds.
TEST(FromPieces, SortsPiecesAndMergesEqualStarts) {
    std::vector<PolynomialPiece<1>> pieces = {pieceOf<1>(2.0, {1, 1}), pieceOf<1>(-1.0, {3, 0}),
                                              pieceOf<1>(2.0, {0.5, -2}), pieceOf<1>(0.5, {1, 4}),
                                              pieceOf<1>(-1.0, {-1, 2})};
    PiecewisePolynomial<1> f = PiecewisePolynomial<1>::fromPieces(pieces);
    ASSERT_EQ(f.pieceCount(), 3u);
    EXPECT_EQ(f.piece(0).start, -1.0);
    EXPECT_EQ(f.piece(0).polynomial.coefficients[0], 2.0);
    EXPECT_EQ(f.piece(0).polynomial.coefficients[1], 2.0);
    EXPECT_EQ(f.piece(1).start, 0.5);
    EXPECT_EQ(f.piece(2).start, 2.0);
    EXPECT_EQ(f.piece(2).polynomial.coefficients[0], 1.5);
    EXPECT_EQ(f.piece(2).polynomial.coefficients[1], -1.0);
}

TEST(FromPieces, NoPiecesIsZeroEverywhere) {
    // A null pointer is accepted together with a count of 0.
    PiecewisePolynomial<2> f = PiecewisePolynomial<2>::fromPieces(nullptr, 0);
    EXPECT_EQ(f.pieceCount(), 0u);
    EXPECT_EQ(f.value(0.3), 0.0);
    EXPECT_EQ(f.integrate(-5, 5), 0.0);
    // A product pairs each piece of one factor with each of the other, so an empty factor leaves
    // no pairs and no pieces.
    EXPECT_EQ((f * hatSpline().boxAverage(0.5)).pieceCount(), 0u);
}

// A NaN compares false with everything, so sorting with a plain less-than would break the ordering
// that std::sort requires. The NaN start has to come last, with the ordinary starts sorted before
// it.
TEST(FromPieces, NanStartDoesNotBreakTheOrderOfTheOthers) {
    std::vector<PolynomialPiece<0>> pieces = {pieceOf<0>(1.0, {1}), pieceOf<0>(std::nan(""), {5}),
                                              pieceOf<0>(-1.0, {2}), pieceOf<0>(0.0, {3})};
    PiecewisePolynomial<0> f = PiecewisePolynomial<0>::fromPieces(pieces);
    ASSERT_EQ(f.pieceCount(), 4u);
    EXPECT_EQ(f.piece(0).start, -1.0);
    EXPECT_EQ(f.piece(1).start, 0.0);
    EXPECT_EQ(f.piece(2).start, 1.0);
    EXPECT_TRUE(std::isnan(f.piece(3).start));
}

TEST(PiecewiseValue, ExcludesThePieceStartingExactlyAtX) {
    std::vector<PolynomialPiece<0>> pieces = {pieceOf<0>(0.0, {1}), pieceOf<0>(1.0, {2})};
    PiecewisePolynomial<0> f = PiecewisePolynomial<0>::fromPieces(pieces);
    // A piece counts only when its start is strictly less than x. At 1.0 the second piece is still
    // left out and the value is 1; at the next double above it both count, giving 1 + 2 = 3.
    EXPECT_EQ(f.value(0.0), 0.0);
    EXPECT_EQ(f.value(std::nextafter(0.0, 1.0)), 1.0);
    EXPECT_EQ(f.value(1.0), 1.0);
    EXPECT_EQ(f.value(std::nextafter(1.0, 2.0)), 3.0);
}

TEST(BoxFunction, IsOneOnTheHalfOpenInterval) {
    PiecewisePolynomial<0> box = boxFunction(0.25);
    struct Case { double x, expected; };
    // The strict comparison in value() makes the interval open on the left and closed on the
    // right: -0.25 gives 0 and 0.25 gives 1.
    for (Case c : {Case{-0.3, 0}, Case{-0.25, 0}, Case{-0.2, 1}, Case{0, 1}, Case{0.25, 1}, Case{0.26, 0}})
        EXPECT_EQ(box.value(c.x), c.expected) << "x = " << c.x;
    EXPECT_DOUBLE_EQ(box.integrate(-1, 1), 0.5);
}

TEST(HatSpline, HasTheClosedFormPieces) {
    PiecewisePolynomial<1> hat = hatSpline();
    ASSERT_EQ(hat.pieceCount(), 3u);
    // x + 1 from -1, then -2x from 0 (giving 1 - x), then x - 1 from 1 (giving 0).
    double expected[3][3] = {{-1, 1, 1}, {0, 0, -2}, {1, -1, 1}};
    // The columns are start, constant and linear coefficient. Each column of coefficients sums to
    // 0, which is what makes the hat vanish beyond 1.
    for (int k = 0; k < 3; ++k) {
        EXPECT_DOUBLE_EQ(hat.piece(k).start, expected[k][0]);
        EXPECT_NEAR(hat.piece(k).polynomial.coefficients[0], expected[k][1], 1e-15);
        EXPECT_NEAR(hat.piece(k).polynomial.coefficients[1], expected[k][2], 1e-15);
    }
}

TEST(HatSpline, MatchesOneMinusAbsoluteValue) {
    PiecewisePolynomial<1> hat = hatSpline();
    struct Case { double x, expected; };
    for (Case c : {Case{0, 1}, Case{0.5, 0.5}, Case{-0.5, 0.5}, Case{1, 0}, Case{-1, 0}, Case{1.5, 0}, Case{-3, 0}})
        EXPECT_NEAR(hat.value(c.x), c.expected, 1e-15) << "x = " << c.x;
    for (double x : probePoints(-2, 2, 50)) EXPECT_NEAR(hat.value(x), hatClosedForm(x), 1e-15) << "x = " << x;
}

TEST(QuadraticSpline, HasTheClosedFormPieces) {
    PiecewisePolynomial<2> quadratic = quadraticSpline();
    ASSERT_EQ(quadratic.pieceCount(), 4u);
    // (x + 1.5)^2 / 2 from -1.5; the others are the jumps between the closed-form arcs.
    double expected[4][4] = {{-1.5, 1.125, 1.5, 0.5},
                             {-0.5, -0.375, -1.5, -1.5},
                             {0.5, 0.375, -1.5, 1.5},
                             {1.5, -1.125, 1.5, -0.5}};
    // The columns are start, then constant, linear and square coefficients. The second row is the
    // middle arc 0.75 - x^2 minus the first arc 1.125 + 1.5x + 0.5x^2, which gives -0.375 - 1.5x -
    // 1.5x^2. All four rows sum to 0, so nothing is left beyond 1.5.
    for (int k = 0; k < 4; ++k) {
        EXPECT_DOUBLE_EQ(quadratic.piece(k).start, expected[k][0]);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(quadratic.piece(k).polynomial.coefficients[c], expected[k][c + 1], 1e-14)
                << "piece " << k << " coefficient " << c;
    }
}

TEST(QuadraticSpline, MatchesTheClosedForm) {
    PiecewisePolynomial<2> quadratic = quadraticSpline();
    struct Case { double x, expected; };
    // The knots at 0.5 and 1.5 are included because the arcs meet there: 0.75 - 0.25 and (1.5 -
    // 0.5)^2 / 2 are both 0.5.
    for (Case c : {Case{0, 0.75}, Case{1, 0.125}, Case{-1, 0.125}, Case{0.5, 0.5}, Case{1.5, 0}, Case{-1.5, 0}})
        EXPECT_NEAR(quadratic.value(c.x), c.expected, 1e-14) << "x = " << c.x;
    for (double x : probePoints(-2.5, 2.5, 60))
        EXPECT_NEAR(quadratic.value(x), quadraticClosedForm(x), 1e-14) << "x = " << x;
}

TEST(Integrate, MatchesClosedForms) {
    PiecewisePolynomial<1> hat = hatSpline();
    PiecewisePolynomial<2> quadratic = quadraticSpline();
    struct Case { const char* name; double a, b, value, expected; };
    // Swapped bounds change the sign, and stretches outside the support add nothing. The inner
    // part of the hat is split at 0: the integral of 1 + x from -0.5 is 0.5 - 0.125 = 0.375, and
    // that of 1 - x up to 0.25 is 0.25 - 0.03125 = 0.21875.
    Case cases[] = {
        {"hat over its support", -1, 1, hat.integrate(-1, 1), 1},
        {"hat reversed bounds", 1, -1, hat.integrate(1, -1), -1},
        {"hat beyond its support", -7, 9, hat.integrate(-7, 9), 1},
        {"hat left half", -1, 0, hat.integrate(-1, 0), 0.5},
        {"hat inner part", -0.5, 0.25, hat.integrate(-0.5, 0.25), 0.375 + 0.21875},
        {"hat empty interval", 0.3, 0.3, hat.integrate(0.3, 0.3), 0},
        {"quadratic over its support", -1.5, 1.5, quadratic.integrate(-1.5, 1.5), 1},
        {"quadratic middle arc", 0, 0.5, quadratic.integrate(0, 0.5), 0.375 - 0.125 / 3},
        {"quadratic outer arc", 0.5, 1.5, quadratic.integrate(0.5, 1.5), 1.0 / 6},
        {"quadratic reversed outer arc", 1.5, 0.5, quadratic.integrate(1.5, 0.5), -1.0 / 6},
    };
    for (const Case& c : cases) EXPECT_NEAR(c.value, c.expected, 1e-14) << c.name;
}

TEST(Integrate, AgreesWithSimpsonOnAnUnevenFunction) {
    PiecewisePolynomial<2> f = unevenQuadratic();
    auto value = [&](double x) { return f.value(x); };
    struct Case { double a, b; };
    for (Case c : {Case{-1, 2}, Case{-0.7, 0.1}, Case{0.3, 1.7}, Case{1.2, 0.05}}) {
        double lower = std::min(c.a, c.b), upper = std::max(c.a, c.b);
        // The grid starts at the first knot, and the others at 0.1, 0.9 and 1.6 are 8, 16 and 23
        // steps of 0.1 away, so no step contains a jump. The helper integrates upwards, so the
        // sign is put back for reversed bounds. The tolerance leaves room for the slight inward
        // shift of the Simpson end points.
        double reference = alignedSimpsonIntegral(value, lower, upper, -0.7, 0.1, 4) * (c.a > c.b ? -1 : 1);
        EXPECT_NEAR(f.integrate(c.a, c.b), reference, 1e-9) << c.a << " .. " << c.b;
    }
}

TEST(Derivative, AgreesWithCentralDifferencesAwayFromKnots) {
    PiecewisePolynomial<2> uneven = unevenQuadratic();
    PiecewisePolynomial<2> quadratic = quadraticSpline();
    // Pointers let one loop run over both functions without copying them.
    for (const PiecewisePolynomial<2>* f : {&uneven, &quadratic}) {
        PiecewisePolynomial<1> derivative = f->derivative();
        PiecewisePolynomial<0> second = derivative.derivative();
        auto value = [&](double x) { return f->value(x); };
        auto slope = [&](double x) { return derivative.value(x); };
        // Every probe is at least 0.037 from a knot, far more than the difference step of 1e-6.
        // This matters because derivative() works piece by piece and leaves out the jumps of the
        // uneven function, while a difference taken across a knot would see them.
        for (double x : probePoints(-2, 2, 40)) {
            EXPECT_NEAR(derivative.value(x), centralDifference(value, x, 1e-6), 1e-7) << "x = " << x;
            EXPECT_NEAR(second.value(x), centralDifference(slope, x, 1e-6), 1e-7) << "x = " << x;
        }
    }
}

TEST(Derivative, OfTheHatIsPlusMinusOneAndOfAConstantIsZeroWithTheSameStarts) {
    // Its pieces are the constants 1, -2 and 1, whose running sums 1, -1 and 0 are the three
    // values checked.
    PiecewisePolynomial<0> slope = hatSpline().derivative();
    EXPECT_DOUBLE_EQ(slope.value(-0.5), 1);
    EXPECT_DOUBLE_EQ(slope.value(0.5), -1);
    EXPECT_DOUBLE_EQ(slope.value(1.5), 0);

    // A constant has no lower degree to go to, so the result is again degree 0 and keeps its
    // pieces, now with zero coefficients.
    PiecewisePolynomial<0> zero = slope.derivative();
    ASSERT_EQ(zero.pieceCount(), slope.pieceCount());
    for (size_t k = 0; k < zero.pieceCount(); ++k) {
        EXPECT_EQ(zero.piece(k).start, slope.piece(k).start);
        EXPECT_EQ(zero.piece(k).polynomial.coefficients[0], 0.0);
    }
}

TEST(ScaledAndShifted, AgreeWithDirectEvaluation) {
    PiecewisePolynomial<2> uneven = unevenQuadratic();
    PiecewisePolynomial<1> hat = hatSpline();
    struct Case { double s, t; };
    for (Case c : {Case{1, 0}, Case{0.25, 0.375}, Case{3, -1.5}, Case{0.125, 0.0625}, Case{1.7, 0.3}}) {
        // The order of the two calls matters. Scaling first and then shifting by t reads the
        // source at (x - t) / s; shifting first and then scaling reads it at x / s - t. With s =
        // 0.25, t = 0.375 and x = 0.5 these are 0.5 and 1.625.
        PiecewisePolynomial<2> f = uneven.scaled(c.s).shifted(c.t);
        PiecewisePolynomial<1> g = hat.shifted(c.t).scaled(c.s);
        PiecewisePolynomial<0> h = boxFunction(0.5).scaled(c.s);
        for (double x : probePoints(-4, 4, 80)) {
            EXPECT_NEAR(f.value(x), uneven.value((x - c.t) / c.s), 1e-11) << "s " << c.s << " t " << c.t << " x " << x;
            EXPECT_NEAR(g.value(x), hat.value(x / c.s - c.t), 1e-12) << "s " << c.s << " t " << c.t << " x " << x;
            // Exact equality is possible because the box is built from whole numbers and no probe
            // falls on a scaled edge.
            EXPECT_EQ(h.value(x), std::fabs(x) < 0.5 * c.s ? 1 : 0) << "s " << c.s << " x " << x;
        }
    }
}

TEST(ScaledAndShifted, MoveTheStarts) {
    // The starts -1, 0 and 1 shrink to -0.25, 0 and 0.25 and then move by 0.5.
    PiecewisePolynomial<1> hat = hatSpline().scaled(0.25).shifted(0.5);
    ASSERT_EQ(hat.pieceCount(), 3u);
    EXPECT_DOUBLE_EQ(hat.piece(0).start, 0.25);
    EXPECT_DOUBLE_EQ(hat.piece(1).start, 0.5);
    EXPECT_DOUBLE_EQ(hat.piece(2).start, 0.75);
}

TEST(NumberFactor, MultipliesAndDividesEveryPiece) {
    PiecewisePolynomial<2> f = unevenQuadratic();
    PiecewisePolynomial<2> doubled = f * 2.0;
    PiecewisePolynomial<2> quartered = f / 4.0;
    for (double x : probePoints(-1, 2, 30)) {
        EXPECT_NEAR(doubled.value(x), 2 * f.value(x), 1e-13);
        EXPECT_NEAR(quartered.value(x), f.value(x) / 4, 1e-13);
    }
}

TEST(Product, AgreesWithPointwiseProducts) {
    PiecewisePolynomial<0> box = boxFunction(0.3);
    PiecewisePolynomial<1> hat = hatSpline().shifted(0.2);
    PiecewisePolynomial<2> quadratic = quadraticSpline();
    PiecewisePolynomial<2> uneven = unevenQuadratic();
    // The second box covers (0.1, 1.1], so the two overlap only on (0.1, 0.3].
    PiecewisePolynomial<0> boxBox = box * boxFunction(0.5).shifted(0.6);
    PiecewisePolynomial<1> boxHat = box * hat;
    PiecewisePolynomial<2> hatHat = hat * hatSpline();
    // Degrees add in a product, as the result types show: 1 + 2 = 3 here and 2 + 2 = 4 below.
    PiecewisePolynomial<3> hatQuadratic = hat * uneven;
    PiecewisePolynomial<4> quadraticQuadratic = quadratic * uneven;
    for (double x : probePoints(-2.5, 2.5, 100)) {
        EXPECT_NEAR(boxBox.value(x), box.value(x) * boxFunction(0.5).value(x - 0.6), 1e-14) << x;
        EXPECT_NEAR(boxHat.value(x), box.value(x) * hat.value(x), 1e-14) << x;
        EXPECT_NEAR(hatHat.value(x), hat.value(x) * hatSpline().value(x), 1e-13) << x;
        EXPECT_NEAR(hatQuadratic.value(x), hat.value(x) * uneven.value(x), 1e-12) << x;
        EXPECT_NEAR(quadraticQuadratic.value(x), quadratic.value(x) * uneven.value(x), 1e-12) << x;
    }
}

// A pair can contribute only from the later of its two starts, which is why -1 does not appear as
// a start once the other factor begins at -0.5. The nine pairs shrink to few pieces because equal
// starts are merged.
TEST(Product, OfOverlappingPiecesBuildsAllPairsThenMerges) {
    // 3 x 3 pairs start at max(s_i, t_j) in {-1, 0, 1}: three distinct starts.
    EXPECT_EQ((hatSpline() * hatSpline()).pieceCount(), 3u);
    // Against a copy shifted by a half the pair starts are -0.5, 0, 0.5, 1 and 1.5.
    EXPECT_EQ((hatSpline() * hatSpline().shifted(0.5)).pieceCount(), 5u);
}

TEST(Product, IntegralsOfShiftedSplinesAreTheConvolutionIdentities) {
    // Integral over the line of B(x) B(x - k) is the B-spline of twice the
    // order plus one at k: cubic values 2/3, 1/6, 0 for hats; quintic values
    // 11/20, 13/60, 1/120, 0 for quadratic splines.
    struct Case { int degree; double shift, expected; };
    Case cases[] = {{1, 0, 2.0 / 3}, {1, 1, 1.0 / 6}, {1, -1, 1.0 / 6}, {1, 2, 0},
                    {2, 0, 11.0 / 20}, {2, 1, 13.0 / 60}, {2, 2, 1.0 / 120}, {2, 3, 0}};
    for (const Case& c : cases) {
        double radius = c.degree == 1 ? 1 : 1.5;
        // The bounds cover both supports for shifts of either sign: for hats and a shift of -1
        // they are -2 and 1. There the product is x(1 - x) up to a shift, with integral 1/2 - 1/3
        // = 1/6.
        double lower = -radius + std::min(0.0, c.shift), upper = radius + std::max(0.0, c.shift);
        double integral = c.degree == 1
                              ? (hatSpline() * hatSpline().shifted(c.shift)).integrate(lower, upper)
                              : (quadraticSpline() * quadraticSpline().shifted(c.shift)).integrate(lower, upper);
        EXPECT_NEAR(integral, c.expected, 1e-14) << "degree " << c.degree << " shift " << c.shift;
    }
}

TEST(BoxAverage, OfTheQuadraticSplineIsTheCubicBSpline) {
    // Averaging over a window of length 1 is convolution with the unit box, which raises the
    // degree by one. Near 0 the result is 2/3 - x^2 + |x|^3 / 2, so at 0.5 it is 2/3 - 1/4 + 1/16
    // = 23/48.
    PiecewisePolynomial<3> cubic = quadraticSpline().boxAverage(0.5);
    EXPECT_NEAR(cubic.value(0), 2.0 / 3, 1e-14);
    EXPECT_NEAR(cubic.value(1), 1.0 / 6, 1e-14);
    EXPECT_NEAR(cubic.value(0.5), 23.0 / 48, 1e-14);
    for (double x : probePoints(-3, 3, 70)) EXPECT_NEAR(cubic.value(x), cubicClosedForm(x), 1e-14) << x;
}

TEST(BoxAverage, IsTheMeanOverTheWindow) {
    PiecewisePolynomial<2> uneven = unevenQuadratic();
    PiecewisePolynomial<0> box = boxFunction(0.4);
    // The radii include one below and one above the box's half width of 0.4. With 0.05 the average
    // has a flat top of 1, while with 1.1 the window is wider than the box and the top is only 0.8
    // / 2.2, about 0.36.
    for (double r : {0.05, 0.3, 1.1}) {
        PiecewisePolynomial<3> averaged = uneven.boxAverage(r);
        PiecewisePolynomial<1> trapezoid = box.boxAverage(r);
        for (double x : probePoints(-3, 3, 60)) {
            EXPECT_NEAR(averaged.value(x), uneven.integrate(x - r, x + r) / (2 * r), 1e-11) << "r " << r << " x " << x;
            // Length of (x - r, x + r) inside (-0.4, 0.4], over 2r.
            double overlap = std::max(0.0, std::min(x + r, 0.4) - std::max(x - r, -0.4));
            // For r = 0.3 and x = 0.4 the window (0.1, 0.7) has length 0.3 inside the box, and 0.3
            // / 0.6 gives 0.5. The clamp to 0 covers windows that miss the box altogether.
            EXPECT_NEAR(trapezoid.value(x), overlap / (2 * r), 1e-13) << "r " << r << " x " << x;
        }
    }
}
