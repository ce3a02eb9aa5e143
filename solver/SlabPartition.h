#pragma once
// The split of every parallel multigrid level into relaxation blocks: runs of
// consecutive z-slabs, numbered from the bottom. The blocks follow from the
// level's own unknown counts and coupling width only, never from the number
// of threads, so that the relaxation (which sweeps the even blocks, then the
// odd ones) takes the same order, and gives the same bits, on any number of
// threads; a later split of one flow among processes can deal each a run of
// consecutive blocks.

#include <vector>

#include "octree/MeshOctree.h"

// Blocks a level is cut into when its slabs allow it. Each colour (even,
// odd) then has 12 blocks of about equal unknowns: one per thread at 12
// threads, at most two at 6 to 11, three at 4; more blocks cost no work (the
// blocks are relaxed in place) but slow the convergence (on the sphere and
// the bunny, 48 blocks left 2 to 8 % more of the residual per solve than 24,
// 12 blocks 1 to 7 % less).
constexpr int relaxationBlockCount = 24;

// For every depth t from firstParallelDepth to the finest (level t -
// depthOffset): slabSizes[level] = functions per z index (2^t slabs) and
// blockSlabCounts[level] = slabs per block (slabBlockBoundaries with the
// halo width, differenced). Both vectors are sized to the number of levels;
// levels below firstParallelDepth stay empty and are relaxed serially.
template <class Real, int Primal>
void partitionSlabs(const MeshOctree<Real, Primal>& octree, std::vector<std::vector<int>>& blockSlabCounts,
                    std::vector<std::vector<int>>& slabSizes, int firstParallelDepth, int haloWidth,
                    int blockCount = relaxationBlockCount);

// The end slab of each block of one level (rising, the last = slab count):
// about blockCount blocks of about equal unknown counts, each at least
// 2 haloWidth slabs wide, so that blocks of one colour never couple and a
// block's residual can be finished by its neighbours (one block when the
// level is narrower than two such blocks or has no unknowns).
std::vector<int> slabBlockBoundaries(const std::vector<int>& slabSizes, int haloWidth,
                                     int blockCount = relaxationBlockCount);
// Boundaries to per-block slab counts.
std::vector<int> slabCountsOf(const std::vector<int>& boundaries);

#include "solver/SlabPartition.inl"

extern template void partitionSlabs(const MeshOctree<float, 1>&, std::vector<std::vector<int>>&,
                                    std::vector<std::vector<int>>&, int, int, int);
extern template void partitionSlabs(const MeshOctree<double, 0>&, std::vector<std::vector<int>>&,
                                    std::vector<std::vector<int>>&, int, int, int);
