#include <cstdlib>
#include <cstring>
#include <utility>

#include "linalg/MallocArray.h"

template <class T>
Vector<T>::Vector() : data(nullptr), dim(0)
{
}

template <class T>
Vector<T>::Vector(size_t n) : data(nullptr), dim(0)
{
    resize(n);
}

template <class T>
Vector<T>::Vector(const Vector& other) : data(nullptr), dim(0)
{
    *this = other;
}

template <class T>
Vector<T>& Vector<T>::operator=(const Vector& other)
{
    if (this == &other) return *this;
    resize(other.dim);
    if (dim) std::memcpy(static_cast<void*>(data), other.data, dim * sizeof(T));
    return *this;
}

template <class T>
Vector<T>::Vector(Vector&& other) noexcept : data(other.data), dim(other.dim)
{
    other.data = nullptr;
    other.dim = 0;
}

template <class T>
Vector<T>& Vector<T>::operator=(Vector&& other) noexcept
{
    if (this == &other) return *this;
    clear();
    std::swap(data, other.data);
    std::swap(dim, other.dim);
    return *this;
}

template <class T>
Vector<T>::~Vector()
{
    clear();
}

template <class T>
void Vector<T>::resize(size_t n)
{
    if (n != dim) {
        clear();
        data = mallocArray<T>(n);
        dim = n;
    }
    if (dim) std::memset(static_cast<void*>(data), 0, dim * sizeof(T));
}

template <class T>
void Vector<T>::clear()
{
    if (dim) std::free(data);
    data = nullptr;
    dim = 0;
}
