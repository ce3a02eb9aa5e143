/*
 * Checks what the progress display says and when it speaks. The text is a pure function of steps
 * done, total and elapsed seconds, while afterStep decides whether a step shows anything and
 * returns an empty string if not. Where timing matters, the tests pass times counted from
 * startTime, so the outcome does not hang on their own speed.
 */
#include "base/StepProgress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(StepProgress, TextShowsTheStepsDoneTheTimeAndTheTimeLeftAtThePaceSoFar) {
    // The time left is elapsed * (total - done) / done: 1 of 3 steps in 1.0 s leaves 2.0 s. It is
    // left out at 0 done, where that division has no value, and at the end. Dots are 20 * done /
    // total rounded down, so 1 of 3 gives 6.
    const struct {
        long long done, total;
        double elapsed;
        const char* text;
    } cases[] = {
        {0, 40, 0.0, "[                    ] 0/40 steps, 0.0 s"},
        {20, 40, 1.5, "[..........          ] 20/40 steps, 1.5 s, 1.5 s left"},
        {1, 3, 1.0, "[......              ] 1/3 steps, 1.0 s, 2.0 s left"},
        {40, 40, 3.04, "[....................] 40/40 steps, 3.0 s"},
        {41, 40, 3.0, "[....................] 40/40 steps, 3.0 s"},
        {1, 1000000, 2.0, "[                    ] 1/1000000 steps, 2.0 s, 1999998.0 s left"},
    };
    for (const auto& c : cases) EXPECT_EQ(StepProgress::text(c.done, c.total, c.elapsed), c.text);
}

// Off a terminal every showing is a line, after the steps that complete a
// tenth of the run: at most eleven lines however long the run.
TEST(StepProgress, OffATerminalALineAfterEachTenth) {
    // A step is shown when 10 * done / total, rounded down, rises: of 25 steps, step 2 gives 0 and
    // step 3 gives 1.
    const struct {
        long long total;
        std::vector<long long> shown;
    } cases[] = {
        {20, {2, 4, 6, 8, 10, 12, 14, 16, 18, 20}},
        {25, {3, 5, 8, 10, 13, 15, 18, 20, 23, 25}},
        {7, {1, 2, 3, 4, 5, 6, 7}},
        {1, {1}},
        {1000, {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}},
    };
    for (const auto& c : cases) {
        StepProgress progress(c.total, false);
        std::vector<long long> shown;
        for (long long done = 1; done <= c.total; done++) {
            const std::string text = progress.afterStep(done, progress.startTime() + 0.01 * double(done));
            if (text.empty()) continue;
            shown.push_back(done);
            EXPECT_EQ(text.back(), '\n');
            EXPECT_EQ(text.find('\r'), std::string::npos);
        }
        EXPECT_EQ(shown, c.shown) << c.total;
        EXPECT_EQ(progress.lineEnd(), "");
    }
}

// On a terminal the bar is redrawn in place at most ten times a second, and
// always after the last step; its line is ended once.
TEST(StepProgress, OnATerminalRedrawnInPlaceAtMostTenTimesASecond) {
    StepProgress progress(5, true);
    const double start = progress.startTime();
    EXPECT_EQ(progress.lineEnd(), "");
    EXPECT_EQ(progress.afterStep(1, start + 0.01), "[....                ] 1/5 steps, 0.0 s, 0.0 s left\r");
    EXPECT_EQ(progress.afterStep(2, start + 0.05), "");
    // This is 0.11 s after the first drawing; 0.12 * 2 / 3 = 0.08 s left rounds to 0.1.
    EXPECT_EQ(progress.afterStep(3, start + 0.12), "[............        ] 3/5 steps, 0.1 s, 0.1 s left\r");
    EXPECT_EQ(progress.afterStep(4, start + 0.15), "");
    EXPECT_EQ(progress.afterStep(5, start + 0.16), "[....................] 5/5 steps, 0.2 s\r");
    EXPECT_TRUE(progress.drawnInPlace());
    EXPECT_EQ(progress.lineEnd(), "\n");
    EXPECT_EQ(progress.lineEnd(), "");
}

TEST(StepProgress, NothingIsShownOfARunWithoutSteps) {
    for (bool onTerminal : {false, true}) {
        StepProgress progress(0, onTerminal);
        EXPECT_EQ(progress.afterStep(0), "");
        EXPECT_EQ(progress.afterStep(1), "");
        EXPECT_EQ(progress.lineEnd(), "");
    }
}

}  // namespace
