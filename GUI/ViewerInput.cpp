/*
 * Translates keys, pointer events and reshapes into changes of the shared viewer and mouse state.
 * Keys go through the rotation table first and then the display switch, and the result tells the
 * caller whether the key was used. Pointer events are first recorded, and a drag then moves the
 * camera by that record. The window callbacks request a redraw themselves, while the key functions
 * leave that to their caller.
 */
#include "GUI/ViewerInput.h"

#include <GL/glew.h>
#include <GL/freeglut.h>

#include "GUI/Projection.h"

// Lets the result of glutGetModifiers be passed on as MouseModifier bits without conversion.
static_assert(ShiftModifier == GLUT_ACTIVE_SHIFT && CtrlModifier == GLUT_ACTIVE_CTRL &&
                  AltModifier == GLUT_ACTIVE_ALT,
              "mouse modifier bits are the window system's");

int windowWidth = 800;
int windowHeight = 600;

namespace {

enum class Turn { AboutRight, AboutUp, Roll };

struct RotationKey {
    unsigned char positive, negative;
    float angle;
    Turn turn;
};

// Codes 1 to 26 are what Ctrl with a letter sends: 1 and 26 are Ctrl-A and Ctrl-Z, 17 and 23
// Ctrl-Q and Ctrl-W, 19 and 24 Ctrl-S and Ctrl-X.
constexpr RotationKey rotationKeys[] = {
    {'a', 'z', plainAngleStep, Turn::AboutRight}, {'A', 'Z', coarseAngleStep, Turn::AboutRight},
    {1, 26, fineAngleStep, Turn::AboutRight},     {'q', 'w', plainAngleStep, Turn::AboutUp},
    {'Q', 'W', coarseAngleStep, Turn::AboutUp},   {17, 23, fineAngleStep, Turn::AboutUp},
    {'s', 'x', plainAngleStep, Turn::Roll},       {'S', 'X', coarseAngleStep, Turn::Roll},
    {19, 24, fineAngleStep, Turn::Roll},
};

void turnCamera(ViewerState& viewer, Turn turn, float angle) {
    switch (turn) {
        case Turn::AboutRight: viewer.camera.rotateAboutRight(viewer.modelCentre, angle); break;
        case Turn::AboutUp: viewer.camera.rotateAboutUp(viewer.modelCentre, angle); break;
        case Turn::Roll: viewer.camera.roll(angle); break;
    }
}

bool handleRotationKey(unsigned char key) {
    for (const RotationKey& k : rotationKeys) {
        if (key == k.positive || key == k.negative) {
            turnCamera(viewerState, k.turn, key == k.positive ? k.angle : -k.angle);
            return true;
        }
    }
    return false;
}

FaceCulling currentFaceCulling() {
    // GL keeps its cull mode while culling is disabled, so the enable flag has to be tested first.
    if (!glIsEnabled(GL_CULL_FACE)) return FaceCulling::Off;
    GLint mode = GL_BACK;
    glGetIntegerv(GL_CULL_FACE_MODE, &mode);
    // Culling both faces is not a state of the cycle; it moves on like back.
    return mode == GL_FRONT ? FaceCulling::Front : FaceCulling::Back;
}

void setFaceCulling(FaceCulling culling) {
    if (culling == FaceCulling::Off) {
        glDisable(GL_CULL_FACE);
        return;
    }
    glCullFace(culling == FaceCulling::Front ? GL_FRONT : GL_BACK);
    glEnable(GL_CULL_FACE);
}

}  // namespace

FaceCulling nextFaceCulling(FaceCulling current) {
    switch (current) {
        case FaceCulling::Back: return FaceCulling::Front;
        case FaceCulling::Front: return FaceCulling::Off;
        case FaceCulling::Off: return FaceCulling::Back;
    }
    // Reached only by a value outside the three enumerators.
    return FaceCulling::Back;
}

bool handleViewerKey(unsigned char key) {
    if (handleRotationKey(key)) return true;
    switch (key) {
        case 'b': viewerState.showBoundary = !viewerState.showBoundary; return true;
        case 't': viewerState.showTriangles = !viewerState.showTriangles; return true;
        // Steps 0, 1, 2 and back to 0.
        case 'e': viewerState.edgeMode = (viewerState.edgeMode + 1) % 3; return true;
        case 'c': setFaceCulling(nextFaceCulling(currentFaceCulling())); return true;
        default: return false;
    }
}

bool handleViewerSpecialKey(int key) {
    const float step = viewerState.modelRadius / 30.0f;
    Camera& camera = viewerState.camera;
    switch (key) {
        // The camera moves against the arrow, so the model appears to move with it.
        case GLUT_KEY_LEFT: camera.moveRight(step); return true;
        case GLUT_KEY_RIGHT: camera.moveRight(-step); return true;
        case GLUT_KEY_UP: camera.moveUp(-step); return true;
        case GLUT_KEY_DOWN: camera.moveUp(step); return true;
        case GLUT_KEY_PAGE_UP: camera.moveForward(step); return true;
        case GLUT_KEY_PAGE_DOWN: camera.moveForward(-step); return true;
        default: return false;
    }
}

void onMouse(int button, int state, int x, int y) {
    // Modifiers matter only at a press, so a release passes 0.
    const int modifiers = state == GLUT_DOWN ? glutGetModifiers() : 0;
    recordMouseButton(mouseState, button, state, x, y, modifiers, windowHeight);
    glutPostRedisplay();
}

void onMotion(int x, int y) {
    recordMouseMove(mouseState, x, y, windowHeight);
    // Must follow the recording, which sets the deltas the drag reads.
    applyDragAction(MouseState(mouseState), viewerState);
    glutPostRedisplay();
}

void onPassiveMotion(int x, int y) {
    recordMouseMove(mouseState, x, y, windowHeight);
    glutPostRedisplay();
}

void onReshape(int width, int height) {
    windowWidth = width;
    // The mouse callbacks use this height to flip y, so it has to follow every reshape.
    windowHeight = height;
    setProjection(viewerState, width, height);
    glutPostRedisplay();
}
