#pragma once
// Ending on SIGINT or SIGTERM without leaving a partial output: the mesh file
// in flight is written under a temporary name (mesh/OutputFile.h), which the
// handler removes before the signal ends the process as it would have
// (status 128 + the signal's number).

#include "mesh/OutputFile.h"

// Installs the handlers of SIGINT and SIGTERM; once, before any output.
void removeOutputInFlightOnSignal();

// The watch the program's mesh writes report their temporary names to: it
// keeps the name where the handler can read it.
TemporaryFileWatch& outputInFlight();
