#pragma once
// A reusable barrier for the threads of one parallel region that spins for a
// short, bounded time and then sleeps. The multigrid solve synchronizes its
// threads hundreds of times per step, mostly for a few microseconds: waking
// sleeping threads for each of those (as OpenMP's own barrier does under a
// passive wait policy) would cost far more than the work between them, while
// spinning without bound would burn the cores of a shared machine whenever one
// thread works alone for a while.

#include <atomic>
#include <condition_variable>
#include <mutex>

class SpinBarrier {
public:
    // How long a waiting thread spins before it sleeps.
    static constexpr long long spinNanoseconds = 100000;

    SpinBarrier() = default;
    SpinBarrier(const SpinBarrier&) = delete;
    SpinBarrier& operator=(const SpinBarrier&) = delete;

    // Returns once `participants` threads (the same number in every call of
    // one episode) have called it; 1 or fewer return at once. Everything a
    // thread wrote before its call is visible to every thread after theirs.
    void wait(int participants);

private:
    void sleepUntilPast(unsigned episode);

    std::atomic<int> arrived{0};
    std::atomic<unsigned> episode{0};
    std::atomic<int> sleepers{0};
    std::mutex mutex;
    std::condition_variable released;
};
