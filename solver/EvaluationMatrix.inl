#pragma once

#include <cmath>

#include "base/Slice.h"
#include "base/ThreadCount.h"
#include "octree/NeighborCache.h"

namespace evaluationmatrix {

// Descends `depth` steps from the root towards a point, taking the high child
// along an axis when the coordinate is strictly above the node's centre (so a
// point on a cell boundary belongs to the low cell, as everywhere in the
// octree). index receives the point's integer cell index at that depth, bit by
// bit. Returns the node reached at that depth, or null when the descent ends
// at a leaf above it or the point lies outside the unit cube.
template <class Real>
const OctNode* descendTowards(const OctNode* root, const Real point[3], int depth, int index[3]) {
    bool inside = true;
    for (int a = 0; a < 3; ++a) {
        index[a] = 0;
        if (!(point[a] >= Real(0) && point[a] <= Real(1))) inside = false;
    }
    const OctNode* node = inside ? root : nullptr;
    Real center[3] = {Real(0.5), Real(0.5), Real(0.5)};
    Real width = Real(1);
    for (int d = 0; d < depth; ++d) {
        width /= Real(2);
        int slot = 0;
        for (int a = 0; a < 3; ++a) {
            index[a] <<= 1;
            if (point[a] > center[a]) {
                index[a] |= 1;
                slot |= 1 << a;
                center[a] += width / Real(2);
            } else {
                center[a] -= width / Real(2);
            }
        }
        node = node && node->children ? node->children + slot : nullptr;
    }
    return node;
}

}  // namespace evaluationmatrix

template <class Real, int Primal>
bool buildEvaluationMatrix(const MeshOctree<Real, Primal>& octree, const std::vector<MeshVertex<Real>>& vertices,
                           SparseMatrix<Real, int>& evaluationMatrix, mcflow::MessageSink& sink) {
    using Octree = MeshOctree<Real, Primal>;
    using Basis = typename Octree::Basis;
    constexpr int K = Octree::functionsPerAxis, N = Octree::functionsPerElement;
    // Offset of the one-dimensional function k from the vertex's cell: 0, +1 primal; -1, 0, +1 dual.
    constexpr int firstOffset = Primal ? 0 : -1;
    const int lo = Octree::Configuration::windowLow;
    const int depth = octree.treeDepth;
    const int cellsPerAxis = 1 << depth;
    const Real cellWidth = Real(1) / Real(cellsPerAxis);
    const long long V = (long long)vertices.size();
    const int threads = atLeastOneThread(octree.threadCount);
    // The tree's own map into the cube, bit for bit, so that an input vertex
    // is evaluated in the cell it was chopped into.
    const Real inverseScale = Real(1) / octree.fitScale;

    if (V > 0 &&
        (octree.basis.finestDepth() != depth || octree.basis.functionCount() != Basis::functionCountFor(depth))) {
        reportError(sink, "[Error] The octree's basis functions are not set up for depth %d\n", depth);
        evaluationMatrix.resize(0);
        return false;
    }
    evaluationMatrix.resize(int(V));
    for (long long v = 0; v < V; ++v) evaluationMatrix.setRowSize(int(v), N);
    evaluationMatrix.makeContiguous();

#pragma omp parallel for num_threads(threads) schedule(static)
    for (int t = 0; t < threads; ++t) {
        NeighborCache cache;
        const Slice<long long> slice = sliceOf(t, V, threads);
        for (long long v = slice.begin; v < slice.end; ++v) {
            Real p[3];
            for (int a = 0; a < 3; ++a) p[a] = (vertices[size_t(v)][a] - octree.fitCenter[a]) * inverseScale;

            // neighbors[i][j][k]: the finest node at offset (i - 1, j - 1, k - 1) from the vertex's cell, or null.
            const OctNode* neighbors[3][3][3] = {};
            int index[3];
            if (const OctNode* cell = evaluationmatrix::descendTowards(&octree.tree, p, depth, index)) {
                collectNeighbors(cache, cell, lo, 2);
                const NeighborBlock& block = cache.blocks[size_t(depth)];
                for (int i = lo; i < 3; ++i)
                    for (int j = lo; j < 3; ++j)
                        for (int k = lo; k < 3; ++k) neighbors[i][j][k] = block.neighbors[i][j][k];
                for (int a = 0; a < 3; ++a) index[a] = cell->index(a);
            } else {
                // The vertex's own cell is missing: look every neighbour up on its own.
                for (int i = lo; i < 3; ++i)
                    for (int j = lo; j < 3; ++j)
                        for (int k = lo; k < 3; ++k) {
                            const Real q[3] = {p[0] + Real(i - 1) * cellWidth, p[1] + Real(j - 1) * cellWidth,
                                               p[2] + Real(k - 1) * cellWidth};
                            int ignored[3];
                            neighbors[i][j][k] = evaluationmatrix::descendTowards(&octree.tree, q, depth, ignored);
                        }
            }

            double values[3][K];
            for (int a = 0; a < 3; ++a)
                for (int k = 0; k < K; ++k) {
                    const int node = index[a] + firstOffset + k;
                    values[a][k] = node >= 0 && node < cellsPerAxis
                                       ? octree.basis.scaledFunction(Basis::indexOf(depth, node)).value(double(p[a]))
                                       : 0.0;
                }

            MatrixEntry<Real, int>* row = evaluationMatrix[int(v)];
            for (int kx = 0; kx < K; ++kx)
                for (int ky = 0; ky < K; ++ky)
                    for (int kz = 0; kz < K; ++kz) {
                        const OctNode* node =
                            neighbors[kx + firstOffset + 1][ky + firstOffset + 1][kz + firstOffset + 1];
                        const int column = node && node->data.functionIndex >= 0 ? node->data.functionIndex : -1;
                        row[K * K * kx + K * ky + kz] =
                            MatrixEntry<Real, int>(column, Real(values[0][kx] * values[1][ky] * values[2][kz]));
                    }
        }
    }
    return true;
}
