#pragma once
// The one-dimensional B-spline functions of a dyadic hierarchy over an interval:
// at every depth d = 0..finestDepth one copy of a mother B-spline per grid
// position, scaled to the cell width w_d = (domainUpper - domainLower) / 2^d.
// Odd degrees (the degree-1 instance) centre the functions on the grid nodes,
// even degrees (the degree-2 instance) on the cell centres.
//
// Function index scheme, D = finestDepth:
//   node-centred: depth d has 2^d + 1 functions, offsets 0..2^d, centred at
//     domainLower + o * w_d; index = o + sum over k < d of (2^k + 1);
//     functionCount = 2^(D+1) + D.
//   cell-centred: depth d has 2^d functions, offsets 0..2^d - 1, centred at
//     domainLower + (o + 0.5) * w_d; index = 2^d - 1 + o; functionCount = 2^(D+1) - 1.
//   sampleCount = 2^(D+1) + 1 sample points spread evenly over the interval, ends included.
//
// The optional tables hold, for every pair of functions, the dot products of
// F_i F_j, F_i' F_j and F_i' F_j' (F_k the scaled functions), packed symmetrically
// at symmetricIndex(i, j); and the values of the functions and their derivatives
// at the sample points, at sample * functionCount + index. Tables are malloc'd
// arrays owned by the object, null when absent.

#include <cstddef>
#include <vector>

#include "base/MessageSink.h"
#include "basis/PiecewisePolynomial.h"

template <int Degree, class Real>
class FunctionData {
public:
    static_assert(Degree >= 1, "the basis needs a derivative of degree >= 0");

    using Function = PiecewisePolynomial<Degree>;
    using Derivative = PiecewisePolynomial<Degree - 1>;
    using SecondDerivative = PiecewisePolynomial<derivativeDegreeOf(Degree - 1)>;

    static constexpr bool centeredOnNodes = (Degree % 2 == 1);

    // Normalization modes of setFunctions.
    enum : int {
        noNormalization = 0,        // the mother function as given
        valueNormalization = 1,     // divided by its value at 0
        integralNormalization = 2,  // divided by its integral; scaled copies also by their width
        l2Normalization = 3,        // divided by the root of the integral of its square;
                                    // scaled copies also by the root of their width
    };
    // Dot-table flags.
    enum : int { valueDotsFlag = 1, derivativeValueDotsFlag = 2, derivativeDotsFlag = 4, allDotsFlags = 7 };
    // Sample-table flags.
    enum : int { sampledValuesFlag = 1, sampledDerivativesFlag = 2, allSamplesFlags = 3 };

    // Every table absent, every count 0.
    FunctionData() = default;
    // Releases everything the object owns. Not virtual: the five table
    // operations below are the whole virtual table, and the object is never
    // destroyed through a base.
    ~FunctionData();
    // The tables are large and owned; there is one object per octree.
    FunctionData(const FunctionData&) = delete;
    FunctionData& operator=(const FunctionData&) = delete;

    // Builds the scaled functions and their derivatives for depths 0..finestDepth
    // from the mother B-spline F (its first and last piece starts bound its
    // support), releasing every table built before. Returns false, reports an
    // error to the sink and leaves the object empty when the depth is
    // outside 0..maxFinestDepth, the interval is empty, the mode is not 0..3,
    // F has no pieces or the normalizer is zero or not finite.
    bool setFunctions(int finestDepth, const Function& F, int normalization, int storeRatios, double domainLower,
                      double domainUpper, mcflow::MessageSink& sink);

    // Builds the selected dot tables (valueDotsFlag | derivativeValueDotsFlag |
    // derivativeDotsFlag) for the pairs j <= i, computed in the frame of the
    // function i, where it is the mother function M: with I0, I1, I2 the
    // integrals over [-2r, 2r] (r = |first start of M|) of M M_j, M' M_j and
    // M' M_j', the dots are I0 w_i, I1 and I2 / w_j. These are the integrals
    // over the line of F_i F_j, F_i' F_j and F_i' F_j' in modes 0 and 3 (in mode 3
    // without the 1 / sqrt(w) of the copies); mode 1 divides them by w_i w_j and
    // mode 2 by sqrt(w_i w_j). With storeRatios set the derivative-value table
    // holds -(F_i' F_j) / (F_i F_j) and the derivative table (F_i' F_j') / (F_i F_j).
    // Pairs whose supports do not overlap, or whose value dot is below 1e-15 in
    // magnitude, have 0 in every table.
    virtual void buildDotTables(int flags);
    // Releases the selected dot tables.
    virtual void releaseDotTables(int flags);
    // Builds the selected sample tables (sampledValuesFlag | sampledDerivativesFlag):
    // values of every scaled function, box-averaged with valueRadius when that is
    // positive, and of every scaled derivative, box-averaged with derivativeRadius
    // when that is positive, at the sample points.
    virtual void buildSampleTables(int flags, double valueRadius, double derivativeRadius);
    // buildSampleTables with one radius for values and derivatives.
    virtual void buildSampleTablesOneRadius(int flags, double radius);
    // Releases both sample tables.
    virtual void releaseSampleTables();

