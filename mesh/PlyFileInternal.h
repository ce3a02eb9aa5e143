#pragma once
// What the parts of the PLY module share beneath mesh/PlyFile.h: failures,
// checked allocation, the elements of a handle and the host's byte order.
// Nothing here is for callers of the module.

#include <cstddef>
#include <new>
#include <vector>

#include "mesh/PlyFile.h"

namespace ply_detail {

// ---------------------------------------------------------------------------
// Failures and checked allocation (PlyFile.cpp)

// Every failure of the module ends here: the text goes to the caller.
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Allocation failures end the operation: every caller would otherwise go on
// with a null pointer. The text says how much did not fit (the caller names
// the file). Zero-byte requests get one byte so that null always means failure.
[[noreturn]] void out_of_memory(size_t bytes);
void* checked_malloc(size_t size);
void* checked_calloc(size_t count, size_t size);
void* checked_realloc(void* block, size_t size);
char* checked_strdup(const char* text);
PlyHandle* new_handle();

#define PLY_MALLOC(size) ply_detail::checked_malloc((size))
#define PLY_CALLOC(count, size) ply_detail::checked_calloc((count), (size))
#define PLY_REALLOC(block, size) ply_detail::checked_realloc((block), (size))
#define PLY_STRDUP(text) ply_detail::checked_strdup((text))

template <class T>
void append_checked(std::vector<T>& list, const T& value) {
    try {
        list.push_back(value);
    } catch (const std::bad_alloc&) {
        out_of_memory(2 * list.size() * sizeof(T));
    }
}

#define PLY_APPEND(list, value) ply_detail::append_checked((list), (value))

// ---------------------------------------------------------------------------
// The elements of a handle (PlyFile.cpp)

// The first element of that name, found in constant time: readers look up
// every element of a header by name.
PlyElementInfo* find_element_by_name(const PlyHandle* handle, const char* name);

// Appends the element (now owned by the handle); false when an element of
// that name came before, which keeps the name for the first.
bool add_element(PlyHandle* handle, PlyElementInfo* element);

// A new element without properties; the caller owns it until it is added.
PlyElementInfo* new_element(const char* name, int count);

// Appends a copy of the property, its name copied too; `stored` tells whether
// the caller's record holds it.
void append_property(PlyElementInfo* element, const PlyPropertyInfo& property, unsigned char stored);

// A malloc copy of the property with a copy of its name.
PlyPropertyInfo* copy_property(const PlyPropertyInfo& property);

// Releases the handle with everything it owns, except the stream.
void free_handle(PlyHandle* handle);

// ---------------------------------------------------------------------------
// The host's byte order (PlyFileBinaryRecords.cpp)

// PLY_FILE_BINARY_LE or _BE, whichever the host is: known when compiling, so
// that no reader or writer sets state another one reads.
constexpr int nativeBinaryType =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? PLY_FILE_BINARY_LE : PLY_FILE_BINARY_BE;

// Checks that the classic types have their file sizes on this host (the
// module copies values as they lie).
void verify_type_sizes();

// Whether the binary values of the handle's file lie in the other byte order.
inline bool reverses_bytes(const PlyHandle* handle) { return handle->fileType != nativeBinaryType; }

}  // namespace ply_detail
