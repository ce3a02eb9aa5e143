/*
 * Turns a running frame count into a window title text once per batch of frames.
 */
#include "GUI/FrameRateTitle.h"

#include <cstdio>

#include "base/Timing.h"
#include "platform/Device.h"

FrameRateTitle frameRateTitle;

bool FrameRateTitle::countFrame(double now, char* title, size_t capacity) {
    if (++frameCount < framesPerUpdate) return false;
    const emu::MemoryMegabytes memory = emu::deviceMemoryMegabytes();
    const double elapsed = now - lastUpdateTime;
    // Two renewals within the clock's resolution have no measurable rate.
    const double fps = elapsed > 0.0 ? float(frameCount) / elapsed : 0.0;
    std::snprintf(title, capacity, "%u/%u mb, %.2f fps", memory.used, memory.total, fps);
    frameCount = 0;
    // The clock is read afresh, so time spent on the memory query and formatting falls into
    // neither interval.
    lastUpdateTime = currentTime();
    return true;
}
