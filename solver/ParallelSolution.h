#pragma once
// The unknowns of one multigrid level split among threads by z-slabs: every
// thread keeps a private copy of its own slabs widened by halos, so that it
// can run a whole block of Gauss-Seidel sweeps without reading what other
// threads write; halos are refreshed between blocks.
//
// A thread's buffer index of global unknown k is k - slabStart[own first
// slab]; its array spans the unknowns of its halo range. A thread may own no
// slab (more threads than the level has slabs to give); its halo range is then
// the halo around the empty own range.

#include <utility>
#include <vector>

#include "solver/SolverTeam.h"
#include "linalg/Point4.h"
#include "linalg/Vector.h"

template <class Real>
class ParallelSolution {
public:
    int sweepsPerExchange = 0;
    int threadCount = 0;
    int haloWidth = 0;
    int slabCount = 0;
    const int* slabSizes = nullptr;         // per slab: unknowns (not owned)
    const int* threadSlabCounts = nullptr;  // per thread: slabs owned (not owned)
    // Per thread: its first own unknown inside its malloc'd halo-range array.
    std::vector<Point4<Real>*> buffers;
    // First unknown of each slab, slabCount + 1 entries.
    std::vector<int> slabStart;
    // Per thread: [first slab, end slab) owned, and the same widened by the halo.
    std::vector<std::pair<int, int>> ownRanges;
    std::vector<std::pair<int, int>> haloRanges;

    // A level without partition: no threads, relaxed serially.
    ParallelSolution() = default;
    // Partition of the level given by its slab sizes and per-thread slab
    // counts (kept by pointer: they must outlive this object). Thread counts
    // that do not cover exactly the slabs are clamped to them. Without threads
    // prints "Could not allocate ParallelSolution with no threads: %d\n" and
    // ends the process with a non-zero status.
    ParallelSolution(int gsBlockSize, const std::vector<int>& slabSizes, const std::vector<int>& threadSlabCounts,
                     int haloWidth);
    ~ParallelSolution();
    ParallelSolution(const ParallelSolution&) = delete;
    ParallelSolution& operator=(const ParallelSolution&) = delete;
    ParallelSolution(ParallelSolution&& other) noexcept;
    ParallelSolution& operator=(ParallelSolution&& other) noexcept;

    // Every thread copies x over its halo range into its buffer.
    void scatter(const Vector<Point4<Real>>& x);
    // Every thread copies its own range from its buffer into x.
    void gather(Vector<Point4<Real>>& x) const;
    // Every thread zeroes its whole buffer.
    void clear();
    // Refreshes the halos from the neighbouring threads' data, pair by pair in
    // increasing order. Halos reaching beyond a direct neighbour are filled
    // from the thread that owns each slab, so short own ranges stay exact.
    void exchangeHalos();

    // The same inside a running team: each member does the buffers
    // team.forEach gives it. exchangeHalos meets the team before (the owners'
    // slabs are final) and after (nobody writes a slab still being copied);
    // the other three leave the synchronization to the caller.
    void scatter(const Vector<Point4<Real>>& x, SolverTeam& team);
    void gather(Vector<Point4<Real>>& x, SolverTeam& team) const;
    void clear(SolverTeam& team);
    void exchangeHalos(SolverTeam& team);

    // Unknowns of the level (slabStart[slabCount]).
    int unknownCount() const { return slabStart.empty() ? 0 : slabStart.back(); }
    // Global index of a thread's first own unknown, and one past its last.
    int ownBegin(int thread) const { return slabStart[size_t(ownRanges[size_t(thread)].first)]; }
    int ownEnd(int thread) const { return slabStart[size_t(ownRanges[size_t(thread)].second)]; }
    int haloBegin(int thread) const { return slabStart[size_t(haloRanges[size_t(thread)].first)]; }
    int haloEnd(int thread) const { return slabStart[size_t(haloRanges[size_t(thread)].second)]; }
    // The thread's value of global unknown k (k within its halo range).
    Point4<Real>& at(int thread, int k) { return buffers[size_t(thread)][k - ownBegin(thread)]; }

private:
    void release();
    void scatterBuffer(const Vector<Point4<Real>>& x, int thread);
    void gatherBuffer(Vector<Point4<Real>>& x, int thread) const;
    void clearBuffer(int thread);
    // Copies every halo slab of the thread's buffer from its owner's buffer.
    void pullHalo(int thread);
    // The malloc'd blocks themselves: a thread with no own unknowns at the end
    // of its halo range has its buffer pointer one past its block.
    std::vector<Point4<Real>*> blocks;
};

#include "solver/ParallelSolution.inl"

extern template class ParallelSolution<float>;
extern template class ParallelSolution<double>;
