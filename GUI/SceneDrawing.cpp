#include "GUI/SceneDrawing.h"

#include <GL/glew.h>

#include "GUI/MeshBuffers.h"
#include "GUI/Projection.h"

namespace {

void drawSurfaceOrDepth(const ViewerState& viewer) {
    if (viewer.showTriangles) {
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        drawMeshElements(viewer);
    } else if (viewer.edgeMode != 0) {
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        drawMeshElements(viewer);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
}

// The lines are pulled towards the eye, like the thin ones but further, so
// that they win the depth test against the surface they lie on and lose it
// against any surface in front. The polygon mode stays line until the next
// surface draw sets fill.
void drawThickHiddenLineWireframe(const ViewerState& viewer) {
    glEnable(GL_POLYGON_OFFSET_LINE);
    glPolygonOffset(-3.0f, -6.0f);
    glDisable(GL_LIGHTING);
    glDepthMask(GL_FALSE);
    glColor3f(0.0f, 0.0f, 0.0f);
    glLineWidth(2.0f);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    drawMeshElements(viewer);
    glDepthMask(GL_TRUE);
    glEnable(GL_LIGHTING);
    glDisable(GL_POLYGON_OFFSET_LINE);
}

// Lighting stays off afterwards.
void drawThinWireframe(const ViewerState& viewer) {
    glDisable(GL_LIGHTING);
    glEnable(GL_POLYGON_OFFSET_LINE);
    glPolygonOffset(-1.0f, -2.0f);
    glLineWidth(1.0f);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    drawMeshElements(viewer);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glDisable(GL_POLYGON_OFFSET_LINE);
}

bool isDisplayPosition(const ViewerState& viewer, int index) {
    return index >= 0 && size_t(index) < viewer.displayPositions.size();
}

void drawBoundaryOverlay(const ViewerState& viewer) {
    glEnable(GL_POLYGON_OFFSET_FILL);
    glDisable(GL_LIGHTING);
    glPolygonOffset(-1.0f, -2.0f);
    glLineWidth(3.0f);
    glColor3f(0.0f, 0.0f, 0.0f);
    glBegin(GL_LINES);
    for (const MeshEdge& edge : viewer.boundaryEdges) {
        if (!isDisplayPosition(viewer, edge[0]) || !isDisplayPosition(viewer, edge[1])) continue;
        glVertex3fv(viewer.displayPositions[size_t(edge[0])].data());
        glVertex3fv(viewer.displayPositions[size_t(edge[1])].data());
    }
    glEnd();
    glEnable(GL_LIGHTING);
    glDisable(GL_POLYGON_OFFSET_FILL);
}

}  // namespace

void drawScene(const ViewerState& viewer) {
    loadCameraView(viewer.camera);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    drawSurfaceOrDepth(viewer);
    if (viewer.edgeMode == 2) drawThickHiddenLineWireframe(viewer);
    if (viewer.edgeMode == 1) drawThinWireframe(viewer);
    if (viewer.showBoundary) drawBoundaryOverlay(viewer);
    glPopMatrix();
}
