#pragma once
// The per-step statistics of a run as CSV, for plotting: a header line, then
// one row per step taken, written as the step ends (and flushed, so that a
// plot can follow a running flow).

#include <cstdio>
#include <string>

#include "flow/StepStatistics.h"

class StatisticsFile
{
public:
    StatisticsFile() = default;
    StatisticsFile(const StatisticsFile&) = delete;
    StatisticsFile& operator=(const StatisticsFile&) = delete;
    ~StatisticsFile();

    // Creates (or empties) the file and writes the header line. Returns
    // false, after a message on standard error naming the file and the
    // reason, when it cannot.
    bool open(const char* path);
    bool isOpen() const { return file_ != nullptr; }

    // Appends the step's row. A row that cannot be written is named in a
    // warning, once; the run goes on and failed() tells.
    void write(const mcflow::StepStatistics& statistics);
    bool failed() const { return failed_; }

    // The header line and the row of a step, line end included: numbers in
    // full precision, NaN as "nan", the flags converged and area_grew as 1 or 0.
    static std::string headerLine();
    static std::string rowOf(const mcflow::StepStatistics& statistics);

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    bool failed_ = false;
};

// The program's statistics file (`--stats`), open only when asked for.
StatisticsFile& statisticsFile();
