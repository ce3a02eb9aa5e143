#pragma once
// The GL buffers the working mesh is drawn through. All need a current GL
// context with buffer objects (OpenGL 2.0).

#include "GUI/ViewerState.h"

// Creates `viewer.indexBuffer` once (later calls do nothing) and uploads the
// corners of `viewer.triangles`, three unsigned ints per triangle, as static
// element data.
void createIndexBuffer(ViewerState& viewer);

// Creates `viewer.vertexBuffer` when it is 0 and re-specifies its whole
// storage from `viewer.displayPositions`, each position as (x, y, z, 1) in
// four floats, as dynamic data.
void rebuildVertexBuffer(ViewerState& viewer);

// Draws the triangles through both buffers in `viewer.drawColour`. Does
// nothing until both buffers exist, since buffer 0 would make GL read the
// indices and positions from address 0.
void drawMeshElements(const ViewerState& viewer);
