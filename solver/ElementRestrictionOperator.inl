#pragma once

#include <cstdlib>
#include <utility>

template <class Real, int Primal>
ElementRestrictionOperatorIterator<Real, Primal>::ElementRestrictionOperatorIterator(const ChildElementEntry* child,
                                                                                     const ChildElementEntry* lastChild,
                                                                                     int coarseLocal)
    : child(child), lastChild(lastChild), coarseLocal(coarseLocal) {
    if (child != lastChild) enterChild();
}

template <class Real, int Primal>
void ElementRestrictionOperatorIterator<Real, Primal>::enterChild() {
    using Operator = ElementRestrictionOperator<Real, Primal>;
    const int slot = int(child->childSlot);
    list = Operator::twoScaleLists[coarseLocal][slot];
    listCount = Operator::twoScaleCounts[coarseLocal][slot];
    baseColumn = functionsPerElement * int(child->childElement);
    column = baseColumn + list[0].fine;
    value = list[0].weight;
}

template <class Real, int Primal>
ElementRestrictionOperatorIterator<Real, Primal>& ElementRestrictionOperatorIterator<Real, Primal>::operator++() {
    if (++listIndex < listCount) {
        column = baseColumn + list[listIndex].fine;
        value = list[listIndex].weight;
        return *this;
    }
    ++child;
    listIndex = 0;
    if (child != lastChild) enterChild();
    return *this;
}

template <class Real, int Primal>
ElementRestrictionOperator<Real, Primal>::ElementRestrictionOperator() {
    fillTwoScaleTables();
}

template <class Real, int Primal>
ElementRestrictionOperator<Real, Primal>::~ElementRestrictionOperator() {
    release();
}

template <class Real, int Primal>
ElementRestrictionOperator<Real, Primal>::ElementRestrictionOperator(ElementRestrictionOperator&& other) noexcept
    : childEntries(std::move(other.childEntries)), childCounts(std::move(other.childCounts)) {
    other.childEntries.clear();
    other.childCounts.clear();
}

template <class Real, int Primal>
ElementRestrictionOperator<Real, Primal>& ElementRestrictionOperator<Real, Primal>::operator=(
    ElementRestrictionOperator&& other) noexcept {
    if (this != &other) {
        release();
        childEntries.swap(other.childEntries);
        childCounts.swap(other.childCounts);
    }
    return *this;
}

template <class Real, int Primal>
void ElementRestrictionOperator<Real, Primal>::release() {
    for (ChildElementEntry* entries : childEntries) free(entries);
    childEntries.clear();
    childCounts.clear();
}

template <class Real, int Primal>
typename ElementRestrictionOperator<Real, Primal>::Iterator ElementRestrictionOperator<Real, Primal>::rowBegin(
    int row) const {
    const size_t element = size_t(row / functionsPerElement);
    const ChildElementEntry* first = childEntries[element];
    // A coarse element without children has an empty row (and no array to point into).
    const ChildElementEntry* last = first ? first + childCounts[element] : nullptr;
    return Iterator(first, last, row % functionsPerElement);
}

template <class Real, int Primal>
typename ElementRestrictionOperator<Real, Primal>::Iterator ElementRestrictionOperator<Real, Primal>::rowEnd(
    int row) const {
    const size_t element = size_t(row / functionsPerElement);
    const ChildElementEntry* first = childEntries[element];
    const ChildElementEntry* last = first ? first + childCounts[element] : nullptr;
    return Iterator(last, last, row % functionsPerElement);
}

template <class Real, int Primal>
size_t ElementRestrictionOperator<Real, Primal>::rowCount() const {
    return childCounts.size() * size_t(functionsPerElement);
}

template <class Real, int Primal>
size_t ElementRestrictionOperator<Real, Primal>::rowSize(size_t row) const {
    const int count = childCounts[row / size_t(functionsPerElement)];
    return count > 0 ? size_t(count) * size_t(functionsPerElement) : 0;
}

template <class Real, int Primal>
double ElementRestrictionOperator<Real, Primal>::oneDimensionalWeight(int i, int bit, int k) {
    // How the parent's one-dimensional function i splits over the child's
    // functions k: a hat is 1/2, 1, 1/2 of the fine hats around its corner, a
    // quadratic B-spline 1/4, 3/4, 3/4, 1/4 of the fine ones over its support.
    static const double primal[2][2][2] = {{{1, .5}, {.5, 0}}, {{0, .5}, {.5, 1}}};
    static const double dual[3][2][3] = {
        {{.75, .25, 0}, {.25, 0, 0}}, {{.25, .75, .75}, {.75, .75, .25}}, {{0, 0, .25}, {0, .25, .75}}};
    return Primal ? primal[i][bit][k] : dual[i][bit][k];
}

template <class Real, int Primal>
void ElementRestrictionOperator<Real, Primal>::fillTwoScaleTables() {
    constexpr int K = functionsPerAxis, N = functionsPerElement;
#pragma omp critical(mcflowTwoScaleTables)
    {
        if (!twoScaleTablesFilled) {
            for (int A = 0; A < N; ++A)
                for (int c = 0; c < 8; ++c)
                    for (int b = 0; b < N; ++b)
                        twoScaleWeights[A][c][b] = Real(oneDimensionalWeight(A / (K * K), c & 1, b / (K * K)) *
                                                        oneDimensionalWeight((A / K) % K, (c >> 1) & 1, (b / K) % K) *
                                                        oneDimensionalWeight(A % K, (c >> 2) & 1, b % K));
            Entry* next = twoScaleListPool;
            for (int A = 0; A < N; ++A)
                for (int c = 0; c < 8; ++c) {
                    twoScaleLists[A][c] = next;
                    int count = 0;
                    for (int b = 0; b < N; ++b) {
                        const Real weight = twoScaleWeights[A][c][b];
                        if (weight != Real(0)) next[count++] = Entry{b, weight};
                    }
                    twoScaleCounts[A][c] = count;
                    next += count;
                }
            twoScaleTablesFilled = true;
        }
    }
}

template <class Real, int Primal>
Real ElementRestrictionOperator<Real, Primal>::twoScaleWeights[functionsPerElement][8][rowStride];
template <class Real, int Primal>
const TwoScaleEntry<Real>* ElementRestrictionOperator<Real, Primal>::twoScaleLists[functionsPerElement][8];
template <class Real, int Primal>
int ElementRestrictionOperator<Real, Primal>::twoScaleCounts[functionsPerElement][8];
template <class Real, int Primal>
TwoScaleEntry<Real>
    ElementRestrictionOperator<Real, Primal>::twoScaleListPool[functionsPerElement * 8 * functionsPerElement];
template <class Real, int Primal>
bool ElementRestrictionOperator<Real, Primal>::twoScaleTablesFilled = false;
