#include "platform/ProcessMemory.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// The figure the set-up compares its memory estimate with: positive, and
// within the machine's memory.
TEST(ProcessMemory, AvailableMemoryIsPositiveAndWithinTheMachine) {
    const double machineMB = double(sysconf(_SC_PHYS_PAGES)) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
    const double available = availableMemoryMB();
    EXPECT_GT(available, 0.0);
    EXPECT_LE(available, machineMB);
}

}  // namespace
