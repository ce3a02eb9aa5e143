#include "platform/ProcessMemory.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Value of a "Name:   1234 kB" line of a /proc file, in kilobytes; -1 when absent.
long fieldKB(const char* path, const char* name) {
    FILE* file = fopen(path, "r");
    if (!file) return -1;
    char line[256];
    long value = -1;
    size_t nameLength = strlen(name);
    while (fgets(line, sizeof(line), file)) {
        if (strncmp(line, name, nameLength) == 0 && line[nameLength] == ':') {
            if (sscanf(line + nameLength + 1, "%ld", &value) != 1) value = -1;
            break;
        }
    }
    fclose(file);
    return value;
}

long statusFieldKB(const char* name) { return fieldKB("/proc/self/status", name); }

double megabytesOf(long kilobytes) { return kilobytes < 0 ? 0.0 : double(kilobytes) / 1024.0; }

std::atomic<double> recordedPeak{0.0};

}  // namespace

double currentMemoryMB() { return megabytesOf(statusFieldKB("VmRSS")); }

double peakMemoryMB() { return megabytesOf(statusFieldKB("VmHWM")); }

double recordMemorySample() {
    double now = currentMemoryMB();
    double peak = peakMemoryMB();
    double sample = peak > now ? peak : now;
    double previous = recordedPeak.load();
    while (sample > previous && !recordedPeak.compare_exchange_weak(previous, sample)) {
    }
    return sample;
}

double recordedPeakMemoryMB() { return recordedPeak.load(); }

double availableMemoryMB() {
    const long kilobytes = fieldKB("/proc/meminfo", "MemAvailable");
    return kilobytes < 0 ? -1.0 : double(kilobytes) / 1024.0;
}

void returnFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void mapLargeBlocksOnTheirOwn() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}
