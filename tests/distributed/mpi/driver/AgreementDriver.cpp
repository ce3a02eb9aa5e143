// Runs failure agreements on every process of an MPI run, one per argument
// "<failing ranks>:<message bytes>" (ranks comma-separated, "-" for none):
// the listed processes fail with a message of that length, made of their
// rank, and every process checks that it learned the lowest failing rank
// and that process's message byte for byte. Rank 0 prints one line per
// agreement, "<lowest failing rank> <message bytes>"; the status is 0 when
// every process learned the right answer every time, 1 otherwise.

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "distributed/Communicator.h"
#include "distributed/FailureAgreement.h"
#include "distributed/ProcessStart.h"

namespace {

struct Phase {
    std::vector<int> failing;
    size_t messageBytes = 0;
};

Phase phaseOf(const std::string& argument)
{
    Phase phase;
    const size_t colon = argument.find(':');
    const std::string ranks = argument.substr(0, colon);
    if (colon != std::string::npos) phase.messageBytes = std::strtoul(argument.c_str() + colon + 1, nullptr, 10);
    std::istringstream list(ranks);
    for (std::string rank; std::getline(list, rank, ',');)
        if (rank != "-") phase.failing.push_back(std::atoi(rank.c_str()));
    return phase;
}

// A message that tells the ranks apart in every byte.
std::string messageOf(int rank, size_t bytes)
{
    std::string text = "[Error] process " + std::to_string(rank) + " ";
    text.resize(bytes, char('a' + rank % 26));
    return text.substr(0, bytes);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string error;
    if (!startProcesses(&argc, &argv, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const Communicator processes = Communicator::world();
    bool right = true;
    for (int a = 1; a < argc; a++) {
        const Phase phase = phaseOf(argv[a]);
        int expected = -1;
        bool fails = false;
        for (int rank : phase.failing) {
            if (rank == processes.rank()) fails = true;
            if (expected < 0 || rank < expected) expected = rank;
        }
        const FailureAgreement agreement =
            agreeOnFailure(processes, fails, fails ? messageOf(processes.rank(), phase.messageBytes) : "unread");
        const std::string expectedMessage = expected < 0 ? "" : messageOf(expected, phase.messageBytes);
        right = right && agreement.failingRank == expected && agreement.message == expectedMessage;
        if (processes.isRoot()) std::printf("%d %zu\n", agreement.failingRank, agreement.message.size());
        processes.barrier();
    }
    // Every process's verdict, agreed the same way.
    const int wrongRank = processes.lowestFailingRank(!right);
    if (processes.isRoot() && wrongRank >= 0) std::printf("wrong on process %d\n", wrongRank);
    finishProcesses();
    return wrongRank >= 0 ? 1 : 0;
}
