#pragma once

#include <cstdint>

#include "base/MessageSink.h"

// A console bar for long parallel loops: workers advance `current` with
// advance(); one thread redraws with update(), at most once per tenth of a
// second. Every drawing is one output text of the sink (kept by pointer: it
// must outlive the bar).
class ProgressBar
{
public:
    ProgressBar(uint64_t total, mcflow::MessageSink& sink, const char* title = "Setting Tracking Data");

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
    mcflow::MessageSink* sink;
};
