#pragma once
// A thread count as asked for (by an option, a field, a count of work items)
// may be 0 or negative; a parallel region needs at least one thread.

inline int atLeastOneThread(int threads) { return threads < 1 ? 1 : threads; }
