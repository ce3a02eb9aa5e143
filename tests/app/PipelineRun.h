#pragma once
// Running the real program end to end: a scratch folder per test, generated
// meshes written into it, the program started there without a display (so a
// batch runs without a window), and the PLY files it writes read back.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "mesh/TriangleMeshIO.h"
#include "tools/MeshGenerator.h"
#include "tests/ConsoleSink.h"

namespace pipeline_test {

struct ProgramRun {
    int status = -1;  // exit status; -1 when the program did not end normally
    std::string out;
    std::string err;
};

inline std::string fileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline bool fileExists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Occurrences of `word` in `text`.
inline int countOf(const std::string& text, const std::string& word)
{
    int n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) n++;
    return n;
}

// The lines of the program's console text; carriage returns end lines too,
// since the step lines overwrite one another with them.
inline std::vector<std::string> consoleLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Timing lines of flow steps in the console text.
inline int stepLineCount(const std::string& out) { return countOf(out, "] set / solve (sec): "); }

// A scratch folder of its own for one test, removed afterwards.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = ::testing::TempDir() + "mcflow_pipeline_XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data())) path_ = name.data();
    }
    ~ScratchFolder()
    {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// What a run adds to the test's environment: variables, and a cap on the
// address space (0: none).
struct RunEnvironment {
    std::vector<std::pair<std::string, std::string>> variables;
    unsigned long long addressSpaceBytes = 0;
};

// Runs MCFLOW_EXE with `arguments` in `folder`, without a display, standard
// input from /dev/null, and collects both streams and the status.
inline ProgramRun runMcflow(const std::string& folder, const std::vector<std::string>& arguments,
                            const RunEnvironment& environment = {})
{
    const std::string outPath = folder + "/.stdout", errPath = folder + "/.stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(126);
        const int input = open("/dev/null", O_RDONLY);
        const int output = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int error = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(input, 0);
        dup2(output, 1);
        dup2(error, 2);
        unsetenv("DISPLAY");
        // Idle OpenMP workers that spin would starve the others on a busy machine.
        setenv("OMP_WAIT_POLICY", "passive", 0);
        for (const auto& variable : environment.variables)
            setenv(variable.first.c_str(), variable.second.c_str(), 1);
        if (environment.addressSpaceBytes > 0) {
            const rlimit cap = {rlim_t(environment.addressSpaceBytes), rlim_t(environment.addressSpaceBytes)};
            if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(125);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(MCFLOW_EXE));
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(MCFLOW_EXE, argv.data());
        _exit(127);
    }
    ProgramRun run;
    int wait = 0;
    if (pid > 0 && waitpid(pid, &wait, 0) == pid && WIFEXITED(wait)) run.status = WEXITSTATUS(wait);
    run.out = fileText(outPath);
    run.err = fileText(errPath);
    return run;
}

// The sphere of the law tests and the pipeline checks, written as a PLY file.
inline std::string writeSphere(const ScratchFolder& folder, const std::string& name, double radius,
                               const double centre[3], int frequency, int fileType = 1)
{
    const GeneratedMesh<double> sphere = makeIcosphere<double>(radius, centre, frequency);
    const std::string path = folder / name;
    writeGeneratedMesh(path.c_str(), sphere, fileType, {}, consoleSink());
    return path;
}

struct ReadMesh {
    std::vector<MeshVertex<double>> vertices;
    std::vector<MeshTriangle> triangles;
    int fileType = 0;
    bool read = false;
};

inline ReadMesh readMesh(const std::string& path)
{
    ReadMesh mesh;
    mesh.read = read_triangle_mesh(path.c_str(), mesh.vertices, mesh.triangles, mesh.fileType, consoleSink()) == 1;
    return mesh;
}

// The header of a PLY file: the lines up to and including "end_header".
inline std::vector<std::string> headerLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::istringstream text(fileText(path));
    std::string line;
    while (std::getline(text, line)) {
        lines.push_back(line);
        if (line == "end_header") break;
    }
    return lines;
}

inline std::vector<std::string> commentLines(const std::string& path)
{
    std::vector<std::string> comments;
    for (const std::string& line : headerLines(path))
        if (line.rfind("comment ", 0) == 0) comments.push_back(line.substr(8));
    return comments;
}

// Centre of mass of the vertices and their mean distance from it.
struct SphereFit {
    double centre[3] = {0, 0, 0};
    double radius = 0;
};

inline SphereFit fitSphere(const std::vector<MeshVertex<double>>& vertices)
{
    SphereFit fit;
    if (vertices.empty()) return fit;
    for (const MeshVertex<double>& v : vertices)
        for (int axis = 0; axis < 3; axis++) fit.centre[axis] += v[axis] / double(vertices.size());
    for (const MeshVertex<double>& v : vertices)
        fit.radius += std::sqrt(std::pow(v[0] - fit.centre[0], 2) + std::pow(v[1] - fit.centre[1], 2) +
                                std::pow(v[2] - fit.centre[2], 2)) /
                      double(vertices.size());
    return fit;
}

inline double distance(const MeshVertex<double>& a, const MeshVertex<double>& b)
{
    return std::sqrt(std::pow(a[0] - b[0], 2) + std::pow(a[1] - b[1], 2) + std::pow(a[2] - b[2], 2));
}

}  // namespace pipeline_test
