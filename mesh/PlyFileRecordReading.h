#pragma once
// Reading one element's values into the caller's record and its other block,
// whatever the encoding: where each value goes, the lists' item blocks, and
// the failures both encodings share.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mesh/PlyFileInternal.h"
#include "mesh/PlyFileValues.h"

namespace ply_detail {

static_assert(sizeof(void*) == 8, "other blocks reserve 8 bytes for a list's items pointer");

// Where a property's value goes: the caller's record when asked for, else the
// other block when one is kept, else nowhere (parsed and dropped).
inline unsigned char* destination_of(const PlyElementInfo* element, size_t index, unsigned char* record,
                              unsigned char* otherBlock) {
    return element->stored[index] ? record : otherBlock;
}

inline void store_pointer(unsigned char* destination, void* pointer) { memcpy(destination, &pointer, sizeof(void*)); }

// Starts reading an element into the record: its fresh other block (null when
// none is kept), whose address goes into the record.
unsigned char* begin_element(const PlyElementInfo* element, unsigned char* record);

// The data ends (or cannot be read) before the values of the current element.
[[noreturn]] void read_failed(const PlyHandle* handle);

// A list count that is negative or beyond 32 bits.
[[noreturn]] void bad_list_count(const PlyHandle* handle, long long count);

// Stores a list's count; a count the caller's count type would cut ends the
// read, since the items kept would no longer agree with it.
void store_list_count(unsigned char* destination, const PlyPropertyInfo& property, const PlyValue& countValue,
                      long long length);

// Where the items of the lists of one element go. Without a buffer every list
// gets a fresh malloc block. With the caller's buffer the lists of the
// caller's record lie in it one after another, each 8-byte aligned; lists kept
// in an other block outlive the read and still get blocks of their own.
class ListItems {
public:
    ListItems(PlyListBuffer* buffer, const PlyElementInfo* element, unsigned char* record)
        : buffer_(buffer), element_(element), record_(record) {}

    // Room for `bytes` of items of property `index`, whose items pointer is at
    // `slot`; the pointer is stored there.
    unsigned char* begin(size_t index, unsigned char* slot, size_t bytes) {
        index_ = index;
        slot_ = slot;
        inBuffer_ = buffer_ && element_->stored[index];
        if (!inBuffer_) {
            unsigned char* items = static_cast<unsigned char*>(PLY_MALLOC(bytes));
            store_pointer(slot, items);
            return items;
        }
        base_ = (used_ + 7) & ~size_t(7);
        reserve(base_ + bytes);
        used_ = base_ + bytes;
        store_pointer(slot, buffer_->data + base_);
        return buffer_->data + base_;
    }

    // The list begun last, grown to `bytes` with its items kept.
    unsigned char* grow(size_t bytes) {
        if (!inBuffer_) {
            unsigned char* items;
            memcpy(&items, slot_, sizeof(void*));
            items = static_cast<unsigned char*>(PLY_REALLOC(items, bytes));
            store_pointer(slot_, items);
            return items;
        }
        reserve(base_ + bytes);
        used_ = base_ + bytes;
        return buffer_->data + base_;
    }

private:
    // Grows the buffer; the lists of this element read so far move with it.
    void reserve(size_t bytes) {
        if (bytes <= buffer_->capacity) return;
        size_t capacity = buffer_->capacity * 2 > bytes ? buffer_->capacity * 2 : bytes;
        if (capacity < 256) capacity = 256;
        unsigned char* data = static_cast<unsigned char*>(PLY_MALLOC(capacity));
        unsigned char* old = buffer_->data;
        if (old) {
            memcpy(data, old, used_);
            const uintptr_t from = reinterpret_cast<uintptr_t>(old);
            for (size_t k = 0; k <= index_; ++k) {
                const PlyPropertyInfo& property = element_->properties[k];
                if (!property.isList || !element_->stored[k]) continue;
                unsigned char* slot = record_ + property.offset;
                uintptr_t at;
                memcpy(&at, slot, sizeof(at));
                if (at < from || at >= from + used_) continue;
                store_pointer(slot, data + (at - from));
            }
            free(old);
        }
        buffer_->data = data;
        buffer_->capacity = capacity;
    }

    PlyListBuffer* buffer_;
    const PlyElementInfo* element_;
    unsigned char* record_;
    size_t index_ = 0;
    unsigned char* slot_ = nullptr;
    bool inBuffer_ = false;
    size_t used_ = 0;  // bytes of the buffer holding this element's lists
    size_t base_ = 0;  // where the list begun last starts
};

// Reads the next element of the current element into the record (and its
// other block), one per encoding (PlyFileAsciiRecords.cpp,
// PlyFileBinaryRecords.cpp).
void get_ascii_element(PlyHandle* handle, unsigned char* record, ListItems& lists);
void get_binary_element(PlyHandle* handle, unsigned char* record, ListItems& lists);

// Reads records of a binary element of scalars only straight from the byte
// buffer, as many at a time as it holds. False when the element is not such.
bool get_fixed_binary_elements(PlyHandle* handle, unsigned char* records, int count, size_t stride);

}  // namespace ply_detail
