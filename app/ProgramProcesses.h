#pragma once
// The processes the program runs on. Started by an MPI launcher (mpirun) in
// a build with MPI, the program starts MPI first; otherwise (a plain start,
// or a build without MPI) it is one process and exactly the serial program.
// One process under a launcher runs exactly as the serial program too.
//
// With more than one process, rank 0 speaks for the run: the others'
// standard output is dropped and their standard error kept aside phase by
// phase, so that a failure is told once, by rank 0, in the words of the
// lowest failing process, and every process ends with the same status.

#include "distributed/Communicator.h"

// Called first at the entry, before any thread is started: starts MPI when a
// launcher started the program (the variables of ProcessStart.h) and the
// build has MPI, and has it finished when the process exits. Returns false,
// after a message on standard error, when MPI cannot be started.
bool startProgramProcesses(int* argc, char*** argv);

// The run's processes: one process unless MPI was started.
const Communicator& programProcesses();

// Collective, after a phase of work that can fail on any process: whether
// every process's phase succeeded. When one failed, rank 0 has printed what
// the lowest failing process said (rank 0's own words stood on its standard
// error already), so every process can return its failure at once.
bool allProcessesSucceeded(bool succeeded);

// Whether the program's standard output is a terminal it may redraw lines
// on. Under a launcher never: Open MPI hands every process a pseudo-terminal
// whatever the launcher's own output is (a file, a pipe), so the lines are
// written as for a log, as the serial program writes them there.
bool consoleIsTerminal();

// For tests of the agreement: the rank MCFLOW_TEST_FAIL_ON_RANK names
// (a whole number), or -1 when it is unset or not a number.
int rankMadeToFail();
