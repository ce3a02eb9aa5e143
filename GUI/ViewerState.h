#pragma once
// What the viewer draws and how: display toggles, the buffers the mesh is
// drawn through, the CPU-side copy of the positions, and the camera. One
// process-wide instance, `viewerState`.

#include <array>
#include <vector>

#include "GUI/Camera.h"
#include "mesh/MeshTypes.h"

struct ViewerState {
    bool showBoundary = true;              // boundary-edge overlay (key 'b')
    bool showTriangles = true;             // shaded surface (key 't')
    int edgeMode = 0;                      // 0 none, 1 thin overlay, 2 thick with hidden lines removed (key 'e')
    float drawColour[3] = {0.0f, 0.0f, 0.0f};  // colour set before every element draw
    float modelCentre[3] = {0.0f, 0.0f, 0.0f}; // rotation centre; (0.5, 0.5, 0.5) once the window is open
    float modelRadius = 0.0f;              // pan/dolly step scale; 1 once the window is open
    unsigned vertexBuffer = 0;             // GL array buffer: one float4 (x, y, z, w) per working vertex
    unsigned indexBuffer = 0;              // GL element array buffer: three unsigned ints per triangle
    std::vector<std::array<float, 3>> displayPositions;  // CPU-side positions, one per working vertex
    std::vector<MeshTriangle> triangles;   // the working mesh's triangles
    std::vector<MeshEdge> boundaryEdges;   // drawn from displayPositions by the overlay
    Camera camera;
};

extern ViewerState viewerState;
