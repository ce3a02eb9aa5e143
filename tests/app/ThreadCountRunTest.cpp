// The program's outputs do not depend on --threads: the meshes it writes
// (their comment lines, which carry the options and timings, aside) and the
// statistics file (its timing columns aside) come out byte for byte the same.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/PipelineRun.h"

using namespace pipeline_test;

namespace {

// The file without the header's comment lines.
std::string withoutComments(const std::string& path)
{
    const std::string text = fileText(path);
    const size_t end = text.find("end_header\n");
    if (end == std::string::npos) return text;
    std::string kept;
    std::istringstream header(text.substr(0, end));
    std::string line;
    while (std::getline(header, line))
        if (line.rfind("comment ", 0) != 0) kept += line + "\n";
    return kept + text.substr(end);
}

// The statistics file without its set and solve seconds.
std::string withoutTimings(const std::string& path)
{
    std::istringstream text(fileText(path));
    std::string line, kept;
    while (std::getline(text, line)) {
        std::vector<std::string> fields;
        std::istringstream row(line);
        std::string field;
        while (std::getline(row, field, ',')) fields.push_back(field);
        for (size_t k = 0; k < fields.size(); k++)
            if (k != 4 && k != 5) kept += fields[k] + ",";
        kept += "\n";
    }
    return kept;
}

TEST(BatchOutput, MeshesAndStatisticsAreTheSameOnOneAndThreeThreads) {
    ScratchFolder folder;
    const double centre[3] = {0.3, -0.2, 0.1};
    const std::string mesh = folder / "demo.ply";
    writeGeneratedMesh(mesh.c_str(), makeDemoMesh<double>(1.0, centre, 10, 0.2, 3), 3, {}, consoleSink());
    for (const bool dual : {false, true}) {
        SCOPED_TRACE(dual ? "dual" : "primal");
        std::vector<std::string> base;
        for (const std::string threads : {"1", "3"}) {
            std::vector<std::string> arguments = {"--in",    mesh,        "--depth", "5",       "--threads",
                                                  threads,   "--stats",   "t" + threads + ".csv", "--rescale",
                                                  "volume",  "--out",     "t" + threads, "12", "6"};
            if (dual) arguments.push_back("--dual");
            const ProgramRun run = runMcflow(folder.path(), arguments);
            ASSERT_EQ(run.status, 0) << run.err;
        }
        for (const std::string written : {"t1.0.ply", "t1.6.ply", "t1.12.ply"}) {
            const std::string other = "t3" + written.substr(2);
            ASSERT_TRUE(fileExists(folder / written) && fileExists(folder / other)) << written;
            EXPECT_EQ(commentLines(folder / written).empty(), false);
            EXPECT_TRUE(withoutComments(folder / written) == withoutComments(folder / other)) << written;
        }
        const std::string statistics = withoutTimings(folder / "t1.csv");
        // The header, the input's row and 13 steps'.
        EXPECT_EQ(countOf(statistics, "\n"), 15);
        EXPECT_EQ(statistics, withoutTimings(folder / "t3.csv"));
    }
}

}  // namespace
