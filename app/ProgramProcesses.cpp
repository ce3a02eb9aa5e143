#include "app/ProgramProcesses.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "distributed/FailureAgreement.h"
#include "distributed/ProcessStart.h"

namespace {

Communicator& processes()
{
    static Communicator* world = new Communicator();
    return *world;
}

bool& mpiStarted()
{
    static bool started = false;
    return started;
}

// Where a process other than rank 0 keeps its standard error between two
// agreements (null on rank 0 and on a run of one process).
std::FILE*& keptErrors()
{
    static std::FILE* file = nullptr;
    return file;
}

// On every process but rank 0 of a run of several: standard output to
// /dev/null, standard error into a file of its own (unnamed, gone at exit).
void quietOtherRanks()
{
    if (processes().size() <= 1 || processes().isRoot()) return;
    std::fflush(stdout);
    std::fflush(stderr);
    const int nothing = open("/dev/null", O_WRONLY);
    if (nothing >= 0) {
        dup2(nothing, STDOUT_FILENO);
        close(nothing);
    }
    std::FILE* kept = std::tmpfile();
    if (!kept) return;
    dup2(fileno(kept), STDERR_FILENO);
    keptErrors() = kept;
}

// What this process wrote to its standard error since the last call, now
// taken out of the kept file.
std::string takeKeptErrors()
{
    std::FILE* kept = keptErrors();
    if (!kept) return std::string();
    std::fflush(stderr);
    std::string text;
    char buffer[4096];
    off_t at = 0;
    for (ssize_t n; (n = pread(fileno(kept), buffer, sizeof buffer, at)) > 0; at += n) text.append(buffer, size_t(n));
    // Standard error shares the file's offset: both start again at 0.
    if (ftruncate(fileno(kept), 0) == 0) lseek(STDERR_FILENO, 0, SEEK_SET);
    return text;
}

}  // namespace

bool startProgramProcesses(int* argc, char*** argv)
{
    if (!processesCanBeDistributed() ||
        !startedByLauncher(std::getenv("OMPI_COMM_WORLD_SIZE"), std::getenv("PMIX_RANK"), std::getenv("PMI_RANK")))
        return true;
    std::string error;
    if (!startProcesses(argc, argv, error)) {
        std::fprintf(stderr, "[Error] mcflow was started by an MPI launcher, but %s\n", error.c_str());
        return false;
    }
    // Every way out of the process passes here, std::exit included.
    std::atexit(finishProcesses);
    mpiStarted() = true;
    processes() = Communicator::world();
    quietOtherRanks();
    return true;
}

const Communicator& programProcesses() { return processes(); }

bool consoleIsTerminal() { return !mpiStarted() && isatty(STDOUT_FILENO) == 1; }

bool allProcessesSucceeded(bool succeeded)
{
    const Communicator& world = processes();
    if (world.size() <= 1) return succeeded;
    const std::string said = takeKeptErrors();
    const FailureAgreement agreement = agreeOnFailure(world, !succeeded, said);
    if (!agreement.anyFailed()) return true;
    if (world.isRoot() && agreement.failingRank > 0) {
        if (agreement.message.empty())
            std::fprintf(stderr, "[Error] Process %d of %d failed without a message\n", agreement.failingRank,
                         world.size());
        else
            std::fputs(agreement.message.c_str(), stderr);
        std::fflush(stderr);
    }
    return false;
}

int rankMadeToFail()
{
    const char* value = std::getenv("MCFLOW_TEST_FAIL_ON_RANK");
    if (!value || !*value) return -1;
    char* end = nullptr;
    errno = 0;
    const long rank = std::strtol(value, &end, 10);
    if (errno != 0 || *end != '\0' || rank < 0 || rank > 1 << 30) return -1;
    return int(rank);
}
