#include "base/ProgressBar.h"

#include <cmath>
#include <cstdio>

#include "base/Timing.h"

ProgressBar::ProgressBar(uint64_t total_, const char* title_)
    : total(total_), title(title_), startTime(currentTime())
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
    done = current;
    // A bar of fewer than two items is full as soon as anything is done.
    const uint64_t filled = total > 1 ? uint64_t(columns) * done / (total - 1)
                                      : (done > 0 ? uint64_t(columns) : 0);
    const double elapsed = currentTime() - startTime;
    if (std::floor(10.0 * lastShown) == std::floor(10.0 * elapsed)) return;
    std::printf("\r[");
    for (uint64_t i = 0; i < filled; i++) std::printf(".");
    for (uint64_t i = filled; i < uint64_t(columns); i++) std::printf(" ");
    std::printf("] %s: %.1f (s)\r", title, elapsed);
    std::fflush(stdout);
    lastShown = elapsed;
}

void ProgressBar::finish()
{
    std::printf("[");
    for (int i = 0; i < columns; i++) std::printf(".");
    std::printf("] %s: %.1f (s)\n", title, currentTime() - startTime);
}
