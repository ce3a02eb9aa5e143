/*
 * Gives the rest of the module its error path and its memory rules. The checked allocators end in
 * fail, which throws PlyError, so their callers never test for null. Names, property lists and
 * other blocks come from the malloc family and go back through free, while handles and elements
 * hold C++ containers and are made with new and released with delete. A handle owns its elements
 * through the elements vector; the name map only borrows the same pointers. Closing flushes
 * pending output, closes the stream, releases the handle, and only then reports a failed write.
 */
#include "mesh/PlyFile.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "mesh/PlyFileByteBuffer.h"
#include "mesh/PlyFileInternal.h"
#include "mesh/PlyFileRecordPlan.h"
#include "mesh/PlyFileTextLines.h"
#include "mesh/PlyFileValues.h"

// The parts of the module live in files of their own: the header and the
// element declarations (PlyFileHeader.cpp), ascii and binary records
// (PlyFileAsciiRecords.cpp, PlyFileBinaryRecords.cpp, with what both share in
// PlyFileRecordReading.cpp) and the writer (PlyFileWriter.cpp). Here: the
// failures, the handle with its elements, and their release.

using namespace ply_detail;

// ===========================================================================
// Failures and checked allocation

namespace ply_detail {

// Formats into a fixed buffer, so a message longer than 1023 bytes is cut there. Trailing newlines
// are dropped because the text becomes the exception's what().
void fail(const char* format, ...) {
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    std::string message(text);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    throw PlyError(message);
}

[[noreturn]] void out_of_memory(size_t bytes) {
    fail("not enough memory for a block of %zu bytes", bytes);
}

void* checked_malloc(size_t size) {
    // malloc(0) may return null without having failed. Asking for at least one byte makes null
    // mean failure alone.
    void* block = malloc(size ? size : 1);
    if (!block) out_of_memory(size);
    return block;
}

void* checked_calloc(size_t count, size_t size) {
    // calloc itself refuses a count and size whose product overflows, which a multiplication
    // before malloc would not.
    void* block = calloc(count ? count : 1, size ? size : 1);
    if (!block) out_of_memory(count * size);
    return block;
}

void* checked_realloc(void* block, size_t size) {
    // On failure realloc leaves the old block allocated, and it still belongs to the caller when
    // the exception passes.
    void* grown = realloc(block, size ? size : 1);
    if (!grown) out_of_memory(size);
    return grown;
}

char* checked_strdup(const char* text) {
    size_t length = strlen(text);
    char* copy = static_cast<char*>(checked_malloc(length + 1));
    memcpy(copy, text, length + 1);
    return copy;
}

PlyHandle* new_handle() {
    // The nothrow form lets a failed allocation surface as PlyError, like the malloc-based
    // helpers, instead of std::bad_alloc.
    PlyHandle* handle = new (std::nothrow) PlyHandle;
    if (!handle) out_of_memory(sizeof(PlyHandle));
    return handle;
}

}  // namespace ply_detail

// ===========================================================================
// Types

int ply_type_size(int typeCode) { return is_valid_type(typeCode) ? typeTable[typeCode].size : 0; }

const char* ply_type_name(int typeCode) { return is_valid_type(typeCode) ? typeTable[typeCode].name : nullptr; }

// ===========================================================================
// Handles, elements and their release

namespace ply_detail {

PlyElementInfo* find_element_by_name(const PlyHandle* handle, const char* name) {
    if (!handle || !name) return nullptr;
    const auto found = handle->elementsByName.find(name);
    return found == handle->elementsByName.end() ? nullptr : found->second;
}

// The element joins the vector before its name is tried in the map, so the handle owns it even
// when the name is taken. With two elements called "vertex", both are in the vector, lookups keep
// finding the first, and the second call returns false.
bool add_element(PlyHandle* handle, PlyElementInfo* element) {
    PLY_APPEND(handle->elements, element);
    try {
        return handle->elementsByName.emplace(element->name, element).second;
    } catch (const std::bad_alloc&) {
        out_of_memory(2 * handle->elementsByName.size() * sizeof(void*));
    }
}

PlyElementInfo* new_element(const char* name, int count) {
    PlyElementInfo* element = new (std::nothrow) PlyElementInfo;
    if (!element) out_of_memory(sizeof(PlyElementInfo));
    element->name = PLY_STRDUP(name);
    element->count = count;
    element->otherOffset = -1;
    element->otherSize = 0;
    return element;
}

// Keeps properties and stored in step: index i in one describes index i in the other. The name is
// duplicated before the append, so the element never holds the caller's pointer; a null name
// becomes an empty string.
void append_property(PlyElementInfo* element, const PlyPropertyInfo& property, unsigned char stored) {
    PlyPropertyInfo copy = property;
    copy.name = PLY_STRDUP(property.name ? property.name : "");
    PLY_APPEND(element->properties, copy);
    PLY_APPEND(element->stored, stored);
}

PlyPropertyInfo* copy_property(const PlyPropertyInfo& property) {
    PlyPropertyInfo* copy = static_cast<PlyPropertyInfo*>(PLY_MALLOC(sizeof(PlyPropertyInfo)));
    *copy = property;
    // The struct assignment shares the source's name pointer. Replacing it with a copy lets
    // ply_free_property_list free it without touching the element's own.
    copy->name = PLY_STRDUP(property.name);
    return copy;
}

}  // namespace ply_detail

