#include <algorithm>
#include <cstring>

template <class Real>
ParallelSolution<Real>::ParallelSolution(int gsBlockSize, const std::vector<int>& levelSlabSizes,
                                         const std::vector<int>& levelBlockSlabCounts, int width,
                                         Vector<Point4<Real>>& x, mcflow::MessageSink& sink)
{
    if (levelBlockSlabCounts.empty()) {
        reportError(sink, "Could not allocate ParallelSolution with no blocks: %d\n", 0);
        return;
    }
    blockCount = int(levelBlockSlabCounts.size());
    sweepsPerExchange = std::max(gsBlockSize, 0);
    haloWidth = std::max(width, 1);
    slabCount = int(levelSlabSizes.size());
    values = &x;

    slabStart.assign(size_t(slabCount) + 1, 0);
    for (int s = 0; s < slabCount; s++)
        slabStart[size_t(s) + 1] = slabStart[size_t(s)] + std::max(levelSlabSizes[size_t(s)], 0);

    // Counts that do not tile the slabs exactly are clamped to them, and any
    // slab left over goes to the last block, so that every unknown has one block.
    blockRanges.resize(size_t(blockCount));
    int first = 0;
    for (int k = 0; k < blockCount; k++) {
        int end = std::min(first + std::max(levelBlockSlabCounts[size_t(k)], 0), slabCount);
        if (k == blockCount - 1) end = slabCount;
        blockRanges[size_t(k)] = {first, end};
        first = end;
    }
}

template <class Real>
std::pair<int, int> ParallelSolution<Real>::residualSlabs(int block) const
{
    const int s0 = blockRanges[size_t(block)].first, s1 = blockRanges[size_t(block)].second;
    if (block % 2 == 0)
        return {block == 0 ? s0 : std::min(s0 + haloWidth, s1), block == blockCount - 1 ? s1 : std::max(s1 - haloWidth, s0)};
    return {std::max(s0 - haloWidth, 0), std::min(s1 + haloWidth, slabCount)};
}

template <class Real>
bool ParallelSolution<Real>::blocksAreWideEnough() const
{
    if (blockCount <= 1) return true;
    for (const std::pair<int, int>& range : blockRanges)
        if (range.second - range.first < 2 * haloWidth) return false;
    return true;
}

template <class Real>
void ParallelSolution<Real>::clear(SolverTeam& team)
{
    if (!values) return;
    team.forEach(blockCount, [&](int k) {
        const int begin = blockBegin(k), count = std::min(blockEnd(k), int(values->dim)) - begin;
        if (count > 0) std::memset(static_cast<void*>(values->data + begin), 0, size_t(count) * sizeof(Point4<Real>));
    });
}
