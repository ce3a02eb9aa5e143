#pragma once
// NumPy arrays over the library's row vectors, without a copy.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <memory>
#include <vector>

namespace mcflow_python {

// A (rows, K) array that takes the vector over: the array's buffer is the
// vector's, freed with the array.
template <class T, size_t K>
pybind11::array_t<T> arrayOwning(std::vector<std::array<T, K>>&& rows)
{
    using Rows = std::vector<std::array<T, K>>;
    auto held = std::make_unique<Rows>(std::move(rows));
    const pybind11::ssize_t count = pybind11::ssize_t(held->size());
    const T* data = held->empty() ? nullptr : held->front().data();
    pybind11::capsule owner(held.get(), [](void* rows) { delete static_cast<Rows*>(rows); });
    held.release();
    return pybind11::array_t<T>({count, pybind11::ssize_t(K)}, data, owner);
}

}  // namespace mcflow_python
