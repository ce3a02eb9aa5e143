#pragma once
// A bar over a run of steps: how many are done, the time since the run
// began and the time left at the pace so far,
//
//     [..........          ] 20/40 steps, 1.5 s, 1.5 s left
//
// It decides when the bar is shown and in what form. On a terminal it is
// redrawn in place (the text ends in a carriage return, so the next line
// overwrites it), at most ten times a second and always after the last step.
// Elsewhere (a file, a pipe) each showing is a line of its own, after the
// steps that complete another tenth of the run, so that a log of a long run
// holds eleven lines of it, not one a step.

#include <string>

class StepProgress
{
public:
    // Starts the clock: the run of `total` steps begins now.
    StepProgress(long long total, bool onTerminal);

    // The text to show once `done` steps are done (now or at `now`, seconds
    // of currentTime()), or "" when the bar is not shown after this step.
    std::string afterStep(long long done);
    std::string afterStep(long long done, double now);

    // The bar of `done` of `total` steps after `elapsed` seconds, without a
    // line end.
    static std::string text(long long done, long long total, double elapsed);

    long long total() const { return total_; }
    // currentTime() at the start of the run.
    double startTime() const { return startTime_; }
    bool onTerminal() const { return onTerminal_; }
    // Whether a redrawn bar is on the terminal's line, so that the line must
    // be ended before other output follows.
    bool drawnInPlace() const { return drawnInPlace_; }
    // "\n" when a redrawn bar is on the line (and then no longer), else "".
    std::string lineEnd();

    static constexpr int columns = 20;

private:
    long long total_;
    bool onTerminal_;
    double startTime_;
    double lastShown_ = -1.0;
    bool drawnInPlace_ = false;
};
