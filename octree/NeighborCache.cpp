#include "octree/NeighborCache.h"

#include <cstring>

void NeighborBlock::clear() { memset(neighbors, 0, sizeof(neighbors)); }

void NeighborCache::resize(int depth) {
    blocks.assign(size_t(depth + 1), NeighborBlock());
    cacheDepth = depth;
}

namespace {

// Block of a child of the parent block's centre, from the parent block.
// slot is the child's slot in the centre cell; creating gives children to
// reached cells that lack them.
void deriveChildBlock(const NeighborBlock& parentBlock, int slot, int lo, int hi, bool creating,
                      NeighborBlock& block) {
    // Per axis and block position: the parent-block position and the child bit.
    int parentPosition[3][3];
    int childBit[3][3];
    for (int axis = 0; axis < 3; ++axis) {
        int bit = (slot >> axis) & 1;
        for (int i = 0; i < 3; ++i) {
            // floor((bit + i - 1) / 2) + 1 and (bit + i - 1) mod 2, without negative operands.
            parentPosition[axis][i] = (bit + i + 1) >> 1;
            childBit[axis][i] = (bit + i + 1) & 1;
        }
    }
    for (int i = 0; i < 3; ++i) {
        int pi = parentPosition[0][i];
        for (int j = 0; j < 3; ++j) {
            int pj = parentPosition[1][j];
            for (int k = 0; k < 3; ++k) {
                int pk = parentPosition[2][k];
                OctNode*& entry = block.neighbors[i][j][k];
                entry = nullptr;
                if (pi < lo || pi > hi || pj < lo || pj > hi || pk < lo || pk > hi) continue;
                OctNode* parentEntry = parentBlock.neighbors[pi][pj][pk];
                if (!parentEntry) continue;
                if (!parentEntry->children) {
                    if (!creating) continue;
                    parentEntry->initChildren();
                }
                entry = parentEntry->children + (childBit[0][i] | (childBit[1][j] << 1) | (childBit[2][k] << 2));
            }
        }
    }
}

void fillNeighbors(NeighborCache& cache, OctNode* node, int lo, int hi, bool creating) {
    int depth = node->depth;
    if (cache.builtLow != lo || cache.builtHigh != hi || cache.builtCreating != creating) {
        cache.resize(depth > cache.cacheDepth ? depth : cache.cacheDepth);
        cache.builtLow = lo;
        cache.builtHigh = hi;
        cache.builtCreating = creating;
    } else if (cache.cacheDepth < depth) {
        cache.resize(depth);
    }
    // Ancestors A_0 = root .. A_depth = node.
    OctNode* ancestors[OctNode::maxNodeDepth + 2];
    {
        OctNode* current = node;
        for (int d = depth; d >= 0; --d) {
            ancestors[d] = current;
            current = current->parent;
        }
    }
    // Blocks whose centres already follow the ancestor chain are kept; every
    // block from the first mismatch on is rebuilt.
    int first = 0;
    while (first <= depth && cache.blocks[size_t(first)].center() == ancestors[first]) ++first;
    if (first > depth) return;
    if (first == 0) {
        cache.blocks[0].clear();
        cache.blocks[0].neighbors[1][1][1] = ancestors[0];
        first = 1;
    }
    for (int d = first; d <= depth; ++d)
        deriveChildBlock(cache.blocks[size_t(d - 1)], ancestors[d]->childSlot(), lo, hi, creating,
                         cache.blocks[size_t(d)]);
    // Deeper blocks belong to another chain now.
    for (int d = depth + 1; d <= cache.cacheDepth; ++d) cache.blocks[size_t(d)].clear();
}

}  // namespace

void collectNeighbors(NeighborCache& cache, const OctNode* node, int lo, int hi) {
    // Collecting never changes the tree; the blocks point into it without const.
    fillNeighbors(cache, const_cast<OctNode*>(node), lo, hi, false);
}

void ensureNeighbors(NeighborCache& cache, OctNode* node, int lo, int hi) { fillNeighbors(cache, node, lo, hi, true); }
