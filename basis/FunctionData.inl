#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "linalg/MallocArray.h"

namespace function_data_detail {

// A table of count zeros, or null for an empty table; running out of memory
// is handled as by new (MallocArray.h), never left as a table that is not there.
template <class Real>
Real* zeroedTable(size_t count) {
    return callocArray<Real>(count);
}

template <class Real>
void releaseTable(Real*& table) {
    std::free(table);
    table = nullptr;
}

}  // namespace function_data_detail

template <int Degree, class Real>
FunctionData<Degree, Real>::~FunctionData() {
    clear();
}

template <int Degree, class Real>
int FunctionData<Degree, Real>::functionsAtDepth(int depth) {
    return (1 << depth) + (centeredOnNodes ? 1 : 0);
}

template <int Degree, class Real>
int FunctionData<Degree, Real>::firstIndexAtDepth(int depth) {
    // Node-centred: sum over k < d of (2^k + 1) = 2^d - 1 + d.
    return (1 << depth) - 1 + (centeredOnNodes ? depth : 0);
}

template <int Degree, class Real>
int FunctionData<Degree, Real>::indexOf(int depth, int offset) {
    return firstIndexAtDepth(depth) + offset;
}

template <int Degree, class Real>
void FunctionData<Degree, Real>::depthAndOffset(int index, int& depth, int& offset) {
    // 64-bit counts: an index near the top of the int range reaches depth 30,
    // where 2^(d+1) no longer fits.
    int64_t remainder = index;
    int d = 0;
    for (;;) {
        int64_t count = (int64_t(1) << d) + (centeredOnNodes ? 1 : 0);
        if (remainder < count) break;
        remainder -= count;
        ++d;
    }
    depth = d;
    offset = int(remainder);
}

template <int Degree, class Real>
int FunctionData<Degree, Real>::functionCountFor(int finestDepth) {
    return firstIndexAtDepth(finestDepth + 1);
}

template <int Degree, class Real>
int FunctionData<Degree, Real>::sampleCountFor(int finestDepth) {
    return (1 << (finestDepth + 1)) + 1;
}

template <int Degree, class Real>
size_t FunctionData<Degree, Real>::symmetricIndex(int i, int j) {
    size_t low = size_t(std::min(i, j));
    size_t high = size_t(std::max(i, j));
    return low + high * (high + 1) / 2;
}

template <int Degree, class Real>
double FunctionData<Degree, Real>::widthAtDepth(int depth) const {
    return (domainUpper_ - domainLower_) / double(int64_t(1) << depth);
}

template <int Degree, class Real>
double FunctionData<Degree, Real>::centerAt(int depth, int offset) const {
    return domainLower_ + (offset + (centeredOnNodes ? 0.0 : 0.5)) * widthAtDepth(depth);
}

template <int Degree, class Real>
double FunctionData<Degree, Real>::centerOf(int index) const {
    int depth, offset;
    depthAndOffset(index, depth, offset);
    return centerAt(depth, offset);
}

template <int Degree, class Real>
double FunctionData<Degree, Real>::widthOf(int index) const {
    int depth, offset;
    depthAndOffset(index, depth, offset);
    return widthAtDepth(depth);
}

template <int Degree, class Real>
void FunctionData<Degree, Real>::supportOf(int index, double& lower, double& upper) const {
    double center = centerOf(index), width = widthOf(index);
    double firstStart = 0, lastStart = 0;
    if (motherFunction_.pieceCount() > 0) {
        firstStart = motherFunction_.firstStart();
        lastStart = motherFunction_.lastStart();
    }
    lower = center + width * firstStart;
    upper = center + width * lastStart;
}

template <int Degree, class Real>
double FunctionData<Degree, Real>::samplePoint(int sample) const {
    if (sampleCount_ < 2) return domainLower_;
    return domainLower_ + (domainUpper_ - domainLower_) * sample / (sampleCount_ - 1);
}

template <int Degree, class Real>
void FunctionData<Degree, Real>::clear() {
    releaseDotTables(allDotsFlags);
    releaseSampleTables();
    storeRatios_ = 0;
    normalization_ = 0;
    domainLower_ = 0;
    domainUpper_ = 0;
    finestDepth_ = 0;
    functionCount_ = 0;
    sampleCount_ = 0;
    motherFunction_ = Function();
    motherDerivative_ = Derivative();
    motherSecondDerivative_ = SecondDerivative();
    scaledFunctions_.clear();
    scaledDerivatives_.clear();
}

template <int Degree, class Real>
double FunctionData<Degree, Real>::normalizerOf(const Function& F, int normalization) const {
    double firstStart = F.firstStart();
    double lastStart = F.lastStart();
    switch (normalization) {
        case valueNormalization: return F.value(0);
        case integralNormalization: return F.integrate(firstStart, lastStart);
        case l2Normalization: return std::sqrt((F * F).integrate(firstStart, lastStart));
        default: return 1;
    }
}

