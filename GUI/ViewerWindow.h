#pragma once
// The viewer window and the GL state every frame relies on.

// The grey the window is cleared to (180/255 in each of red, green, blue).
extern float backgroundRed;
extern float backgroundGreen;
extern float backgroundBlue;

// Callbacks the caller supplies: the frame, what runs when the window system
// is idle, and the keyboard and special-key handlers (given the mouse
// position, which they may ignore).
struct ViewerCallbacks {
    void (*display)() = nullptr;
    void (*idle)() = nullptr;
    void (*keyboard)(unsigned char key, int x, int y) = nullptr;
    void (*specialKey)(int key, int x, int y) = nullptr;
};

// Initializes the window system with the command line, opens the 800 x 600
// double-buffered window "Mean-Curvature Flow" with a depth buffer, registers
// the callbacks (mouse, motion and reshape are the viewer's own), sets depth
// test, culling of back faces, light 0 and the colour material, places the
// model in the unit cube (centre 0.5, radius 1) and specifies the projection,
// and loads the GL extensions. A missing OpenGL 2.0 is reported on stdout and
// the window stays open. Null callbacks are not registered.
void openViewerWindow(int* argc, char** argv, const ViewerCallbacks& callbacks);

// Counts the frame just drawn and, every 20 frames, sets the window title
// (FrameRateTitle.h). Needs an open window.
void updateFrameRateTitle();
