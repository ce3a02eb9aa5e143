// --progress over a batch's steps, with standard output a pipe as in a log:
// the bar is a line of its own after the steps that complete a tenth of the
// batch, between the steps' lines, and counts the steps taken so far.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "tests/app/PipelineRun.h"

using namespace pipeline_test;

namespace {

const double atOrigin[3] = {0.0, 0.0, 0.0};

// Runs MCFLOW_EXE in `folder` with its standard output and error on a
// pseudo-terminal, as in a terminal window, and returns what it showed.
std::string shownOnATerminal(const std::string& folder, const std::vector<std::string>& arguments)
{
    const int main = posix_openpt(O_RDWR | O_NOCTTY);
    if (main < 0 || grantpt(main) != 0 || unlockpt(main) != 0) return "no pseudo-terminal";
    // Opened before the fork, so that the terminal has an open end from the
    // start: a read of one without any fails at once.
    const int terminal = open(ptsname(main), O_RDWR | O_NOCTTY);
    if (terminal < 0) return "no pseudo-terminal";
    const pid_t pid = fork();
    if (pid == 0) {
        const int input = open("/dev/null", O_RDONLY);
        if (input < 0 || chdir(folder.c_str()) != 0) _exit(126);
        dup2(input, 0);
        dup2(terminal, 1);
        dup2(terminal, 2);
        close(main);
        unsetenv("DISPLAY");
        setenv("OMP_WAIT_POLICY", "passive", 0);
        std::vector<char*> argv = {const_cast<char*>(MCFLOW_EXE)};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(MCFLOW_EXE, argv.data());
        _exit(127);
    }
    close(terminal);
    // Read while it runs, so that it never waits for room on the terminal;
    // the read fails once the program has closed its end.
    std::string shown;
    char buffer[4096];
    for (ssize_t count; (count = read(main, buffer, sizeof buffer)) > 0;) shown.append(buffer, size_t(count));
    close(main);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) shown += "\n[status " + std::to_string(status) + "]";
    return shown;
}

// The parts of a terminal's text between line ends and carriage returns
// that hold a bar, and the number each shows.
std::vector<std::pair<std::string, int>> barsIn(const std::string& shown)
{
    const std::regex bar("\\[[. ]{20}\\] ([0-9]+)/5 steps, ");
    std::vector<std::pair<std::string, int>> bars;
    for (const std::string& part : consoleLines(shown)) {
        std::smatch match;
        if (std::regex_search(part, match, bar)) bars.push_back({part, std::stoi(match[1])});
    }
    return bars;
}

// On a terminal each step's timing line, which the next one overwrites,
// carries the bar; no line of its own is added.
TEST(BatchProgress, OnATerminalTheStepLineCarriesTheBar) {
    ScratchFolder folder;
    writeSphere(folder, "sphere.ply", 1.0, atOrigin, 4);
    const std::string shown = shownOnATerminal(
        folder.path(), {"--in", "sphere.ply", "--depth", "5", "--threads", "2", "--out", "b", "4", "2", "--progress"});
    const std::vector<std::pair<std::string, int>> bars = barsIn(shown);
    ASSERT_EQ(bars.size(), 5u) << shown;
    for (size_t k = 0; k < bars.size(); k++) {
        EXPECT_EQ(bars[k].second, int(k) + 1) << shown;
        EXPECT_EQ(bars[k].first.rfind("   1] set / solve (sec): ", 0), 0u) << bars[k].first;
    }
    EXPECT_NE(bars.back().first.find("] 5/5 steps, "), std::string::npos);

    // With --showError the step lines stay, and the bar is drawn by itself
    // (at most ten times a second; after the last step always).
    const std::string kept = shownOnATerminal(folder.path(), {"--in", "sphere.ply", "--depth", "5", "--threads", "2",
                                                              "--out", "b", "4", "2", "--progress", "--showError"});
    const std::vector<std::pair<std::string, int>> drawn = barsIn(kept);
    ASSERT_FALSE(drawn.empty()) << kept;
    EXPECT_EQ(drawn.back().second, 5);
    for (const auto& bar : drawn) EXPECT_EQ(bar.first.rfind("[", 0), 0u) << bar.first;
}

TEST(BatchProgress, ALineAfterEachTenthOfTheStepsBetweenTheStepLines) {
    ScratchFolder folder;
    writeSphere(folder, "sphere.ply", 1.0, atOrigin, 4);
    // 24 + 1 steps: a tenth is done after steps 3, 5, 8, 10, ... 25.
    const ProgramRun run = runMcflow(
        folder.path(), {"--in", "sphere.ply", "--depth", "5", "--threads", "2", "--out", "b", "24", "12", "--progress"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::regex barLine("\\[[. ]{20}\\] ([0-9]+)/25 steps, [0-9]+\\.[0-9] s(, [0-9]+\\.[0-9] s left)?");
    std::vector<int> shown, stepsBefore;
    int steps = 0;
    std::string last;
    for (const std::string& line : consoleLines(run.out)) {
        if (line.find("] set / solve (sec): ") != std::string::npos) steps++;
        std::smatch match;
        if (line.find("steps, ") == std::string::npos) continue;
        ASSERT_TRUE(std::regex_match(line, match, barLine)) << "[" << line << "]";
        shown.push_back(std::stoi(match[1]));
        stepsBefore.push_back(steps);
        last = line;
    }
    const std::vector<int> tenths = {3, 5, 8, 10, 13, 15, 18, 20, 23, 25};
    EXPECT_EQ(shown, tenths);
    EXPECT_EQ(stepsBefore, tenths);
    EXPECT_EQ(steps, 25);
    EXPECT_EQ(last.find("left"), std::string::npos) << last;
    EXPECT_EQ(last.rfind("[....................] 25/25 steps, ", 0), 0u) << last;
}

// Without --progress the batch prints no bar.
TEST(BatchProgress, NoBarWithoutTheOption) {
    ScratchFolder folder;
    writeSphere(folder, "sphere.ply", 1.0, atOrigin, 4);
    const ProgramRun run =
        runMcflow(folder.path(), {"--in", "sphere.ply", "--depth", "5", "--threads", "2", "--out", "b", "4", "2"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find(" steps, "), std::string::npos) << run.out;
}

}  // namespace
