/*
 * Maps a recorded pointer movement to camera calls, scaling pans and dollies by the model radius.
 */
#include "GUI/MouseDrag.h"

void applyDragAction(const MouseState& mouse, ViewerState& viewer) {
    const int dx = mouse.deltaX, dy = mouse.deltaY;
    const float r = viewer.modelRadius;
    Camera& camera = viewer.camera;
    if (mouse.middleDown || (mouse.leftDown && mouse.shiftDown)) {
        camera.rotateAboutUp(viewer.modelCentre, float(dx * -0.01));
        camera.rotateAboutRight(viewer.modelCentre, float(-dy * -0.01));
    } else if (mouse.leftDown && mouse.altDown) {
        camera.moveForward(-dy * r / 30);
    } else if (mouse.leftDown) {
        // A 250-pixel drag to the right shifts the camera left by one model radius.
        camera.moveRight(dx * r / -250);
        camera.moveUp(-dy * r / 250);
    }
}
