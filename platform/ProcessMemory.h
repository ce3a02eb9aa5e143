#pragma once
// The memory figure of the process. On Linux the resident set read from
// /proc/self/status stands in for the committed private memory: VmRSS is the
// memory in use now, VmHWM the most the process has held since it started (or
// since the peak was last restarted through /proc/self/clear_refs).

// Memory in use now, in megabytes (bytes / 2^20); 0 when the figure cannot be read.
double currentMemoryMB();

// The operating system's own peak of memory in use, in megabytes; 0 when unreadable.
double peakMemoryMB();

// Takes a sample of the memory in use (the larger of the current figure and
// the system's peak, so that memory taken and released between samples still
// counts), raises the recorded peak when the sample is larger, and returns the sample.
double recordMemorySample();

// The largest sample recorded so far in this process, in megabytes (0 before the first).
double recordedPeakMemoryMB();

// The memory the system can still give to processes without swapping, in
// megabytes: MemAvailable of /proc/meminfo; -1 when the figure cannot be read.
double availableMemoryMB();

// Hands the pages of memory the process has freed but the allocator still
// holds back to the system (glibc's malloc_trim: whole free pages anywhere in
// the heaps, not only at their tops). Changes nothing the process can see but
// its resident set; does nothing where the allocator offers no such call.
void returnFreedMemory();
