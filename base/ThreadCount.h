#pragma once
// A thread count as asked for (by an option, a field, a count of work items)
// may be 0 or negative; a parallel region needs at least one thread.

inline int atLeastOneThread(int threads) { return threads < 1 ? 1 : threads; }

// Loops over independent items are cut into this many contiguous ranges, and
// the ranges are handed out as threads come free: a thread whose core is
// shared with another program then takes fewer of them instead of holding
// the others up at the join. Each item is computed alike whichever thread
// takes it, so the results do not depend on the hand-out.
inline int workRangeCount(int threads) { return threads > 1 ? 8 * threads : 1; }

// The threads worth waking for a loop over `items` items of a microsecond or
// less each: one per `itemsPerThread` items, at most `threads`. A team that
// sleeps between regions (a passive wait policy, or other programs on the
// cores) takes longer to wake than the loops of the small levels take alone.
inline int threadsForItems(long long items, int threads, long long itemsPerThread = 512) {
    const long long worth = items / itemsPerThread;
    return worth < 1 ? 1 : worth < threads ? int(worth) : atLeastOneThread(threads);
}
