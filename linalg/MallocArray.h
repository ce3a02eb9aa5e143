#pragma once
// malloc'd arrays for the numeric containers. Running out of memory while one
// is being sized is handled as operator new handles it: the installed new
// handler runs (it may free memory and have the allocation tried again, end
// the process, or throw), and without one std::bad_alloc is thrown, instead
// of a later write through a null pointer. A program that ends an allocation
// failing inside a parallel region itself (an exception cannot leave one)
// does so in its new handler, for these arrays as for every new.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace malloc_array_detail {

// A request that no allocation can satisfy: the handler, then bad_alloc.
[[noreturn]] inline void refuseAllocation()
{
    if (std::new_handler handler = std::get_new_handler()) handler();
    throw std::bad_alloc();
}

// The block `allocate` gives, retried after every return of the new handler.
template <class Allocate>
void* allocateAsNewDoes(Allocate allocate)
{
    for (;;) {
        if (void* block = allocate()) return block;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

}  // namespace malloc_array_detail

// An array of count elements with undefined contents; null when count is 0.
template <class T>
T* mallocArray(size_t count)
{
    if (count == 0) return nullptr;
    if (count > size_t(-1) / sizeof(T)) malloc_array_detail::refuseAllocation();
    return static_cast<T*>(malloc_array_detail::allocateAsNewDoes([&] { return std::malloc(count * sizeof(T)); }));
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
    return static_cast<T*>(malloc_array_detail::allocateAsNewDoes([&] { return std::calloc(count, sizeof(T)); }));
}
