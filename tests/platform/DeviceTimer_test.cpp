/*
 * Exhausts the fixed timer table, then frees one slot and takes it again, checking the handles and
 * the results of refused calls.
 */
#include "platform/DeviceTimer.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

TEST(DeviceTimer, CreationFailsOnlyWhenEverySlotIsTaken) {
    std::vector<unsigned> timers;
    unsigned timer = 0;
    while (emu::createTimer(&timer)) {
        ASSERT_NE(timer, 0u);
        timers.push_back(timer);
        // Bounds the loop should creation never refuse.
        ASSERT_LE(timers.size(), size_t(emu::timerCapacity));
    }
    EXPECT_EQ(timers.size(), size_t(emu::timerCapacity));
    EXPECT_EQ(std::set<unsigned>(timers.begin(), timers.end()).size(), timers.size());

    const unsigned untouched = 777;
    timer = untouched;
    EXPECT_FALSE(emu::createTimer(&timer));
    EXPECT_EQ(timer, untouched);

    // With the table full, this frees the one slot the next creation can use, so the same handle
    // must come back.
    ASSERT_TRUE(emu::deleteTimer(timers[3]));
    EXPECT_FALSE(emu::deleteTimer(timers[3]));
    ASSERT_TRUE(emu::createTimer(&timer));
    EXPECT_EQ(timer, timers[3]);

    for (unsigned t : timers) EXPECT_TRUE(emu::deleteTimer(t));
    EXPECT_FALSE(emu::deleteTimer(0));
}

}  // namespace
