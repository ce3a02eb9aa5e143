#pragma once
// Navigation and display keys, mouse drags and window reshapes, acting on the
// process-wide `viewerState` and `mouseState`. The window-system callbacks
// need an initialized window system; the key functions do not (but the
// culling key, which needs a GL context), nor does what a drag does to the
// camera (MouseDrag.h, which needs no GL at all).

#include "GUI/MouseDrag.h"
#include "GUI/MouseState.h"
#include "GUI/ViewerState.h"

// The window size, updated by every reshape (800 x 600 at start).
extern int windowWidth;
extern int windowHeight;

// Angle steps of the rotation keys, in radians.
constexpr float fineAngleStep = 0.02617994f;   // pi / 120 (Ctrl with the key)
constexpr float coarseAngleStep = 0.3926991f;  // pi / 8 (upper-case key)
constexpr float plainAngleStep = 0.025f;       // lower-case key

// Camera and display keys: rotations about the model centre ('a'/'z' about
// right, 'q'/'w' about up, 's'/'x' roll, each also upper-case and with Ctrl),
// 'b' boundary overlay, 't' surface, 'e' next edge mode, 'c' next face-culling
// state (the last needs a current GL context). Returns whether the key was used.
bool handleViewerKey(unsigned char key);

// Arrow keys pan and Page Up / Page Down dolly by modelRadius / 30. Returns
// whether the key was used.
bool handleViewerSpecialKey(int key);

// Face culling as the 'c' key cycles it: back faces, front faces, off.
enum class FaceCulling { Back, Front, Off };
FaceCulling nextFaceCulling(FaceCulling current);

// Window-system callbacks (y downwards from the top, as the window system gives it).
void onMouse(int button, int state, int x, int y);
void onMotion(int x, int y);
void onPassiveMotion(int x, int y);
void onReshape(int width, int height);
