/*
 * Tracks the held buttons, the last position and the last movement of the mouse. A press sets the
 * point from which the next move is measured, and each move then measures from the one before.
 */
#include "GUI/MouseState.h"

MouseState mouseState;

static int32_t* buttonFlag(MouseState& mouse, int button) {
    switch (button) {
        case 0: return &mouse.leftDown;
        case 1: return &mouse.middleDown;
        case 2: return &mouse.rightDown;
        default: return nullptr;  // wheel and extra buttons hold no drag
    }
}

void recordMouseButton(MouseState& mouse, int button, int state, int x, int y, int modifiers,
                       int windowHeight) {
    // In a window 600 high, a y of 150 from the top becomes 450 from the bottom.
    const int upwardY = windowHeight - y;
    int32_t* flag = buttonFlag(mouse, button);
    if (state == 0) {
        mouse.pressX = mouse.mouseX = x;
        mouse.pressY = mouse.mouseY = upwardY;
        // Cleared so that movement from before the press does not count towards the new drag.
        mouse.deltaX = mouse.deltaY = 0;
        if (flag) *flag = 1;
        mouse.shiftDown = (modifiers & ShiftModifier) ? 1 : 0;
        mouse.ctrlDown = (modifiers & CtrlModifier) ? 1 : 0;
        mouse.altDown = (modifiers & AltModifier) ? 1 : 0;
    } else if (state == 1) {
        mouse.mouseX = x;
        mouse.mouseY = upwardY;
        if (flag) *flag = 0;
    }
}

void recordMouseMove(MouseState& mouse, int x, int y, int windowHeight) {
    const int upwardY = windowHeight - y;
    // The differences are taken before the stored position is overwritten; afterwards they would
    // be 0.
    mouse.deltaX = x - mouse.mouseX;
    mouse.deltaY = upwardY - mouse.mouseY;
    mouse.mouseX = x;
    mouse.mouseY = upwardY;
}
