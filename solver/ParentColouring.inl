#pragma once

#include <algorithm>
#include <cstdint>

namespace parentcolouring_detail {

// Colour in the top bits, then the tile's indices: sorted with the element
// numbers, the elements come colour by colour, tile by tile, in element order.
inline uint64_t tileKey(const OctNode& node, int shift) {
    uint64_t key = 0;
    int colour = 0;
    for (int axis = 0; axis < 3; ++axis) {
        const uint64_t tile = uint64_t(node.index(axis)) >> shift;
        colour |= int(tile & 1) << axis;
        key = key << 16 | tile;
    }
    return uint64_t(colour) << 48 | key;
}

inline int colourOfKey(uint64_t key) { return int(key >> 48); }

}  // namespace parentcolouring_detail

template <class Real, int Primal>
ParentColouring colourFinestParents(const MeshOctree<Real, Primal>& octree,
                                    const ElementRestrictionOperator<Real, Primal>& restriction, int tileShift) {
    using namespace parentcolouring_detail;
    ParentColouring colouring;
    const int finestDepth = octree.treeDepth;
    colouring.tileShift = tileShift >= 2 ? tileShift : ParentColouring::tileShiftFor(finestDepth - octree.depthOffset);
    // Tile indices have 16 bits each.
    if (finestDepth - 1 < octree.depthOffset || size_t(finestDepth) >= octree.elementCounts.size() ||
        finestDepth - 1 - colouring.tileShift > 16)
        return colouring;
    std::vector<const OctNode*> parents;
    octree.collectElementNodes(finestDepth - 1, parents);
    if (parents.size() != restriction.coarseElementCount()) return colouring;

    std::vector<std::pair<uint64_t, int>> keyed(parents.size());
    for (size_t p = 0; p < parents.size(); ++p) keyed[p] = {tileKey(*parents[p], colouring.tileShift), int(p)};
    std::sort(keyed.begin(), keyed.end());
    colouring.elements.resize(keyed.size());
    colouring.colourTiles.assign(ParentColouring::colourCount + 1, 0);
    for (size_t k = 0; k < keyed.size(); ++k) {
        colouring.elements[k] = keyed[k].second;
        if (k == 0 || keyed[k].first != keyed[k - 1].first) {
            colouring.tileStarts.push_back(int(k));
            colouring.colourTiles[size_t(colourOfKey(keyed[k].first)) + 1]++;
        }
    }
    colouring.tileStarts.push_back(int(keyed.size()));
    for (int c = 0; c < ParentColouring::colourCount; ++c)
        colouring.colourTiles[size_t(c) + 1] += colouring.colourTiles[size_t(c)];

    const int finestElements = octree.elementCounts[size_t(finestDepth)];
    std::vector<unsigned char> parentCount(size_t(finestElements), 0);
    bool covers = true;
    for (size_t p = 0; p < parents.size() && covers; ++p) {
        const ChildElementEntry* children = restriction.childEntries[p];
        const int count = children ? restriction.childCounts[p] : 0;
        for (int i = 0; i < count; ++i) {
            const int e = children[i].childElement;
            if (e < 0 || e >= finestElements || parentCount[size_t(e)]++ != 0) {
                covers = false;
                break;
            }
        }
    }
    for (size_t e = 0; e < parentCount.size() && covers; ++e) covers = parentCount[e] == 1;
    colouring.coversFinestElements = covers;
    return colouring;
}

template <class Real, int Primal>
void orderTilesByWork(ParentColouring& colouring, const ElementRestrictionOperator<Real, Primal>& restriction,
                      const std::vector<int>& fanOffsets) {
    if (!colouring.coversFinestElements || colouring.elements.size() != restriction.coarseElementCount()) return;
    const int tiles = int(colouring.tileStarts.size()) - 1;
    std::vector<long long> work(size_t(std::max(tiles, 0)), 0);
    for (int t = 0; t < tiles; ++t)
        for (int k = colouring.tileStarts[size_t(t)]; k < colouring.tileStarts[size_t(t) + 1]; ++k) {
            const int P = colouring.elements[size_t(k)];
            const ChildElementEntry* children = restriction.childEntries[size_t(P)];
            const int count = children ? restriction.childCounts[size_t(P)] : 0;
            for (int i = 0; i < count; ++i) {
                const size_t e = size_t(children[i].childElement);
                if (e + 1 >= fanOffsets.size()) return;
                work[size_t(t)] += 1 + fanOffsets[e + 1] - fanOffsets[e];
            }
        }
    std::vector<int> order(work.size());
    for (int t = 0; t < tiles; ++t) order[size_t(t)] = t;
    for (int c = 0; c < ParentColouring::colourCount; ++c)
        std::stable_sort(order.begin() + colouring.colourTiles[size_t(c)],
                         order.begin() + colouring.colourTiles[size_t(c) + 1],
                         [&](int a, int b) { return work[size_t(a)] > work[size_t(b)]; });
    std::vector<int> elements;
    std::vector<int> tileStarts;
    elements.reserve(colouring.elements.size());
    tileStarts.reserve(colouring.tileStarts.size());
    for (int t : order) {
        tileStarts.push_back(int(elements.size()));
        elements.insert(elements.end(), colouring.elements.begin() + colouring.tileStarts[size_t(t)],
                        colouring.elements.begin() + colouring.tileStarts[size_t(t) + 1]);
    }
    tileStarts.push_back(int(elements.size()));
    colouring.elements.swap(elements);
    colouring.tileStarts.swap(tileStarts);
}
