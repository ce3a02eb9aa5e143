#pragma once

#include <vector>

template <class Real, int Primal>
void setIdentityCoefficients(const MeshOctree<Real, Primal>& octree, Vector<Point4<Real>>& x) {
    const int depth = octree.treeDepth;
    const size_t count =
        depth >= 0 && size_t(depth) < octree.functionCounts.size() ? size_t(octree.functionCounts[size_t(depth)]) : 0;
    x.resize(count);
    std::vector<const OctNode*> nodes;
    octree.collectFunctionNodes(depth, nodes);
    const Real width = Real(1) / Real(1 << depth);
    // Degree-1 functions sit on the lowest corner of their cell, degree-2 ones on its centre.
    const Real shift = Primal ? Real(0) : Real(0.5);
    for (size_t f = 0; f < nodes.size() && f < count; ++f) {
        if (!nodes[f]) continue;
        x[f] = Point4<Real>((Real(nodes[f]->index(0)) + shift) * width, (Real(nodes[f]->index(1)) + shift) * width,
                            (Real(nodes[f]->index(2)) + shift) * width, Real(0));
    }
    for (size_t f = 0; f < count; ++f)
        x[f] =
            Point4<Real>(x[f].x * octree.fitScale + octree.fitCenter[0], x[f].y * octree.fitScale + octree.fitCenter[1],
                         x[f].z * octree.fitScale + octree.fitCenter[2], Real(0));
}
