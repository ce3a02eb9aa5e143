#include <algorithm>

// Not sliceOf: slabs hold very different unknown counts, so the boundaries follow the counts.
inline std::vector<int> slabBlockBoundaries(const std::vector<int>& slabSizes, int haloWidth, int blockCount)
{
    const int slabs = int(slabSizes.size());
    const int narrowest = 2 * std::max(haloWidth, 1);
    blockCount = std::max(blockCount, 1);
    long long total = 0;
    for (int size : slabSizes) total += std::max(size, 0);

    std::vector<int> boundaries;
    int start = 0;
    long long sum = 0, sumAtStart = 0;
    for (int s = 0; s < slabs && total > 0 && int(boundaries.size()) + 1 < blockCount; s++) {
        const long long size = std::max(slabSizes[size_t(s)], 0);
        const long long before = sum - sumAtStart, after = before + size;
        sum += size;
        // Each block aims at an equal share of what the blocks still to come
        // divide among them; it ends before or after the slab that reaches
        // its share, whichever is nearer, if it is wide enough and leaves a
        // wide enough rest.
        const long long blocksLeft = blockCount - (long long)boundaries.size(), rest = total - sumAtStart;
        if (after * blocksLeft < rest) continue;
        const bool endBefore = rest - before * blocksLeft < after * blocksLeft - rest && s - start >= narrowest;
        const int end = endBefore ? s : s + 1;
        if (end - start < narrowest || slabs - end < narrowest) continue;
        boundaries.push_back(end);
        start = end;
        sumAtStart = endBefore ? sum - size : sum;
    }
    boundaries.push_back(slabs);
    return boundaries;
}

inline std::vector<int> slabCountsOf(const std::vector<int>& boundaries)
{
    std::vector<int> counts(boundaries.size());
    for (size_t k = 0; k < boundaries.size(); k++) counts[k] = boundaries[k] - (k ? boundaries[k - 1] : 0);
    return counts;
}

template <class Real, int Primal>
void partitionSlabs(const MeshOctree<Real, Primal>& octree, std::vector<std::vector<int>>& blockSlabCounts,
                    std::vector<std::vector<int>>& slabSizes, int firstParallelDepth, int haloWidth, int blockCount)
{
    const int offset = octree.depthOffset, finestDepth = octree.treeDepth;
    const int levels = std::max(finestDepth - offset + 1, 0);
    blockSlabCounts.assign(size_t(levels), std::vector<int>());
    slabSizes.assign(size_t(levels), std::vector<int>());
    const int firstDepth = std::max(firstParallelDepth, offset);

    std::vector<const OctNode*> nodes;
    for (int t = finestDepth; t >= firstDepth; t--) {
        const int level = t - offset, slabs = 1 << t;
        std::vector<int>& sizes = slabSizes[size_t(level)];
        sizes.assign(size_t(slabs), 0);
        octree.collectFunctionNodes(t, nodes);
        for (const OctNode* node : nodes)
            if (node) sizes[size_t(node->index(2))]++;
        blockSlabCounts[size_t(level)] = slabCountsOf(slabBlockBoundaries(sizes, haloWidth, blockCount));
    }
}
