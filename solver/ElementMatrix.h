#pragma once
// The finite-element operator of one octree level kept per element: one dense,
// symmetric N x N block per element (its contribution to the system matrix).
// Presented through SparseMatrixInterface as a matrix over element slots
// s = N e + a (element e, local function a): row s holds the N entries
// (N e + b, block[e][a][b]), zero values included, so the generic sparse
// products combine it with stored matrices.
//
// Growing it leaves the new blocks uninitialized, so that the parallel pass
// that writes them touches their pages first; whoever grows it writes them.
//
// Two instances: ElementMatrix<float,1> (primal, N = 8, row stride 8) and
// ElementMatrix<double,0> (dual, N = 27, row stride 28).

#include <vector>

#include "octree/DefaultInitAllocator.h"
#include "octree/OctreeConfiguration.h"
#include "solver/linalg/MatrixEntry.h"
#include "solver/linalg/SparseMatrixInterface.h"

// The block of one element: entry (a, b) is the coupling of local functions a and b.
template <class Real, int Primal>
struct MatrixIntegrals {
    static constexpr int functionsPerElement = OctreeConfiguration<Primal>::functionsPerElement;
    // Dual rows are padded to 28 reals.
    static constexpr int rowStride = Primal ? 8 : 28;

    Real values[functionsPerElement][rowStride];

    Real* operator[](int a) { return values[a]; }
    const Real* operator[](int a) const { return values[a]; }
};

// Walks one row of an element block.
template <class Real, int Primal>
class ElementMatrixIterator {
public:
    ElementMatrixIterator() = default;
    // firstSlot = N e, the column of the row's entry 0.
    ElementMatrixIterator(int firstSlot, int position, const Real* value)
        : firstSlot(firstSlot), position(position), value(value) {}

    MatrixEntry<Real, int> operator*() const { return MatrixEntry<Real, int>(firstSlot + position, *value); }
    ElementMatrixIterator& operator++() {
        ++position;
        ++value;
        return *this;
    }
    bool operator==(const ElementMatrixIterator& other) const { return value == other.value; }
    bool operator!=(const ElementMatrixIterator& other) const { return value != other.value; }

    int firstSlot = 0;
    int position = 0;
    const Real* value = nullptr;
};

template <class Real, int Primal>
class ElementMatrix
    : public SparseMatrixInterface<Real, ElementMatrixIterator<Real, Primal>>,
      public std::vector<MatrixIntegrals<Real, Primal>, DefaultInitAllocator<MatrixIntegrals<Real, Primal>>> {
public:
    using Block = MatrixIntegrals<Real, Primal>;
    using Iterator = ElementMatrixIterator<Real, Primal>;
    static constexpr int functionsPerElement = Block::functionsPerElement;

    // Iterators on block[s / N][s mod N] at positions 0 and N.
    Iterator rowBegin(int slot) const override;
    Iterator rowEnd(int slot) const override;
    // Elements times N.
    size_t rowCount() const override;
    // N for every row, whatever the values.
    size_t rowSize(size_t slot) const override;
};

#include "solver/ElementMatrix.inl"

extern template class ElementMatrix<float, 1>;
extern template class ElementMatrix<double, 0>;
