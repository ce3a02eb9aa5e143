#pragma once
// The finite-element operator of one octree level kept per element: one dense,
// symmetric N x N block per element (its contribution to the system matrix),
// stored once per pair of local functions: the upper triangle, N (N + 1) / 2
// values (36 primal, 378 dual instead of 64 and 756). Presented through
// SparseMatrixInterface as a matrix over element slots s = N e + a (element e,
// local function a): row s holds the N entries (N e + b, block[e][a][b]), zero
// values included, so the generic sparse products combine it with stored
// matrices.
//
// block[a][b] and block[b][a] name the same stored value, so writing both
// writes it twice; block(a, b) = v writes the pair once.
//
// Growing it leaves the new blocks uninitialized, so that the parallel pass
// that writes them touches their pages first; whoever grows it writes them.
//
// Two instances: ElementMatrix<float,1> (primal, N = 8) and
// ElementMatrix<double,0> (dual, N = 27).

#include <vector>

#include "octree/DefaultInitAllocator.h"
#include "octree/OctreeConfiguration.h"
#include "linalg/MatrixEntry.h"
#include "linalg/SparseMatrixInterface.h"

// Where the pair (a, b) of an N x N symmetric block is stored: row min(a, b) of
// the upper triangle, at column max(a, b), rows one after the other.
template <int N>
struct SymmetricPacking {
    static constexpr int packedCount = N * (N + 1) / 2;

    static constexpr int packedIndex(int a, int b) {
        const int i = a < b ? a : b, j = a < b ? b : a;
        return i * N - i * (i - 1) / 2 + (j - i);
    }
};

// packedIndex for every pair, for the loops that walk a whole row (a, 0 .. N - 1).
template <int N>
struct SymmetricPackingTable {
    unsigned short at[N][N];
    constexpr SymmetricPackingTable() : at() {
        for (int a = 0; a < N; ++a)
            for (int b = 0; b < N; ++b) at[a][b] = static_cast<unsigned short>(SymmetricPacking<N>::packedIndex(a, b));
    }
};
template <int N>
inline constexpr SymmetricPackingTable<N> symmetricPackingTable{};

// The block of one element: entry (a, b) is the coupling of local functions a and b.
template <class Real, int Primal>
struct MatrixIntegrals {
    static constexpr int functionsPerElement = OctreeConfiguration<Primal>::functionsPerElement;
    using Packing = SymmetricPacking<functionsPerElement>;
    static constexpr int packedCount = Packing::packedCount;

    // Row a of the symmetric block, seen as N values.
    template <class Value>
    struct Row {
        Value* values;
        int a;
        Value& operator[](int b) const { return values[Packing::packedIndex(a, b)]; }
    };

    Real values[packedCount];

    Real& operator()(int a, int b) { return values[Packing::packedIndex(a, b)]; }
    const Real& operator()(int a, int b) const { return values[Packing::packedIndex(a, b)]; }
    Row<Real> operator[](int a) { return Row<Real>{values, a}; }
    Row<const Real> operator[](int a) const { return Row<const Real>{values, a}; }
};

// Walks one row of an element block.
template <class Real, int Primal>
class ElementMatrixIterator {
public:
    using Packing = typename MatrixIntegrals<Real, Primal>::Packing;

    ElementMatrixIterator() = default;
    // firstSlot = N e, the column of the row's entry 0; values the element's packed block.
    ElementMatrixIterator(int firstSlot, int row, int position, const Real* values)
        : firstSlot(firstSlot), row(row), position(position), values(values) {}

    MatrixEntry<Real, int> operator*() const {
        return MatrixEntry<Real, int>(firstSlot + position, values[Packing::packedIndex(row, position)]);
    }
    ElementMatrixIterator& operator++() {
        ++position;
        return *this;
    }
    bool operator==(const ElementMatrixIterator& other) const {
        return values == other.values && row == other.row && position == other.position;
    }
    bool operator!=(const ElementMatrixIterator& other) const { return !(*this == other); }

    int firstSlot = 0;
    int row = 0;
    int position = 0;
    const Real* values = nullptr;
};

template <class Real, int Primal>
class ElementMatrix
    : public SparseMatrixInterface<Real, ElementMatrixIterator<Real, Primal>>,
      public std::vector<MatrixIntegrals<Real, Primal>, DefaultInitAllocator<MatrixIntegrals<Real, Primal>>> {
public:
    using Block = MatrixIntegrals<Real, Primal>;
    using Iterator = ElementMatrixIterator<Real, Primal>;
    static constexpr int functionsPerElement = Block::functionsPerElement;

    // Iterators on row s mod N of block s / N at positions 0 and N.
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
