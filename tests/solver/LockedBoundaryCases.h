#pragma once
// Open patches whose rim sits in each kind of place relative to the octree's
// finest grid, for the tests of a held boundary. The program fits a mesh's
// bounding box into the cube so that the box's middle planes are cell faces
// at every depth the tests use; a flat rim with heights reaching as far below
// it as above lies in the middle plane, a slot's bottom runs along the middle
// line of two such planes, through the box's centre, a corner of cells.

#include <vector>

#include "tools/MeshGenerator.h"

namespace lockedboundary {

enum class RimPlacement {
    cellFace,           // the whole rim in one face plane of the finest grid
    cellEdgeAndCorner,  // part of it along a cell edge, one vertex on a cell corner
    offTheGrid,         // parallel to the face planes, between them
    oblique,            // in a plane parallel to no face plane
};

struct PatchCase {
    const char* name;
    RimPlacement placement;
    FlatRimPatchShape shape;
};

// Small enough to flow in well under a second, and fine enough that a rim on
// a cell face or edge came loose by a sixth of the extent when the held set
// was taken from the marked cells alone.
constexpr int patchDepth = 5;
constexpr int patchResolution = 8;

inline PatchCase patchCase(const char* name, RimPlacement placement, double depthRatio, int slotCells,
                           const double turn[3])
{
    PatchCase c{name, placement, FlatRimPatchShape()};
    c.shape.resolution = patchResolution;
    c.shape.depthRatio = depthRatio;
    c.shape.slotCells = slotCells;
    for (int axis = 0; axis < 3; axis++) c.shape.turn[axis] = turn[axis];
    return c;
}

inline std::vector<PatchCase> patchCases()
{
    const double still[3] = {0, 0, 0}, tilted[3] = {0.3, -0.2, 0.1};
    return {
        patchCase("rim on a cell face", RimPlacement::cellFace, 1.0, 0, still),
        patchCase("rim along a cell edge through a cell corner", RimPlacement::cellEdgeAndCorner, 1.0, 2, still),
        patchCase("rim off the grid", RimPlacement::offTheGrid, 0.6, 0, still),
        patchCase("rim oblique to the grid", RimPlacement::oblique, 1.0, 0, tilted),
    };
}

}  // namespace lockedboundary
