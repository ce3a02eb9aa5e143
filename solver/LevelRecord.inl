#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>


#include "base/Slice.h"
#include "base/ThreadCount.h"
#include "linalg/MallocArray.h"

template <class Real>
bool LevelRecord<Real>::buildTables(int threads, mcflow::MessageSink& sink)
{
    const int N = functionsPerElement;
    const int dofs = dofCount();
    threads = atLeastOneThread(threads);

    int largestSlot = -1;
#pragma omp parallel for num_threads(threads) schedule(static) reduction(max : largestSlot)
    for (int d = 0; d < dofs; d++)
        for (int j = 0; j < this->rowSizes[d]; j++) largestSlot = std::max(largestSlot, this->rowEntries[d][j].column);
    // The element count may already cover elements that carry no degree of
    // freedom at all; keep the larger figure so every element has a table.
    elementCount = std::max(elementCount, largestSlot / N + 1);

    slotTable.assign(size_t(elementCount) * size_t(N), SlotEntry<Real>{-1});
    // A slot is listed by at most one row of an octree level; were it listed by
    // several, the last of them would win, so that case stays serial.
    std::atomic<int> sharedSlot(0);
    std::vector<std::atomic<unsigned char>> listed(slotTable.size());
#pragma omp parallel for num_threads(threads) schedule(static)
    for (long long slot = 0; slot < (long long)listed.size(); slot++) listed[size_t(slot)].store(0, std::memory_order_relaxed);
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int d = 0; d < dofs; d++)
        for (int j = 0; j < this->rowSizes[d]; j++) {
            const size_t slot = size_t(this->rowEntries[d][j].column);
            if (listed[slot].exchange(1, std::memory_order_relaxed)) sharedSlot.store(1, std::memory_order_relaxed);
            slotTable[slot] = SlotEntry<Real>{d};
        }
    if (sharedSlot.load())
        for (int d = 0; d < dofs; d++)
            for (int j = 0; j < this->rowSizes[d]; j++)
                slotTable[size_t(this->rowEntries[d][j].column)] = SlotEntry<Real>{d};

    // All -1 (no neighbour) but where the pass over the degrees of freedom
    // below writes; filled here in parallel, so that the threads touch the pages first.
    positionTables.clear();
    positionTables.resize(size_t(dofs));
    std::atomic<int> overfullRow(-1);
    fullRowSizes.assign(size_t(dofs), 0);
    std::atomic<int> misplacedRow(-1);
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int d = 0; d < dofs; d++) std::memset(positionTables[size_t(d)].positions, -1, sizeof(PositionTable<Real>));

#pragma omp parallel for num_threads(threads) schedule(static)
    for (int t = 0; t < threads; t++) {
        // Position of each neighbour in the current row, valid where rowOf
        // names that row: direct indexing instead of a map cleared per row.
        std::vector<int> positionOf(static_cast<size_t>(dofs)), rowOf(static_cast<size_t>(dofs), -1);
        const Slice<int> rows = sliceOf(t, dofs, threads);
        for (int d = rows.begin; d < rows.end; d++) {
            int counter = 0;
            const MatrixEntry<Real, int>* row = this->rowEntries[d];
            const int size = this->rowSizes[d];
            for (int j = 0; j < size; j++) {
                const int firstSlot = (row[j].column / N) * N;
                for (int b = 0; b < N; b++) {
                    const int g = slotTable[size_t(firstSlot + b)].dof;
                    if (g < 0 || g >= dofs || g == d || rowOf[size_t(g)] == d) continue;
                    rowOf[size_t(g)] = d;
                    positionOf[size_t(g)] = counter++;
                }
            }
            rowOf[size_t(d)] = d;
            positionOf[size_t(d)] = counter++;
            fullRowSizes[size_t(d)] = counter;
            if (counter > PositionTable<Real>::largestRowSize) {
                overfullRow.store(d, std::memory_order_relaxed);
                continue;
            }
            // Every element of the row places a neighbour at the same index
            // as every other: a different one there is not an octree level.
            PositionTable<Real>& table = positionTables[size_t(d)];
            for (int j = 0; j < size; j++) {
                const int e = row[j].column / N, a = row[j].column % N;
                const uint8_t* neighbours = neighbourIndexTable<Real>.at[a];
                for (int b = 0; b < N; b++) {
                    const int g = slotTable[size_t(e * N + b)].dof;
                    if (g < 0 || g >= dofs) continue;
                    int8_t& position = table[neighbours[b]];
                    const int8_t placed = int8_t(positionOf[size_t(g)]);
                    if (position != -1 && position != placed) misplacedRow.store(d, std::memory_order_relaxed);
                    position = placed;
                }
            }
        }
    }
    if (overfullRow.load() >= 0) {
        reportError(sink, "[Error] Degree of freedom %d couples with more than %d others: not an octree level\n",
                    overfullRow.load(), PositionTable<Real>::largestRowSize - 1);
        return false;
    }
    if (misplacedRow.load() >= 0) {
        reportError(sink,
                    "[Error] Elements of degree of freedom %d place different neighbours at one cell: not an octree "
                    "level\n",
                    misplacedRow.load());
        return false;
    }
    return true;
}

