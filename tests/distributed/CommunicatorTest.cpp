// The communicator of a process that runs alone: what a build without MPI,
// and a program not started by a launcher, work with. Its collectives return
// at once with the answers of a run of one.

#include <gtest/gtest.h>

#include <string>

#include "distributed/Communicator.h"
#include "distributed/FailureAgreement.h"

namespace {

TEST(OneProcess, IsRankZeroOfOneAndAgreesWithItself) {
    // The test program is no MPI process: the world is this process alone.
    const Communicator world = Communicator::world();
    EXPECT_EQ(world.rank(), 0);
    EXPECT_EQ(world.size(), 1);
    EXPECT_TRUE(world.isRoot());
    world.barrier();

    const FailureAgreement failed = agreeOnFailure(world, true, "[Error] its own words\n");
    EXPECT_TRUE(failed.anyFailed());
    EXPECT_EQ(failed.failingRank, 0);
    EXPECT_EQ(failed.message, "[Error] its own words\n");

    const FailureAgreement succeeded = agreeOnFailure(world, false, "not read");
    EXPECT_FALSE(succeeded.anyFailed());
    EXPECT_EQ(succeeded.failingRank, -1);
    EXPECT_EQ(succeeded.message, "");

    std::string text = "kept";
    world.broadcast(text, 0);
    EXPECT_EQ(text, "kept");
}

}  // namespace
