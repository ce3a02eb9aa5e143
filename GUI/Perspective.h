#pragma once
// The perspective projection that follows the window size. The depth range
// is taken from the eye's distance to the model centre when the projection is
// specified, so dollying changes it only at the next reshape.

#include "GUI/ViewerState.h"

struct Perspective {
    float fieldOfView = 0.0f;  // vertical, degrees
    float aspect = 0.0f;       // width / height
    float zNear = 0.0f;
    float zFar = 0.0f;
};

// The projection of `viewer`'s camera for a width x height window: near
// (d + r) * 0.1 and far d + r with d = |eye - modelCentre| and r =
// modelRadius. A zero width or height counts as 1 for the aspect (a window
// can be minimized to zero height).
Perspective perspectiveFor(const ViewerState& viewer, int width, int height);
