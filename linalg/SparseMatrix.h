#pragma once
// Row-compressed sparse matrix: every row is a malloc'd array of packed
// entries while the matrix is built, and all rows can be packed into one block
// once the pattern is final (makeContiguous); afterwards only values change.
// The number of columns is not stored: where it is needed it is the largest
// column of any entry plus one.
//
// Filling code writes entries in place through rowEntries, and an owner may
// lower a row size in place to hide the row's trailing entries.

#include <cstddef>

#include "linalg/MatrixEntry.h"
#include "linalg/SparseMatrixInterface.h"

template <class Real, class Index>
class SparseMatrix : public SparseMatrixInterface<Real, const MatrixEntry<Real, Index>*> {
public:
    using Entry = MatrixEntry<Real, Index>;

    bool contiguous;     // all rows live in one block that starts at row 0
    int rows;            // number of rows
    int* rowSizes;       // entries per row
    Entry** rowEntries;  // the rows; a row of size 0 may be null

    // An empty matrix: 0 rows, null arrays, not contiguous.
    SparseMatrix();
    // Deep copies; the copy is not contiguous.
    SparseMatrix(const SparseMatrix& other);
    SparseMatrix& operator=(const SparseMatrix& other);
    // Takes over the other's storage (contiguity included) and leaves it empty.
    SparseMatrix(SparseMatrix&& other) noexcept;
    SparseMatrix& operator=(SparseMatrix&& other) noexcept;
    ~SparseMatrix();

    const Entry* rowBegin(int row) const override { return rowEntries[row]; }
    const Entry* rowEnd(int row) const override { return rowEntries[row] + rowSizes[row]; }
    size_t rowCount() const override { return size_t(rows); }
    size_t rowSize(size_t row) const override { return size_t(rowSizes[row]); }

    // Releases all storage and makes rowCount empty rows (size 0, null); the
    // matrix is no longer contiguous. resize(0) releases everything.
    void resize(int rowCount);
    // Replaces the row by count zero-byte entries (null when count <= 0). A row
    // outside [0, rows) is ignored; in contiguous mode a message is printed and
    // nothing changes. Distinct rows may be set from different threads.
    void setRowSize(int row, int count);
    // Packs all rows, in row order, into one block. Does nothing when already
    // contiguous.
    void makeContiguous();
    // Releases all storage and makes rowCount rows of the given sizes (negative
    // ones count as 0) with zero-byte entries, packed in row order into one
    // block as makeContiguous packs them: contiguous at once, without an
    // allocation per row.
    void resizeContiguous(int rowCount, const int* sizes);

    // The entries of a row, for writing in place.
    Entry* operator[](int row) { return rowEntries[row]; }
    const Entry* operator[](int row) const { return rowEntries[row]; }

private:
    void releaseStorage();
};

#include "linalg/SparseMatrix.inl"

extern template class SparseMatrix<float, int>;
extern template class SparseMatrix<double, int>;
