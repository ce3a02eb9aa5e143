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

#include "octree/DefaultInitAllocator.h"
#include "octree/MeshOctree.h"
#include "solver/SolverConfiguration.h"
#include "solver/linalg/SparseMatrix.h"

// The degree of freedom behind one element slot; its incidence weight is 1.
template <class Real>
struct SlotEntry {
    int dof;  // -1 when the slot has no degree of freedom
    static constexpr Real weight = Real(1);
};

// positions[a][b]: position, in the system-matrix row of dof(e, a), of its
// coupling with dof(e, b); -1 when dof(e, b) does not exist. A row couples a
// degree of freedom with those of its elements, which lie within K - 1 cells
// of it along each axis: at most (2K - 1)^3 = 27 (primal) or 125 (dual)
// entries, so a position fits one signed byte.
template <class Real>
struct PositionTable {
    static constexpr int functionsPerElement = SolverConfiguration<Real>::functionsPerElement;
    static constexpr int functionsPerAxis = SolverConfiguration<Real>::functionsPerAxis;
    static constexpr int largestRowSize =
        (2 * functionsPerAxis - 1) * (2 * functionsPerAxis - 1) * (2 * functionsPerAxis - 1);
    static_assert(largestRowSize <= 127, "positions are stored in one signed byte");

    int8_t positions[functionsPerElement][functionsPerElement];

    int8_t* operator[](int a) { return positions[a]; }
    const int8_t* operator[](int a) const { return positions[a]; }
};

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
    // One table per element; rows of slots without a degree of freedom and
    // the row padding hold 0.
    std::vector<PositionTable<Real>, DefaultInitAllocator<PositionTable<Real>>> positionTables;

    // Number of degrees of freedom (rows of the incidence).
    int dofCount() const { return this->rows; }

    // From the incidence: elementCount, slotTable, fullRowSizes and
    // positionTables. Each row lists its distinct neighbour degrees of freedom
    // in order of first appearance and the diagonal last. Runs on `threads`
    // threads (below 1 means 1). Returns false, after a message, when a row
    // would hold more entries than an octree level gives (PositionTable); the
    // position tables are not usable then.
    bool buildTables(int threads);
    // Gives A one row per degree of freedom, of size fullRowSizes[d], with the
    // columns the position tables name, packed contiguously; values 0. Runs
    // on `threads` threads (below 1 means 1).
    void buildMatrixPattern(SparseMatrix<Real, int>& A, int threads = 1) const;
};

// Sizes levelRecords to depth + 1 (one per level, level l at octree depth
// l + depthOffset) and builds each: incidence and tables. Runs on the
// octree's thread count. Expects an octree whose degrees of freedom are
// numbered (buildTree). Returns false when a record's tables cannot be built
// (the records after it are left empty).
template <class Real, int Primal>
bool buildLevelRecords(const MeshOctree<Real, Primal>& octree, std::vector<LevelRecord<Real>>& levelRecords);

// One level record: the incidence of depth `depth` built from the element
// function tables, then the tables; false when the tables cannot be built.
template <class Real, int Primal>
bool buildLevelRecord(const MeshOctree<Real, Primal>& octree, int depth, LevelRecord<Real>& record);

#include "solver/LevelRecord.inl"

extern template class LevelRecord<float>;
extern template class LevelRecord<double>;
extern template bool buildLevelRecords(const MeshOctree<float, 1>&, std::vector<LevelRecord<float>>&);
extern template bool buildLevelRecords(const MeshOctree<double, 0>&, std::vector<LevelRecord<double>>&);
