/*
 * Draws a bar from a counter that parallel workers raise atomically, while the redraw state in
 * lastShown is unsynchronised and so belongs to one thread.
 */
#include "base/ProgressBar.h"

#include <cmath>
#include <string>

#include "base/Timing.h"

ProgressBar::ProgressBar(uint64_t total_, mcflow::MessageSink& sink_, const char* title_)
    : total(total_), title(title_), startTime(currentTime()), sink(&sink_)
{
}

void ProgressBar::advance(uint64_t count)
{
#pragma omp atomic
    current += count;
}

void ProgressBar::update()
{
    uint64_t done;
#pragma omp atomic read
    // One atomic snapshot, since workers may still be adding.
    done = current;
    // A bar of fewer than two items is full as soon as anything is done.
    const uint64_t filled = total > 1 ? uint64_t(columns) * done / (total - 1)
                                      : (done > 0 ? uint64_t(columns) : 0);
    const double elapsed = currentTime() - startTime;
    // Skips a redraw within the same tenth: 1.21 s and 1.23 s both floor to 12.
    if (std::floor(10.0 * lastShown) == std::floor(10.0 * elapsed)) return;
    std::string bar = "\r[";
    bar.append(size_t(filled), '.');
    // The test keeps the unsigned subtraction from wrapping.
    if (filled < uint64_t(columns)) bar.append(size_t(uint64_t(columns) - filled), ' ');
    sink->output(bar + mcflow::formattedText("] %s: %.1f (s)\r", title, elapsed));
    lastShown = elapsed;
}

void ProgressBar::finish()
{
    // Draws a full bar whatever the count.
    const std::string bar = "[" + std::string(size_t(columns > 0 ? columns : 0), '.');
    sink->output(bar + mcflow::formattedText("] %s: %.1f (s)\n", title, currentTime() - startTime));
}
