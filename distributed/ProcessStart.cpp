/*
 * Starts and ends MPI, or refuses in a build without it, and recognises a launcher by a variable
 * being set at all, whatever its value.
 */
#include "distributed/ProcessStart.h"

#ifdef MCFLOW_WITH_MPI
#include <mpi.h>
#endif

bool startedByLauncher(const char* ompiCommWorldSize, const char* pmixRank, const char* pmiRank)
{
    return ompiCommWorldSize || pmixRank || pmiRank;
}

#ifdef MCFLOW_WITH_MPI

bool processesCanBeDistributed() { return true; }

bool startProcesses(int* argc, char*** argv, std::string& error)
{
    int provided = MPI_THREAD_SINGLE;
    if (MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) {
        error = "MPI could not be started";
        return false;
    }
    // The MPI thread levels are ordered, so a smaller one grants less than was asked. MPI is
    // already running here and has to be finished before refusing.
    if (provided < MPI_THREAD_FUNNELED) {
        MPI_Finalize();
        error = "this MPI does not let a process with threads call it from its main thread (MPI_THREAD_FUNNELED)";
        return false;
    }
    return true;
}

void finishProcesses()
{
    int started = 0, finished = 0;
    MPI_Initialized(&started);
    MPI_Finalized(&finished);
    // MPI may be finalized only once, and only after its start.
    if (started && !finished) MPI_Finalize();
}

#else

bool processesCanBeDistributed() { return false; }

bool startProcesses(int*, char***, std::string& error)
{
    error = "this mcflow was built without MPI";
    return false;
}

void finishProcesses() {}

#endif
