// The memory figure behind the "Tree set in" line.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/ProcessMemory.h"
#include "tests/octree/OctreeTestSupport.h"

namespace {

TEST(ProcessMemory, MemoryInUseGrowsWithTouchedAllocations) {
    double before = currentMemoryMB();
    ASSERT_GT(before, 0);
    const size_t bytes = size_t(64) << 20;
    char* block = static_cast<char*>(malloc(bytes));
    ASSERT_NE(block, nullptr);
    // Writing to the whole block makes the system back it with real memory; malloc alone may only
    // reserve addresses, and the figure would hardly move.
    memset(block, 1, bytes);
    double during = currentMemoryMB();
    // Of the 64 MB touched, 60 must show up, which leaves 4 MB for memory the process gives back
    // between the two readings.
    EXPECT_GE(during - before, 60.0);
    EXPECT_GE(peakMemoryMB(), during - 1);
    double sample = recordMemorySample();
    EXPECT_GE(sample, during - 1);
    EXPECT_GE(recordedPeakMemoryMB(), sample);
    free(block);
    // The recorded peak never falls.
    double peak = recordedPeakMemoryMB();
    // This sample is taken after the free, so a lower reading must not replace the peak.
    recordMemorySample();
    EXPECT_GE(recordedPeakMemoryMB(), peak);
}

TEST(ProcessMemory, BuildingATreeRecordsASample) {
    octreetest::PrimalOctree octree;
    ASSERT_TRUE(octreetest::buildQuietly(octree, octreetest::makeMesh<float>(octreetest::MeshKind::sphere), 2, 0.1, 1));
    EXPECT_GE(recordedPeakMemoryMB(), currentMemoryMB() - 1);
}

}  // namespace
