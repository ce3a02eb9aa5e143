#pragma once
// Restarting the system's peak of memory in use, so that a benchmark can give
// every phase a peak of its own (platform/ProcessMemory.h reads the peak).

#include <cstdio>

// Starts a new peak: the system's peak drops to the memory in use now. Returns
// false where the system does not allow it (the peak then keeps growing from
// the process start).
inline bool resetPeakMemory()
{
    // Writing 5 to clear_refs resets the peak resident set size (Linux 4.0 and later).
    FILE* file = std::fopen("/proc/self/clear_refs", "w");
    if (!file) return false;
    const bool written = std::fputs("5", file) >= 0;
    return (std::fclose(file) == 0) && written;
}
