#pragma once

#include <utility>

template <class Real>
bool clipSegmentByPlane(Real a[3], Real b[3], int axis, Real offset, bool keepHigh) {
    Real g = a[axis] - offset, h = b[axis] - offset;
    Real* lowEnd = a;
    Real* highEnd = b;
    if (g > h) {
        std::swap(g, h);
        std::swap(lowEnd, highEnd);
    }
    if (g <= 0 && h <= 0) return !keepHigh;
    if (g >= 0 && h >= 0) return keepHigh;
    // g < 0 < h: the cut point replaces the end on the discarded side.
    Real t = g / (g - h);
    Real cut[3];
    for (int i = 0; i < 3; ++i) cut[i] = lowEnd[i] + (highEnd[i] - lowEnd[i]) * t;
    Real* replaced = keepHigh ? lowEnd : highEnd;
    for (int i = 0; i < 3; ++i) replaced[i] = cut[i];
    return true;
}

template <class Real>
bool clipSegmentToBox(Real a[3], Real b[3], const Real center[3], Real width) {
    Real half = width / Real(2);
    for (int axis = 0; axis < 3; ++axis) {
        if (!clipSegmentByPlane(a, b, axis, center[axis] - half, true)) return false;
        if (!clipSegmentByPlane(a, b, axis, center[axis] + half, false)) return false;
    }
    return true;
}
