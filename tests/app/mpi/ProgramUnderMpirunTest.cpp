// mcflow under mpirun. One process is the serial program: the meshes and the
// statistics file it writes, its console lines (their timings aside), its
// messages and its status are the same bytes. Several processes are refused
// before the mesh is read, with one message printed once and status 1; so is
// a failure on one process alone, in that process's words, and no run hangs
// (mpirun runs under a timeout).

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "tests/MpirunRun.h"
#include "tests/app/PipelineRun.h"

using namespace pipeline_test;
using namespace mpirun_test;

namespace {

// Lines that carry seconds or megabytes differ from run to run.
bool carriesMeasurements(const std::string& line)
{
    // The units are matched anywhere in the line, so a line that gains a measurement under another
    // unit label would be compared digit by digit and differ between runs.
    return line.find("(s)") != std::string::npos || line.find("(sec)") != std::string::npos ||
           line.find("(MB)") != std::string::npos;
}

// A mesh file without its header comments that carry timings or memory.
std::string withoutMeasuredComments(const std::string& path)
{
    // Text without an end_header line comes back whole, so such a file is compared in full rather
    // than reduced to nothing.
    const std::string text = fileText(path);
    const size_t end = text.find("end_header\n");
    if (end == std::string::npos) return text;
    std::string kept;
    std::istringstream header(text.substr(0, end));
    // Only comments with a measurement are dropped. The others, and the header lines that declare
    // the contents, still have to match.
    for (std::string line; std::getline(header, line);)
        if (!(line.rfind("comment ", 0) == 0 && carriesMeasurements(line))) kept += line + "\n";
    // The tail is copied from end_header on without being split into lines, which keeps a binary
    // body intact.
    return kept + text.substr(end);
}

// Console text with the digits of measured lines left out.
std::string withoutMeasuredDigits(const std::string& text)
{
    // Each digit of a measured line becomes '#', so "12.5 (s)" turns into "##.# (s)": the label,
    // the punctuation and the order of the lines are still compared. The cast is needed because
    // isdigit is undefined for negative char values.
    std::string kept;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (carriesMeasurements(line))
            for (char& c : line)
                if (std::isdigit(static_cast<unsigned char>(c))) c = '#';
        kept += line + "\n";
    }
    return kept;
}

// The statistics file without its set and solve seconds.
std::string withoutTimingColumns(const std::string& path)
{
    // Columns count from 0, so "3,0.25,2,nan,0,0,0.5,0,1" becomes "3,0.25,2,nan,0.5,0,1,". The
    // header row loses the same two columns, and the trailing comma does no harm because both
    // sides get it.
    std::istringstream text(fileText(path));
    std::string kept;
    for (std::string line; std::getline(text, line);) {
        std::istringstream row(line);
        int column = 0;
        for (std::string field; std::getline(row, field, ','); column++)
            if (column != 4 && column != 5) kept += field + ",";
        kept += "\n";
    }
    return kept;
}

// Both programs get the same arguments but run in folders of their own. The relative output names
// are thus the same in the console lines, while neither run can overwrite the other's files.
TEST(OneProcessUnderMpirun, WritesWhatTheSerialProgramWrites) {
    ScratchFolder folder;
    const double centre[3] = {0.1, 0.2, -0.3};
    const std::string sphere = writeSphere(folder, "sphere.ply", 1.0, centre, 10);
    const std::string serial = folder / "serial", launched = folder / "launched";
    ASSERT_EQ(std::system(("mkdir '" + serial + "' '" + launched + "'").c_str()), 0);
    for (const bool dual : {false, true}) {
        SCOPED_TRACE(dual ? "dual" : "primal");
        std::vector<std::string> arguments = {"--in",   sphere,  "--depth", "5", "--stats", "s.csv",
                                              "--out", "s",     "20",      "10"};
        if (dual) arguments.push_back("--dual");
        const ProgramRun alone = runMcflow(serial, arguments);
        const MpirunResult underMpirun = runUnderMpirun(launched, 1, MCFLOW_EXE, arguments);
        // Both must have succeeded before anything is compared, since two runs that failed alike
        // would also print the same text.
        ASSERT_EQ(alone.status, 0) << alone.err;
        ASSERT_EQ(underMpirun.status, 0) << underMpirun.err;
        EXPECT_EQ(underMpirun.err, alone.err);
        EXPECT_EQ(withoutMeasuredDigits(underMpirun.out), withoutMeasuredDigits(alone.out));
        for (const std::string written : {"s.0.ply", "s.10.ply", "s.20.ply"}) {
            ASSERT_TRUE(fileExists(serial + "/" + written) && fileExists(launched + "/" + written)) << written;
            // A mesh without any comments would leave the filter nothing to do, so their presence
            // is checked separately.
            EXPECT_FALSE(commentLines(launched + "/" + written).empty());
            // The texts are compared inside EXPECT_TRUE so that a mismatch prints the file's name
            // and not two whole meshes.
            EXPECT_TRUE(withoutMeasuredComments(launched + "/" + written) ==
                        withoutMeasuredComments(serial + "/" + written))
                << written;
        }
        EXPECT_EQ(withoutTimingColumns(launched + "/s.csv"), withoutTimingColumns(serial + "/s.csv"));
    }
}

