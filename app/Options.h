#pragma once

#include <vector>

#include "app/CommandLine.h"
#include "flow/FlowSettings.h"
#include "mesh/MeshFormat.h"

// The process-wide options, constructed before the entry point runs and read
// by name. Their order in optionTable is the parser's matching order and the
// order in which the set-up logs the options that are set.
extern cmdLineString in;               // input triangle mesh
extern cmdLineString logs;             // log file the option and size lines are appended to
extern cmdLineStringArray<3> out;      // batch mode: output base name, step count, output interval
extern cmdLineReadable verbose;        // echo log lines, extra statistics
extern cmdLineReadable fullVerbose;    // verbose plus per-frame evaluation timing
extern cmdLineReadable showError;      // residual norms around every solve
extern cmdLineReadable progress;       // progress bars of the set-up and of a batch's steps
extern cmdLineReadable dual;           // the dual (double, degree-2) configuration
extern cmdLineReadable vCycle;         // V-cycles instead of the nested schedule
extern cmdLineReadable clear;          // zero the solution before each solve
extern cmdLineInt depth;               // octree depth, 8
extern cmdLineInt iters;               // relaxation iterations per level, 2
extern cmdLineInt subdivide;           // 1-to-4 subdivision passes, 0
extern cmdLineInt vCycles;             // solver cycles per solve, 1
extern cmdLineInt parallelDepth;       // depth of the parallel partition, 5
extern cmdLineInt threads;             // processor count at start-up
extern cmdLineInt gsBlockSize;         // Gauss-Seidel block size, 2
extern cmdLineFloat cutOff;            // 1e-8
extern cmdLineFloat stepSize;          // time step of the flow, 1e-4
extern cmdLineReadable cpuEvaluation;  // evaluate vertex positions on the CPU
extern cmdLineReadable lockBoundary;   // hold the mesh boundary fixed
extern cmdLineReadable conformal;      // conformal flow variant
extern cmdLineReadable authalic;       // authalic flow variant
extern cmdLineString stats;            // per-step statistics as CSV: one row per step after a header line
extern cmdLineString rescale;          // after each step keep the input's "area" or "volume"
extern cmdLineString outFormat;        // the batch outputs' format: ply, obj, off or stl (the input's by default)
extern cmdLineString scheme;           // the time scheme: "euler" (default) or "bdf2"
extern cmdLineString lock;             // a file of input vertex indices to hold where they are
extern cmdLineReadable curvature;      // write each vertex's mean curvature into the batch outputs (PLY)

constexpr int optionCount = 29;
extern cmdLineReadable* const optionTable[optionCount];

// Reads the process-wide options from the tokens after the program name
// (argc - 1, argv + 1). Never fails, prints nothing; returns the tokens that
// were skipped or read only in part (positions relative to `tokens`).
std::vector<IgnoredArgument> parseCommandLine(int count, char** tokens);

// Options that turn on others: fullVerbose sets verbose.
void applyImpliedOptions();

// Prints the usage text with the options' current values on standard output.
void printUsage(const char* programName);

// The rescaling `rescale` names (none when it is not set). Returns false,
// after a message on standard error, for a word other than area and volume.
bool rescalingOption(mcflow::Rescaling& rescaling);

// The format of the batch outputs: `outFormat`'s, else the input's (by its
// name's extension, as it is read). Returns false, after a message on
// standard error, for a word that names no format.
bool outputFormatOption(mcflow::MeshFormat& format);

// Whether `curvature` can be written into outputs of `format`: PLY only (a
// vertex property); false, after a message on standard error, otherwise.
bool curvatureOptionAccepted(mcflow::MeshFormat format);

// The extension of the batch outputs' names (".ply" when `outFormat` names
// no format: the run is refused before then).
const char* batchOutputExtension();

// The time scheme `scheme` names (backward Euler when it is not set).
// Returns false, after a message on standard error, for a word other than
// euler and bdf2.
bool timeSchemeOption(mcflow::TimeScheme& timeScheme);

// Options that overlap: notes on standard error saying which one is in force
// (conformal wins over authalic).
void noteOverlappingOptions();

// Reports every ignored or partly read argument on standard error as a
// warning, and every refused one as an error; false when one is refused.
bool warnIgnoredArguments(const std::vector<IgnoredArgument>& ignored);

// The settings as the options name them ("--iters 0"), for the library's messages.
const mcflow::SettingNames& programSettingNames();
