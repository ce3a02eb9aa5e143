// Device calls that are the same for the emulated and the real device.
#include "platform/Device.h"

#include <cstdio>
#include <cstdlib>

namespace emu {

// Turns the driver's byte counts into whole megabytes for display, and ends the process with a
// message on stderr when a device or timer call has failed.
MemoryMegabytes deviceMemoryMegabytes() {
    size_t freeBytes = 0, totalBytes = 0;
    if (memGetInfo(&freeBytes, &totalBytes) != Success) return MemoryMegabytes();
    MemoryMegabytes figure;
    figure.total = unsigned(totalBytes >> 20);
    // Each count is shifted before the subtraction: 4096 MB total with 1.5 MB free gives 4095
    // used.
    figure.used = figure.total - unsigned(freeBytes >> 20);
    return figure;
}

void deviceSafeCall(Error status, const char* file, int line) {
    if (status == Success) return;
    std::fprintf(stderr, "%s(%i) : cudaSafeCall() Runtime API error : %s.\n", file, line, getErrorString(status));
    std::exit(-1);
}

void timerSafeCall(bool succeeded, const char* file, int line) {
    if (succeeded) return;
    std::fprintf(stderr, "%s(%i) : CUTIL CUDA error.\n", file, line);
    std::exit(-1);
}

}  // namespace emu