    // Index scheme; none of these needs setFunctions.
    // Deepest finest depth setFunctions accepts (keeps counts and packed sizes in range).
    static constexpr int maxFinestDepth = 20;
    // Number of functions at one depth: 2^d + 1 node-centred, 2^d cell-centred.
    static int functionsAtDepth(int depth);
    // Index of the function at offset 0 of a depth.
    static int firstIndexAtDepth(int depth);
    // Index of (depth, offset); expects 0 <= offset < functionsAtDepth(depth).
    static int indexOf(int depth, int offset);
    // Depth and offset of an index; expects index >= 0.
    static void depthAndOffset(int index, int& depth, int& offset);
    // functionCount and sampleCount for a finest depth.
    static int functionCountFor(int finestDepth);
    static int sampleCountFor(int finestDepth);
    // Position of the pair (i, j) in a packed symmetric table.
    static size_t symmetricIndex(int i, int j);

    // Geometry of the functions, from the interval given to setFunctions.
    // w_d, the cell width of a depth and the scale of its functions.
    double widthAtDepth(int depth) const;
    // Centre of the function (depth, offset).
    double centerAt(int depth, int offset) const;
    // Centre and width of the function with this index.
    double centerOf(int index) const;
    double widthOf(int index) const;
    // Support [lower, upper] of the function with this index.
    void supportOf(int index, double& lower, double& upper) const;

    // Parameters and counts.
    int finestDepth() const { return finestDepth_; }
    int functionCount() const { return functionCount_; }
    int sampleCount() const { return sampleCount_; }
    int normalization() const { return normalization_; }
    int storeRatios() const { return storeRatios_; }
    double domainLower() const { return domainLower_; }
    double domainUpper() const { return domainUpper_; }
    // x_j = domainLower + (domainUpper - domainLower) * j / (sampleCount - 1).
    double samplePoint(int sample) const;

    // The normalized mother function and its first and second derivatives.
    const Function& motherFunction() const { return motherFunction_; }
    const Derivative& motherDerivative() const { return motherDerivative_; }
    const SecondDerivative& motherSecondDerivative() const { return motherSecondDerivative_; }

    // scaledFunctions()[i] is x -> motherFunction((x - c_i) / w_i), further
    // divided by w_i in mode 2 and by sqrt(w_i) in mode 3; scaledDerivatives()[i] its derivative.
    const std::vector<Function>& scaledFunctions() const { return scaledFunctions_; }
    const std::vector<Derivative>& scaledDerivatives() const { return scaledDerivatives_; }
    const Function& scaledFunction(int index) const { return scaledFunctions_[index]; }
    const Derivative& scaledDerivative(int index) const { return scaledDerivatives_[index]; }

    // Packed tables, null when absent.
    const Real* valueDots() const { return valueDots_; }
    const Real* derivativeValueDots() const { return derivativeValueDots_; }
    const Real* derivativeDots() const { return derivativeDots_; }
    const Real* sampledValues() const { return sampledValues_; }
    const Real* sampledDerivatives() const { return sampledDerivatives_; }
    // Number of entries of a dot table and of a sample table.
    size_t dotTableSize() const { return size_t(functionCount_) * (size_t(functionCount_) + 1) / 2; }
    size_t sampleTableSize() const { return size_t(sampleCount_) * size_t(functionCount_); }
    // Entries of the tables; expect the table to be present.
    Real valueDot(int i, int j) const { return valueDots_[symmetricIndex(i, j)]; }
    Real derivativeValueDot(int i, int j) const { return derivativeValueDots_[symmetricIndex(i, j)]; }
    Real derivativeDot(int i, int j) const { return derivativeDots_[symmetricIndex(i, j)]; }
    Real sampledValue(int sample, int index) const {
        return sampledValues_[size_t(sample) * size_t(functionCount_) + size_t(index)];
    }
    Real sampledDerivative(int sample, int index) const {
        return sampledDerivatives_[size_t(sample) * size_t(functionCount_) + size_t(index)];
    }

private:
    void clear();
    double normalizerOf(const Function& F, int normalization) const;
    void dotsOfPair(int i, int j, double& valueDot, double& derivativeValueDot, double& derivativeDot) const;

    int storeRatios_ = 0;
    int normalization_ = 0;
    double domainLower_ = 0;
    double domainUpper_ = 0;
    int finestDepth_ = 0;
    int functionCount_ = 0;
    int sampleCount_ = 0;
    Real* valueDots_ = nullptr;
    Real* derivativeValueDots_ = nullptr;
    Real* derivativeDots_ = nullptr;
    Real* sampledValues_ = nullptr;
    Real* sampledDerivatives_ = nullptr;
    Function motherFunction_;
    Derivative motherDerivative_;
    SecondDerivative motherSecondDerivative_;
    std::vector<Function> scaledFunctions_;
    std::vector<Derivative> scaledDerivatives_;
};

#include "basis/FunctionData.inl"
