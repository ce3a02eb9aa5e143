#include <algorithm>

#include "base/ThreadCount.h"

// Not sliceOf: slabs hold very different unknown counts, so the boundaries follow the counts.
inline std::vector<int> finestSlabBoundaries(const std::vector<int>& slabSizes, int threads)
{
    threads = atLeastOneThread(threads);
    const int slabs = int(slabSizes.size());
    long long total = 0;
    for (int size : slabSizes) total += size;
    const long long target = total / threads;

    std::vector<int> boundaries(size_t(threads), slabs);
    int next = 0;
    long long sum = 0, threshold = target;
    for (int s = 0; s < slabs && next < threads - 1; s++) {
        sum += slabSizes[size_t(s)];
        if (sum >= threshold) {
            boundaries[size_t(next++)] = s + 1;
            threshold += target;
        }
    }
    // Threads no threshold was left for keep the empty range at the end (the
    // boundaries were preset to the slab count), so the counts still tile the slabs.
    return boundaries;
}

inline std::vector<int> coarserSlabBoundaries(const std::vector<int>& fineBoundaries, int coarseSlabCount)
{
    std::vector<int> boundaries(fineBoundaries.size());
    for (size_t k = 0; k < fineBoundaries.size(); k++)
        boundaries[k] = std::min(std::max(fineBoundaries[k], 0) / 2, coarseSlabCount);
    if (!boundaries.empty()) boundaries.back() = coarseSlabCount;
    return boundaries;
}

inline std::vector<int> slabCountsOf(const std::vector<int>& boundaries)
{
    std::vector<int> counts(boundaries.size());
    for (size_t k = 0; k < boundaries.size(); k++) counts[k] = boundaries[k] - (k ? boundaries[k - 1] : 0);
    return counts;
}

template <class Real, int Primal>
void partitionSlabs(const MeshOctree<Real, Primal>& octree, std::vector<std::vector<int>>& threadSlabCounts,
                    std::vector<std::vector<int>>& slabSizes, int firstParallelDepth, int threads)
{
    threads = atLeastOneThread(threads);
    const int offset = octree.depthOffset, finestDepth = octree.treeDepth;
    const int levels = std::max(finestDepth - offset + 1, 0);
    threadSlabCounts.assign(size_t(levels), std::vector<int>());
    slabSizes.assign(size_t(levels), std::vector<int>());
    const int firstDepth = std::max(firstParallelDepth, offset);

    std::vector<int> boundaries;
    std::vector<const OctNode*> nodes;
    for (int t = finestDepth; t >= firstDepth; t--) {
        const int level = t - offset, slabs = 1 << t;
        std::vector<int>& sizes = slabSizes[size_t(level)];
        sizes.assign(size_t(slabs), 0);
        octree.collectFunctionNodes(t, nodes);
        for (const OctNode* node : nodes)
            if (node) sizes[size_t(node->index(2))]++;
        boundaries = t == finestDepth ? finestSlabBoundaries(sizes, threads) : coarserSlabBoundaries(boundaries, slabs);
        threadSlabCounts[size_t(level)] = slabCountsOf(boundaries);
    }
}