template <class Real>
int LevelRecord<Real>::position(int element, int a, int b) const
{
    const int N = functionsPerElement;
    const int d = slotTable[size_t(element) * size_t(N) + size_t(a)].dof;
    const int g = slotTable[size_t(element) * size_t(N) + size_t(b)].dof;
    if (d < 0 || d >= dofCount() || g < 0 || g >= dofCount()) return -1;
    return positionTables[size_t(d)][PositionTable<Real>::neighbourIndex(a, b)];
}

template <class Real>
void LevelRecord<Real>::buildMatrixPattern(SparseMatrix<Real, int>& A, int threads) const
{
    const int N = functionsPerElement;
    const int dofs = dofCount();
    // The rows go straight into one block, so that no row is allocated on its own.
    A.resizeContiguous(dofs, fullRowSizes.data());
    if (dofs == 0) return;
#pragma omp parallel for num_threads(atLeastOneThread(threads)) schedule(static)
    for (int d = 0; d < dofs; d++) {
        MatrixEntry<Real, int>* out = A.rowEntries[d];
        const PositionTable<Real>& table = positionTables[size_t(d)];
        for (int j = 0; j < this->rowSizes[d]; j++) {
            const int e = this->rowEntries[d][j].column / N, a = this->rowEntries[d][j].column % N;
            const uint8_t* neighbours = neighbourIndexTable<Real>.at[a];
            for (int b = 0; b < N; b++) {
                const int g = slotTable[size_t(e * N + b)].dof;
                if (g >= 0 && g < dofs) out[table[neighbours[b]]] = MatrixEntry<Real, int>(g, Real(0));
            }
        }
    }
}

template <class Real, int Primal>
bool buildLevelRecord(const MeshOctree<Real, Primal>& octree, int depth, LevelRecord<Real>& record, mcflow::MessageSink& sink)
{
    static_assert(SolverConfiguration<Real>::primal == Primal, "the real type selects the basis configuration");
    const int N = MeshOctree<Real, Primal>::functionsPerElement;
    const int dofs = depth >= 0 && size_t(depth) < octree.functionCounts.size()
                         ? octree.functionCounts[size_t(depth)]
                         : 0;
    std::vector<int> elementFunctions;
    octree.collectElementFunctions(depth, elementFunctions);
    const int elements = int(elementFunctions.size() / size_t(N));

    std::vector<int> counts(size_t(dofs), 0);
    for (int function : elementFunctions)
        if (function >= 0 && function < dofs) counts[size_t(function)]++;
    record.resizeContiguous(dofs, counts.data());
    // The function of a dof sits at local index a of the element at offset
    // -offset(a) from its cell, so walking a downwards lists the elements in
    // increasing offset, x outer and z inner.
    std::fill(counts.begin(), counts.end(), 0);
    for (int a = N - 1; a >= 0; a--)
        for (int e = 0; e < elements; e++) {
            const int d = elementFunctions[size_t(e) * size_t(N) + size_t(a)];
            if (d < 0 || d >= dofs) continue;
            record[d][counts[size_t(d)]++] = MatrixEntry<Real, int>(N * e + a, Real(1));
        }
    record.elementCount = elements;
    return record.buildTables(octree.threadCount, sink);
}

template <class Real, int Primal>
bool buildLevelRecords(const MeshOctree<Real, Primal>& octree, std::vector<LevelRecord<Real>>& levelRecords,
                       mcflow::MessageSink& sink)
{
    const int levels = octree.treeDepth - octree.depthOffset + 1;
    levelRecords.clear();
    levelRecords.resize(size_t(std::max(levels, 0)));
    for (int l = 0; l < levels; l++)
        if (!buildLevelRecord(octree, l + octree.depthOffset, levelRecords[size_t(l)], sink)) return false;
    return true;
}
