// Device calls that are the same for the emulated and the real device.
#include "platform/Device.h"

namespace emu {

MemoryMegabytes deviceMemoryMegabytes() {
    size_t freeBytes = 0, totalBytes = 0;
    if (memGetInfo(&freeBytes, &totalBytes) != Success) return MemoryMegabytes();
    MemoryMegabytes figure;
    figure.total = unsigned(totalBytes >> 20);
    figure.used = figure.total - unsigned(freeBytes >> 20);
    return figure;
}

}  // namespace emu
