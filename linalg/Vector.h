#pragma once
// Dense vector of trivially copyable elements (reals, Point4) in one malloc'd
// array that the vector owns.

#include <cstddef>
#include <type_traits>

#include "linalg/Point4.h"

template <class T>
class Vector {
    static_assert(std::is_trivially_copyable<T>::value, "elements are copied and zeroed as bytes");

public:
    T* data;     // null when empty
    size_t dim;  // number of elements

    // An empty vector.
    Vector();
    // A vector of n zero-byte elements.
    explicit Vector(size_t n);
    // Deep copies.
    Vector(const Vector& other);
    Vector& operator=(const Vector& other);
    // Takes over the other's array and leaves it empty.
    Vector(Vector&& other) noexcept;
    Vector& operator=(Vector&& other) noexcept;
    ~Vector();

    // Makes the vector n elements long and fills the whole array with zero
    // bytes; the array is reallocated only when the size changes.
    void resize(size_t n);
    // Frees the array and leaves an empty vector.
    void clear();

    size_t size() const { return dim; }
    T& operator[](size_t i) { return data[i]; }
    const T& operator[](size_t i) const { return data[i]; }
};

#include "linalg/Vector.inl"

extern template class Vector<float>;
extern template class Vector<double>;
extern template class Vector<Point4<float>>;
extern template class Vector<Point4<double>>;
