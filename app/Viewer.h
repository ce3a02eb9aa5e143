#pragma once
// The interactive and batch control of one configuration: the batch queue,
// the frame that consumes one event or runs a free step, the keys that step,
// pause, write and quit, and the loop that runs it all in a window or, for a
// batch without a display, without one.

#include <cstddef>

#include "app/ProgramState.h"

// Fills the batch queue (with `out`), then, when a display can be opened,
// opens the viewer window, sets up the device evaluation and the shader
// program and enters the window system's loop; a batch without a display runs
// its queue without a window instead. Never returns: the process ends through
// the exit event, the Esc key or a fatal error. argc and argv are the command
// line, which the window system reads.
template <class Octree>
[[noreturn]] void startViewer(int* argc, char** argv);

// The display and idle callback: the front event of the queue (or a free
// step when not paused), then the evaluation of the vertices into the vertex
// buffer and the drawing of the frame.
template <class Octree>
void displayFrame();

// Handles the front event of a non-empty queue and removes it. A mesh that
// cannot be written is reported on standard error and marks the batch failed;
// a step whose solution is not finite stops the flow (stopFlowAfterFailedStep),
// a step on a broken-down surface ends the process (endAfterBrokenSurface).
template <class Octree>
void handleFrontEvent();

// After a step whose solution was not finite (its shape before the step is
// kept and shown): pauses, drops the queued steps and outputs and says so on
// standard error; a batch is marked failed, so that its exit event, now the
// next, ends the process with status 1.
void stopFlowAfterFailedStep();

// After a step whose surface broke down (its message is printed): ends the
// process with a failure status; nothing after it could be sound.
[[noreturn]] void endAfterBrokenSurface();

// The keyboard callback: Esc quits, space pauses or resumes, '+' steps, 'O'
// writes the mesh under a name read from standard input; other keys move the
// camera or change the display.
template <class Octree>
void onKey(unsigned char key, int x, int y);

// The special-key callback: F12 reads a step count from standard input and
// queues that many steps (a negative count resumes free running); other keys
// move the camera.
template <class Octree>
void onSpecialKey(int key, int x, int y);

// The queue of a batch without a display: the same events, steps, outputs,
// lines and status as in a window, without drawing or device evaluation.
template <class Octree>
[[noreturn]] void runWithoutWindow();

// Reads one line of standard input into `line` without its line break; the
// buffer of `capacity` bytes holds a line of capacity - 2 characters with its
// line break and terminator. Returns false at the end of input and, after a
// message on standard error, for a longer line (the rest of it is read and
// dropped, so that it does not answer the next prompt).
bool readConsoleLine(char* line, size_t capacity);

// Ends the process after the exit event: status 1 when a queued mesh output,
// a step of the batch or a statistics row failed, or a step was taken whose
// result cannot be trusted, else 0.
[[noreturn]] void exitAfterLastEvent();

#include "app/Viewer.inl"

#define MCFLOW_DECLARE_VIEWER(Octree)                                \
    extern template void startViewer<Octree>(int*, char**);          \
    extern template void displayFrame<Octree>();                     \
    extern template void handleFrontEvent<Octree>();                 \
    extern template void onKey<Octree>(unsigned char, int, int);     \
    extern template void onSpecialKey<Octree>(int, int, int);        \
    extern template void runWithoutWindow<Octree>();
MCFLOW_DECLARE_VIEWER(PrimalOctree)
MCFLOW_DECLARE_VIEWER(DualOctree)
#undef MCFLOW_DECLARE_VIEWER
