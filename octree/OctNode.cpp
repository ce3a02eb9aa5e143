/*
 * Creates and frees the octree's cells in arrays of eight siblings, and walks them in preorder
 * without a stack by using parent pointers and array positions.
 */
#include "octree/OctNode.h"

#include <algorithm>

OctNode::~OctNode() { delete[] children; }

void OctNode::initChildren() {
    // Cleared first: a failed allocation throws and leaves a leaf, not a
    // pointer to the children given back.
    delete[] children;
    children = nullptr;
    children = new OctNode[8];
    for (int slot = 0; slot < 8; ++slot) {
        OctNode& child = children[slot];
        child.parent = this;
        child.depth = int16_t(depth + 1);
        for (int axis = 0; axis < 3; ++axis) {
            int bit = (slot >> axis) & 1;
            // The child's index is 2 * index + bit: under a depth 1 cell of index 1, bit 0 stores
            // 4 + 2 + 0 - 1 = 5, which index() reads back as 2.
            child.offset[axis] = int16_t((1 << (depth + 1)) + 2 * index(axis) + bit - 1);
        }
    }
}

OctNode* OctNode::preorderNext(const OctNode* root, const OctNode* node) {
    if (node->children) return node->children;
    return skipSubtree(root, node);
}

OctNode* OctNode::skipSubtree(const OctNode* root, const OctNode* node) {
    const OctNode* current = node;
    // Testing for root before stepping to a sibling keeps the walk inside root's subtree.
    while (current->parent && current != root) {
        // Siblings are adjacent in memory; slot 7 is the last, so the walk climbs instead.
        if (current->childSlot() != 7) return const_cast<OctNode*>(current + 1);
        current = current->parent;
    }
    return nullptr;
}

int OctNode::subtreeDepth(const OctNode* node) {
    if (!node->children) return 0;
    int deepest = 0;
    for (int slot = 0; slot < 8; ++slot) deepest = std::max(deepest, subtreeDepth(node->children + slot));
    return deepest + 1;
}
