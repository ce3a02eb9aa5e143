#pragma once
// The per-frame picture: shaded surface, wireframe in one of two styles and
// the boundary overlay. Needs a current GL context with the shader program
// current and the buffers of GUI/MeshBuffers.h.

#include "GUI/ViewerState.h"

// Draws the scene of `viewer` after the colour and depth buffers are cleared.
// Edge mode 2 hides the lines behind the front-most surface, also when the
// surface itself is not shown, through a depth-only pass. Boundary edges whose
// ends are not display positions are skipped.
void drawScene(const ViewerState& viewer);
