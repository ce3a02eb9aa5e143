#pragma once
// Whether the window system can be started at all. freeglut ends the process
// when it cannot open its display, so the program asks before initializing it.

// True when the X display that the window system would use can be opened: the
// one named by a "-display <name>" pair among the `argc` words of `argv`, or
// else the one of the environment. A display that opened stays connected for
// the life of the process: an X server whose last client leaves resets and
// refuses connections while it does, which would fail the window system's
// own connection right after the probe.
bool displayAvailable(int argc, char** argv);
