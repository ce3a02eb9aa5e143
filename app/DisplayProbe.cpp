/*
 * Opens the X display at most once successfully; the last "-display" pair wins, and a null name
 * selects the DISPLAY variable.
 */
#include "app/DisplayProbe.h"

#include <X11/Xlib.h>

#include <cstring>

namespace {

Display* probedDisplay = nullptr;

}  // namespace

bool displayAvailable(int argc, char** argv)
{
    if (probedDisplay) return true;
    const char* name = nullptr;
    for (int i = 1; i + 1 < argc; i++)
        if (argv[i] && std::strcmp(argv[i], "-display") == 0) name = argv[i + 1];
    probedDisplay = XOpenDisplay(name);
    return probedDisplay != nullptr;
}
