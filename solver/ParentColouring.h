#pragma once
// The coarse elements one depth above the finest, in tiles of up to 4 x 4 x 4
// coarse cells, and the tiles in eight colours by the parity of their tile
// indices along each axis. Two coarse cells in different tiles of one colour
// lie at least five cells apart along some axis, so the finest functions that
// overlap the children of the one and those that overlap the children of the
// other are different functions (a function overlaps at most three finest
// cells per axis, and the children of a coarse cell span two): the tiles of
// one colour can add their children's element blocks into the finest
// system-matrix rows and right-hand side at the same time without two of them
// writing one entry, and a tile's rows stay in cache while its elements add
// into them.

#include <vector>

#include "base/MessageSink.h"
#include "octree/MeshOctree.h"
#include "solver/ElementRestrictionOperator.h"

struct ParentColouring {
    static constexpr int colourCount = 8;
    // Coarse cells per tile along an axis: 2^tileShift.
    static constexpr int tileShift = 2;
    // The coarse elements, tile by tile; within a tile in element order.
    std::vector<int> elements;
    // Tile k holds elements[tileStarts[k] .. tileStarts[k + 1] - 1]; one entry more than there are tiles.
    std::vector<int> tileStarts;
    // The tiles of colour c are colourTiles[c] .. colourTiles[c + 1] - 1; colourCount + 1 entries.
    std::vector<int> colourTiles;

    // Whether the colouring can stand in for the finest element blocks: every
    // finest element is the child of exactly one coarse element.
    bool coversFinestElements = false;
};

// The colouring of the coarse elements of restriction (the finest level's,
// whose coarse elements are the elements one depth above the finest of
// octree). Empty, with coversFinestElements false, when the octree has fewer
// than two levels or restriction does not list the elements of that depth.
template <class Real, int Primal>
ParentColouring colourFinestParents(const MeshOctree<Real, Primal>& octree,
                                    const ElementRestrictionOperator<Real, Primal>& restriction);

#include "solver/ParentColouring.inl"

extern template ParentColouring colourFinestParents(const MeshOctree<float, 1>&,
                                                    const ElementRestrictionOperator<float, 1>&);
extern template ParentColouring colourFinestParents(const MeshOctree<double, 0>&,
                                                    const ElementRestrictionOperator<double, 0>&);
