#pragma once
// The coarse elements one depth above the finest, in cubic tiles of
// 2^tileShift coarse cells a side, and the tiles in eight colours by the
// parity of their tile indices along each axis. Two coarse cells in different
// tiles of one colour lie at least five cells apart along some axis (the tiles
// are at least 4 coarse cells a side), so the finest functions that
// overlap the children of the one and those that overlap the children of the
// other are different functions (a function overlaps at most three finest
// cells per axis, and the children of a coarse cell span two): the tiles of
// one colour can add their children's element blocks into the finest
// system-matrix rows and right-hand side at the same time without two of them
// writing one entry, and a tile's rows stay in cache while its elements add
// into them.

#include <algorithm>
#include <vector>

#include "base/MessageSink.h"
#include "octree/MeshOctree.h"
#include "solver/ElementRestrictionOperator.h"

struct ParentColouring {
    static constexpr int colourCount = 8;
    // Coarse cells per tile along an axis: 2^tileShift.
    int tileShift = 2;
    // The tile shift for a finest depth of the solver (counted from its
    // coarsest level): a grid of about 16 tiles a side. Larger tiles keep more
    // of the rows they add into to themselves (a row shared with another tile
    // is fetched again in that tile's colour); more tiles share a colour's
    // work out more evenly. Dual, 832 k triangles, 12 threads, finest pass in
    // seconds with tiles 4, 8 and 16 coarse cells a side: depth 7 0.124, 0.131;
    // depth 8 0.255 - 0.262, 0.247, 0.258; primal depth 9 0.080, 0.073, 0.0695.
    static int tileShiftFor(int finestDepth) { return std::min(std::max(finestDepth - 5, 2), 4); }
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
// octree), in tiles of 2^tileShift coarse cells a side (below 2: the shift
// tileShiftFor gives the octree's depth). Empty, with coversFinestElements
// false, when the octree has fewer than two levels or restriction does not
// list the elements of that depth.
template <class Real, int Primal>
ParentColouring colourFinestParents(const MeshOctree<Real, Primal>& octree,
                                    const ElementRestrictionOperator<Real, Primal>& restriction, int tileShift = 0);

// Reorders the tiles of each colour by decreasing work, an element's work
// being its fan triangles (fanOffsets[e + 1] - fanOffsets[e], the tracked
// elements' offsets) plus one: handed out in that order, the colour's last
// tiles are its small ones, and the threads finish it at about the same time.
// The tiles keep their elements and their colour. Does nothing unless the
// colouring covers the finest elements and fanOffsets has an entry past each.
template <class Real, int Primal>
void orderTilesByWork(ParentColouring& colouring, const ElementRestrictionOperator<Real, Primal>& restriction,
                      const std::vector<int>& fanOffsets);

#include "solver/ParentColouring.inl"

extern template ParentColouring colourFinestParents(const MeshOctree<float, 1>&,
                                                    const ElementRestrictionOperator<float, 1>&, int);
extern template ParentColouring colourFinestParents(const MeshOctree<double, 0>&,
                                                    const ElementRestrictionOperator<double, 0>&, int);
extern template void orderTilesByWork(ParentColouring&, const ElementRestrictionOperator<float, 1>&,
                                      const std::vector<int>&);
extern template void orderTilesByWork(ParentColouring&, const ElementRestrictionOperator<double, 0>&,
                                      const std::vector<int>&);
