#include "solver/SpinBarrier.h"

#include <chrono>

namespace {

inline void relaxCore()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

void SpinBarrier::wait(int participants)
{
    if (participants <= 1) return;
    const unsigned current = episode.load(std::memory_order_acquire);
    if (arrived.fetch_add(1, std::memory_order_acq_rel) == participants - 1) {
        // The last one in: nobody can arrive for the next episode before it
        // sees the new episode number, so the count is reset first.
        arrived.store(0, std::memory_order_relaxed);
        episode.fetch_add(1, std::memory_order_seq_cst);
        if (sleepers.load(std::memory_order_seq_cst) > 0) {
            std::lock_guard<std::mutex> lock(mutex);
            released.notify_all();
        }
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (unsigned spin = 1;; spin++) {
        if (episode.load(std::memory_order_acquire) != current) return;
        relaxCore();
        if (spin % 64 == 0 &&
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count() >
                spinNanoseconds)
            break;
    }
    sleepUntilPast(current);
}

void SpinBarrier::sleepUntilPast(unsigned current)
{
    std::unique_lock<std::mutex> lock(mutex);
    // Announced before the episode is checked again: the last thread either
    // sees a sleeper and notifies under the mutex, or this check sees its new
    // episode (both are sequentially consistent).
    sleepers.fetch_add(1, std::memory_order_seq_cst);
    while (episode.load(std::memory_order_seq_cst) == current) released.wait(lock);
    sleepers.fetch_sub(1, std::memory_order_relaxed);
}
