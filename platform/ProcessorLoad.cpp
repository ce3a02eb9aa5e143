/*
 * Estimates how many processors are idle by differencing two snapshots of the kernel's cumulative
 * per-processor counters. freeProcessorCount reads the affinity mask, takes a snapshot, sleeps,
 * takes another and hands both texts to freeProcessorsBetween, which parses them and weighs busy
 * against total time. Failures travel as an empty list, an empty map or -1, and end in OpenMP's
 * processor count as the fallback.
 */
#include "platform/ProcessorLoad.h"

#include <omp.h>
#include <sched.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace {

struct ProcessorTimes {
    unsigned long long busy = 0, total = 0;
};

// The "cpuN ..." lines of a /proc/stat reading, by processor number.
std::map<int, ProcessorTimes> processorTimesOf(const std::string& reading) {
    std::map<int, ProcessorTimes> times;
    std::istringstream lines(reading);
    std::string line;
    while (std::getline(lines, line)) {
        // Without the digit test the summary line, such as "cpu  1234 ...", would be parsed as
        // processor 1234.
        if (line.compare(0, 3, "cpu") != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
        std::istringstream fields(line.substr(3));
        int processor = -1;
        fields >> processor;
        // user nice system idle iowait irq softirq steal; guest time is inside user already.
        unsigned long long value[8] = {};
        int read = 0;
        while (read < 8 && fields >> value[read]) ++read;
        // Idle is the fourth figure, so a shorter line cannot tell busy time from free time.
        if (processor < 0 || read < 4) continue;
        ProcessorTimes t;
        for (int i = 0; i < read; ++i) {
            t.total += value[i];
            if (i != 3 && i != 4) t.busy += value[i];
        }
        times[processor] = t;
    }
    return times;
}

std::string procStat() {
    std::ifstream file("/proc/stat");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<int> allowedProcessors() {
    std::vector<int> allowed;
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof(mask), &mask) != 0) return allowed;
    for (int p = 0; p < CPU_SETSIZE; ++p)
        if (CPU_ISSET(p, &mask)) allowed.push_back(p);
    return allowed;
}

}  // namespace

int freeProcessorsBetween(const std::string& before, const std::string& after, const std::vector<int>& allowed) {
    const std::map<int, ProcessorTimes> first = processorTimesOf(before), second = processorTimesOf(after);
    if (first.empty() || second.empty()) return -1;
    int free = 0;
    for (int p : allowed) {
        const auto a = first.find(p), b = second.find(p);
        // The counters are unsigned, so a total that went backwards would wrap to a huge
        // difference below.
        if (a == first.end() || b == second.end() || b->second.total <= a->second.total) {
            ++free;
            continue;
        }
        const unsigned long long busy = b->second.busy - a->second.busy;
        const unsigned long long total = b->second.total - a->second.total;
        // Exactly half counts as busy: of 10 ticks, 4 busy gives 8 < 10 and is free, 5 gives 10 <
        // 10 and is not.
        if (2 * busy < total) ++free;
    }
    return free;
}

int freeProcessorCount(int windowMilliseconds) {
    const int processors = omp_get_num_procs() < 1 ? 1 : omp_get_num_procs();
    const std::vector<int> allowed = allowedProcessors();
    if (allowed.empty()) return processors;
    const std::string before = procStat();
    std::this_thread::sleep_for(std::chrono::milliseconds(windowMilliseconds));
    const int free = freeProcessorsBetween(before, procStat(), allowed);
    if (free < 0) return processors;
    // With every allowed processor busy the count is 0, raised here so that a team sized by it
    // still has one thread.
    return free < 1 ? 1 : free;
}
