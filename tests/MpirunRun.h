#pragma once
// Running a program under Open MPI's mpirun from a test: N processes on one
// machine (--oversubscribe, so that two cores serve any N; --bind-to none, so
// that each process keeps every core), as root too (the two variables mpirun
// asks for), without a display, standard input from /dev/null. The launcher
// runs under `timeout`, so that a run that hangs ends with status 124 and
// fails its test instead of blocking the suite.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace mpirun_test {

struct MpirunResult {
    int status = -1;  // mpirun's exit status (124: the time ran out); -1 when it did not end normally
    std::string out;
    std::string err;
};

// Seconds a run may take before it counts as hung: far beyond what these
// runs take on a loaded 2-core machine (a second or two).
constexpr int hangSeconds = 120;

inline std::string textOfFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs `program arguments` on `processes` processes in `folder`, with the
// variables of `environment` added, and collects mpirun's streams (which
// carry the processes') and its status.
inline MpirunResult runUnderMpirun(const std::string& folder, int processes, const std::string& program,
                                   const std::vector<std::string>& arguments,
                                   const std::vector<std::pair<std::string, std::string>>& environment = {})
{
    // Files of their own: tests run side by side, often in one folder.
    std::string outPath = folder + "/.mpirun_stdout_XXXXXX", errPath = folder + "/.mpirun_stderr_XXXXXX";
    const int output = mkstemp(&outPath[0]);
    const int error = mkstemp(&errPath[0]);
    MpirunResult result;
    if (output < 0 || error < 0) {
        result.err = "cannot make the files of mpirun's streams in " + folder;
        return result;
    }
    std::vector<std::string> command = {"timeout", "--kill-after=10", std::to_string(hangSeconds), MPIRUN_EXE,
                                        "--oversubscribe", "--bind-to", "none", "-np", std::to_string(processes),
                                        program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(126);
        const int input = open("/dev/null", O_RDONLY);
        dup2(input, 0);
        dup2(output, 1);
        dup2(error, 2);
        unsetenv("DISPLAY");
        setenv("OMPI_ALLOW_RUN_AS_ROOT", "1", 1);
        setenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1", 1);
        setenv("OMP_WAIT_POLICY", "passive", 0);
        for (const auto& variable : environment) setenv(variable.first.c_str(), variable.second.c_str(), 1);
        std::vector<char*> argv;
        for (std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execvp("timeout", argv.data());
        _exit(127);
    }
    close(output);
    close(error);
    int wait = 0;
    if (pid > 0 && waitpid(pid, &wait, 0) == pid && WIFEXITED(wait)) result.status = WEXITSTATUS(wait);
    result.out = textOfFile(outPath);
    result.err = textOfFile(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return result;
}

// The lines of `text` that start with `prefix`.
inline std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
}

}  // namespace mpirun_test
