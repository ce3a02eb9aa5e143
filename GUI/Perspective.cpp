/*
 * Derives the depth range from a sphere around the model centre, whichever way the camera faces.
 */
#include "GUI/Perspective.h"

#include <algorithm>
#include <cmath>

Perspective perspectiveFor(const ViewerState& viewer, int width, int height) {
    const Camera& camera = viewer.camera;
    float offset[3];
    for (int i = 0; i < 3; ++i) offset[i] = camera.eye[i] - viewer.modelCentre[i];
    const float d = std::sqrt(offset[0] * offset[0] + offset[1] * offset[1] + offset[2] * offset[2]);
    const float r = viewer.modelRadius;
    Perspective perspective;
    perspective.fieldOfView = camera.fieldOfView;
    perspective.aspect = float(std::max(width, 1)) / float(std::max(height, 1));
    // With d = 1.5 and r = 1, near is 0.25 and far 2.5, a fixed ratio of ten.
    perspective.zNear = (d + r) * 0.1f;
    perspective.zFar = d + r;
    return perspective;
}
