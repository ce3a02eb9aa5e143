// What the program's outputs never do: end up partial under their name when
// the program is stopped by a signal in mid-write, overwrite the input, or
// run every step towards a folder that cannot take them.

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/PipelineRun.h"

using namespace pipeline_test;

namespace {

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* listing = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(listing))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        closedir(listing);
    }
    return names;
}

// The temporary name of an output of `base` in flight, or "".
std::string temporaryOutputIn(const std::string& folder, const std::string& base)
{
    for (const std::string& name : namesIn(folder))
        if (name.rfind("." + base + ".", 0) == 0) return name;
    return "";
}

// Starts the program in `folder` without a display and returns its process.
pid_t startMcflow(const std::string& folder, const std::vector<std::string>& arguments)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(126);
        const int quiet = open("/dev/null", O_RDWR);
        dup2(quiet, 0);
        dup2(quiet, 1);
        dup2(quiet, 2);
        unsetenv("DISPLAY");
        setenv("OMP_WAIT_POLICY", "passive", 0);
        // As at a terminal: a test runner started in the background ignores
        // SIGINT, and an ignored signal stays ignored by the program.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(MCFLOW_EXE));
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(MCFLOW_EXE, argv.data());
        _exit(127);
    }
    return pid;
}

// A signal that arrives while the output is being written: the output's name
// holds either nothing or the whole mesh, never a part of it; SIGINT and
// SIGTERM remove the part written and end the process by that signal (a shell
// shows 128 + its number). SIGKILL cannot be handled: it leaves the part
// under its temporary name, and the output's name still untouched.
TEST(OutputSafety, ASignalInMidWriteLeavesNoPartialOutput) {
    struct Case {
        int signal;
        bool temporaryRemoved;
    };
    const std::vector<Case> cases = {{SIGINT, true}, {SIGTERM, true}, {SIGKILL, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        ScratchFolder folder;
        const double centre[3] = {0, 0, 0};
        writeSphere(folder, "sphere.ply", 1.0, centre, 20);
        // Three subdivision passes: an ascii output of about 19 MB, whose
        // writing takes a few tenths of a second.
        const pid_t pid = startMcflow(folder.path(), {"--in", "sphere.ply", "--subdivide", "3", "--depth", "3",
                                                      "--threads", "2", "--out", "big", "0", "1"});
        ASSERT_GT(pid, 0);
        // The signal is sent as soon as the output exists under either name.
        int status = 0;
        bool ended = false;
        for (;;) {
            if (!temporaryOutputIn(folder.path(), "big").empty() || fileExists(folder / "big.0.ply")) break;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ASSERT_FALSE(ended) << "the program ended before it wrote its output";
        kill(pid, c.signal);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status)) {
            // The signal came after the output was complete and renamed.
            EXPECT_EQ(WEXITSTATUS(status), 0);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), c.signal);
        }
        if (fileExists(folder / "big.0.ply")) {
            const ReadMesh mesh = readMesh(folder / "big.0.ply");
            EXPECT_TRUE(mesh.read);
            EXPECT_EQ(mesh.triangles.size(), size_t(20 * 20 * 20 * 64));
        }
        if (c.temporaryRemoved) {
            EXPECT_EQ(temporaryOutputIn(folder.path(), "big"), "");
        }
    }
}

