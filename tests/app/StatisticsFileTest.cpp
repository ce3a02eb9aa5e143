// The program's per-step statistics file: a header and one row per step in
// batch runs, values that follow the sphere's law, and files that cannot be
// written refused or named.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "app/StatisticsFile.h"
#include "tests/app/PipelineRun.h"

using namespace pipeline_test;

namespace {

const double origin[3] = {0.0, 0.0, 0.0};
const double pi = 3.14159265358979323846;

// Splits on line ends and commas only; quoting is not understood. The header becomes row 0, so row
// k holds step k. An empty cell at the end of a line is dropped, because getline finds nothing
// after the last comma.
std::vector<std::vector<std::string>> csvRows(const std::string& text)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ',')) fields.push_back(cell);
        rows.push_back(fields);
    }
    return rows;
}

// A step of 4e-4 in the file's units on the unit sphere: the area and the
// volume follow R^2 = 1 - 4 t in those units.
TEST(StatisticsFile, BatchWritesOneRowPerStepThatFollowsTheSpheresLaw) {
    ScratchFolder folder;
    const std::string mesh = writeSphere(folder, "sphere.ply", 1.0, origin, 12);
    const double tau = 4e-4;
    const ProgramRun run = runMcflow(folder.path(), {"--in", mesh, "--depth", "6", "--threads", "2", "--stepSize",
                                                     "-0.0004", "--stats", "s.csv", "--out", "b", "29", "30"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::vector<std::string>> rows = csvRows(fileText(folder.path() + "/s.csv"));
    // The header, the input's row (step 0), then one row per step.
    ASSERT_EQ(rows.size(), size_t(2 + stepLineCount(run.out)));
    ASSERT_EQ(rows.size(), 32u);
    EXPECT_EQ(fileText(folder.path() + "/s.csv").substr(0, StatisticsFile::headerLine().size()),
              StatisticsFile::headerLine());
    for (int k = 0; k <= 30; k++) {
        const std::vector<std::string>& row = rows[size_t(k) + 1];
        ASSERT_EQ(row.size(), 9u) << k;
        EXPECT_EQ(std::stoi(row[0]), k);
        const double squared = 1 - 4 * tau * double(k);
        const double area = std::stod(row[2]), volume = std::stod(row[3]);
        EXPECT_NEAR(area, 4 * pi * squared, 1e-2 * 4 * pi * squared) << "step " << k;
        EXPECT_NEAR(volume, 4.0 / 3.0 * pi * std::pow(squared, 1.5), 1.5e-2 * 4 * pi * squared) << "step " << k;
        EXPECT_GE(std::stod(row[4]), 0.0);
        EXPECT_EQ(row[7], "1") << "step " << k;
        EXPECT_EQ(row[8], "0") << "step " << k;
        if (k == 0) continue;
        // The solve's residual, without --showError too, and a sound step.
        const double residual = std::stod(row[6]);
        EXPECT_GT(residual, 0) << "step " << k;
        EXPECT_LT(residual, 1e-3) << "step " << k;
    }
    // The input has no solve and time 0.
    EXPECT_EQ(std::vector<std::string>(rows[1].begin(), rows[1].begin() + 2), (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(std::vector<std::string>(rows[1].begin() + 4, rows[1].end()),
              (std::vector<std::string>{"0", "0", "0", "1", "0"}));
    // Flow time in normalized units: step k's is k times the step, in double.
    const double first = std::stod(rows[2][1]);
    EXPECT_GT(first, 0);
    for (int k = 0; k <= 30; k++) EXPECT_EQ(std::stod(rows[size_t(k) + 1][1]), k * first) << "step " << k;
}

TEST(StatisticsFile, RowsGiveNumbersInFullNanForWhatWasNotMeasuredAndTheFlagsAsBits) {
    const mcflow::StepStatistics open = [] {
        mcflow::StepStatistics s;
        s.step = 3;
        s.time = 0.25;
        s.area = 2;
        s.relativeResidual = 1e-5;
        return s;
    }();
    EXPECT_EQ(StatisticsFile::rowOf(open), "3,0.25,2,nan,0,0,1.0000000000000001e-05,1,0\n");
    mcflow::StepStatistics failed = open;
    failed.relativeResidual = 0.5;
    failed.converged = false;
    failed.areaGrew = true;
    EXPECT_EQ(StatisticsFile::rowOf(failed), "3,0.25,2,nan,0,0,0.5,0,1\n");
}

// One path for --stats with the exit status it must give and a text that standard error must
// contain.
struct Refusal {
    const char* path;
    int status;
    const char* message;
};

// Refused once the set-up stands, before the first step: no mesh is written.

TEST(StatisticsFile, FilesThatCannotBeWrittenAreRefusedOrNamed) {
    const std::vector<Refusal> cases = {
        {"missing/folder/s.csv", 1, "[Error] Cannot write the statistics to \"missing/folder/s.csv\""},
        // A full device refuses the header already.
        {"/dev/full", 1, "[Error] Cannot write the statistics to \"/dev/full\": No space left on device"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.path);
        // A new folder for each case, so that a mesh left by one cannot be mistaken for output of
        // the next. Relative paths resolve inside it, which is why missing/folder does not exist.
        ScratchFolder folder;
        const std::string mesh = writeSphere(folder, "sphere.ply", 1.0, origin, 3);
        const ProgramRun run = runMcflow(folder.path(), {"--in", mesh, "--depth", "4", "--threads", "2", "--stats",
                                                         c.path, "--out", "b", "2", "1"});
        EXPECT_EQ(run.status, c.status);
        // Searched for instead of compared whole, so whatever follows the path in the first case
        // is left open.
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(stepLineCount(run.out), 0);
        EXPECT_FALSE(fileExists(folder.path() + "/b.0.ply"));
    }
}

TEST(StatisticsFile, RescaleTakesAreaOrVolumeOnly) {
    ScratchFolder folder;
    const std::string mesh = writeSphere(folder, "sphere.ply", 1.0, origin, 3);
    const ProgramRun refused = runMcflow(folder.path(), {"--in", mesh, "--depth", "4", "--rescale", "radius",
                                                         "--out", "b", "2", "1"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "[Error] --rescale takes area or volume, not \"radius\"\n");
    EXPECT_FALSE(fileExists(folder.path() + "/b.0.ply"));

    const ProgramRun kept = runMcflow(folder.path(), {"--in", mesh, "--depth", "5", "--threads", "2", "--stepSize",
                                                      "1e-3", "--rescale", "volume", "--stats", "s.csv", "--out",
                                                      "b", "20", "20"});
    ASSERT_EQ(kept.status, 0) << kept.err;
    const auto rows = csvRows(fileText(folder.path() + "/s.csv"));
    // The volume kept is the input's, step 0's.
    ASSERT_EQ(rows.size(), 23u);
    EXPECT_EQ(rows[1][0], "0");
    EXPECT_NEAR(std::stod(rows[22][3]), std::stod(rows[1][3]), 1e-5 * std::stod(rows[1][3]));
}

}  // namespace
