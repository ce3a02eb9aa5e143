#pragma once
// The tie between the degrees of freedom of one multigrid level and the slots
// of its elements (slot s = N e + a: element e, local function a), and the
// fixed position of every coupling in the level's system-matrix rows, so that
// the per-step assembly is a plain gather.
//
// The record is its incidence matrix: one row per degree of freedom d with the
// entry (N e + a, 1.0) for every element e whose local function a is d, in the
// order of the element's offset from d's cell (x outer, then y, then z, each
// increasing), which is decreasing a.

#include <cstdint>
#include <vector>

#include "base/MessageSink.h"
#include "octree/DefaultInitAllocator.h"
#include "octree/MeshOctree.h"
#include "solver/SolverConfiguration.h"
#include "linalg/SparseMatrix.h"

// The degree of freedom behind one element slot; its incidence weight is 1.
template <class Real>
struct SlotEntry {
    int dof;  // -1 when the slot has no degree of freedom
    static constexpr Real weight = Real(1);
};

// The positions of one degree of freedom's couplings in its system-matrix row,
// by where the neighbour's cell lies: a row couples a degree of freedom d with
// those of its elements, whose cells lie within K - 1 cells of d's along each
// axis, so positions[neighbourIndex(a, b)] is the position of the coupling of
// dof(e, a) = d with dof(e, b) in every element e, and -1 where no neighbour
// is. At most (2K - 1)^3 = 27 (primal) or 125 (dual) entries: a position fits
// one signed byte.
template <class Real>
struct PositionTable {
    static constexpr int functionsPerElement = SolverConfiguration<Real>::functionsPerElement;
    static constexpr int functionsPerAxis = SolverConfiguration<Real>::functionsPerAxis;
    static constexpr int neighbourSpan = 2 * functionsPerAxis - 1;
    static constexpr int largestRowSize = neighbourSpan * neighbourSpan * neighbourSpan;
    static_assert(largestRowSize <= 127, "positions are stored in one signed byte");

    // Where the cell of local function b lies from that of local function a
    // (offsets b - a along each axis, x outer), as an index 0 .. largestRowSize - 1.
    static constexpr int neighbourIndex(int a, int b) {
        constexpr int K = functionsPerAxis;
        return ((b / (K * K) - a / (K * K) + K - 1) * neighbourSpan + (b / K % K - a / K % K + K - 1)) *
                   neighbourSpan +
               (b % K - a % K + K - 1);
    }

    int8_t positions[largestRowSize];

    int8_t& operator[](int neighbour) { return positions[neighbour]; }
    const int8_t& operator[](int neighbour) const { return positions[neighbour]; }
};

// PositionTable::neighbourIndex for every pair of local functions, for the loops over a whole element row.
template <class Real>
struct NeighbourIndexTable {
    static constexpr int N = SolverConfiguration<Real>::functionsPerElement;
    uint8_t at[N][N];
    constexpr NeighbourIndexTable() : at() {
        for (int a = 0; a < N; ++a)
            for (int b = 0; b < N; ++b) at[a][b] = static_cast<uint8_t>(PositionTable<Real>::neighbourIndex(a, b));
    }
};
template <class Real>
inline constexpr NeighbourIndexTable<Real> neighbourIndexTable{};

template <class Real>
class LevelRecord : public SparseMatrix<Real, int> {
public:
    static constexpr int functionsPerElement = SolverConfiguration<Real>::functionsPerElement;

    // Largest slot index of the incidence / N + 1 (0 for an empty level).
    int elementCount = 0;
    // One entry per slot, elementCount * N.
    std::vector<SlotEntry<Real>> slotTable;
    // Per degree of freedom: entries of its system-matrix row, diagonal included.
    std::vector<int> fullRowSizes;
    // One table per degree of freedom.
    std::vector<PositionTable<Real>, DefaultInitAllocator<PositionTable<Real>>> positionTables;

    // Number of degrees of freedom (rows of the incidence).
    int dofCount() const { return this->rows; }
    // Position, in the system-matrix row of dof(e, a), of its coupling with
    // dof(e, b); -1 when either does not exist.
    int position(int element, int a, int b) const;

    // From the incidence: elementCount, slotTable, fullRowSizes and
    // positionTables. Each row lists its distinct neighbour degrees of freedom
    // in order of first appearance and the diagonal last. Runs on `threads`
    // threads (below 1 means 1). Returns false, after an error, when the
    // incidence is not that of an octree level: a row would hold more entries
    // than PositionTable allows, or two elements place different degrees of
    // freedom at the same cell beside a row's; the position tables are not
    // usable then.
    bool buildTables(int threads, mcflow::MessageSink& sink);
    // Gives A one row per degree of freedom, of size fullRowSizes[d], with the
    // columns the position tables name, packed contiguously; values 0. Runs
    // on `threads` threads (below 1 means 1).
    void buildMatrixPattern(SparseMatrix<Real, int>& A, int threads = 1) const;
};

// Sizes levelRecords to depth + 1 (one per level, level l at octree depth
// l + depthOffset) and builds each: incidence and tables. Runs on the
// octree's thread count. Expects an octree whose degrees of freedom are
// numbered (buildTree). Returns false, after an error to the sink, when a
// record's tables cannot be built (the records after it are left empty).
template <class Real, int Primal>
bool buildLevelRecords(const MeshOctree<Real, Primal>& octree, std::vector<LevelRecord<Real>>& levelRecords,
                       mcflow::MessageSink& sink);

// One level record: the incidence of depth `depth` built from the element
// function tables, then the tables; false when the tables cannot be built.
template <class Real, int Primal>
bool buildLevelRecord(const MeshOctree<Real, Primal>& octree, int depth, LevelRecord<Real>& record, mcflow::MessageSink& sink);

#include "solver/LevelRecord.inl"

extern template class LevelRecord<float>;
extern template class LevelRecord<double>;
extern template bool buildLevelRecords(const MeshOctree<float, 1>&, std::vector<LevelRecord<float>>&, mcflow::MessageSink&);
extern template bool buildLevelRecords(const MeshOctree<double, 0>&, std::vector<LevelRecord<double>>&, mcflow::MessageSink&);
