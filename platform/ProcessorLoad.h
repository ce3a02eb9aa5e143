#pragma once
// How many processors other work leaves free. A team of threads that waits at
// joins runs at the pace of its slowest thread, so one thread on a processor
// that another program keeps busy holds every step up by a scheduler time
// slice per join; a team sized to the free processors does not.

#include <string>
#include <vector>

// Processors of this process's affinity mask that were mostly idle over a
// window of `windowMilliseconds` (this call sleeps that long). At least 1;
// the mask's processor count when the system's counters cannot be read.
int freeProcessorCount(int windowMilliseconds = 50);

// The counting itself, on two readings of /proc/stat taken a window apart: of
// the processors numbered in `allowed`, those busy less than half the window
// (user, nice, system, irq, softirq and steal time against the total; idle and
// iowait count as free). A processor missing from either reading, or whose
// counters did not advance, counts as free. -1 when a reading has no
// per-processor lines.
int freeProcessorsBetween(const std::string& before, const std::string& after, const std::vector<int>& allowed);
