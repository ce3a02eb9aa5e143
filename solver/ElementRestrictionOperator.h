#pragma once
// Restriction between two multigrid levels kept per element: for every coarse
// element the list of its child elements one level finer (filled by the
// octree's buildRestrictionRecords), to which the fixed two-scale weights of
// the child's slot apply. Presented through SparseMatrixInterface as a matrix
// with rows = coarse element slots N P + A and columns = fine element slots:
// row N P + A yields, for each child entry (f, c) of P in list order and each
// fine local b with W_c[A][b] != 0 in increasing b, the entry (N f + b, W_c[A][b]).
//
// The two-scale tables are static, shared by every operator of a
// configuration, and filled by the first construction in the process under a
// critical section; afterwards they are only read.
//
// Two instances: ElementRestrictionOperator<float,1> (primal) and
// ElementRestrictionOperator<double,0> (dual).

#include <vector>

#include "octree/OctreeConfiguration.h"
#include "octree/RestrictionRecord.h"
#include "linalg/MatrixEntry.h"
#include "linalg/SparseMatrixInterface.h"

// One non-zero weight of a two-scale row: fine local b and its weight
// (16 bytes dual, 8 bytes primal).
template <class Real>
struct TwoScaleEntry {
    int fine;
    Real weight;
};

// Walks one row of a restriction operator: the current child entry, the index
// into its weight list and the coarse local A; column and value are cached when
// a child is entered.
template <class Real, int Primal>
class ElementRestrictionOperatorIterator {
public:
    static constexpr int functionsPerElement = OctreeConfiguration<Primal>::functionsPerElement;

    ElementRestrictionOperatorIterator() = default;
    // Positioned on child `child` (entering it when it is not `lastChild`) with list index 0.
    ElementRestrictionOperatorIterator(const ChildElementEntry* child, const ChildElementEntry* lastChild,
                                       int coarseLocal);

    MatrixEntry<Real, int> operator*() const { return MatrixEntry<Real, int>(column, value); }
    ElementRestrictionOperatorIterator& operator++();
    bool operator==(const ElementRestrictionOperatorIterator& other) const {
        return child == other.child && listIndex == other.listIndex && coarseLocal == other.coarseLocal;
    }
    bool operator!=(const ElementRestrictionOperatorIterator& other) const { return !(*this == other); }

    const ChildElementEntry* child = nullptr;
    const ChildElementEntry* lastChild = nullptr;
    int listIndex = 0;
    int coarseLocal = 0;
    int column = -1;
    Real value = Real(0);

private:
    void enterChild();

    const TwoScaleEntry<Real>* list = nullptr;
    int listCount = 0;
    int baseColumn = 0;
};

template <class Real, int Primal>
class ElementRestrictionOperator
    : public SparseMatrixInterface<Real, ElementRestrictionOperatorIterator<Real, Primal>> {
public:
    using Iterator = ElementRestrictionOperatorIterator<Real, Primal>;
    using Entry = TwoScaleEntry<Real>;
    static constexpr int functionsPerAxis = OctreeConfiguration<Primal>::functionsPerAxis;
    static constexpr int functionsPerElement = OctreeConfiguration<Primal>::functionsPerElement;
    static constexpr int rowStride = Primal ? 8 : 28;

    // Per coarse element: its child entries (malloc'd, owned, null when none) and their number.
    std::vector<ChildElementEntry*> childEntries;
    std::vector<int> childCounts;

    // Empty lists; fills the two-scale tables on the first construction in the process.
    ElementRestrictionOperator();
    ~ElementRestrictionOperator();
    ElementRestrictionOperator(const ElementRestrictionOperator&) = delete;
    ElementRestrictionOperator& operator=(const ElementRestrictionOperator&) = delete;
    // Takes over the other's lists and leaves it empty.
    ElementRestrictionOperator(ElementRestrictionOperator&& other) noexcept;
    ElementRestrictionOperator& operator=(ElementRestrictionOperator&& other) noexcept;

    // Iterators on the first and one past the last child entry of coarse element r / N, coarse local r mod N.
    Iterator rowBegin(int row) const override;
    Iterator rowEnd(int row) const override;
    // Coarse elements times N.
    size_t rowCount() const override;
    // childCounts[r / N] * N: an upper bound of the entries the row yields.
    size_t rowSize(size_t row) const override;
    // Number of coarse elements.
    size_t coarseElementCount() const { return childCounts.size(); }

    // Frees every list and empties both vectors.
    void release();

    // w[i][bit][k]: weight of the child's k-th one-dimensional function in the
    // parent's i-th, bit being the child's offset bit along the axis.
    static double oneDimensionalWeight(int i, int bit, int k);
    // twoScaleWeights[A][c][b] = product over the axes of the one-dimensional weights.
    static Real twoScaleWeights[functionsPerElement][8][rowStride];
    // The entries of row (A, c) with a non-zero weight (NaN counts as non-zero), in increasing b.
    static const Entry* twoScaleLists[functionsPerElement][8];
    static int twoScaleCounts[functionsPerElement][8];
    // Fills the tables once per process; safe to call from any thread.
    static void fillTwoScaleTables();

private:
    static Entry twoScaleListPool[functionsPerElement * 8 * functionsPerElement];
    static bool twoScaleTablesFilled;
};

#include "solver/ElementRestrictionOperator.inl"

extern template class ElementRestrictionOperatorIterator<float, 1>;
extern template class ElementRestrictionOperatorIterator<double, 0>;
extern template class ElementRestrictionOperator<float, 1>;
extern template class ElementRestrictionOperator<double, 0>;
