#pragma once
// Starting and finishing MPI for the whole process. Threads: the process's
// OpenMP threads never call MPI, only the thread that started it does
// (MPI_THREAD_FUNNELED). In a build without MPI nothing is started and the
// world communicator is one process.

#include <string>

// Whether this build has MPI.
bool processesCanBeDistributed();

// Whether the environment shows a start by an MPI launcher: the variable
// values (null when unset) Open MPI's mpirun sets (OMPI_COMM_WORLD_SIZE),
// PMIx-based launchers set (PMIX_RANK) and PMI-based ones set (PMI_RANK).
bool startedByLauncher(const char* ompiCommWorldSize, const char* pmixRank, const char* pmiRank);

// Starts MPI with funneled threads. Returns false, with the reason in
// `error`, when it cannot be started or cannot serve funneled threads (then
// it is finished again). Without MPI: false, with the reason. Call once, from
// the main thread, before any other thread is started.
bool startProcesses(int* argc, char*** argv, std::string& error);
// Finishes MPI if it was started and is not finished yet; every process of
// the run must call it before it ends. Safe to call more than once and
// without MPI.
void finishProcesses();
