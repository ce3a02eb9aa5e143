/*
 * Writes the run's statistics as comma-separated text: a successful open puts down the header,
 * then each write appends one row, and a failed write costs a warning but not the run.
 */
#include "app/StatisticsFile.h"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

std::string numberText(double value)
{
    // printf may spell a NaN with a sign, such as "-nan"; this keeps one spelling.
    if (std::isnan(value)) return "nan";
    char text[32];
    // 17 significant digits let a double be read back exactly: 0.1 becomes 0.10000000000000001.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

}  // namespace

StatisticsFile::~StatisticsFile()
{
    if (file_) std::fclose(file_);
}

std::string StatisticsFile::headerLine()
{
    return "step,time,area,volume,set_seconds,solve_seconds,relative_residual,converged,area_grew\n";
}

std::string StatisticsFile::rowOf(const mcflow::StepStatistics& s)
{
    // The fields must keep the order of headerLine.
    return std::to_string(s.step) + "," + numberText(s.time) + "," + numberText(s.area) + "," +
           numberText(s.volume) + "," + numberText(s.setSeconds) + "," + numberText(s.solveSeconds) + "," +
           numberText(s.relativeResidual) + "," + (s.converged ? "1" : "0") + "," + (s.areaGrew ? "1" : "0") + "\n";
}

bool StatisticsFile::open(const char* path)
{
    path_ = path ? path : "";
    file_ = std::fopen(path_.c_str(), "w");
    const std::string header = headerLine();
    if (!file_ || std::fputs(header.c_str(), file_) < 0 || std::fflush(file_) != 0) {
        std::fprintf(stderr, "[Error] Cannot write the statistics to \"%s\": %s\n", path_.c_str(),
                     std::strerror(errno));
        if (file_) std::fclose(file_);
        // Null makes later writes return early and keeps the destructor from closing twice.
        file_ = nullptr;
        return false;
    }
    return true;
}

void StatisticsFile::write(const mcflow::StepStatistics& statistics)
{
    if (!file_) return;
    const std::string row = rowOf(statistics);
    // Flushed per row, so rows already written survive an _exit or a signal.
    if (std::fputs(row.c_str(), file_) >= 0 && std::fflush(file_) == 0) return;
    if (!failed_)
        std::fprintf(stderr, "[Warning] Could not write the statistics of step %d to \"%s\": %s (the run goes on)\n",
                     statistics.step, path_.c_str(), std::strerror(errno));
    // Only the first failure is reported; later rows are still tried.
    failed_ = true;
}

StatisticsFile& statisticsFile()
{
    static StatisticsFile* file = new StatisticsFile();
    return *file;
}
