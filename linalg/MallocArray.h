#pragma once
// malloc'd arrays for the numeric containers. Running out of memory while a
// matrix or vector is being sized is reported and ends the process, instead of
// a later write through a null pointer.

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// An array of count elements with undefined contents; null when count is 0.
template <class T>
T* mallocArray(size_t count)
{
    if (count == 0) return nullptr;
    if (count > size_t(-1) / sizeof(T)) {
        std::fprintf(stderr, "[Error] Failed to allocate %zu elements of %zu bytes\n", count, sizeof(T));
        std::exit(1);
    }
    T* array = static_cast<T*>(std::malloc(count * sizeof(T)));
    if (!array) {
        std::fprintf(stderr, "[Error] Failed to allocate %zu elements of %zu bytes\n", count, sizeof(T));
        std::exit(1);
    }
    return array;
}

// An array of count elements filled with zero bytes; null when count is 0.
template <class T>
T* mallocZeroedArray(size_t count)
{
    T* array = mallocArray<T>(count);
    if (array) std::memset(static_cast<void*>(array), 0, count * sizeof(T));
    return array;
}

// Like mallocZeroedArray, but through calloc: large blocks come as fresh zero
// pages, so the threads that write them later are the first to touch them.
template <class T>
T* callocArray(size_t count)
{
    if (count == 0) return nullptr;
    T* array = static_cast<T*>(std::calloc(count, sizeof(T)));
    if (!array) {
        std::fprintf(stderr, "[Error] Failed to allocate %zu elements of %zu bytes\n", count, sizeof(T));
        std::exit(1);
    }
    return array;
}
