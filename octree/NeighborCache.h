#pragma once
// The 3x3x3 neighbourhoods of a node and of all its ancestors, one block per depth.

#include <vector>

#include "octree/OctNode.h"

// neighbors[i][j][k] is the cell at offset (i - 1, j - 1, k - 1) along (x, y, z)
// from the block's centre cell at the same depth, or null; [1][1][1] is the centre.
struct NeighborBlock {
    OctNode* neighbors[3][3][3];

    NeighborBlock() { clear(); }
    void clear();
    OctNode* center() const { return neighbors[1][1][1]; }
};

// Blocks for depths 0..cacheDepth; cacheDepth is -1 while empty. One cache per
// thread: a cache owns its blocks, never the nodes they point to.
class NeighborCache {
public:
    int cacheDepth = -1;
    std::vector<NeighborBlock> blocks;

    // Discards the old blocks and holds depth + 1 zeroed ones.
    void resize(int depth);

    // Blocks are reused only between queries of the same kind and window; the
    // kind and window of the blocks held.
    int builtLow = -1;
    int builtHigh = -1;
    bool builtCreating = false;
};

// Fills blocks 0..node->depth of the cache with the neighbourhoods of node and
// of each of its ancestors. lo..hi (0..2 for all 27 neighbours, 1..2 for the
// offsets 0 and +1 only) is the window of parent-block positions that are
// followed; entries reached from outside it stay null, as do cells that do not
// exist. With window 1..2 only the entries [1..2][1..2][1..2] are complete.
void collectNeighbors(NeighborCache& cache, const OctNode* node, int lo, int hi);

// collectNeighbors that first gives children to every parent-block entry inside
// the window that has none, so that every neighbour the window reaches exists.
void ensureNeighbors(NeighborCache& cache, OctNode* node, int lo, int hi);
