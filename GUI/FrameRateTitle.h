#pragma once
// The window title that reports device memory and frame rate, renewed every
// 20 frames ("Mean-Curvature Flow" until the first renewal).

#include <cstddef>

struct FrameRateTitle {
    static constexpr int framesPerUpdate = 20;
    int frameCount = 0;
    double lastUpdateTime = 0.0;  // currentTime() of the last renewal; 0 before the first

    // Counts one drawn frame; on every 20th, formats the title into `title`
    // (at most `capacity` bytes) from the device memory figures and `now`
    // (currentTime()), restarts the count and returns true.
    bool countFrame(double now, char* title, size_t capacity);
};

extern FrameRateTitle frameRateTitle;
