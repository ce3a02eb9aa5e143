/*
 * Opens the GLUT window and sets the fixed-function GL state that later frames draw under. The
 * window comes first because creating it makes the GL context that the later GL calls and GLEW
 * need. The centre and radius go into the shared viewerState before the projection is set from it,
 * and the light is placed last because its position is taken through the modelview matrix current
 * at that moment.
 */
#include "GUI/ViewerWindow.h"

#include <GL/glew.h>
#include <GL/freeglut.h>

#include <cstdio>

#include "base/Timing.h"
#include "GUI/FrameRateTitle.h"
#include "GUI/Projection.h"
#include "GUI/ViewerInput.h"
#include "GUI/ViewerState.h"

// Handed to glClearColor once while the window opens; a later change shows only after another such
// call.
float backgroundRed = 180.0f / 255.0f;
float backgroundGreen = 180.0f / 255.0f;
float backgroundBlue = 180.0f / 255.0f;

namespace {

void createWindow(int* argc, char** argv) {
    glutInit(argc, argv);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGB | GLUT_DEPTH);
    glutInitWindowSize(windowWidth, windowHeight);
    glutCreateWindow("Mean-Curvature Flow");
}

// GLUT ties the display and input callbacks to the current window, so the window must exist by
// now.
void registerCallbacks(const ViewerCallbacks& callbacks) {
    if (callbacks.display) glutDisplayFunc(callbacks.display);
    if (callbacks.idle) glutIdleFunc(callbacks.idle);
    glutMouseFunc(onMouse);
    glutMotionFunc(onMotion);
    glutPassiveMotionFunc(onPassiveMotion);
    if (callbacks.keyboard) glutKeyboardFunc(callbacks.keyboard);
    if (callbacks.specialKey) glutSpecialFunc(callbacks.specialKey);
    glutReshapeFunc(onReshape);
}

void setDrawingState() {
    glEnable(GL_DEPTH_TEST);
    // Rescales normals to unit length after the modelview transform, so a scaling there does not
    // alter the shading.
    glEnable(GL_NORMALIZE);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glCullFace(GL_BACK);
    glEnable(GL_CULL_FACE);
}

// Specified under the initial view's modelview matrix, so the light keeps its
// place relative to that view while the camera moves.
void setLightAndMaterial() {
    const GLfloat position[4] = {1.0f, 100.0f, 100.0f, 1.0f};
    const GLfloat lightColour[4] = {0.8f, 0.8f, 0.8f, 1.0f};
    const GLfloat white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, lightColour);
    glLightfv(GL_LIGHT0, GL_SPECULAR, lightColour);
    // From the enable below on, the front diffuse colour follows glColor and replaces the white
    // set here, while specular stays white. The mode is chosen first because enabling applies the
    // current colour at once.
    glColorMaterial(GL_FRONT, GL_DIFFUSE);
    glMaterialfv(GL_FRONT, GL_SPECULAR, white);
    glMaterialfv(GL_FRONT, GL_DIFFUSE, white);
    glMaterialf(GL_FRONT, GL_SHININESS, 100.0f);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_COLOR_MATERIAL);
}

void loadExtensions() {
    glewInit();
    if (!glewIsSupported("GL_VERSION_2_0 ")) {
        std::printf("ERROR: Support for necessary OpenGL extensions missing.");
        std::fflush(stdout);
    }
}

}  // namespace

void openViewerWindow(int* argc, char** argv, const ViewerCallbacks& callbacks) {
    createWindow(argc, argv);
    glClearColor(backgroundRed, backgroundGreen, backgroundBlue, 1.0f);
    registerCallbacks(callbacks);
    setDrawingState();
    viewerState.modelRadius = 1.0f;
    viewerState.modelCentre[0] = viewerState.modelCentre[1] = viewerState.modelCentre[2] = 0.5f;
    setProjection(viewerState, windowWidth, windowHeight);
    setLightAndMaterial();
    loadExtensions();
}

void updateFrameRateTitle() {
    char title[128];
    // The buffer has no initial content, so it is read only when countFrame returns true.
    if (frameRateTitle.countFrame(currentTime(), title, sizeof title)) glutSetWindowTitle(title);
}
