/*
 * Decides after each step whether to show the bar and returns its text, leaving the printing to
 * the caller. Passing `now` explicitly makes the result independent of the clock.
 */
#include "base/StepProgress.h"

#include <cmath>

#include "base/MessageSink.h"
#include "base/Timing.h"

StepProgress::StepProgress(long long total, bool onTerminal)
    : total_(total), onTerminal_(onTerminal), startTime_(currentTime())
{
}

std::string StepProgress::afterStep(long long done) { return afterStep(done, currentTime()); }

std::string StepProgress::afterStep(long long done, double now)
{
    if (total_ <= 0 || done <= 0) return "";
    const double elapsed = now - startTime_;
    const bool last = done >= total_;
    if (onTerminal_) {
        // The negative initial lastShown_ lets the first step draw at once.
        if (!last && lastShown_ >= 0 && elapsed - lastShown_ < 0.1) return "";
        lastShown_ = elapsed;
        drawnInPlace_ = true;
        return text(done, total_, elapsed) + "\r";
    }
    // The tenths of the run completed before and after this step.
    const bool tenthCompleted = last || (10 * done) / total_ > (10 * (done - 1)) / total_;
    // With 40 steps, step 3 completes no tenth (30 / 40 = 0), but step 4 does (40 / 40 = 1).
    if (!tenthCompleted) return "";
    return text(done, total_, elapsed) + "\n";
}

std::string StepProgress::lineEnd()
{
    if (!drawnInPlace_) return "";
    drawnInPlace_ = false;
    return "\n";
}

std::string StepProgress::text(long long done, long long total, double elapsed)
{
    // Keeps columns - filled from going negative.
    if (done > total) done = total;
    const long long filled = total > 0 ? columns * done / total : columns;
    std::string bar = "[" + std::string(size_t(filled), '.') + std::string(size_t(columns - filled), ' ') + "] ";
    bar += mcflow::formattedText("%lld/%lld steps, %.1f s", done, total, elapsed);
    // 10 of 40 steps in 2 s leave 0.2 * 30 = 6 s.
    if (done > 0 && done < total) bar += mcflow::formattedText(", %.1f s left", elapsed / double(done) * double(total - done));
    return bar;
}