// An output that is the input file is refused before the mesh is read: by
// its name, through a symbolic or a hard link, by another spelling, and where
// the input is found with ".ply" appended. The input stays as it was.
TEST(OutputSafety, AnOutputThatIsTheInputIsRefused) {
    struct Case {
        const char* what;
        const char* link;  // made beside the input "m.0.ply": symbolic "s:<name>", hard "h:<name>"
        std::vector<std::string> arguments;
        const char* clash;
    };
    const std::vector<Case> cases = {
        {"the same name", "", {"--in", "m.0.ply", "--out", "m", "2", "2"}, "m.0.ply"},
        {"another spelling", "", {"--in", "./m.0.ply", "--out", "m", "4", "2"}, "m.0.ply"},
        {"a later output", "", {"--in", "m.0.ply", "--out", "./m", "0", "1"}, "./m.0.ply"},
        {"the input with .ply appended", "", {"--in", "m.0", "--out", "m", "2", "1"}, "m.0.ply"},
        {"a symbolic link to the input", "s:x.4.ply", {"--in", "m.0.ply", "--out", "x", "5", "2"}, "x.4.ply"},
        {"the input through a symbolic link", "s:y.ply", {"--in", "y.ply", "--out", "m", "2", "2"}, "m.0.ply"},
        {"a hard link to the input", "h:z.10.ply", {"--in", "m.0.ply", "--out", "z", "10", "5"}, "z.10.ply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        const double centre[3] = {0, 0, 0};
        const std::string input = writeSphere(folder, "m.0.ply", 1.0, centre, 2);
        const std::string before = fileText(input);
        const std::string link = c.link;
        if (link.rfind("s:", 0) == 0) {
            ASSERT_EQ(symlink("m.0.ply", (folder / link.substr(2)).c_str()), 0);
        }
        if (link.rfind("h:", 0) == 0) {
            ASSERT_EQ(::link(input.c_str(), (folder / link.substr(2)).c_str()), 0);
        }
        std::vector<std::string> arguments = c.arguments;
        for (const char* option : {"--depth", "4", "--threads", "1"}) arguments.push_back(option);
        const ProgramRun run = runMcflow(folder.path(), arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("would overwrite the input: \"" + std::string(c.clash) + "\" is the input file"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(stepLineCount(run.out), 0);
        EXPECT_EQ(fileText(input), before);
    }
}

// Outputs beside the input that are other files are written as usual: only
// the planned numbers count (m.1.ply is no output of "--out m 2 2").
TEST(OutputSafety, OutputsBesideTheInputAreWritten) {
    ScratchFolder folder;
    const double centre[3] = {0, 0, 0};
    writeSphere(folder, "m.1.ply", 1.0, centre, 2);
    const ProgramRun run =
        runMcflow(folder.path(), {"--in", "m.1.ply", "--out", "m", "2", "2", "--depth", "4", "--threads", "1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(readMesh(folder / "m.0.ply").read);
    EXPECT_TRUE(readMesh(folder / "m.2.ply").read);
}

// A folder that cannot take the outputs is named with the system's reason
// before the mesh is read, not after every step has run.
TEST(OutputSafety, AnOutputFolderThatCannotTakeTheMeshesIsRefusedFirst) {
    struct Case {
        const char* what;
        const char* base;
        const char* message;
        bool needsUnprivileged;
    };
    const std::vector<Case> cases = {
        {"missing", "missing/b", "the output folder \"missing\" cannot take the meshes: No such file or directory",
         false},
        {"a file", "plain/b", "the output folder \"plain\" cannot take the meshes: Not a directory", false},
        {"read-only", "locked/b", "the output folder \"locked\" cannot take the meshes: Permission denied", true},
        {"absolute and missing", "/nonexistent/x",
         "the output folder \"/nonexistent\" cannot take the meshes: No such file or directory", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The super-user may write into any folder.
        if (c.needsUnprivileged && geteuid() == 0) continue;
        ScratchFolder folder;
        const double centre[3] = {0, 0, 0};
        writeSphere(folder, "sphere.ply", 1.0, centre, 2);
        std::ofstream(folder / "plain") << "a file\n";
        ASSERT_EQ(mkdir((folder / "locked").c_str(), 0555), 0);
        const ProgramRun run = runMcflow(folder.path(), {"--in", "sphere.ply", "--depth", "4", "--threads", "1",
                                                         "--out", c.base, "2", "1"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "[Error] --out " + std::string(c.base) + ": " + c.message + "\n");
        EXPECT_EQ(run.out.find("Chopped up"), std::string::npos) << run.out;
        chmod((folder / "locked").c_str(), 0755);
    }
}

}  // namespace
