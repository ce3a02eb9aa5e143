// The barrier of the solver's thread team.

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "solver/SpinBarrier.h"

namespace {

// Each episode every thread publishes the episode number and, after the
// barrier, must see every other thread's number of that same episode; a
// thread that arrives long after the others (past their spinning, so they
// sleep) must still release them, and nobody may run ahead into the next
// episode before all have read.
TEST(SpinBarrierTest, NoThreadPassesBeforeAllArriveAndSleepersAreWoken) {
    for (int threads : {2, 3, 7}) {
        SCOPED_TRACE(threads);
        SpinBarrier barrier;
        std::vector<std::atomic<int>> published(static_cast<size_t>(threads));
        for (auto& value : published) value.store(-1);
        std::atomic<int> mismatches{0};
        const int episodes = 400;
#pragma omp parallel num_threads(threads)
        {
            const int me = omp_get_thread_num(), team = omp_get_num_threads();
            for (int e = 0; e < episodes; e++) {
                // Now and then one thread comes late enough that the others fall asleep.
                if (e % 50 == 7 && me == e % team) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                published[size_t(me)].store(e, std::memory_order_relaxed);
                barrier.wait(team);
                for (int other = 0; other < team; other++)
                    if (published[size_t(other)].load(std::memory_order_relaxed) != e) mismatches++;
                barrier.wait(team);
            }
        }
        EXPECT_EQ(mismatches.load(), 0);
    }
}

TEST(SpinBarrierTest, ALoneParticipantNeverWaits) {
    SpinBarrier barrier;
    for (int k = 0; k < 3; k++) barrier.wait(1);
    barrier.wait(0);
    SUCCEED();
}

}  // namespace
