#pragma once
// Elements and basis functions: which cells carry them and their per-depth numbers.

#include <algorithm>
#include <cmath>
#include <omp.h>
#include <parallel/algorithm>

#include "base/Slice.h"
#include "base/ThreadCount.h"
#include "basis/BSplines.h"
#include "platform/ProcessMemory.h"

namespace meshoctree {

inline int32_t relaxedLoad(const int32_t& value) { return __atomic_load_n(&value, __ATOMIC_RELAXED); }
inline void relaxedStore(int32_t& value, int32_t newValue) { __atomic_store_n(&value, newValue, __ATOMIC_RELAXED); }

// Several threads mark the same neighbour cells; the mark is the same value
// whoever writes it, and a read first keeps shared cache lines clean.
inline void markFunction(OctNode* cell) {
    if (cell && relaxedLoad(cell->data.functionIndex) != 0) relaxedStore(cell->data.functionIndex, 0);
}

// The piece range of one ancestor, widened over a run of its active descendants.
struct AncestorRange {
    OctNode* node = nullptr;
    int32_t start = 0;
    int32_t end = 0;
};

// 64-bit interleave of x (even bits) and y (odd bits), 16 bits each.
inline uint64_t xyKeyOf(int x, int y) {
    uint64_t key = 0;
    for (int j = 0; j < 16; ++j) {
        key |= uint64_t((x >> j) & 1) << (2 * j);
        key |= uint64_t((y >> j) & 1) << (2 * j + 1);
    }
    return key;
}

template <int Degree>
struct MotherSpline;
template <>
struct MotherSpline<1> {
    static PiecewisePolynomial<1> get() { return hatSpline(); }
};
template <>
struct MotherSpline<2> {
    static PiecewisePolynomial<2> get() { return quadraticSpline(); }
};

}  // namespace meshoctree

template <class Real, int Primal>
void MeshOctree<Real, Primal>::finishTree(int maxDepth, double cutOff, mcflow::MessageSink& sink) {
    basis.setFunctions(maxDepth, meshoctree::MotherSpline<Configuration::degree>::get(), 0, 1, 0.0, 1.0, sink);
    double threshold = std::ldexp(cutOff, -2 * maxDepth);

    // Creating the neighbours of every geometry cell (and of its ancestors)
    // makes every function that can overlap an element exist as a cell.
    std::vector<OctNode*> geometryCells;
    {
        NeighborCache cache;
        for (OctNode* node = &tree; node; node = OctNode::preorderNext(&tree, node)) {
            node->data.elementIndex = -1;
            node->data.functionIndex = -1;
            if (node->depth != maxDepth) {
                node->data.pieceStart = node->data.pieceEnd = 0;
            } else if (node->data.pieceStart != node->data.pieceEnd) {
                ensureNeighbors(cache, node, Configuration::windowLow, 2);
                geometryCells.push_back(node);
            }
        }
    }

    markGeometryCells(geometryCells, maxDepth, threshold);

    elementCounts.assign(size_t(maxDepth) + 1, 0);
    functionCounts.assign(size_t(maxDepth) + 1, 0);
    for (OctNode* node = &tree; node; node = OctNode::preorderNext(&tree, node)) {
        if (node->data.elementIndex == 0) node->data.elementIndex = elementCounts[size_t(node->depth)]++;
        if (node->data.functionIndex == 0) node->data.functionIndex = functionCounts[size_t(node->depth)]++;
    }
    treeDepth = OctNode::subtreeDepth(&tree);
    sortFunctions();
    recordMemorySample();
}

template <class Real, int Primal>
void MeshOctree<Real, Primal>::markGeometryCells(const std::vector<OctNode*>& geometryCells, int maxDepth,
                                                 double threshold) {
    const int threads = atLeastOneThread(threadCount);
    const int lo = Configuration::windowLow;
    const size_t cellCount = geometryCells.size();
    // Every thread widens the ranges of the ancestors of its slice in private
    // records: a slice is a preorder run, so each ancestor meets it in one
    // contiguous stretch and gets one record per thread. The records are merged
    // after the pass, which makes the result independent of the thread count.
    std::vector<std::vector<meshoctree::AncestorRange>> threadRanges(static_cast<size_t>(threads));

#pragma omp parallel for num_threads(threads) schedule(static, 1)
    for (int t = 0; t < threads; ++t) {
        NeighborCache cache;
        std::vector<meshoctree::AncestorRange> open(size_t(maxDepth) + 1);
        std::vector<meshoctree::AncestorRange>& closed = threadRanges[size_t(t)];
        const Slice<size_t> slice = sliceOf(t, cellCount, threads);
        for (size_t g = slice.begin; g < slice.end; ++g) {
            OctNode* cell = geometryCells[g];
            double area = 0;
            for (int32_t p = cell->data.pieceStart; p < cell->data.pieceEnd; ++p) area += pieceArea(pieces[size_t(p)]);
            if (!(area > threshold)) continue;
            collectNeighbors(cache, cell, lo, 2);
            for (int d = 0; d <= maxDepth; ++d) {
                const NeighborBlock& block = cache.blocks[size_t(d)];
                for (int i = lo; i < 3; ++i)
                    for (int j = lo; j < 3; ++j)
                        for (int k = lo; k < 3; ++k) meshoctree::markFunction(block.neighbors[i][j][k]);
                if (d == maxDepth) break;
                meshoctree::AncestorRange& range = open[size_t(d)];
                OctNode* ancestor = block.center();
                if (range.node == ancestor) {
                    range.start = std::min(range.start, cell->data.pieceStart);
                    range.end = std::max(range.end, cell->data.pieceEnd);
                } else {
                    if (range.node) closed.push_back(range);
                    range = {ancestor, cell->data.pieceStart, cell->data.pieceEnd};
                }
            }
            // The cell's own element mark and range are written by this thread only.
            cell->data.elementIndex = 0;
        }
        for (const meshoctree::AncestorRange& range : open)
            if (range.node) closed.push_back(range);
    }

    for (const std::vector<meshoctree::AncestorRange>& ranges : threadRanges)
        for (const meshoctree::AncestorRange& range : ranges) {
            CellData& data = range.node->data;
            data.elementIndex = 0;
            if (data.pieceStart == data.pieceEnd) {
                data.pieceStart = range.start;
                data.pieceEnd = range.end;
            } else {
                data.pieceStart = std::min(data.pieceStart, range.start);
                data.pieceEnd = std::max(data.pieceEnd, range.end);
            }
        }
}

