#pragma once
// What a mouse drag does to the camera, from the movement the mouse
// bookkeeping recorded (the window system's callbacks are in ViewerInput.h).

#include "GUI/MouseState.h"
#include "GUI/ViewerState.h"

// Turns, dollies or pans the camera of `viewer` by the movement recorded in
// `mouse`: middle button or shift-left turns about the model centre,
// alt-left dollies, left alone pans; anything else does nothing.
void applyDragAction(const MouseState& mouse, ViewerState& viewer);
