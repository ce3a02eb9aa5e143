#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "linalg/MallocArray.h"

template <class Real>
ParallelSolution<Real>::ParallelSolution(int gsBlockSize, const std::vector<int>& levelSlabSizes,
                                         const std::vector<int>& levelThreadSlabCounts, int width)
{
    threadCount = int(levelThreadSlabCounts.size());
    if (threadCount <= 0) {
        std::fprintf(stderr, "Could not allocate ParallelSolution with no threads: %d\n", threadCount);
        std::exit(EXIT_FAILURE);
    }
    sweepsPerExchange = std::max(gsBlockSize, 0);
    haloWidth = std::max(width, 1);
    slabCount = int(levelSlabSizes.size());
    slabSizes = levelSlabSizes.data();
    threadSlabCounts = levelThreadSlabCounts.data();

    slabStart.assign(size_t(slabCount) + 1, 0);
    for (int s = 0; s < slabCount; s++) slabStart[size_t(s) + 1] = slabStart[size_t(s)] + std::max(slabSizes[s], 0);

    // Counts that do not tile the slabs exactly are clamped to them, and any
    // slab left over goes to the last thread, so that every unknown has one owner.
    const int halo = haloWidth * (sweepsPerExchange + 1);
    ownRanges.resize(size_t(threadCount));
    haloRanges.resize(size_t(threadCount));
    int first = 0;
    for (int i = 0; i < threadCount; i++) {
        int end = std::min(first + std::max(threadSlabCounts[i], 0), slabCount);
        if (i == threadCount - 1) end = slabCount;
        ownRanges[size_t(i)] = {first, end};
        haloRanges[size_t(i)] = {std::max(first - halo, 0), std::min(end + halo, slabCount)};
        first = end;
    }

    buffers.assign(size_t(threadCount), nullptr);
    blocks.assign(size_t(threadCount), nullptr);
    for (int i = 0; i < threadCount; i++) {
        const size_t count = size_t(haloEnd(i) - haloBegin(i));
        blocks[size_t(i)] = mallocArray<Point4<Real>>(count ? count : 1);
        buffers[size_t(i)] = blocks[size_t(i)] + (ownBegin(i) - haloBegin(i));
    }
}

template <class Real>
ParallelSolution<Real>::~ParallelSolution()
{
    release();
}

template <class Real>
void ParallelSolution<Real>::release()
{
    for (Point4<Real>* block : blocks) std::free(block);
    blocks.clear();
    buffers.clear();
}

template <class Real>
ParallelSolution<Real>::ParallelSolution(ParallelSolution&& other) noexcept
{
    *this = std::move(other);
}

template <class Real>
ParallelSolution<Real>& ParallelSolution<Real>::operator=(ParallelSolution&& other) noexcept
{
    if (this == &other) return *this;
    release();
    sweepsPerExchange = other.sweepsPerExchange;
    threadCount = other.threadCount;
    haloWidth = other.haloWidth;
    slabCount = other.slabCount;
    slabSizes = other.slabSizes;
    threadSlabCounts = other.threadSlabCounts;
    buffers = std::move(other.buffers);
    blocks = std::move(other.blocks);
    slabStart = std::move(other.slabStart);
    ownRanges = std::move(other.ownRanges);
    haloRanges = std::move(other.haloRanges);
    other.buffers.clear();
    other.blocks.clear();
    other.threadCount = 0;
    other.slabCount = 0;
    other.slabStart.clear();
    other.ownRanges.clear();
    other.haloRanges.clear();
    return *this;
}

template <class Real>
void ParallelSolution<Real>::scatterBuffer(const Vector<Point4<Real>>& x, int i)
{
    const int begin = haloBegin(i), count = haloEnd(i) - begin;
    if (count > 0) std::memcpy(&at(i, begin), x.data + begin, size_t(count) * sizeof(Point4<Real>));
}

template <class Real>
void ParallelSolution<Real>::gatherBuffer(Vector<Point4<Real>>& x, int i) const
{
    const int begin = ownBegin(i), count = ownEnd(i) - begin;
    if (count > 0) std::memcpy(x.data + begin, buffers[size_t(i)], size_t(count) * sizeof(Point4<Real>));
}

template <class Real>
void ParallelSolution<Real>::clearBuffer(int i)
{
    const int begin = haloBegin(i), count = haloEnd(i) - begin;
    if (count > 0) std::memset(static_cast<void*>(&at(i, begin)), 0, size_t(count) * sizeof(Point4<Real>));
}

template <class Real>
void ParallelSolution<Real>::pullHalo(int i)
{
    // Every halo slab is copied from the thread that owns it, and owners only
    // ever hold their own slabs' current values, so the order of the copies
    // does not matter and a neighbour with fewer slabs than the halo is wide
    // cannot pass on stale data. The owners of consecutive slabs are
    // consecutive threads, which the walk outward from each thread follows.
    const int haloFirst = haloBegin(i), haloLast = haloEnd(i);
    for (int owner = i - 1; owner >= 0; owner--) {
        const int begin = std::max(ownBegin(owner), haloFirst), end = ownEnd(owner);
        if (end <= haloFirst) break;
        if (end > begin) std::memcpy(&at(i, begin), &at(owner, begin), size_t(end - begin) * sizeof(Point4<Real>));
    }
    for (int owner = i + 1; owner < threadCount; owner++) {
        const int begin = ownBegin(owner), end = std::min(ownEnd(owner), haloLast);
        if (begin >= haloLast) break;
        if (end > begin) std::memcpy(&at(i, begin), &at(owner, begin), size_t(end - begin) * sizeof(Point4<Real>));
    }
}

template <class Real>
void ParallelSolution<Real>::scatter(const Vector<Point4<Real>>& x)
{
    runTeam(threadCount, [&](SolverTeam& team) { scatter(x, team); });
}

template <class Real>
void ParallelSolution<Real>::gather(Vector<Point4<Real>>& x) const
{
    runTeam(threadCount, [&](SolverTeam& team) { gather(x, team); });
}

template <class Real>
void ParallelSolution<Real>::clear()
{
    runTeam(threadCount, [&](SolverTeam& team) { clear(team); });
}

template <class Real>
void ParallelSolution<Real>::exchangeHalos()
{
    for (int i = 0; i < threadCount; i++) pullHalo(i);
}

template <class Real>
void ParallelSolution<Real>::scatter(const Vector<Point4<Real>>& x, SolverTeam& team)
{
    team.forEach(threadCount, [&](int i) { scatterBuffer(x, i); });
}

template <class Real>
void ParallelSolution<Real>::gather(Vector<Point4<Real>>& x, SolverTeam& team) const
{
    team.forEach(threadCount, [&](int i) { gatherBuffer(x, i); });
}

template <class Real>
void ParallelSolution<Real>::clear(SolverTeam& team)
{
    team.forEach(threadCount, [&](int i) { clearBuffer(i); });
}

template <class Real>
void ParallelSolution<Real>::exchangeHalos(SolverTeam& team)
{
    team.sync();
    team.forEach(threadCount, [&](int i) { pullHalo(i); });
    team.sync();
}
