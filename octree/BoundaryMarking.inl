#pragma once
// Locking the finest-level functions that touch the mesh boundary.

#include "octree/SegmentClip.h"

namespace meshoctree {

// Gives mark 1 to node and, recursively, to every descendant whose box the
// segment (already clipped to node's box) meets.
template <class Real>
void markSegmentCells(OctNode* node, const Real a[3], const Real b[3]) {
    node->data.boundaryMark = 1;
    if (!node->children) return;
    for (int slot = 0; slot < 8; ++slot) {
        OctNode* child = node->children + slot;
        Real center[3], width;
        child->centerAndWidth(center, width);
        Real ca[3] = {a[0], a[1], a[2]}, cb[3] = {b[0], b[1], b[2]};
        if (clipSegmentToBox(ca, cb, center, width)) markSegmentCells(child, ca, cb);
    }
}

}  // namespace meshoctree

template <class Real, int Primal>
void MeshOctree<Real, Primal>::markBoundaryFunctions(const std::vector<Vertex>& vertices,
                                                     const std::vector<MeshEdge>& boundaryEdges,
                                                     std::vector<int>& lockedFunctions, mcflow::MessageSink& sink) {
    lockedFunctions.clear();
    for (OctNode* node = &tree; node; node = OctNode::preorderNext(&tree, node)) node->data.boundaryMark = 0;

    const Real inverseScale = Real(1) / fitScale;
    for (size_t e = 0; e < boundaryEdges.size(); ++e) {
        const MeshEdge& edge = boundaryEdges[e];
        if (edge[0] < 0 || edge[1] < 0 || size_t(edge[0]) >= vertices.size() || size_t(edge[1]) >= vertices.size()) {
            reportWarning(sink, "[Warning] Boundary edge %zu refers to a vertex beyond the %zu given; it is skipped\n",
                          e, vertices.size());
            continue;
        }
        Real a[3], b[3];
        for (int axis = 0; axis < 3; ++axis) {
            a[axis] = (vertices[size_t(edge[0])][axis] - fitCenter[axis]) * inverseScale;
            b[axis] = (vertices[size_t(edge[1])][axis] - fitCenter[axis]) * inverseScale;
        }
        Real center[3], width;
        tree.centerAndWidth(center, width);
        if (clipSegmentToBox(a, b, center, width)) meshoctree::markSegmentCells(&tree, a, b);
    }

    // The functions overlapping a marked cell sit at offsets 0 and +1 from it
    // (primal) or -1..+1 (dual), the same window as the marking pass.
    const int lo = Configuration::windowLow;
    NeighborCache cache;
    for (OctNode* node = &tree; node; node = OctNode::preorderNext(&tree, node)) {
        if (node->depth != treeDepth || node->data.boundaryMark != 1) continue;
        collectNeighbors(cache, node, 0, 2);
        const NeighborBlock& block = cache.blocks[size_t(treeDepth)];
        for (int i = lo; i < 3; ++i)
            for (int j = lo; j < 3; ++j)
                for (int k = lo; k < 3; ++k) {
                    OctNode* neighbor = block.neighbors[i][j][k];
                    if (neighbor && neighbor->data.boundaryMark != 1) neighbor->data.boundaryMark = 2;
                }
    }

    for (const OctNode* node = &tree; node; node = OctNode::preorderNext(&tree, node))
        if (node->depth == treeDepth && node->data.functionIndex != -1 && node->data.boundaryMark != 0)
            lockedFunctions.push_back(node->data.functionIndex);
}
