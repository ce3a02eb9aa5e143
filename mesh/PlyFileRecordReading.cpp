// Reading elements into the caller's records, whatever the encoding: the
// entry points, whole elements into the other-element list, and the pieces
// both encodings share.

#include "mesh/PlyFileRecordReading.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "mesh/PlyFileByteBuffer.h"
#include "mesh/PlyFileInternal.h"
#include "mesh/PlyFileTextLines.h"
#include "mesh/PlyFileValues.h"

using namespace ply_detail;

namespace ply_detail {

[[noreturn]] void read_failed(const PlyHandle* handle) {
    const char* element = handle->current ? handle->current->name : "";
    if (handle->stream && ferror(handle->stream))
        fail("ply_get_element: reading element '%s' failed: %s", element, strerror(errno));
    fail("ply_get_element: unexpected end of file in element '%s'", element);
}

unsigned char* begin_element(const PlyElementInfo* element, unsigned char* record) {
    if (!element) fail("ply_get_element: no current element\n");
    if (element->otherOffset == -1) return nullptr;
    unsigned char* block = static_cast<unsigned char*>(PLY_CALLOC(1, size_t(element->otherSize)));
    store_pointer(record + element->otherOffset, block);
    return block;
}

[[noreturn]] void bad_list_count(const PlyHandle* handle, long long count) {
    fail("ply_get_element: bad list count = %lld in element '%s'", count, handle->current->name);
}

void store_list_count(unsigned char* destination, const PlyPropertyInfo& property, const PlyValue& countValue,
                      long long length) {
    if (!count_fits(length, property.countMemoryType))
        fail("ply_get_element: list count %lld of property '%s' does not fit its count type\n", length,
             property.name);
    store_item(destination + property.countOffset, property.countMemoryType, countValue);
}

}  // namespace ply_detail

// ===========================================================================
// Reading elements

PlyOtherElementList* ply_get_other_element(PlyHandle* handle, const char* elementName, int count) {
    PlyElementInfo* element = find_element_by_name(handle, elementName);
    if (!element) fail("ply_get_other_element: can't find element '%s'\n", elementName ? elementName : "");

    if (!handle->otherElements) {
        handle->otherElements = static_cast<PlyOtherElementList*>(PLY_CALLOC(1, sizeof(PlyOtherElementList)));
    }
    PlyOtherElementList* list = handle->otherElements;
    // Doubling: a header of many small elements costs time linear in their number.
    if (list->count == list->capacity) {
        const int capacity = list->capacity < 8 ? 8 : list->capacity * 2;
        list->elements = static_cast<PlyOtherElement*>(
            PLY_REALLOC(list->elements, sizeof(PlyOtherElement) * size_t(capacity)));
        list->capacity = capacity;
    }
    PlyOtherElement& entry = list->elements[list->count];
    entry = PlyOtherElement{nullptr, 0, nullptr, nullptr};
    ++list->count;
    entry.elementName = PLY_STRDUP(element->name);

    // The whole element goes to the other blocks: nothing may land in the
    // single-slot records through an earlier selection.
    for (unsigned char& stored : element->stored) stored = 0;
    entry.otherProperties = ply_get_other_properties(handle, elementName, 0);

    // An element without properties has no bytes in a binary file (its
    // records would all stay null); an ascii one still takes one line each.
    if (element->properties.empty() && handle->fileType != PLY_FILE_ASCII) {
        entry.elementCount = count > 0 ? count : 0;
        return list;
    }

    // Records grow with the data actually read, so a count that the file
    // cannot back ends at the missing data, not in one huge allocation.
    int capacity = 0;
    for (int index = 0; index < count; ++index) {
        if (index == capacity) {
            capacity = capacity < 1024 ? 1024 : (capacity > INT_MAX / 2 ? INT_MAX : capacity * 2);
            entry.records = static_cast<void**>(PLY_REALLOC(entry.records, sizeof(void*) * size_t(capacity)));
        }
        entry.records[index] = nullptr;
        entry.elementCount = index + 1;
        ply_get_element(handle, &entry.records[index]);
    }
    return list;
}

namespace {

void get_element(PlyHandle* handle, unsigned char* record, ListItems& lists) {
    if (handle->fileType == PLY_FILE_ASCII)
        get_ascii_element(handle, record, lists);
    else
        get_binary_element(handle, record, lists);
}

void get_element(PlyHandle* handle, void* record, PlyListBuffer* buffer) {
    unsigned char* bytes = static_cast<unsigned char*>(record);
    ListItems lists(buffer, handle->current, bytes);
    get_element(handle, bytes, lists);
}

}  // namespace

void ply_get_element(PlyHandle* handle, void* record) { get_element(handle, record, nullptr); }

void ply_get_elements(PlyHandle* handle, void* records, int count, size_t stride) {
    unsigned char* first = static_cast<unsigned char*>(records);
    if (count <= 0) return;
    if (handle->fileType != PLY_FILE_ASCII && get_fixed_binary_elements(handle, first, count, stride)) return;
    for (int index = 0; index < count; ++index) get_element(handle, first + size_t(index) * stride, nullptr);
}

void ply_get_element_reusing(PlyHandle* handle, void* record, PlyListBuffer* buffer) {
    get_element(handle, record, buffer);
}

void ply_free_list_buffer(PlyListBuffer* buffer) {
    if (!buffer) return;
    free(buffer->data);
    buffer->data = nullptr;
    buffer->capacity = 0;
}

bool ply_data_follows(PlyHandle* handle) {
    if (handle->fileType == PLY_FILE_ASCII) {
        while (next_element_line_words(handle))
            if (!handle->lines->words.empty()) return true;
        return false;
    }
    const PlyByteBuffer* io = handle->io;
    if (io && io->end > io->begin) return true;
    return next_byte(handle) != EOF;
}
