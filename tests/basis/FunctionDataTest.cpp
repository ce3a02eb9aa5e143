/*
 * Checks how FunctionData places scaled and shifted copies of one mother spline over an interval,
 * and the tables it derives from them. A test first fills an object through setUp, which calls
 * setFunctions, and only then builds dot or sample tables, since those are made from the functions
 * already held. The results are compared with closed forms, with Gauss quadrature that does not
 * use the polynomial algebra, or with a second object set up with different options. Typed tests
 * run once for the degree 1 instance and once for the degree 2 instance, taking their expected
 * constants from the Spline specializations.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "basis/BSplines.h"
#include "basis/FunctionData.h"
#include "tests/basis/NumericReference.h"
#include "tests/basis/SplineClosedForms.h"
#include "tests/ConsoleSink.h"

namespace {

using NodeData = FunctionData<1, double>;
using CellData = FunctionData<2, double>;

// The mother spline and its closed forms for each instance.
template <class Data>
struct Spline;
// The square integral follows from symmetry: twice the integral of (1 - x)^2 over [0, 1] is 2/3.
template <>
struct Spline<NodeData> {
    static PiecewisePolynomial<1> mother() { return hatSpline(); }
    static double value(double x) { return hatClosedForm(x); }
    static double slope(double x) { return hatSlopeClosedForm(x); }
    static constexpr double atZero = 1, integral = 1, squareIntegral = 2.0 / 3;
};
// The peak is 0.75 rather than 1, so dividing by the value at zero changes this spline while it
// leaves the hat as it is. The square integral 11/20 is also the zero-shift case of the product
// identities tested for PiecewisePolynomial.
template <>
struct Spline<CellData> {
    static PiecewisePolynomial<2> mother() { return quadraticSpline(); }
    static double value(double x) { return quadraticClosedForm(x); }
    static double slope(double x) { return quadraticSlopeClosedForm(x); }
    static constexpr double atZero = 0.75, integral = 1, squareIntegral = 11.0 / 20;
};

// Returns void because ASSERT_TRUE can only be used in such a function; a failure ends this
// helper, not the test that called it. The default interval is [0, 1], which the expected centres
// and gridIntegral rely on.
template <class Data>
void setUp(Data& data, int depth, int normalization, int storeRatios, double lower = 0, double upper = 1) {
    ASSERT_TRUE(
        data.setFunctions(depth, Spline<Data>::mother(), normalization, storeRatios, lower, upper, consoleSink()));
}

// Integral of f over [lower, upper] for products of functions of depth <= 3
// on [0, 1]: they are polynomials between multiples of 1/16.
double gridIntegral(const std::function<double(double)>& f, double lower, double upper) {
    // Supports that do not overlap give upper <= lower, which counts as 0. At depth 3 the knots of
    // both instances are multiples of 1/8, so no step of 1/16 straddles one. Products reach degree
    // 4 at most, within the degree 5 that the three-point rule integrates exactly, and its nodes
    // lie strictly inside each step, so derivatives are not read at their jumps.
    return upper > lower ? alignedGaussIntegral(f, lower, upper, 0, 1.0 / 16) : 0;
}

// The fixture holds no state; it only carries the type parameter, which the tests see as
// TypeParam.
template <class Data>
class FunctionDataTyped : public testing::Test {};
using Instances = testing::Types<NodeData, CellData>;
TYPED_TEST_SUITE(FunctionDataTyped, Instances);

}  // namespace

// Depth d has 2^d + 1 functions, so depths 0 to 2 hold 2 + 3 + 5 = 10. The samples number 2^3 + 1
// = 9, twice as fine as the deepest grid.
TEST(FunctionDataIndex, NodeCentredFunctionsSitOnTheGridNodes) {
    NodeData data;
    setUp(data, 2, 0, 1);
    EXPECT_TRUE(NodeData::centeredOnNodes);
    EXPECT_EQ(data.functionCount(), 10);
    EXPECT_EQ(data.sampleCount(), 9);
    struct Case { int index, depth, offset; double center, width; };
    // Indices run through the depths from coarse to fine, and the centre is offset times width.
    // Index 7 comes after the 5 functions of depths 0 and 1, so it is depth 2, offset 2, with its
    // centre at 2 * 0.25 = 0.5.
    for (Case c : {Case{0, 0, 0, 0, 1}, Case{1, 0, 1, 1, 1}, Case{2, 1, 0, 0, 0.5}, Case{4, 1, 2, 1, 0.5},
                   Case{5, 2, 0, 0, 0.25}, Case{7, 2, 2, 0.5, 0.25}, Case{9, 2, 4, 1, 0.25}}) {
        // Starting from -1 makes an output that was not written fail the comparison, even where 0
        // is expected.
        int depth = -1, offset = -1;
        NodeData::depthAndOffset(c.index, depth, offset);
        EXPECT_EQ(depth, c.depth) << "index " << c.index;
        EXPECT_EQ(offset, c.offset) << "index " << c.index;
        EXPECT_EQ(NodeData::indexOf(c.depth, c.offset), c.index);
        EXPECT_DOUBLE_EQ(data.centerOf(c.index), c.center) << "index " << c.index;
        EXPECT_DOUBLE_EQ(data.widthOf(c.index), c.width) << "index " << c.index;
    }
}

// Depth d has 2^d functions here, so depths 0 to 2 hold 1 + 2 + 4 = 7, while the sample count is
// the same as for the node-centred instance.
TEST(FunctionDataIndex, CellCentredFunctionsSitOnTheCellCentres) {
    CellData data;
    setUp(data, 2, 0, 1);
    EXPECT_FALSE(CellData::centeredOnNodes);
    EXPECT_EQ(data.functionCount(), 7);
    EXPECT_EQ(data.sampleCount(), 9);
    struct Case { int index, depth, offset; double center, width; };
    // The centre is (offset + 0.5) times the width: index 4 follows the 3 functions of depths 0
    // and 1, so it is depth 2, offset 1, centred at 1.5 * 0.25 = 0.375.
    for (Case c : {Case{0, 0, 0, 0.5, 1}, Case{1, 1, 0, 0.25, 0.5}, Case{2, 1, 1, 0.75, 0.5},
                   Case{4, 2, 1, 0.375, 0.25}, Case{6, 2, 3, 0.875, 0.25}}) {
        int depth = -1, offset = -1;
        CellData::depthAndOffset(c.index, depth, offset);
        EXPECT_EQ(depth, c.depth) << "index " << c.index;
        EXPECT_EQ(offset, c.offset) << "index " << c.index;
        EXPECT_EQ(CellData::indexOf(c.depth, c.offset), c.index);
        EXPECT_DOUBLE_EQ(data.centerOf(c.index), c.center) << "index " << c.index;
        EXPECT_DOUBLE_EQ(data.widthOf(c.index), c.width) << "index " << c.index;
    }
}

// The interval [-1, 3] has length 4, so a width at depth 1 is 4 / 2 = 2. The node centre is -1 + 1
// * 2 = 1 and the cell centre is -1 + 1.5 * 2 = 2. Five samples lie 1 apart, which puts sample 1
// at 0.
TEST(FunctionDataIndex, OtherIntervalsMoveAndStretchTheCentres) {
    NodeData nodes;
    setUp(nodes, 1, 0, 1, -1, 3);
    EXPECT_DOUBLE_EQ(nodes.centerOf(3), 1);  // depth 1, offset 1
    EXPECT_DOUBLE_EQ(nodes.widthOf(3), 2);
    EXPECT_DOUBLE_EQ(nodes.samplePoint(1), 0);
    CellData cells;
    setUp(cells, 1, 0, 1, -1, 3);
    EXPECT_DOUBLE_EQ(cells.centerOf(2), 2);  // depth 1, offset 1
    // Mode 0 applies no width factor, so the function keeps the mother's peak of 0.75 at its
    // centre although it is stretched to width 2.
    EXPECT_NEAR(cells.scaledFunction(2).value(2), 0.75, 1e-15);
}

TYPED_TEST(FunctionDataTyped, IndicesCountAndRoundTripAtEveryDepth) {
    for (int finest = 0; finest <= 7; ++finest) {
        int total = 0;
        for (int d = 0; d <= finest; ++d) {
            // The running total before depth d is added must equal the first index of that depth,
            // which shows that the depths follow each other without gaps or overlaps.
            EXPECT_EQ(TypeParam::firstIndexAtDepth(d), total);
            total += TypeParam::functionsAtDepth(d);
        }
        EXPECT_EQ(TypeParam::functionCountFor(finest), total);
        // Summing 2^d + 1 over depths 0 to finest gives 2^(finest + 1) + finest; summing 2^d gives
        // 2^(finest + 1) - 1. For finest = 2 these are 10 and 7.
        EXPECT_EQ(TypeParam::functionCountFor(finest), (2 << finest) + (TypeParam::centeredOnNodes ? finest : -1));
        EXPECT_EQ(TypeParam::sampleCountFor(finest), (2 << finest) + 1);
        for (int i = 0; i < total; ++i) {
            int depth, offset;
            TypeParam::depthAndOffset(i, depth, offset);
            ASSERT_LE(depth, finest);
            ASSERT_GE(offset, 0);
            ASSERT_LT(offset, TypeParam::functionsAtDepth(depth));
            ASSERT_EQ(TypeParam::indexOf(depth, offset), i);
        }
    }
    // A symmetric pair is stored once, in a packed lower triangle: smaller + larger * (larger + 1)
    // / 2. For 2 and 5 that is 2 + 15 = 17 in either order, and the diagonal entry 3, 3 is 3 + 6 =
    // 9.
    EXPECT_EQ(TypeParam::symmetricIndex(2, 5), 2u + 15u);
    EXPECT_EQ(TypeParam::symmetricIndex(5, 2), 2u + 15u);
    EXPECT_EQ(TypeParam::symmetricIndex(3, 3), 3u + 6u);
}

// Before setFunctions the counts are 0 and the table pointers are null, so a caller can test a
// pointer to learn whether that table was built.
TYPED_TEST(FunctionDataTyped, FreshObjectHoldsNothing) {
    TypeParam data;
    EXPECT_EQ(data.functionCount(), 0);
    EXPECT_EQ(data.sampleCount(), 0);
    EXPECT_EQ(data.valueDots(), nullptr);
    EXPECT_EQ(data.derivativeValueDots(), nullptr);
    EXPECT_EQ(data.derivativeDots(), nullptr);
    EXPECT_EQ(data.sampledValues(), nullptr);
    EXPECT_EQ(data.sampledDerivatives(), nullptr);
    EXPECT_TRUE(data.scaledFunctions().empty());
}

TYPED_TEST(FunctionDataTyped, ScaledFunctionsAreTheMotherMovedToEveryGridPosition) {
    using S = Spline<TypeParam>;
    // The normalizer divides the mother itself. The flags add a factor that depends on each
    // function's width: 1 / width keeps the integral at 1 when the function is squeezed, and 1 /
    // sqrt(width) keeps its square integral at 1.
    struct Case { int mode; double normalizer; bool integralWidth, rootWidth; };
    const Case cases[] = {{0, 1, false, false},
                          {1, S::atZero, false, false},
                          {2, S::integral, true, false},
                          {3, std::sqrt(S::squareIntegral), false, true}};
    for (const Case& c : cases) {
        TypeParam data;
        setUp(data, 3, c.mode, 1);
        for (double x : {-0.3, 0.0, 0.5}) EXPECT_NEAR(data.motherFunction().value(x), S::value(x) / c.normalizer, 1e-14);
        for (int i = 0; i < data.functionCount(); ++i) {
            const double center = data.centerOf(i), width = data.widthOf(i);
            double factor = 1 / c.normalizer;
            if (c.integralWidth) factor /= width;
            if (c.rootWidth) factor /= std::sqrt(width);
            for (int k = 0; k <= 40; ++k) {
                // The points run from -1.1745 in steps of 0.085, covering both sides of [0, 1] as
                // well. None is a multiple of 1/8, so none falls on a knot, where the slope of the
                // hat jumps and the closed form could pick the other side.
                const double x = -1.2 + 3.4 * (k + 0.3) / 40;
                const double u = (x - center) / width;
                ASSERT_NEAR(data.scaledFunction(i).value(x), factor * S::value(u), 1e-12)
                    << "mode " << c.mode << " index " << i << " x " << x;
                // The chain rule brings one more division by the width, up to a factor of 8 at
                // depth 3, and the tolerance is looser than for the values.
                ASSERT_NEAR(data.scaledDerivative(i).value(x), factor * S::slope(u) / width, 1e-10)
                    << "mode " << c.mode << " index " << i << " x " << x;
            }
        }
    }
}

TEST(FunctionDataMother, SecondDerivativesAreThePiecewiseConstantsOfTheSpline) {
    NodeData nodes;
    setUp(nodes, 1, 0, 1);
    const PiecewisePolynomial<0>& zero = nodes.motherSecondDerivative();
    ASSERT_EQ(zero.pieceCount(), nodes.motherDerivative().pieceCount());
    // Differentiating the degree 0 slope cannot lower the degree further, so the result keeps the
    // slope's pieces and starts with every coefficient 0.
    for (size_t k = 0; k < zero.pieceCount(); ++k) {
        EXPECT_EQ(zero.piece(k).start, nodes.motherDerivative().piece(k).start);
        EXPECT_EQ(zero.piece(k).polynomial.coefficients[0], 0.0);
    }

    CellData cells;
    setUp(cells, 1, 0, 1);
    struct Case { double x, expected; };
    // The arcs are (x + 1.5)^2 / 2, then 0.75 - x^2, then the mirror image of the first, with
    // second derivatives 1, -2 and 1. The probes lie inside the arcs or outside the support, away
    // from the jumps at -1.5, -0.5, 0.5 and 1.5.
    for (Case c : {Case{-1, 1}, Case{0, -2}, Case{1, 1}, Case{2, 0}, Case{-2, 0}})
        EXPECT_NEAR(cells.motherSecondDerivative().value(c.x), c.expected, 1e-14) << "x = " << c.x;
}

TYPED_TEST(FunctionDataTyped, DotTablesAreIntegralsOfTheScaledFunctions) {
    TypeParam data;
    // Ratios are switched off, so the tables hold the plain integrals that the quadrature
    // computes.
    setUp(data, 3, 0, 0);
    data.buildDotTables(TypeParam::valueDotsFlag | TypeParam::derivativeValueDotsFlag | TypeParam::derivativeDotsFlag);
    ASSERT_NE(data.valueDots(), nullptr);
    ASSERT_NE(data.derivativeValueDots(), nullptr);
    ASSERT_NE(data.derivativeDots(), nullptr);
    for (int i = 0; i < data.functionCount(); ++i) {
        const auto& Fi = data.scaledFunction(i);
        const auto& dFi = data.scaledDerivative(i);
        for (int j = 0; j <= i; ++j) {
            const auto& Fj = data.scaledFunction(j);
            const auto& dFj = data.scaledDerivative(j);
            const std::string pair = "pair " + std::to_string(i) + ", " + std::to_string(j);
            // The product vanishes outside both supports.
            double lowerI, upperI, lowerJ, upperJ;
            data.supportOf(i, lowerI, upperI);
            data.supportOf(j, lowerJ, upperJ);
            auto lineIntegral = [&](const std::function<double(double)>& f) {
                // Integrating just over the overlap of the two supports loses nothing, and an
                // empty overlap gives 0.
                return gridIntegral(f, std::max(lowerI, lowerJ), std::min(upperI, upperJ));
            };
            EXPECT_NEAR(data.valueDot(i, j), lineIntegral([&](double x) { return Fi.value(x) * Fj.value(x); }), 1e-13)
                << pair;
            // The order of the arguments matters here: the derivative belongs to the first index
            // and the value to the second.
            EXPECT_NEAR(data.derivativeValueDot(i, j),
                        lineIntegral([&](double x) { return dFi.value(x) * Fj.value(x); }), 1e-12)
                << pair;
            EXPECT_NEAR(data.derivativeDot(i, j), lineIntegral([&](double x) { return dFi.value(x) * dFj.value(x); }),
                        1e-11)
                << pair;
        }
    }
}

TEST(FunctionDataDots, HatsAtOneDepthHaveTheClosedFormDotsAndTouchingSupportsNone) {
    NodeData data;
    setUp(data, 3, 0, 0);
    // The mixed table is left out of the flags, so its pointer has to stay null while the other
    // two are built.
    data.buildDotTables(NodeData::valueDotsFlag | NodeData::derivativeDotsFlag);
    EXPECT_EQ(data.derivativeValueDots(), nullptr);
    for (int depth = 0; depth <= 3; ++depth) {
        const double w = data.widthAtDepth(depth);
        // At depth 0 there are only two functions, so middle is offset 1, the last one, and middle
        // - 1 is still at the same depth.
        const int middle = NodeData::indexOf(depth, NodeData::functionsAtDepth(depth) / 2);
        const int first = NodeData::indexOf(depth, 0);
        // With slopes of 1 / w up and down over a support of length 2w, the square integral is 2w
        // / 3, and neighbours overlap on one cell of length w. For w = 1/8 the four expected
        // values are 1/12, 1/48, 16 and -8.
        EXPECT_NEAR(data.valueDot(middle, middle), 2 * w / 3, 1e-15) << "depth " << depth;
        EXPECT_NEAR(data.valueDot(middle, middle - 1), w / 6, 1e-15) << "depth " << depth;
        EXPECT_NEAR(data.derivativeDot(middle, middle), 2 / w, 1e-12) << "depth " << depth;
        EXPECT_NEAR(data.derivativeDot(middle, middle - 1), -1 / w, 1e-12) << "depth " << depth;
        // The end functions stick half out of the interval: the dots are over the whole line.
        EXPECT_NEAR(data.valueDot(first, first), 2 * w / 3, 1e-15) << "depth " << depth;
        // Offsets 0 and 2 share only the point at w, so their dots must be exactly 0, not merely
        // small. Depth 0 is skipped because it has no offset 2.
        if (NodeData::functionsAtDepth(depth) > 2) {
            EXPECT_EQ(data.valueDot(first + 2, first), 0.0) << "depth " << depth;
            EXPECT_EQ(data.derivativeDot(first + 2, first), 0.0) << "depth " << depth;
        }
    }
    // Depth 3 offset 0 covers [-1/8, 1/8] and depth 2 offset 1 [0, 1/2]: they overlap;
    // depth 3 offset 0 and depth 1 offset 1 ([0, 1]) too; depth 3 offset 6 ([5/8, 7/8]) and depth 2 offset 1 touch nothing.
    EXPECT_GT(data.valueDot(NodeData::indexOf(3, 0), NodeData::indexOf(2, 1)), 0.0);
    EXPECT_EQ(data.valueDot(NodeData::indexOf(3, 6), NodeData::indexOf(2, 1)), 0.0);
    // Depth 3 offset 4 covers [3/8, 5/8] and depth 2 offset 0 covers [-1/4, 1/4], so they are
    // disjoint as well.
    EXPECT_EQ(data.valueDot(NodeData::indexOf(3, 4), NodeData::indexOf(2, 0)), 0.0);
}

TYPED_TEST(FunctionDataTyped, StoredRatiosDivideByTheValueDot) {
    TypeParam plain, ratios;
    setUp(plain, 2, 0, 0);
    setUp(ratios, 2, 0, 1);
    plain.buildDotTables(TypeParam::allDotsFlags);
    ratios.buildDotTables(TypeParam::allDotsFlags);
    for (int i = 0; i < plain.functionCount(); ++i)
        for (int j = 0; j <= i; ++j) {
            const double value = plain.valueDot(i, j);
            EXPECT_EQ(ratios.valueDot(i, j), value);
            // Pairs without overlap have a value dot of exactly 0; for them the ratio is stored as
            // 0 instead of a division by zero.
            if (value == 0) {
                EXPECT_EQ(ratios.derivativeValueDot(i, j), 0.0);
                EXPECT_EQ(ratios.derivativeDot(i, j), 0.0);
                continue;
            }
            // The stored mixed ratio has the opposite sign to the plain integral. By integration
            // by parts, minus the integral of Fi' Fj equals the integral of Fi Fj', because the
            // functions vanish at both ends of the line.
            EXPECT_NEAR(ratios.derivativeValueDot(i, j), -plain.derivativeValueDot(i, j) / value, 1e-10);
            EXPECT_NEAR(ratios.derivativeDot(i, j), plain.derivativeDot(i, j) / value, 1e-9);
        }
}

TYPED_TEST(FunctionDataTyped, NormalizationModesScaleTheDotsByTheirWidthFactors) {
    using S = Spline<TypeParam>;
    TypeParam plain;
    setUp(plain, 2, 0, 0);
    plain.buildDotTables(TypeParam::allDotsFlags);
    // Every mode divides the mother by its normalizer n, so every dot by n^2;
    // modes 1 and 2 further divide by w_i w_j and sqrt(w_i w_j).
    struct Case { int mode; double normalizer; int widthPower; };
    const Case cases[] = {{1, S::atZero, 2}, {2, S::integral, 1}, {3, std::sqrt(S::squareIntegral), 0}};
    for (const Case& c : cases) {
        TypeParam data;
        setUp(data, 2, c.mode, 0);
        data.buildDotTables(TypeParam::allDotsFlags);
        for (int i = 0; i < data.functionCount(); ++i)
            for (int j = 0; j <= i; ++j) {
                // widthPower / 2 is the exponent of w_i w_j. In mode 2, widths 0.5 and 0.25 give a
                // division by sqrt(0.125), a factor of about 2.83; in mode 3 the exponent is 0, so
                // every hat dot is just multiplied by 1 / (2/3) = 1.5.
                const double factor =
                    1 / (c.normalizer * c.normalizer) / std::pow(data.widthOf(i) * data.widthOf(j), c.widthPower / 2.0);
                const std::string where = "mode " + std::to_string(c.mode) + " pair " + std::to_string(i) + ", " +
                                          std::to_string(j);
                EXPECT_NEAR(data.valueDot(i, j), plain.valueDot(i, j) * factor, 1e-12) << where;
                EXPECT_NEAR(data.derivativeValueDot(i, j), plain.derivativeValueDot(i, j) * factor, 1e-11) << where;
                EXPECT_NEAR(data.derivativeDot(i, j), plain.derivativeDot(i, j) * factor, 1e-10) << where;
            }
    }
}

TYPED_TEST(FunctionDataTyped, ReleasingDotTablesDropsOnlyTheSelectedOnes) {
    TypeParam data;
    setUp(data, 1, 0, 1);
    data.buildDotTables(TypeParam::allDotsFlags);
    // Only the flag passed is released; the other two tables must survive until setFunctions runs
    // again, which drops them because they describe the former functions.
    data.releaseDotTables(TypeParam::derivativeValueDotsFlag);
    EXPECT_NE(data.valueDots(), nullptr);
    EXPECT_EQ(data.derivativeValueDots(), nullptr);
    EXPECT_NE(data.derivativeDots(), nullptr);
    // Setting the functions again starts from an empty object.
    setUp(data, 2, 0, 1);
    EXPECT_EQ(data.valueDots(), nullptr);
    EXPECT_EQ(data.derivativeDots(), nullptr);
}

TYPED_TEST(FunctionDataTyped, SampleTablesHoldValuesAndBoxAveragesAtEvenlySpacedPoints) {
    TypeParam data;
    setUp(data, 2, 0, 1);
    const int n = data.functionCount();
    struct Case { double valueRadius, derivativeRadius; };
    // The two radii are independent, and a radius of 0 means a sample at the point instead of a
    // mean over a window. Each round builds the tables again over those of the previous one.
    for (Case c : {Case{0, 0}, Case{0.1, 0}, Case{0, 0.05}, Case{0.2, 0.125}}) {
        data.buildSampleTables(TypeParam::allSamplesFlags, c.valueRadius, c.derivativeRadius);
        ASSERT_NE(data.sampledValues(), nullptr);
        ASSERT_NE(data.sampledDerivatives(), nullptr);
        for (int s = 0; s < data.sampleCount(); ++s) {
            const double x = s / double(data.sampleCount() - 1);
            EXPECT_DOUBLE_EQ(data.samplePoint(s), x);
            for (int i = 0; i < n; ++i) {
                const auto& F = data.scaledFunction(i);
                const double value = c.valueRadius > 0
                                         ? F.integrate(x - c.valueRadius, x + c.valueRadius) / (2 * c.valueRadius)
                                         : F.value(x);
                // The mean of F' over a window is the difference quotient of F across it.
                const double r = c.derivativeRadius;
                const double slope = r > 0 ? (F.value(x + r) - F.value(x - r)) / (2 * r) : data.scaledDerivative(i).value(x);
                EXPECT_NEAR(data.sampledValue(s, i), value, 1e-12) << "sample " << s << " index " << i;
                // The table is laid out by sample, with n consecutive entries for each one, so
                // sample s and function i are at s * n + i.
                EXPECT_NEAR(data.sampledValues()[s * n + i], value, 1e-12);
                EXPECT_NEAR(data.sampledDerivative(s, i), slope, 1e-10) << "sample " << s << " index " << i;
            }
        }
    }

    // Asking for values alone also drops the derivative table left over from the loop, so tables
    // from different builds are not mixed.
    data.buildSampleTablesOneRadius(TypeParam::sampledValuesFlag, 0.1);
    EXPECT_EQ(data.sampledDerivatives(), nullptr);
    const auto& F = data.scaledFunction(n - 1);
    // Sample 3 of the nine lies at 3/8 = 0.375, and the window of radius 0.1 has length 0.2.
    EXPECT_NEAR(data.sampledValue(3, n - 1), F.integrate(0.375 - 0.1, 0.375 + 0.1) / 0.2, 1e-12);
    data.releaseSampleTables();
    EXPECT_EQ(data.sampledValues(), nullptr);
}

TEST(FunctionDataSetUp, RefusesParametersItCannotBuildFrom) {
    struct Case { const char* name; int depth; double lower, upper; int mode; bool emptyMother; };
    const Case cases[] = {
        {"negative depth", -1, 0, 1, 0, false},
        {"depth beyond the limit", NodeData::maxFinestDepth + 1, 0, 1, 0, false},
        {"empty interval", 2, 1, 1, 0, false},
        {"reversed interval", 2, 1, 0, 0, false},
        {"unknown mode", 2, 0, 1, 4, false},
        {"mother without pieces", 2, 0, 1, 0, true},
    };
    for (const Case& c : cases) {
        NodeData data;
        // The object starts out filled and with dot tables, so the checks below show that a
        // refused call empties it instead of keeping the earlier functions.
        setUp(data, 1, 0, 1);
        data.buildDotTables(NodeData::allDotsFlags);
        // The capture has to begin before the call, because the refusal is reported through the
        // sink to stderr. setFunctions is called directly here, since setUp would assert that it
        // succeeds.
        testing::internal::CaptureStderr();
        const bool accepted = data.setFunctions(c.depth, c.emptyMother ? PiecewisePolynomial<1>() : hatSpline(), c.mode,
                                                1, c.lower, c.upper, consoleSink());
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(accepted) << c.name;
        EXPECT_NE(message.find("[Error]"), std::string::npos) << c.name;
        EXPECT_EQ(data.functionCount(), 0) << c.name;
        EXPECT_EQ(data.valueDots(), nullptr) << c.name;
        EXPECT_TRUE(data.scaledFunctions().empty()) << c.name;
    }
}
