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

#include <string>

// The memory this process can still take, in megabytes: the smallest of what
// the system can give without swapping (MemAvailable of /proc/meminfo), what
// the address-space limit leaves (RLIMIT_AS, `ulimit -v`, less the process's
// VmSize) and what its memory cgroup's limit leaves (cgroupMemoryLeftMB);
// -1 when none of them can be read.
double availableMemoryMB();

// What the memory limits of the cgroups of a process leave, in megabytes:
// `cgroupFile` lists its cgroups as /proc/self/cgroup does, `cgroupRoot` is
// where the hierarchies are mounted (/sys/fs/cgroup). For cgroup v2
// ("0::/path") the limit is memory.max, for v1 ("N:memory:/path")
// memory.limit_in_bytes of the memory controller's hierarchy; of the
// process's own cgroup and every one above it, the smallest limit less that
// group's usage (less its inactive file pages, which the kernel reclaims
// first). -1 when no limit is set or none can be read.
double cgroupMemoryLeftMB(const std::string& cgroupFile, const std::string& cgroupRoot);

// Hands the pages of memory the process has freed but the allocator still
// holds back to the system (glibc's malloc_trim: whole free pages anywhere in
// the heaps, not only at their tops). Changes nothing the process can see but
// its resident set; does nothing where the allocator offers no such call.
void returnFreedMemory();

// Has the allocator serve every block of 1 MB or more by a mapping of its
// own, handed back to the system as soon as the block is freed. glibc starts
// there but raises the threshold up to 32 MB as large blocks are freed, and
// blocks below it are carved from its heaps, whose freed pages the process
// keeps; on the 832 k-triangle demo mesh that was a tenth of the peak. A
// setting of the whole process, for a program to make (the library leaves
// its callers' allocator as it is); does nothing elsewhere than glibc.
void mapLargeBlocksOnTheirOwn();
