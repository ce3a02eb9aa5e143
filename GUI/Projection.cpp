/*
 * Sets GL's fixed-function matrices from the camera, replacing their previous contents.
 */
#include "GUI/Projection.h"

#include <GL/glew.h>
#include <GL/glu.h>

void setProjection(const ViewerState& viewer, int width, int height) {
    const Perspective perspective = perspectiveFor(viewer, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(perspective.fieldOfView, perspective.aspect, perspective.zNear, perspective.zFar);
    glViewport(0, 0, width, height);
    // Runs last because it leaves the modelview matrix current, so later matrix calls do not alter
    // the projection.
    loadCameraView(viewer.camera);
}

void loadCameraView(const Camera& camera) {
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(camera.eye[0], camera.eye[1], camera.eye[2], camera.centre[0], camera.centre[1], camera.centre[2],
              camera.up[0], camera.up[1], camera.up[2]);
}
