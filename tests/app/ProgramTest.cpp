/*
 * Checks how the real program treats its command line: the usage text, the warnings about words it
 * did not use, and the exit status. Each test hands a list of words to runMcflow, which quotes
 * them into one shell command, takes standard output through a pipe and standard error through a
 * temporary file. usageText rebuilds the expected help from the values under test, so most checks
 * compare a stream as a whole and any change of wording in the program has to be repeated here.
 */
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The status keeps its -1 when the pipe cannot be opened or the shell started by popen does not
// exit normally.
struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Makes one shell word of any text. Within single quotes the shell takes everything literally
// except the quote itself, so that one closes the string, adds an escaped quote and opens it
// again: it's becomes 'it'\''s'.
std::string quoted(const std::string& word)
{
    std::string result = "'";
    for (char c : word) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string contentsOf(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs the real program with `arguments` and collects both streams and the
// exit status.
ProgramRun runMcflow(const std::vector<std::string>& arguments)
{
    // Of this test alone: ctest runs the tests side by side, each in a process of its own.
    const std::string errPath = ::testing::TempDir() + "mcflow_program_test_" + std::to_string(long(getpid())) + ".err";
    std::string command = quoted(MCFLOW_EXE);
    for (const std::string& argument : arguments) command += " " + quoted(argument);
    // Standard error goes to a file, so the two streams stay apart and only one pipe has to be
    // drained. Input from /dev/null keeps the program from waiting for a terminal.
    command += " 2>" + quoted(errPath) + " </dev/null";

    ProgramRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char chunk[4096];
    size_t read;
    while ((read = fread(chunk, 1, sizeof chunk, pipe)) > 0) run.out.append(chunk, read);
    // Comes after the pipe was read to its end and before the error file is opened: pclose waits
    // for the command, so the file is complete by then.
    const int wait = pclose(pipe);
    run.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    run.err = contentsOf(errPath);
    std::remove(errPath.c_str());
    return run;
}

// The step size is passed as text because the program prints it with six decimals, 0.25 as
// 0.250000. The first line repeats MCFLOW_EXE, the path the program was started with.
std::string usageText(int depth, int iters, const char* stepSize, int subdivide, int threads)
{
    std::string text = std::string("Usage: ") + MCFLOW_EXE + "\n";
    text += "\t--in <input triangle mesh>\n";
    text += "\t\t The triangle mesh to be evolved under mean-curvature flow\n";
    text += "\t\t (.ply, .obj, .off or .stl).\n";
    text += "\t[--out <output base> <steps> <output interval>]\n";
    text += "\t\t Runs the steps and writes <base>.<i>.<extension> every interval.\n";
    text += "\t[--outFormat <ply|obj|off|stl>]\n";
    text += "\t\t The format of the --out meshes (the input's by default).\n";
    text += "\t[--depth <maximum reconstruction depth>=" + std::to_string(depth) + "]\n";
    text += "\t\t Running at depth d corresponds to solving on a 2^d x 2^d x 2^d\n";
    text += "\t\t voxel grid.\n";
    text += "\t[--iters <solver iterations>=" + std::to_string(iters) + "]\n";
    text += "\t\t The number of solver iterations within each resolution\n";
    text += std::string("\t[--stepSize <smoothing step size>=") + stepSize + "]\n";
    text += "\t\t The time-step used for integrating the flow.\n";
    text += "\t[--subdivide <subdivision iterations>=" + std::to_string(subdivide) + "]\n";
    text += "\t\t The number of 1-to-4 triangle subdivision passes.\n";
    text += "\t[--threads <number of threads>=" + std::to_string(threads) + "]\n";
    text += "\t\t The number of threads to be used for parallelizing the solver.\n";
    text += "\t[--verbose]\n\t[--progress]\n\t[--dual]\n\t[--lockBoundary]\n";
    text += "\t[--lock <file of vertex indices>]\n";
    text += "\t\t Holds the input vertices the file lists where they are.\n";
    text += "\t[--curvature]\n\t\t Writes each vertex's mean curvature (in the input's units) as the\n";
    text += "\t\t vertex property mean_curvature of every --out mesh (PLY only).\n";
    text += "\t[--scheme euler|bdf2]=euler\n";
    text += "\t\t The time scheme: backward Euler (first order) or the second-order\n";
    text += "\t\t backward differentiation formula.\n";
    return text;
}

// The default thread count is the machine's number of processors, so it is asked of OpenMP instead
// of being written as a number.
TEST(Program, WithoutArgumentsPrintsUsageWithDefaultsAndFails) {
    const ProgramRun run = runMcflow({});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, usageText(8, 2, "0.000100", 0, omp_get_num_procs()));
    EXPECT_EQ(run.err, "");
}

// Leaving out --in brings up the usage, which then shows how each value was read: "2x" counts as 2
// and "junk" as 0.
TEST(Program, UsageShowsTheValuesGivenOnTheCommandLine) {
    const ProgramRun run = runMcflow(
        {"--depth", "6", "--iters", "-3", "--stepSize", "0.25", "--subdivide", "2x", "--threads", "junk", "--dual"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, usageText(6, -3, "0.250000", 2, 0));
}

TEST(Program, WithoutAnAcceptedInNothingButTheUsageRuns) {
    struct Case {
        std::vector<std::string> words;
        std::string warnings;  // standard error: every word that was not used, named
    };
    // An option takes the words after it as its values even when they look like options. Thus
    // --out b 10 --in uses up --in as its interval, without a warning for it, and leaves mesh.ply
    // over.
    const std::vector<Case> cases = {
        {{"--in"}, "[Warning] Ignored argument \"--in\": it takes 1 value and 0 follow\n"},
        {{"-in", "mesh.ply"},
         "[Warning] Ignored argument \"-in\": options begin with two dashes (--in)\n"
         "[Warning] Ignored argument \"mesh.ply\": it is not the value of any option\n"},
        {{"--input", "mesh.ply"},
         "[Warning] Ignored argument \"--input\": there is no such option\n"
         "[Warning] Ignored argument \"mesh.ply\": it is not the value of any option\n"},
        // `in` taken as the depth's value.
        {{"--depth", "--in", "mesh.ply"},
         "[Warning] The value \"--in\" of --depth is not a number as a whole; read as 0\n"
         "[Warning] Ignored argument \"mesh.ply\": it is not the value of any option\n"},
        // `in` taken as the third value of `out`.
        {{"--out", "b", "10", "--in", "mesh.ply"},
         "[Warning] Ignored argument \"mesh.ply\": it is not the value of any option\n"},
        {{"mesh.ply"}, "[Warning] Ignored argument \"mesh.ply\": it is not the value of any option\n"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = runMcflow(c.words);
        EXPECT_EQ(run.status, 1) << c.words[0];
        EXPECT_EQ(run.out.rfind("Usage: ", 0), 0u) << c.words[0];
        // Compared as a whole, so an additional, repeated or reordered warning fails as well.
        EXPECT_EQ(run.err, c.warnings) << c.words[0];
    }
    // `in` swallowed as the depth's value converts to 0, which the usage shows.
    EXPECT_EQ(runMcflow({"--depth", "--in", "mesh.ply"}).out, usageText(0, 2, "0.000100", 0, omp_get_num_procs()));
}

TEST(Program, AnAcceptedInSkipsTheUsage) {
    // Longer than the 4096 bytes Linux usually allows for a path, so it cannot be opened, yet it
    // still has to count as a given input.
    const std::string longPath(5000, 'x');
    // Neither input can be read. The test leaves the exit status open as long as there is one, and
    // requires only that the usage stays away.
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"--out", "b", "10", "2", "--in", "missing.ply"},
             {"--in", longPath},
         }) {
        const ProgramRun run = runMcflow(words);
        EXPECT_EQ(run.out.find("Usage: "), std::string::npos);
        EXPECT_NE(run.status, -1) << "the program must end normally, not by a signal";
    }
}

}  // namespace
