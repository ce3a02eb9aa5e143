#pragma once
// The child-element lists behind the element restriction operators.

#include "linalg/MallocArray.h"

template <class Real, int Primal>
template <class Record>
void MeshOctree<Real, Primal>::buildRestrictionRecords(std::vector<Record>& records, mcflow::MessageSink& sink) const {
    int levels = treeDepth - depthOffset + 1;
    records.clear();
    records.resize(size_t(levels > 0 ? levels : 0));
    for (int level = 1; level < levels; ++level)
        collectChildElements(records[size_t(level)], level + depthOffset, sink);
}

template <class Real, int Primal>
template <class Record>
void MeshOctree<Real, Primal>::collectChildElements(Record& record, int childDepth, mcflow::MessageSink& sink) const {
    for (ChildElementEntry* entries : record.childEntries) free(entries);
    record.childEntries.clear();
    record.childCounts.clear();
    int parentDepth = childDepth - 1;
    if (parentDepth < 0 || size_t(parentDepth) >= elementCounts.size()) return;
    std::vector<const OctNode*> parents;
    collectElementNodes(parentDepth, parents);
    record.childEntries.assign(parents.size(), nullptr);
    record.childCounts.assign(parents.size(), 0);
    for (size_t p = 0; p < parents.size(); ++p) {
        const OctNode* parent = parents[p];
        int count = 0;
        if (parent && parent->children)
            for (int slot = 0; slot < 8; ++slot) count += parent->children[slot].data.elementIndex != -1;
        if (count == 0) {
            sink.warning("[Warning] Geometry node without children\n");
            continue;
        }
        // The padding of the 64-bit words is zero, so a reader of whole words sees slot and element only.
        ChildElementEntry* entries = mallocZeroedArray<ChildElementEntry>(size_t(count));
        int filled = 0;
        for (int slot = 0; slot < 8; ++slot) {
            const CellData& child = parent->children[slot].data;
            if (child.elementIndex == -1) continue;
            entries[filled].childElement = child.elementIndex;
            entries[filled].childSlot = uint8_t(slot);
            ++filled;
        }
        record.childEntries[p] = entries;
        record.childCounts[p] = count;
    }
}