TEST(SeveralProcesses, AreRefusedOnceWithStatusOneBeforeTheMeshIsRead) {
    ScratchFolder folder;
    const double centre[3] = {0, 0, 0};
    const std::string sphere = writeSphere(folder, "sphere.ply", 1.0, centre, 4);
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    // The cases also fix which message wins. A bad --rescale value and a mesh that cannot be
    // opened are each reported in place of the refusal to run on two processes, and a run without
    // --out is told about the window instead.
    const Case cases[] = {
        {{"--in", sphere, "--depth", "5", "--out", "r", "4", "2"},
         "[Error] A flow across several processes is not available yet (this run has 2): run mcflow on one process "
         "(mpirun -np 1, or without mpirun)"},
        {{"--in", sphere, "--depth", "5"},
         "[Error] The window is not available on more than one process (this run has 2): give --out <base> <steps> "
         "<every> to run a batch"},
        {{"--in", sphere, "--out", "r", "4", "2", "--rescale", "what"},
         "[Error] --rescale takes area or volume, not \"what\""},
        {{"--in", "missing.ply", "--out", "r", "4", "2"},
         "[Error] Cannot open \"missing.ply\" on process 0 of 2: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const MpirunResult run = runUnderMpirun(folder.path(), 2, MCFLOW_EXE, c.arguments);
        EXPECT_EQ(run.status, 1) << run.err;
        // Comparing with a list of one catches a message printed by both processes as well as a
        // second, different one. Only lines that start with [Error] count, because mpirun may add
        // its own lines about a nonzero exit.
        EXPECT_EQ(linesStartingWith(run.err, "[Error]"), std::vector<std::string>{c.error}) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fileExists(folder / "r.0.ply"));
    }
    // Without --in, the usage text once, from rank 0 alone.
    const MpirunResult usage = runUnderMpirun(folder.path(), 3, MCFLOW_EXE, {"--depth", "5"});
    // The usage text is expected on standard output, unlike the refusals above, and with no error
    // line beside it.
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(countOf(usage.out, "Usage: "), 1) << usage.out;
    EXPECT_EQ(countOf(usage.err, "[Error]"), 0) << usage.err;
}

TEST(SeveralProcesses, AFailureOnOneProcessEndsAllInItsWords) {
    ScratchFolder folder;
    const double centre[3] = {0, 0, 0};
    const std::string sphere = writeSphere(folder, "sphere.ply", 1.0, centre, 4);
    struct Case {
        int processes;
        int failing;
    };
    // The failing rank is the last one in the first two cases, then rank 0, then one in the
    // middle, so the report cannot depend on rank 0 being the process that fails.
    for (const Case c : {Case{2, 1}, Case{3, 2}, Case{3, 0}, Case{4, 1}}) {
        // For three processes with rank 2 failing, the line must end in "on process 2 of 3: made
        // to fail by MCFLOW_TEST_FAIL_ON_RANK".
        const std::string error = "[Error] Cannot open \"" + sphere + "\" on process " + std::to_string(c.failing) +
                                  " of " + std::to_string(c.processes) +
                                  ": made to fail by MCFLOW_TEST_FAIL_ON_RANK";
        SCOPED_TRACE(error);
        // The mesh exists and can be read, so the failure comes from the environment variable
        // alone. Without it these arguments would end in the refusal of several processes, as in
        // the test above; the exact match below shows that the failure is reported instead.
        const MpirunResult run = runUnderMpirun(folder.path(), c.processes, MCFLOW_EXE,
                                                {"--in", sphere, "--depth", "5", "--out", "r", "4", "2"},
                                                {{"MCFLOW_TEST_FAIL_ON_RANK", std::to_string(c.failing)}});
        // The status has to be 1 whichever rank failed, so a failure away from rank 0 must still
        // reach mpirun's own exit status.
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(linesStartingWith(run.err, "[Error]"), std::vector<std::string>{error}) << run.err;
        EXPECT_FALSE(fileExists(folder / "r.0.ply"));
    }
}

}  // namespace
