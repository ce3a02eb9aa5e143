#pragma once
// The child elements of every element of one depth: the tree data behind an
// element restriction operator between two multigrid levels.

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

// One child of a coarse element: its element number one depth finer in the low
// 32 bits, its child slot (x + 2y + 4z, 0..7) in the next 8 bits of a 64-bit word.
struct alignas(8) ChildElementEntry {
    int32_t childElement;
    uint8_t childSlot;
};
static_assert(sizeof(ChildElementEntry) == 8, "a child entry is one 64-bit word");

// childEntries[P] lists the children of coarse element P that are elements, in
// slot order, or is null; childCounts[P] is their number. Each list is taken
// with malloc and given back with free by the record. Any type with these two
// members and this ownership can receive the lists (MeshOctree::collectChildElements).
struct RestrictionRecord {
    std::vector<ChildElementEntry*> childEntries;
    std::vector<int> childCounts;

    RestrictionRecord() = default;
    ~RestrictionRecord() { release(); }
    RestrictionRecord(const RestrictionRecord&) = delete;
    RestrictionRecord& operator=(const RestrictionRecord&) = delete;
    RestrictionRecord(RestrictionRecord&& other) noexcept
        : childEntries(std::move(other.childEntries)), childCounts(std::move(other.childCounts)) {
        other.childEntries.clear();
        other.childCounts.clear();
    }
    RestrictionRecord& operator=(RestrictionRecord&& other) noexcept {
        if (this != &other) {
            release();
            childEntries.swap(other.childEntries);
            childCounts.swap(other.childCounts);
        }
        return *this;
    }

    // Gives back every list and empties both vectors.
    void release() {
        for (ChildElementEntry* entries : childEntries) free(entries);
        childEntries.clear();
        childCounts.clear();
    }
};