template <int Degree, class Real>
bool FunctionData<Degree, Real>::setFunctions(int finestDepth, const Function& F, int normalization, int storeRatios,
                                              double domainLower, double domainUpper, mcflow::MessageSink& sink) {
    clear();
    if (finestDepth < 0 || finestDepth > maxFinestDepth) {
        reportError(sink, "[Error] B-spline finest depth %d outside 0..%d\n", finestDepth, maxFinestDepth);
        return false;
    }
    if (!(domainLower < domainUpper) || !std::isfinite(domainLower) || !std::isfinite(domainUpper)) {
        reportError(sink, "[Error] B-spline interval [%g, %g] is empty\n", domainLower, domainUpper);
        return false;
    }
    if (normalization < noNormalization || normalization > l2Normalization) {
        reportError(sink, "[Error] Unknown B-spline normalization %d\n", normalization);
        return false;
    }
    if (F.pieceCount() == 0) {
        reportError(sink, "[Error] B-spline mother function has no pieces\n");
        return false;
    }
    double normalizer = normalizerOf(F, normalization);
    if (normalizer == 0 || !std::isfinite(normalizer)) {
        reportError(sink, "[Error] B-spline normalizer %g of mode %d cannot divide\n", normalizer, normalization);
        return false;
    }

    storeRatios_ = storeRatios;
    normalization_ = normalization;
    domainLower_ = domainLower;
    domainUpper_ = domainUpper;
    finestDepth_ = finestDepth;
    functionCount_ = functionCountFor(finestDepth);
    sampleCount_ = sampleCountFor(finestDepth);

    motherFunction_ = normalization == noNormalization ? F : F / normalizer;
    motherDerivative_ = motherFunction_.derivative();
    motherSecondDerivative_ = motherDerivative_.derivative();

    scaledFunctions_.assign(size_t(functionCount_), Function());
    scaledDerivatives_.assign(size_t(functionCount_), Derivative());
    for (int i = 0; i < functionCount_; ++i) {
        int depth, offset;
        depthAndOffset(i, depth, offset);
        double width = widthAtDepth(depth);
        Function scaled = motherFunction_.scaled(width).shifted(centerAt(depth, offset));
        if (normalization == integralNormalization) scaled = scaled / width;
        if (normalization == l2Normalization) scaled = scaled / std::sqrt(width);
        scaledDerivatives_[i] = scaled.derivative();
        scaledFunctions_[i] = std::move(scaled);
    }
    return true;
}

template <int Degree, class Real>
void FunctionData<Degree, Real>::dotsOfPair(int i, int j, double& valueDot, double& derivativeValueDot,
                                            double& derivativeDot) const {
    // Both functions are moved into the frame of function i, where it is the
    // mother function itself: u = (x - c_i) / w_i. The window [-2r, 2r] holds
    // the support of M, and with it that of every product with M.
    double widthI = widthOf(i), widthJ = widthOf(j);
    double shift = (centerOf(j) - centerOf(i)) / widthI;
    double scale = widthJ / widthI;
    double radius = std::fabs(motherFunction_.firstStart());

    Function motherJ = motherFunction_.scaled(scale).shifted(shift);
    Derivative derivativeJ = motherDerivative_.scaled(scale).shifted(shift);
    double valueIntegral = (motherFunction_ * motherJ).integrate(-2 * radius, 2 * radius);
    double derivativeValueIntegral = (motherDerivative_ * motherJ).integrate(-2 * radius, 2 * radius);
    double derivativeIntegral = (motherDerivative_ * derivativeJ).integrate(-2 * radius, 2 * radius);

    valueDot = valueIntegral * widthI;
    derivativeValueDot = derivativeValueIntegral;
    derivativeDot = derivativeIntegral / widthJ;
    double widthFactor = 1;
    if (normalization_ == valueNormalization) widthFactor = widthI * widthJ;
    if (normalization_ == integralNormalization) widthFactor = std::sqrt(widthI * widthJ);
    valueDot /= widthFactor;
    derivativeValueDot /= widthFactor;
    derivativeDot /= widthFactor;
}