static void free_element(PlyElementInfo* element) {
    // The field is const because a caller's description may point at a literal; here the names are
    // the copies made by append_property, so they can be freed.
    for (PlyPropertyInfo& property : element->properties) free(const_cast<char*>(property.name));
    free(element->name);
    delete element;
}

void ply_free_element_names(char** names, int count) {
    if (!names) return;
    for (int index = 0; index < count; ++index) free(names[index]);
    free(names);
}

void ply_free_property_list(PlyPropertyInfo** properties, int count) {
    if (!properties) return;
    for (int index = 0; index < count; ++index) {
        // A null slot is skipped because its name is read before the slot is freed.
        if (!properties[index]) continue;
        free(const_cast<char*>(properties[index]->name));
        free(properties[index]);
    }
    free(properties);
}

void ply_free_other_properties(PlyOtherPropertySet* set) {
    if (!set) return;
    ply_free_property_list(set->properties, set->propertyCount);
    free(set->elementName);
    free(set);
}

// The layout tells which fields are list pointers. Without a set only the block itself is freed,
// and any list items it points to stay allocated.
void ply_free_other_block(const PlyOtherPropertySet* set, void* block) {
    if (!block) return;
    if (set) {
        for (int index = 0; index < set->propertyCount; ++index) {
            const PlyPropertyInfo* property = set->properties[index];
            if (!property->isList) continue;
            void* items;
            // The pointer is copied out bytewise, so the property's offset need not be aligned for
            // a pointer. An empty list holds null, which free accepts.
            memcpy(&items, static_cast<unsigned char*>(block) + property->offset, sizeof(void*));
            free(items);
        }
    }
    free(block);
}

static void free_other_elements(PlyOtherElementList* list) {
    if (!list) return;
    for (int entry = 0; entry < list->count; ++entry) {
        PlyOtherElement& element = list->elements[entry];
        // The blocks go before otherProperties, since that layout is what locates their list
        // items. Null records are passed over by ply_free_other_block.
        if (element.records)
            for (int index = 0; index < element.elementCount; ++index)
                ply_free_other_block(element.otherProperties, element.records[index]);
        free(element.records);
        ply_free_other_properties(element.otherProperties);
        free(element.elementName);
    }
    free(list->elements);
    free(list);
}

// Releases memory only: the stream is not closed here, so ply_close_handle does that first. The
// name map and current point at elements freed in the loop and need no release of their own.
void ply_detail::free_handle(PlyHandle* handle) {
    free_record_plans(handle);
    for (PlyElementInfo* element : handle->elements) free_element(element);
    for (char* text : handle->comments) free(text);
    for (char* text : handle->objInfo) free(text);
    free_other_elements(handle->otherElements);
    delete handle->lines;
    if (handle->io) {
        free(handle->io->data);
        delete handle->io;
    }
    delete handle;
}

void ply_close_handle(PlyHandle* handle) {
    if (!handle) return;
    std::string failure;
    try {
        // A failed flush is remembered rather than passed on, so the stream is still closed and
        // the handle still released.
        flush_written_bytes(handle);
    } catch (const PlyError& error) {
        failure = error.what();
    }
    // Buffered output reaches the file only now: a full disk shows here.
    errno = 0;
    const bool closeFailed = handle->stream && fclose(handle->stream) != 0;
    // The first failure is kept: an fclose error is reported only if the flush succeeded.
    if (closeFailed && failure.empty()) failure = std::string("PLY ERROR: fwrite() failed: ") + strerror(errno);
    // Copied out because the handle no longer exists when the decision to throw is made. Failures
    // on a read handle are dropped.
    const bool writing = handle->writing;
    free_handle(handle);
    if (writing && !failure.empty()) throw PlyError(failure);
}

bool ply_counts_checked(const PlyHandle* handle) { return handle && handle->countsChecked; }

int ply_file_type(const PlyHandle* handle) { return handle ? handle->fileType : 0; }

// With no comments, or a null handle, the result is null and the count 0, so the count should
// govern any loop.
const char* const* ply_get_comments(const PlyHandle* handle, int* count) {
    if (count) *count = handle ? int(handle->comments.size()) : 0;
    return handle && !handle->comments.empty() ? handle->comments.data() : nullptr;
}

const char* const* ply_get_obj_info(const PlyHandle* handle, int* count) {
    if (count) *count = handle ? int(handle->objInfo.size()) : 0;
    return handle && !handle->objInfo.empty() ? handle->objInfo.data() : nullptr;
}

// ===========================================================================
// File names

std::string ply_file_name(const char* fileName) {
    std::string name(fileName ? fileName : "");
    // The length test must come first: for a shorter name, size() - 4 would wrap around and
    // compare would throw. "ply" becomes "ply.ply", and a null name becomes ".ply".
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".ply") != 0) name += ".ply";
    return name;
}

int ply_file_name(const char* fileName, char* buffer, size_t bufferSize) {
    if (!buffer || bufferSize == 0) return 0;
    const std::string name = ply_file_name(fileName);
    const int written = snprintf(buffer, bufferSize, "%s", name.c_str());
    // snprintf returns the length the whole name needs, without the terminator. For "mesh" and a
    // buffer of 8, it returns 8 for "mesh.ply", the buffer holds "mesh.pl", and the result is 0; 9
    // bytes would fit it.
    return written >= 0 && size_t(written) < bufferSize ? 1 : 0;
}

