#pragma once

#include <cstdint>

// A console bar for long parallel loops: workers advance `current` with
// advance(); one thread redraws with update(), at most once per tenth of a
// second.
class ProgressBar
{
public:
    explicit ProgressBar(uint64_t total, const char* title = "Setting Tracking Data");

    // Thread-safe: adds `count` finished work items.
    void advance(uint64_t count = 1);
    void update();
    void finish();

    int columns = 20;
    uint64_t total;
    uint64_t current = 0;
    const char* title;
    double startTime;
    double lastShown = -1.0;
};
