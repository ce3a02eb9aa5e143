#pragma once
// The GL matrices of the view: the projection that follows the window size
// (Perspective.h) and the camera's look-at matrix. Needs a current GL context.

#include "GUI/Perspective.h"
#include "GUI/ViewerState.h"

// Loads perspectiveFor(viewer, width, height) as the projection matrix, sets
// the viewport to the window and leaves the camera's look-at matrix as the
// modelview matrix.
void setProjection(const ViewerState& viewer, int width, int height);

// Makes the modelview matrix current and loads the look-at matrix of the
// camera's eye, centre and up.
void loadCameraView(const Camera& camera);
