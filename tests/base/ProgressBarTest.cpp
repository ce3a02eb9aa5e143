#include "base/ProgressBar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "base/Timing.h"

namespace {

// The bar draws on the program's console: its bytes are the ones checked.
mcflow::StandardStreamsSink streams;

// True when `output` is `before` + an elapsed figure of `seconds` or a tenth
// more (the clock moves on while the test runs) + `after`.
bool drawnWithElapsed(const std::string& output, const std::string& before, double seconds,
                      const std::string& after)
{
    for (double shown : {seconds, seconds + 0.1}) {
        char figure[32];
        std::snprintf(figure, sizeof figure, "%.1f", shown);
        if (output == before + figure + after) return true;
    }
    return false;
}

int redrawsIn(const std::string& output)
{
    int count = 0;
    for (size_t at = output.find("\r["); at != std::string::npos; at = output.find("\r[", at + 1)) count++;
    return count;
}

// The bar's drawing after `done` of `total` items, at an elapsed time in the
// middle of a tenth of a second so that the redraw rule is not at a boundary.
std::string drawingOf(uint64_t total, uint64_t done)
{
    ProgressBar bar(total, streams);
    bar.startTime = currentTime() - 0.25;
    bar.advance(done);
    ::testing::internal::CaptureStdout();
    bar.update();
    return ::testing::internal::GetCapturedStdout();
}

TEST(ProgressBar, RedrawsAtMostOncePerTenthOfASecond) {
    ProgressBar bar(100, streams);
    bar.startTime = currentTime() - 0.05;
    ::testing::internal::CaptureStdout();
    bar.update();
    bar.advance(50);
    bar.update();
    EXPECT_EQ(redrawsIn(::testing::internal::GetCapturedStdout()), 1);

    // A later tenth draws again, showing the progress made meanwhile.
    bar.startTime -= 0.1;
    ::testing::internal::CaptureStdout();
    bar.update();
    const std::string later = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(redrawsIn(later), 1);
    EXPECT_EQ(later.rfind("\r[" + std::string(10, '.') + std::string(10, ' ') + "]", 0), 0u) << later;
}

TEST(ProgressBar, FillIsColumnsTimesDoneOverTotalMinusOne) {
    struct Case {
        uint64_t total, done;
        int dots;
    };
    const Case cases[] = {
        {11, 0, 0}, {11, 5, 10}, {11, 10, 20},
        {11, 11, 22},  // done reaches total: slightly more than the 20 columns
        {2, 1, 20},    {1, 0, 0}, {1, 1, 20}, {0, 0, 0}, {0, 3, 20},
    };
    for (const Case& c : cases) {
        const std::string blanks(c.dots < 20 ? 20 - c.dots : 0, ' ');
        const std::string output = drawingOf(c.total, c.done);
        EXPECT_TRUE(drawnWithElapsed(output, "\r[" + std::string(c.dots, '.') + blanks + "] Setting Tracking Data: ",
                                     0.2, " (s)\r"))
            << c.total << " " << c.done << ": " << output;
    }
}

TEST(ProgressBar, FinishPrintsAFullBarOnItsOwnLine) {
    ProgressBar bar(1000, streams, "Working");
    bar.startTime = currentTime() - 1.25;
    ::testing::internal::CaptureStdout();
    bar.finish();
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(drawnWithElapsed(output, "[" + std::string(20, '.') + "] Working: ", 1.2, " (s)\n")) << output;
}

TEST(ProgressBar, ConcurrentAdvancesAreAllCounted) {
    ProgressBar bar(1, streams);
    const int perThread = 20000;
    const int threadCount = 4;
#pragma omp parallel for schedule(static) num_threads(threadCount)
    for (int t = 0; t < threadCount; t++)
        for (int i = 0; i < perThread; i++) bar.advance();
    EXPECT_EQ(bar.current, uint64_t(perThread) * threadCount);
}

TEST(Timing, CurrentTimeIsWallClockSeconds) {
    const double before = currentTime();
    const double epochSeconds = double(std::time(nullptr));
    EXPECT_NEAR(before, epochSeconds, 2.0);
    const double later = currentTime();
    EXPECT_GE(later, before);
}

}  // namespace
