#pragma once
// One cell of the octree over the unit cube, with its payload.
//
// A cell of depth d with integer index (ix, iy, iz), 0 <= index < 2^d, is the
// box [index / 2^d, (index + 1) / 2^d) per axis. The stored offset carries the
// depth marker: offset = 2^d - 1 + index. Children live in one array of eight,
// child slot c = x + 2y + 4z with x, y, z selecting the low (0) or high (1) half.

#include <cstdint>

// Payload of a cell: its range in the piece list, its element and function
// numbers at its depth (-1 when none) and its boundary mark.
struct CellData {
    int32_t pieceStart = 0;
    int32_t pieceEnd = 0;
    int32_t elementIndex = -1;
    // During triangle insertion this holds the cell's group number.
    int32_t functionIndex = -1;
    int32_t boundaryMark = -1;
};

class OctNode {
public:
    OctNode* parent = nullptr;
    OctNode* children = nullptr;
    int16_t depth = 0;
    int16_t offset[3] = {0, 0, 0};
    CellData data;

    // Deepest depth whose offsets still fit the 16-bit fields (2^(d+1) - 2 <= 32767).
    static constexpr int maxNodeDepth = 14;

    OctNode() = default;
    // Destroys the child array and with it the whole subtree.
    ~OctNode();
    OctNode(const OctNode&) = delete;
    OctNode& operator=(const OctNode&) = delete;

    // Gives the node eight new children (destroying any it had) with this node
    // as parent, depth + 1, the offsets of their slots and the initial payload.
    // When the array cannot be obtained the process ends with a message and status 1.
    void initChildren();

    // Preorder successor within the subtree of root: the first child, else skipSubtree.
    static OctNode* preorderNext(const OctNode* root, const OctNode* node);
    // The node after the whole subtree of node in the preorder of root's
    // subtree; null when there is none (in particular for node == root).
    static OctNode* skipSubtree(const OctNode* root, const OctNode* node);
    // 0 for a leaf, else 1 + the largest subtreeDepth of the children.
    static int subtreeDepth(const OctNode* node);

    // Integer index along an axis: (offset + 1) with bit `depth` cleared.
    int index(int axis) const { return (int(offset[axis]) + 1) & ~(1 << depth); }
    // Slot of this node in its parent's child array; expects a parent.
    int childSlot() const { return int(this - parent->children); }
    // Centre ((index + 0.5) / 2^depth per axis) and width (1 / 2^depth) of the box, in Real.
    template <class Real>
    void centerAndWidth(Real center[3], Real& width) const;
};

#include "octree/OctNode.inl"
