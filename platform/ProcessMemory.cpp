#include "platform/ProcessMemory.h"

#include <sys/resource.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <cstdio>
#include <cstdlib>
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
        // The colon makes the match a whole field name, so a longer name with the same beginning
        // is passed over.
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
    // A failed exchange reloads previous, so the loop ends without a write once another thread has
    // recorded a peak at least as large.
    while (sample > previous && !recordedPeak.compare_exchange_weak(previous, sample)) {
    }
    return sample;
}

double recordedPeakMemoryMB() { return recordedPeak.load(); }

namespace {

constexpr double bytesPerMB = 1024.0 * 1024.0;

// The smaller of two figures of which a negative one is unknown.
double smallerKnown(double a, double b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return a < b ? a : b;
}

// The first word of a file as a byte count; -1 when absent, "max" or not a number.
double bytesIn(const std::string& path) {
    std::ifstream file(path);
    std::string word;
    if (!(file >> word) || word == "max") return -1;
    char* end = nullptr;
    const double bytes = std::strtod(word.c_str(), &end);
    return *end == '\0' && bytes >= 0 ? bytes : -1;
}

// A "name value" line of a memory.stat file; 0 when absent.
double statBytes(const std::string& path, const char* name) {
    std::ifstream file(path);
    std::string key;
    double value = 0;
    while (file >> key >> value)
        if (key == name) return value;
    return 0;
}

// v1 reports "no limit" as a huge figure (about 2^63 rounded to pages).
bool isLimit(double bytes) { return bytes >= 0 && bytes < 1e18; }

// What the limit of the group at `folder` and of every group above it (up to
// `root`) leaves, in MB; -1 when none has a limit.
double hierarchyLeftMB(const std::string& root, std::string path, const char* limitFile, const char* usageFile,
                       const char* inactiveName) {
    double left = -1;
    while (true) {
        const std::string folder = root + path;
        const double limit = bytesIn(folder + "/" + limitFile);
        if (isLimit(limit)) {
            const double usage = bytesIn(folder + "/" + usageFile);
            const double inactive = statBytes(folder + "/memory.stat", inactiveName);
            const double used = usage < 0 ? 0 : usage > inactive ? usage - inactive : 0;
            left = smallerKnown(left, (limit > used ? limit - used : 0) / bytesPerMB);
        }
        if (path.empty() || path == "/") return left;
        const size_t slash = path.find_last_of('/');
        path = slash == std::string::npos || slash == 0 ? "" : path.substr(0, slash);
    }
}

// What the address-space limit leaves beyond the address space in use.
double addressSpaceLeftMB() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
    const long sizeKB = statusFieldKB("VmSize");
    const double limitMB = double(limit.rlim_cur) / bytesPerMB, inUseMB = sizeKB < 0 ? 0 : double(sizeKB) / 1024.0;
    return limitMB > inUseMB ? limitMB - inUseMB : 0;
}

}  // namespace

double cgroupMemoryLeftMB(const std::string& cgroupFile, const std::string& cgroupRoot) {
    std::ifstream file(cgroupFile);
    std::string line;
    double left = -1;
    while (std::getline(file, line)) {
        const size_t first = line.find(':'), second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1), path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            left = smallerKnown(left, hierarchyLeftMB(cgroupRoot, path, "memory.max", "memory.current", "inactive_file"));
            continue;
        }
        std::stringstream names(controllers);
        std::string name;
        while (std::getline(names, name, ','))
            if (name == "memory")
                left = smallerKnown(left, hierarchyLeftMB(cgroupRoot + "/memory", path, "memory.limit_in_bytes",
                                                          "memory.usage_in_bytes", "total_inactive_file"));
    }
    return left;
}

double availableMemoryMB() {
    const long kilobytes = fieldKB("/proc/meminfo", "MemAvailable");
    const double system = kilobytes < 0 ? -1.0 : double(kilobytes) / 1024.0;
    return smallerKnown(smallerKnown(system, addressSpaceLeftMB()),
                        cgroupMemoryLeftMB("/proc/self/cgroup", "/sys/fs/cgroup"));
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
