#pragma once
// The unknowns of one multigrid level as the team relaxes them: the level's
// z-slabs in blocks of consecutive slabs (SlabPartition.h), relaxed in place
// in the level's own solution vector, the even-numbered blocks first, then
// the odd ones. Rows couple unknowns at most haloWidth slabs apart and every
// block is at least 2 haloWidth slabs wide, so blocks of one colour never
// read what another block of that colour writes: they can be relaxed at the
// same time, by any threads, in any order, with the same result. The order
// of the updates is that of Gauss-Seidel over the even blocks, then over the
// odd ones; it depends on the blocks alone, not on the thread count.
//
// For a split among processes, a process would hold a run of consecutive
// blocks and, before each colour's turn, receive the haloWidth slabs next to
// its run from its neighbours.

#include <utility>
#include <vector>

#include "base/MessageSink.h"
#include "solver/SolverTeam.h"
#include "linalg/Point4.h"
#include "linalg/Vector.h"

template <class Real>
class ParallelSolution {
public:
    // Sweeps a block runs in one turn, before its neighbours take theirs
    // (0 counts as 1): gsBlockSize on the finest level, 1 on the coarser ones.
    int sweepsPerExchange = 0;
    int blockCount = 0;
    int haloWidth = 0;
    int slabCount = 0;
    // First unknown of each slab, slabCount + 1 entries.
    std::vector<int> slabStart;
    // Per block: [first slab, end slab).
    std::vector<std::pair<int, int>> blockRanges;
    // The level's solution, relaxed in place (not owned: it must outlive this object).
    Vector<Point4<Real>>* values = nullptr;

    // A level without partition: no blocks, relaxed serially.
    ParallelSolution() = default;
    // Blocks of the level given by its slab sizes and per-block slab counts,
    // relaxed in x. Counts that do not cover exactly the slabs are clamped to
    // them, the rest going to the last block. Without blocks there is nothing
    // to partition: "Could not allocate ParallelSolution with no blocks:
    // %d\n" goes to the sink as an error and the level is left without
    // partition (blockCount 0, relaxed serially).
    ParallelSolution(int gsBlockSize, const std::vector<int>& slabSizes, const std::vector<int>& blockSlabCounts,
                     int haloWidth, Vector<Point4<Real>>& x, mcflow::MessageSink& sink);

    // Unknowns of the level (slabStart[slabCount]).
    int unknownCount() const { return slabStart.empty() ? 0 : slabStart.back(); }
    int evenBlockCount() const { return (blockCount + 1) / 2; }
    int oddBlockCount() const { return blockCount / 2; }
    // Global index of a block's first unknown, and one past its last.
    int blockBegin(int block) const { return slabStart[size_t(blockRanges[size_t(block)].first)]; }
    int blockEnd(int block) const { return slabStart[size_t(blockRanges[size_t(block)].second)]; }
    // The slabs whose residual the block forms in its turn: an even block
    // those whose couplings stay within it, an odd block its own and the
    // haloWidth slabs of the even neighbours next to it, which are final by
    // its turn. Together they cover every slab once.
    std::pair<int, int> residualSlabs(int block) const;
    // Whether every block is wide enough for the colouring (or there is one block).
    bool blocksAreWideEnough() const;

    // Zeroes the level's solution, each member the blocks team.forEach gives
    // it; the caller meets the team before others read it.
    void clear(SolverTeam& team);
};

#include "solver/ParallelSolution.inl"

extern template class ParallelSolution<float>;
extern template class ParallelSolution<double>;
