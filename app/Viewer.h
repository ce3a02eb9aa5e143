#pragma once
// The interactive control of one configuration in the viewer window: the
// frame that consumes one event or runs a free step, the keys that step,
// pause, write and quit, and the start that runs a batch without a window
// when no display can be opened (the control shared with the batch is in
// app/FlowControl.h). Built with the viewer only.

#include <cstddef>

#include "app/FlowControl.h"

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

// Reads one line of standard input into `line` without its line break; the
// buffer of `capacity` bytes holds a line of capacity - 2 characters with its
// line break and terminator. Returns false at the end of input and, after a
// message on standard error, for a longer line (the rest of it is read and
// dropped, so that it does not answer the next prompt).
bool readConsoleLine(char* line, size_t capacity);

#include "app/Viewer.inl"

#define MCFLOW_DECLARE_VIEWER(Octree)                                \
    extern template void startViewer<Octree>(int*, char**);          \
    extern template void displayFrame<Octree>();                     \
    extern template void onKey<Octree>(unsigned char, int, int);     \
    extern template void onSpecialKey<Octree>(int, int, int);
MCFLOW_DECLARE_VIEWER(PrimalOctree)
MCFLOW_DECLARE_VIEWER(DualOctree)
#undef MCFLOW_DECLARE_VIEWER
