// The viewer on a small generated height-field patch, for the window tests:
// the window, buffers, shader program, camera keys and scene drawing, with
// the flow left out. Prints what the tests cannot see from outside:
//   "window 0x<id>"                         the X window, once it is open
//   "shader program linked <0|1>"
//   "state boundary=<0|1> triangles=<0|1> edges=<0..2> culling=<back|front|off>"
//   "projection aspect=<a> near=<n> far=<f> viewport=<w> <h>"
//   "eye <x> <y> <z>"
// each time what it reports changes.
// Usage: viewer_driver [frame delay in milliseconds]

#include <GL/glew.h>
#include <GL/freeglut.h>
#include <GL/glx.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <unistd.h>

#include "GUI/MeshBuffers.h"
#include "GUI/FrameRateTitle.h"
#include "GUI/SceneDrawing.h"
#include "GUI/ShaderProgram.h"
#include "GUI/ViewerInput.h"
#include "GUI/ViewerState.h"
#include "GUI/ViewerWindow.h"
#include "tools/MeshGenerator.h"

namespace {

int frameDelayMilliseconds = 5;
std::string lastState, lastProjection, lastEye;

void loadPatch() {
    const double centre[3] = {0.5, 0.5, 0.5};
    const GeneratedMesh<float> patch = makeBumpyPatch<float>(0.6, centre, 12, 0.02);
    for (const MeshVertex<float>& v : patch.vertices) viewerState.displayPositions.push_back({v[0], v[1], v[2]});
    viewerState.triangles = patch.triangles;
    // An edge of one triangle only lies on the boundary.
    std::map<std::pair<int, int>, int> edgeUses;
    for (const MeshTriangle& t : patch.triangles)
        for (int corner = 0; corner < 3; ++corner) {
            const int a = t[corner], b = t[(corner + 1) % 3];
            ++edgeUses[{std::min(a, b), std::max(a, b)}];
        }
    for (const auto& [edge, uses] : edgeUses)
        if (uses == 1) viewerState.boundaryEdges.push_back(MeshEdge(edge.first, edge.second));
}

void reportChanges() {
    GLint cullMode = GL_BACK;
    glGetIntegerv(GL_CULL_FACE_MODE, &cullMode);
    const char* culling = !glIsEnabled(GL_CULL_FACE) ? "off" : cullMode == GL_FRONT ? "front" : "back";
    char line[256];
    std::snprintf(line, sizeof line, "state boundary=%d triangles=%d edges=%d culling=%s", int(viewerState.showBoundary),
                  int(viewerState.showTriangles), viewerState.edgeMode, culling);
    if (line != lastState) {
        lastState = line;
        std::printf("%s\n", line);
    }
    GLfloat m[16];
    GLint viewport[4];
    glGetFloatv(GL_PROJECTION_MATRIX, m);
    glGetIntegerv(GL_VIEWPORT, viewport);
    // For a perspective matrix: m[5] / m[0] is the aspect, m[14] / (m[10] -+ 1) the planes.
    std::snprintf(line, sizeof line, "projection aspect=%.4f near=%.4f far=%.4f viewport=%d %d", m[5] / m[0],
                  m[14] / (m[10] - 1.0f), m[14] / (m[10] + 1.0f), viewport[2], viewport[3]);
    if (line != lastProjection) {
        lastProjection = line;
        std::printf("%s\n", line);
    }
    const float* eye = viewerState.camera.eye;
    std::snprintf(line, sizeof line, "eye %.4f %.4f %.4f", eye[0], eye[1], eye[2]);
    if (line != lastEye) {
        lastEye = line;
        std::printf("%s\n", line);
    }
    std::fflush(stdout);
}

void display() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawScene(viewerState);
    updateFrameRateTitle();
    glutSwapBuffers();
    reportChanges();
}

void idle() {
    usleep(useconds_t(frameDelayMilliseconds) * 1000);
    display();
}

void onKey(unsigned char key, int, int) {
    if (key == 27) std::exit(0);
    handleViewerKey(key);
}

void onSpecialKey(int key, int, int) {
    handleViewerSpecialKey(key);
    glutPostRedisplay();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) frameDelayMilliseconds = std::atoi(argv[1]);
    loadPatch();
    ViewerCallbacks callbacks;
    callbacks.display = display;
    callbacks.idle = idle;
    callbacks.keyboard = onKey;
    callbacks.specialKey = onSpecialKey;
    openViewerWindow(&argc, argv, callbacks);
    std::printf("window 0x%lx\n", static_cast<unsigned long>(glXGetCurrentDrawable()));
    createIndexBuffer(viewerState);
    rebuildVertexBuffer(viewerState);
    const GLuint program = buildShaderProgram();
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    std::printf("shader program linked %d\n", linked == GL_TRUE ? 1 : 0);
    std::fflush(stdout);
    glutMainLoop();
    return 0;
}