template <class Real, int Primal>
void MeshOctree<Real, Primal>::sortFunctions() {
    struct FunctionKey {
        int z;
        uint64_t xy;
        OctNode* node;
    };
    std::vector<std::vector<FunctionKey>> keysByDepth(size_t(treeDepth) + 1);
    for (OctNode* node = &tree; node; node = OctNode::preorderNext(&tree, node))
        if (node->data.functionIndex != -1)
            keysByDepth[size_t(node->depth)].push_back(
                {node->index(2), meshoctree::xyKeyOf(node->index(0), node->index(1)), node});
    const int threads = atLeastOneThread(threadCount);
    for (std::vector<FunctionKey>& keys : keysByDepth) {
        // The keys of one depth are distinct, so any sort gives the same order.
        __gnu_parallel::sort(
            keys.begin(), keys.end(),
            [](const FunctionKey& a, const FunctionKey& b) { return a.z != b.z ? a.z < b.z : a.xy > b.xy; },
            __gnu_parallel::default_parallel_tag(threads));
        for (size_t position = 0; position < keys.size(); ++position)
            keys[position].node->data.functionIndex = int32_t(position);
    }
}

template <class Real, int Primal>
void MeshOctree<Real, Primal>::collectElementNodes(int depth, std::vector<const OctNode*>& nodes) const {
    nodes.assign(depth >= 0 && size_t(depth) < elementCounts.size() ? size_t(elementCounts[size_t(depth)]) : 0,
                 nullptr);
    if (nodes.empty()) return;
    // Every ancestor of an element is an element, so the walk stays on elements.
    for (const OctNode* node = &tree; node;) {
        if (node->data.elementIndex == -1 || node->depth == depth) {
            if (node->data.elementIndex != -1) nodes[size_t(node->data.elementIndex)] = node;
            node = OctNode::skipSubtree(&tree, node);
        } else {
            node = OctNode::preorderNext(&tree, node);
        }
    }
}

template <class Real, int Primal>
void MeshOctree<Real, Primal>::collectFunctionNodes(int depth, std::vector<const OctNode*>& nodes) const {
    nodes.assign(depth >= 0 && size_t(depth) < functionCounts.size() ? size_t(functionCounts[size_t(depth)]) : 0,
                 nullptr);
    if (nodes.empty()) return;
    for (const OctNode* node = &tree; node;) {
        if (node->depth == depth) {
            if (node->data.functionIndex != -1) nodes[size_t(node->data.functionIndex)] = node;
            node = OctNode::skipSubtree(&tree, node);
        } else {
            node = OctNode::preorderNext(&tree, node);
        }
    }
}

template <class Real, int Primal>
void MeshOctree<Real, Primal>::collectElementFunctions(int depth, std::vector<int>& functions) const {
    std::vector<const OctNode*> elements;
    collectElementNodes(depth, elements);
    const int K = functionsPerAxis, N = functionsPerElement, lo = Configuration::windowLow;
    functions.assign(elements.size() * size_t(N), -1);
    const int threads = atLeastOneThread(threadCount);
#pragma omp parallel for num_threads(threads) schedule(static, 1)
    for (int t = 0; t < threads; ++t) {
        NeighborCache cache;
        const Slice<size_t> slice = sliceOf(t, elements.size(), threads);
        for (size_t e = slice.begin; e < slice.end; ++e) {
            collectNeighbors(cache, elements[e], lo, 2);
            const NeighborBlock& block = cache.blocks[size_t(depth)];
            for (int x = 0; x < K; ++x)
                for (int y = 0; y < K; ++y)
                    for (int z = 0; z < K; ++z) {
                        const OctNode* cell = block.neighbors[x + lo][y + lo][z + lo];
                        functions[e * size_t(N) + size_t(K * K * x + K * y + z)] = cell ? cell->data.functionIndex : -1;
                    }
        }
    }
}
