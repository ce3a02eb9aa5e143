// The failure agreement across real processes: whichever processes fail,
// every process learns the lowest failing rank and that process's message
// byte for byte, also for messages far longer than one buffer, and several
// agreements in a row stay in step.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/MpirunRun.h"

using namespace mpirun_test;

namespace {

struct AgreementCase {
    int processes;
    std::vector<std::string> phases;
    std::string printed;
};

TEST(FailureAgreementAcrossProcesses, EveryProcessLearnsTheLowestFailingRankAndItsMessage) {
    const AgreementCase cases[] = {
        {2, {"-:10"}, "-1 0\n"},
        {2, {"1:40"}, "1 40\n"},
        {2, {"0,1:40"}, "0 40\n"},
        {3, {"2,1:25"}, "1 25\n"},
        {3, {"2:100000"}, "2 100000\n"},
        {3, {"0:0"}, "0 0\n"},
        // One after the other: a failure, none, another failure.
        {4, {"3,2:30", "-:5", "1,3:7", "0,1,2,3:12"}, "2 30\n-1 0\n1 7\n0 12\n"},
    };
    const std::string folder = ::testing::TempDir();
    for (const AgreementCase& c : cases) {
        std::string trace = std::to_string(c.processes) + " processes:";
        for (const std::string& phase : c.phases) trace += " " + phase;
        SCOPED_TRACE(trace);
        const MpirunResult run = runUnderMpirun(folder, c.processes, AGREEMENT_DRIVER_EXE, c.phases);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(run.out, c.printed) << run.err;
    }
}

}  // namespace
