#include "platform/ProcessorLoad.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <string>
#include <vector>

namespace {

// Two /proc/stat readings 100 ticks apart: cpu0 idle, cpu1 fully busy in user
// time, cpu2 busy 60 % in system and irq time, cpu3 mostly waiting for
// input (iowait counts as free), cpu4 busy exactly half the window.
const std::string before =
    "cpu  1000 0 1000 4000 0 0 0 0 0 0\n"
    "cpu0 100 0 100 1000 0 0 0 0 0 0\n"
    "cpu1 100 0 100 1000 0 0 0 0 0 0\n"
    "cpu2 100 0 100 1000 0 0 0 0 0 0\n"
    "cpu3 100 0 100 1000 0 0 0 0 0 0\n"
    "cpu4 100 0 100 1000 0 0 0 0 0 0\n"
    "intr 12345 0 0\n"
    "ctxt 999\n";
const std::string after =
    "cpu  2000 0 2000 5000 0 0 0 0 0 0\n"
    "cpu0 100 0 100 1100 0 0 0 0 0 0\n"
    "cpu1 200 0 100 1000 0 0 0 0 0 0\n"
    "cpu2 100 0 140 1040 0 20 0 0 0 0\n"
    "cpu3 105 0 100 1010 85 0 0 0 0 0\n"
    "cpu4 100 25 100 1050 0 0 0 25 0 0\n"
    "intr 12399 0 0\n"
    "ctxt 1999\n";

TEST(ProcessorLoad, CountsTheAllowedProcessorsThatWereMostlyIdle) {
    struct Case {
        std::vector<int> allowed;
        int expectedFree;
    };
    const std::vector<Case> cases = {
        {{0, 1, 2, 3, 4}, 2},  // cpu0 and cpu3; cpu4 at exactly half is busy
        {{1, 2}, 0},
        {{0}, 1},
        {{0, 3, 7}, 3},  // cpu7 has no line: nothing is known to keep it busy
        {{}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(freeProcessorsBetween(before, after, c.allowed), c.expectedFree);
}

TEST(ProcessorLoad, ReadingsWithoutProcessorLinesAreNotCounted) {
    EXPECT_EQ(freeProcessorsBetween("", after, {0, 1}), -1);
    EXPECT_EQ(freeProcessorsBetween(before, "cpu  1 2 3 4\nintr 5\n", {0, 1}), -1);
    // Counters that did not advance (the same reading twice) say nothing about load.
    EXPECT_EQ(freeProcessorsBetween(before, before, {0, 1, 2}), 3);
}

TEST(ProcessorLoad, TheLiveCountIsWithinTheProcessorsOfTheMask) {
    const int free = freeProcessorCount(20);
    EXPECT_GE(free, 1);
    EXPECT_LE(free, omp_get_num_procs());
}

}  // namespace
