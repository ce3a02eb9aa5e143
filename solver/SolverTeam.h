#pragma once
// The threads of one parallel region that work through a whole multigrid
// solve together: every member runs the same sequence of steps, splits each
// loop by a fixed rule and meets the others at a SpinBarrier where one step
// reads what another member wrote. One region per solve replaces a region per
// vector operation, whose fork and join cost far more than the work on the
// coarse levels whenever OpenMP's threads sleep between regions.

#include <omp.h>

#include "base/Slice.h"
#include "base/ThreadCount.h"
#include "solver/SpinBarrier.h"

class SolverTeam {
public:
    SolverTeam(SpinBarrier& barrier, int member, int size)
        : barrier(&barrier), member(member), size(atLeastOneThread(size))
    {
    }

    // Waits until every member has got here.
    void sync()
    {
        barrier->wait(size);
        lastSolo = false;
    }
    // Starts a step that reads what earlier steps wrote: waits for the team
    // unless this step and the one before both run on the leading member
    // alone (solo), so that a stretch of such steps costs no waiting. Returns
    // whether this member takes part in the step.
    bool enter(bool solo)
    {
        if (!(solo && lastSolo)) sync();
        lastSolo = solo;
        return !solo || leads();
    }
    // Starts a step that reads only what this member wrote itself.
    void enterOwn() { lastSolo = false; }
    // Whether this member is the one that runs the steps done by one thread.
    bool leads() const { return member == 0; }
    int memberIndex() const { return member; }
    int memberCount() const { return size; }

    // Runs body(begin, end) over this member's share of n items, or over all
    // of them on the leading member when n is below `alone` (then no other
    // member takes part).
    template <class Body>
    void forShare(int n, Body body, int alone = 0) const
    {
        if (n < alone) {
            if (leads() && n > 0) body(0, n);
            return;
        }
        const Slice<int> share = sliceOf(member, n, size);
        if (share.begin < share.end) body(share.begin, share.end);
    }
    // Runs body(i) for the items i = member, member + size, ... below n: one
    // per member when there are as many items as members.
    template <class Body>
    void forEach(int n, Body body) const
    {
        for (int i = member; i < n; i += size) body(i);
    }

private:
    SpinBarrier* barrier;
    int member;
    int size;
    bool lastSolo = false;
};

// Runs body(team) on `threads` threads (below 1 means 1) of one parallel
// region, each with its own SolverTeam; the members number what OpenMP gives.
template <class Body>
void runTeam(int threads, Body body)
{
    SpinBarrier barrier;
#pragma omp parallel num_threads(atLeastOneThread(threads))
    {
        SolverTeam team(barrier, omp_get_thread_num(), omp_get_num_threads());
        body(team);
    }
}
