/*
 * Checks the memory figures in MB that set-up relies on, first against the live machine and then
 * against made-up control group files. The address space test lowers its limit in a forked child,
 * so the test process keeps its own, and the verdict comes back as the child's exit status. The
 * control group cases each build a temporary folder tree, pass its paths to cgroupMemoryLeftMB and
 * compare the result, where a negative value means no limit was found.
 */
#include "platform/ProcessMemory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The figure the set-up compares its memory estimate with: positive, and
// within the machine's memory.
TEST(ProcessMemory, AvailableMemoryIsPositiveAndWithinTheMachine) {
    const double machineMB = double(sysconf(_SC_PHYS_PAGES)) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
    const double available = availableMemoryMB();
    EXPECT_GT(available, 0.0);
    EXPECT_LE(available, machineMB);
}

// A child process with its address space capped: what the cap leaves beyond
// the address space already in use bounds the figure.
TEST(ProcessMemory, TheAddressSpaceLimitBoundsTheAvailableMemory) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on each path, so it never returns into the test runner or
    // flushes output buffers copied from the parent. Codes 3 to 5 mean the cap could not be set
    // up, 6 that the figure was out of range.
    if (child == 0) {
        rlimit cap{};
        getrlimit(RLIMIT_AS, &cap);
        rlimit lowered = cap;
        // The cap: 1 GB beyond the address space in use.
        std::ifstream status("/proc/self/status");
        std::string word;
        double sizeKB = -1;
        while (status >> word)
            if (word == "VmSize:") status >> sizeKB;
        if (sizeKB < 0) _exit(3);
        // VmSize is in kB and the limit in bytes: 200000 kB in use gives 204800000 + 1073741824 =
        // 1278541824.
        lowered.rlim_cur = rlim_t(sizeKB * 1024 + 1024.0 * 1024 * 1024);
        // A soft limit may not exceed the hard one, so this case gets its own code before
        // setrlimit would refuse it.
        if (cap.rlim_max != RLIM_INFINITY && lowered.rlim_cur > cap.rlim_max) _exit(4);
        if (setrlimit(RLIMIT_AS, &lowered) != 0) _exit(5);
        const double available = availableMemoryMB();
        _exit(available > 0 && available <= 1024.0 ? 0 : 6);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to read, so it fails here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A folder of files laid out as /proc/self/cgroup and /sys/fs/cgroup are.
class CgroupTree {
public:
    CgroupTree() {
        char pattern[] = "/tmp/mcflow_cgroup_XXXXXX";
        // mkdtemp replaces the X's in place, hence the writable array; on failure the root stays
        // empty and the destructor removes nothing.
        root_ = mkdtemp(pattern) ? pattern : "";
    }
    ~CgroupTree() {
        if (!root_.empty()) (void)std::system(("rm -rf '" + root_ + "'").c_str());
    }
    // The parent folders come first because ofstream does not create them; the temporary stream
    // closes at the end of its statement, so the text can be read back at once.
    void write(const std::string& path, const std::string& text) const {
        (void)std::system(("mkdir -p \"$(dirname '" + root_ + "/" + path + "')\"").c_str());
        std::ofstream(root_ + "/" + path) << text;
    }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }

private:
    std::string root_;
};

// Inactive file cache counts as reclaimable: 1000 - (300 - 100) = 800. With nested groups the
// tightest wins: min(1000 - 300, 500 - 400) = 100.
TEST(ProcessMemory, TheCgroupLimitLeavesTheSmallestOfItsGroupsLessTheirUsage) {
    const double MB = 1024.0 * 1024.0;
    struct Case {
        const char* what;
        std::string cgroups;                                 // as /proc/self/cgroup
        std::vector<std::pair<std::string, std::string>> files;  // under the mount root
        double leftMB;                                       // -1: no limit
    };
    // The cast drops the decimals to_string would print for a double: bytes(100) is "104857600".
    auto bytes = [&](double megabytes) { return std::to_string((long long)(megabytes * MB)); };
    const std::vector<Case> cases = {
        {"v2, own group", "0::/a/b\n",
         {{"a/b/memory.max", bytes(1000)}, {"a/b/memory.current", bytes(300)}, {"a/b/memory.stat", "anon 1\ninactive_file " + bytes(100) + "\n"}},
         800},
        {"v2, the parent's limit is smaller", "0::/a/b\n",
         {{"a/b/memory.max", bytes(1000)}, {"a/b/memory.current", bytes(300)},
          {"a/memory.max", bytes(500)}, {"a/memory.current", bytes(400)}},
         100},
        {"v2, no limit", "0::/a\n", {{"a/memory.max", "max\n"}, {"a/memory.current", bytes(300)}}, -1},
        {"v2, usage above the limit", "0::/a\n", {{"a/memory.max", bytes(100)}, {"a/memory.current", bytes(300)}}, 0},
        {"v1 among other controllers", "5:cpu,memory:/x\n4:pids:/\n",
         {{"memory/x/memory.limit_in_bytes", bytes(2000)}, {"memory/x/memory.usage_in_bytes", bytes(500)},
          {"memory/x/memory.stat", "total_inactive_file " + bytes(250) + "\n"}},
         1750},
        {"v1 without a limit", "4:memory:/x\n",
         {{"memory/x/memory.limit_in_bytes", "9223372036854771712\n"}, {"memory/x/memory.usage_in_bytes", bytes(5)}},
         -1},
        {"v1 and v2 both: the smaller", "4:memory:/x\n0::/y\n",
         {{"memory/x/memory.limit_in_bytes", bytes(2000)}, {"memory/x/memory.usage_in_bytes", bytes(0)},
          {"y/memory.max", bytes(700)}, {"y/memory.current", bytes(0)}},
         700},
        {"a group whose files are missing", "0::/gone\n", {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CgroupTree tree;
        tree.write("cgroup", c.cgroups);
        for (const auto& file : c.files) tree.write("fs/" + file.first, file.second + "\n");
        const double left = cgroupMemoryLeftMB(tree.path("cgroup"), tree.path("fs"));
        // Zero is a real answer, a group already over its limit, so only negative values stand for
        // no limit.
        if (c.leftMB < 0)
            EXPECT_LT(left, 0.0);
        else
            EXPECT_NEAR(left, c.leftMB, 1e-6);
    }
    EXPECT_LT(cgroupMemoryLeftMB("/nonexistent/cgroup", "/nonexistent"), 0.0);
}

}  // namespace
