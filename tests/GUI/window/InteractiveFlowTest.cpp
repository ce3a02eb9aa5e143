// The real program in a real window on a private X server: keys sent to the
// window step, run, pause, write and quit; prompts are answered on standard
// input; and a batch writes the same files in a window as without a display.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mesh/TriangleMeshIO.h"
#include "tests/GUI/window/PrivateXServer.h"
#include "tools/MeshGenerator.h"

namespace {

using Clock = std::chrono::steady_clock;

void sleepMilliseconds(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string fileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool fileExists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::string commandOutput(const std::string& command)
{
    std::string output;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
    return output;
}

int countOf(const std::string& text, const std::string& word)
{
    int n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) n++;
    return n;
}

// Waits up to `seconds` for `condition`.
bool eventually(const std::function<bool()>& condition, double seconds = 20.0)
{
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
        if (condition()) return true;
        sleepMilliseconds(20);
    }
    return condition();
}

// One run of the program in `folder`, on `display` (none when empty), with a
// pipe to its standard input and its streams in files.
class ProgramProcess {
public:
    bool start(const std::string& folder, const std::string& display, const std::vector<std::string>& arguments)
    {
        outPath_ = folder + "/.stdout";
        errPath_ = folder + "/.stderr";
        int input[2];
        if (pipe(input) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            close(input[1]);
            if (chdir(folder.c_str()) != 0) _exit(126);
            const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(input[0], 0);
            dup2(out, 1);
            dup2(err, 2);
            if (display.empty())
                unsetenv("DISPLAY");
            else
                setenv("DISPLAY", display.c_str(), 1);
            setenv("OMP_WAIT_POLICY", "passive", 0);
            std::vector<char*> argv = {const_cast<char*>(MCFLOW_EXE)};
            for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            execv(MCFLOW_EXE, argv.data());
            _exit(127);
        }
        close(input[0]);
        input_ = input[1];
        return pid_ > 0;
    }
    ~ProgramProcess()
    {
        if (input_ >= 0) close(input_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    std::string out() const { return fileText(outPath_); }
    std::string err() const { return fileText(errPath_); }
    int stepLines() const { return countOf(out(), "] set / solve (sec): "); }
    void type(const std::string& line) const
    {
        const std::string text = line + "\n";
        ASSERT_EQ(write(input_, text.data(), text.size()), ssize_t(text.size()));
    }
    // The exit status once the process has ended within `seconds`; -1 when it
    // has not ended or not normally.
    int exitStatus(double seconds = 20.0)
    {
        int status = 0;
        const bool ended = eventually(
            [&] {
                if (pid_ <= 0) return true;
                if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
                pid_ = -1;
                return true;
            },
            seconds);
        if (!ended || pid_ > 0) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::string outPath_, errPath_;
};

// The step count once a pause has reached the program: the key event and a
// step already under way may both take a while on a loaded machine, so the
// count must hold still for 400 ms; a flow that does not pause never settles.
int countOnceSettled(const ProgramProcess& program)
{
    int settled = -1;
    const bool held = eventually([&] {
        const int before = program.stepLines();
        sleepMilliseconds(400);
        settled = program.stepLines();
        return settled == before;
    });
    EXPECT_TRUE(held) << "the flow did not pause: " << settled << " steps and counting";
    return settled;
}

class InteractiveFlow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        display_ = new PrivateXServer;
        displayStarted_ = display_->start();
    }
    static void TearDownTestSuite()
    {
        display_->stop();
        delete display_;
        display_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(displayStarted_) << "could not start Xvfb";
        char pattern[] = "/tmp/interactive_flow_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        const double centre[3] = {0.0, 0.0, 0.0};
        sphere_ = makeIcosphere<double>(1.0, centre, 4);
        writeGeneratedMesh((folder_ + "/sphere.ply").c_str(), sphere_, 1, {});
    }
    void TearDown() override { commandOutput("rm -rf '" + folder_ + "'"); }

    // The program's window: the only one on the private display.
    std::string waitForWindow() const
    {
        std::string window;
        eventually([&] {
            const std::string found = commandOutput("DISPLAY=" + display_->name() +
                                                    " xdotool search --onlyvisible --name 'Mean-Curvature Flow|fps'");
            window = found.substr(0, found.find('\n'));
            return !window.empty();
        });
        return window;
    }
    void key(const std::string& window, const std::string& keysym) const
    {
        commandOutput("DISPLAY=" + display_->name() + " xdotool key --window " + window + " " + keysym);
    }

    static PrivateXServer* display_;
    static bool displayStarted_;
    std::string folder_;
    GeneratedMesh<double> sphere_;
};

PrivateXServer* InteractiveFlow::display_ = nullptr;
bool InteractiveFlow::displayStarted_ = false;

TEST_F(InteractiveFlow, KeysStepRunPauseWriteAndQuit) {
    ProgramProcess program;
    ASSERT_TRUE(program.start(folder_, display_->name(), {"--in", "sphere.ply", "--depth", "5", "--threads", "2"}));
    const std::string window = waitForWindow();
    ASSERT_FALSE(window.empty()) << program.err();

    // Paused at the start: no step runs by itself.
    sleepMilliseconds(500);
    EXPECT_EQ(program.stepLines(), 0);

    key(window, "plus");
    ASSERT_TRUE(eventually([&] { return program.stepLines() == 1; })) << program.out();
    sleepMilliseconds(300);
    EXPECT_EQ(program.stepLines(), 1);

    // F12 asks for a count and runs exactly that many steps, then stays paused.
    key(window, "F12");
    ASSERT_TRUE(eventually([&] { return program.out().find("Steps: ") != std::string::npos; })) << program.out();
    program.type("3");
    ASSERT_TRUE(eventually([&] { return program.stepLines() >= 4; })) << program.out();
    sleepMilliseconds(500);
    EXPECT_EQ(program.stepLines(), 4);

    // Space runs freely until space again.
    key(window, "space");
    ASSERT_TRUE(eventually([&] { return program.stepLines() >= 7; })) << program.out();
    key(window, "space");
    const int stopped = countOnceSettled(program);
    sleepMilliseconds(500);
    EXPECT_EQ(program.stepLines(), stopped);

    // 'O' asks for a file name and writes the current mesh under it.
    key(window, "O");
    ASSERT_TRUE(eventually([&] { return program.out().find("File Name: ") != std::string::npos; }))
        << program.out();
    program.type("typed.ply");
    ASSERT_TRUE(eventually([&] { return fileExists(folder_ + "/typed.ply"); }));
    std::vector<MeshVertex<double>> vertices;
    std::vector<MeshTriangle> triangles;
    int fileType = 0;
    ASSERT_TRUE(eventually([&] {
        return read_triangle_mesh((folder_ + "/typed.ply").c_str(), vertices, triangles, fileType) == 1 &&
               triangles.size() == sphere_.triangles.size();
    }));
    EXPECT_EQ(vertices.size(), sphere_.vertices.size());
    EXPECT_EQ(fileType, 1);
    EXPECT_EQ(program.out().find("Output mesh"), std::string::npos);

    key(window, "Escape");
    EXPECT_EQ(program.exitStatus(), 0) << program.err();
    EXPECT_EQ(program.err().find("Error"), std::string::npos) << program.err();
}

TEST_F(InteractiveFlow, NegativeStepCountRunsFreelyAndOverlongNamesAreRefused) {
    ProgramProcess program;
    ASSERT_TRUE(program.start(folder_, display_->name(),
                              {"--in", "sphere.ply", "--depth", "5", "--threads", "2", "--cpuEvaluation"}));
    const std::string window = waitForWindow();
    ASSERT_FALSE(window.empty()) << program.err();

    key(window, "F12");
    ASSERT_TRUE(eventually([&] { return program.out().find("Steps: ") != std::string::npos; }));
    program.type("-1");
    ASSERT_TRUE(eventually([&] { return program.stepLines() >= 3; })) << program.out();
    key(window, "space");
    const int stopped = countOnceSettled(program);
    sleepMilliseconds(500);
    EXPECT_EQ(program.stepLines(), stopped);

    // A name past 255 characters is refused whole; its rest does not answer the next prompt.
    key(window, "O");
    ASSERT_TRUE(eventually([&] { return countOf(program.out(), "File Name: ") == 1; }));
    program.type(std::string(300, 'x'));
    ASSERT_TRUE(eventually([&] { return program.err().find("Input line too long") != std::string::npos; }))
        << program.err();
    key(window, "O");
    ASSERT_TRUE(eventually([&] { return countOf(program.out(), "File Name: ") == 2; }));
    program.type("short.ply");
    EXPECT_TRUE(eventually([&] { return fileExists(folder_ + "/short.ply"); }));
    EXPECT_EQ(commandOutput("ls '" + folder_ + "' | grep -c xxx"), "0\n");

    key(window, "Escape");
    EXPECT_EQ(program.exitStatus(), 0) << program.err();
}

TEST_F(InteractiveFlow, BatchWritesTheSameFilesInAWindowAsWithoutADisplay) {
    const std::vector<std::string> arguments = {"--in", "sphere.ply", "--depth", "5",      "--threads",
                                                "2",    "--fullVerbose", "--out", "b", "3", "1"};
    ProgramProcess windowed;
    ASSERT_TRUE(windowed.start(folder_, display_->name(), arguments));
    ASSERT_EQ(windowed.exitStatus(60), 0) << windowed.err();
    // Device evaluation reports every frame: the run had a window.
    EXPECT_GT(countOf(windowed.out(), "VBO updated in "), 0);
    std::vector<std::string> windowedFiles;
    for (int i = 0; i <= 3; i++) {
        const std::string name = folder_ + "/b." + std::to_string(i) + ".ply";
        windowedFiles.push_back(fileText(name));
        std::remove(name.c_str());
    }

    ProgramProcess headless;
    ASSERT_TRUE(headless.start(folder_, "", arguments));
    ASSERT_EQ(headless.exitStatus(60), 0) << headless.err();
    EXPECT_EQ(countOf(headless.out(), "VBO updated in "), 0);
    EXPECT_EQ(headless.stepLines(), windowed.stepLines());
    EXPECT_EQ(countOf(headless.out(), "Output mesh: "), 4);
    for (int i = 0; i <= 3; i++) {
        SCOPED_TRACE(i);
        const std::string text = fileText(folder_ + "/b." + std::to_string(i) + ".ply");
        ASSERT_FALSE(text.empty());
        // The tree line holds the set-up time: compare from the dimension line on.
        EXPECT_EQ(text.substr(text.find("comment     Dimension")),
                  windowedFiles[size_t(i)].substr(windowedFiles[size_t(i)].find("comment     Dimension")));
    }
}

}  // namespace
