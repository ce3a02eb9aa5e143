#pragma once
// Mouse bookkeeping between window-system callbacks. Every y is measured
// upwards from the bottom of the window (window height - the window system's y).

#include <cstdint>

struct MouseState {
    int32_t shiftDown = 0;  // modifiers read at the last button press
    int32_t ctrlDown = 0;
    int32_t altDown = 0;
    int32_t leftDown = 0;   // buttons held
    int32_t middleDown = 0;
    int32_t rightDown = 0;
    int32_t pressX = -1;    // position at the last press
    int32_t pressY = -1;
    int32_t mouseX = -1;    // last position
    int32_t mouseY = -1;
    int32_t deltaX = 0;     // last movement
    int32_t deltaY = 0;
};

extern MouseState mouseState;

// Modifier bits as the window system reports them at a press.
enum MouseModifier : int { ShiftModifier = 1, CtrlModifier = 2, AltModifier = 4 };

// Records a press (state 0) or release (state 1) of button 0 (left), 1
// (middle) or 2 (right) at window position (x, y); `modifiers` is a set of
// MouseModifier bits and is read only at a press. Other buttons only move the
// recorded position.
void recordMouseButton(MouseState& mouse, int button, int state, int x, int y, int modifiers,
                       int windowHeight);

// Records a move to window position (x, y): the movement since the last
// recorded position and the new position.
void recordMouseMove(MouseState& mouse, int x, int y, int windowHeight);