template <int Degree, class Real>
void FunctionData<Degree, Real>::buildDotTables(int flags) {
    using function_data_detail::zeroedTable;
    releaseDotTables(flags);
    size_t size = dotTableSize();
    if (flags & valueDotsFlag) valueDots_ = zeroedTable<Real>(size);
    if (flags & derivativeValueDotsFlag) derivativeValueDots_ = zeroedTable<Real>(size);
    if (flags & derivativeDotsFlag) derivativeDots_ = zeroedTable<Real>(size);
    if (size == 0 || !(flags & allDotsFlags)) return;

    double firstStart = motherFunction_.firstStart();
    double lastStart = motherFunction_.lastStart();
    double halfCell = centeredOnNodes ? 0.0 : 0.5;

    // Only pairs with overlapping supports have entries: for every function i
    // and every depth up to its own, just the offsets near i are visited.
    for (int i = 0; i < functionCount_; ++i) {
        int depthI, offsetI;
        depthAndOffset(i, depthI, offsetI);
        double lowerI, upperI;
        supportOf(i, lowerI, upperI);
        for (int depthJ = 0; depthJ <= depthI; ++depthJ) {
            // Offsets whose support can meet [lowerI, upperI], widened by one for
            // rounding; the exact test below decides.
            double width = widthAtDepth(depthJ);
            double lowOffset = std::floor((lowerI - domainLower_) / width - halfCell - lastStart) - 1;
            double highOffset = std::ceil((upperI - domainLower_) / width - halfCell - firstStart) + 1;
            int first = int(std::max(0.0, lowOffset));
            int last = int(std::min(double(functionsAtDepth(depthJ) - 1), highOffset));
            if (depthJ == depthI) last = std::min(last, offsetI);
            for (int offsetJ = first; offsetJ <= last; ++offsetJ) {
                int j = indexOf(depthJ, offsetJ);
                double lowerJ, upperJ;
                supportOf(j, lowerJ, upperJ);
                if (std::max(lowerI, lowerJ) >= std::min(upperI, upperJ)) continue;

                double valueDot, derivativeValueDot, derivativeDot;
                dotsOfPair(i, j, valueDot, derivativeValueDot, derivativeDot);
                if (!(std::fabs(valueDot) >= 1e-15)) continue;
                if (storeRatios_) {
                    derivativeValueDot = -derivativeValueDot / valueDot;
                    derivativeDot = derivativeDot / valueDot;
                }
                size_t position = symmetricIndex(i, j);
                if (flags & valueDotsFlag) valueDots_[position] = Real(valueDot);
                if (flags & derivativeValueDotsFlag) derivativeValueDots_[position] = Real(derivativeValueDot);
                if (flags & derivativeDotsFlag) derivativeDots_[position] = Real(derivativeDot);
            }
        }
    }
}

template <int Degree, class Real>
void FunctionData<Degree, Real>::releaseDotTables(int flags) {
    using function_data_detail::releaseTable;
    if (flags & valueDotsFlag) releaseTable(valueDots_);
    if (flags & derivativeValueDotsFlag) releaseTable(derivativeValueDots_);
    if (flags & derivativeDotsFlag) releaseTable(derivativeDots_);
}

namespace function_data_detail {

template <class Polynomial, class Real, class SamplePoint>
void sampleFunction(const Polynomial& f, int index, int functionCount, int sampleCount, const SamplePoint& samplePoint,
                    Real* table) {
    for (int j = 0; j < sampleCount; ++j)
        table[size_t(j) * size_t(functionCount) + size_t(index)] = Real(f.value(samplePoint(j)));
}

}  // namespace function_data_detail

template <int Degree, class Real>
void FunctionData<Degree, Real>::buildSampleTables(int flags, double valueRadius, double derivativeRadius) {
    using function_data_detail::sampleFunction;
    using function_data_detail::zeroedTable;
    releaseSampleTables();
    size_t size = sampleTableSize();
    if (flags & sampledValuesFlag) sampledValues_ = zeroedTable<Real>(size);
    if (flags & sampledDerivativesFlag) sampledDerivatives_ = zeroedTable<Real>(size);
    if (size == 0) return;

    auto samplePointOf = [this](int sample) { return samplePoint(sample); };
    for (int i = 0; i < functionCount_; ++i) {
        if (flags & sampledValuesFlag) {
            if (valueRadius > 0)
                sampleFunction(scaledFunctions_[i].boxAverage(valueRadius), i, functionCount_, sampleCount_,
                               samplePointOf, sampledValues_);
            else
                sampleFunction(scaledFunctions_[i], i, functionCount_, sampleCount_, samplePointOf, sampledValues_);
        }
        if (flags & sampledDerivativesFlag) {
            if (derivativeRadius > 0)
                sampleFunction(scaledDerivatives_[i].boxAverage(derivativeRadius), i, functionCount_, sampleCount_,
                               samplePointOf, sampledDerivatives_);
            else
                sampleFunction(scaledDerivatives_[i], i, functionCount_, sampleCount_, samplePointOf,
                               sampledDerivatives_);
        }
    }
}

template <int Degree, class Real>
void FunctionData<Degree, Real>::buildSampleTablesOneRadius(int flags, double radius) {
    buildSampleTables(flags, radius, radius);
}

template <int Degree, class Real>
void FunctionData<Degree, Real>::releaseSampleTables() {
    function_data_detail::releaseTable(sampledValues_);
    function_data_detail::releaseTable(sampledDerivatives_);
}
