#pragma once
// The split of every parallel multigrid level into z-slabs for the relaxation
// threads. The finest level is balanced by unknown counts; every coarser
// level takes the halved boundaries of the next finer one, so that a thread's
// coarse slabs lie under its fine slabs.

#include <vector>

#include "octree/MeshOctree.h"

// For every depth t from firstParallelDepth to the finest (level t -
// depthOffset): slabSizes[level] = functions per z index (2^t slabs) and
// threadSlabCounts[level] = slabs per thread (`threads` entries, below 1 means
// 1). Both vectors are sized to the number of levels; levels below
// firstParallelDepth stay empty and are relaxed serially. Always a valid
// partition: counts are non-negative and add up to the slab count; threads
// beyond what the unknowns can feed own empty ranges.
template <class Real, int Primal>
void partitionSlabs(const MeshOctree<Real, Primal>& octree, std::vector<std::vector<int>>& threadSlabCounts,
                    std::vector<std::vector<int>>& slabSizes, int firstParallelDepth, int threads);

// The balancing rule on one level's slab sizes: per-thread end slab of the
// finest level (threads entries, non-decreasing, the last = slab count).
std::vector<int> finestSlabBoundaries(const std::vector<int>& slabSizes, int threads);
// The boundaries one depth coarser: halved (floored), the last = coarseSlabCount.
std::vector<int> coarserSlabBoundaries(const std::vector<int>& fineBoundaries, int coarseSlabCount);
// Boundaries to per-thread slab counts.
std::vector<int> slabCountsOf(const std::vector<int>& boundaries);

#include "solver/SlabPartition.inl"

extern template void partitionSlabs(const MeshOctree<float, 1>&, std::vector<std::vector<int>>&,
                                    std::vector<std::vector<int>>&, int, int);
extern template void partitionSlabs(const MeshOctree<double, 0>&, std::vector<std::vector<int>>&,
                                    std::vector<std::vector<int>>&, int, int);
