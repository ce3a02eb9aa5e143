#pragma once
// Row-by-row read access to a sparse matrix, shared by stored matrices and by
// operators whose entries are formed on the fly (element matrices, element
// restriction operators), so that one product routine serves them all.
//
// RowIterator requirements: comparison with == and !=, prefix ++, and
// dereference (*it) to an object with members `column` and `value` (a
// MatrixEntry by value or by reference). For stored matrices it is a plain
// `const MatrixEntry<Real, int>*`.

#include <cstddef>

template <class Real, class RowIterator>
class SparseMatrixInterface {
public:
    // Iterator on the first entry of the row.
    virtual RowIterator rowBegin(int row) const = 0;
    // Iterator one past the last entry of the row.
    virtual RowIterator rowEnd(int row) const = 0;
    // Number of rows.
    virtual size_t rowCount() const = 0;
    // Number of entries in the row (an upper bound for operators that skip some).
    virtual size_t rowSize(size_t row) const = 0;

protected:
    // Not virtual: operators are never owned or destroyed through this interface.
    ~SparseMatrixInterface() = default;
};
