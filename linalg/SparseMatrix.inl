#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "linalg/MallocArray.h"

template <class Real, class Index>
SparseMatrix<Real, Index>::SparseMatrix() : contiguous(false), rows(0), rowSizes(nullptr), rowEntries(nullptr)
{
}

template <class Real, class Index>
SparseMatrix<Real, Index>::SparseMatrix(const SparseMatrix& other) : SparseMatrix()
{
    *this = other;
}

template <class Real, class Index>
SparseMatrix<Real, Index>& SparseMatrix<Real, Index>::operator=(const SparseMatrix& other)
{
    if (this == &other) return *this;
    resize(other.rows);
    for (int i = 0; i < rows; i++) {
        setRowSize(i, other.rowSizes[i]);
        for (int j = 0; j < rowSizes[i]; j++) rowEntries[i][j] = other.rowEntries[i][j];
    }
    return *this;
}

template <class Real, class Index>
SparseMatrix<Real, Index>::SparseMatrix(SparseMatrix&& other) noexcept
    : contiguous(other.contiguous), rows(other.rows), rowSizes(other.rowSizes), rowEntries(other.rowEntries)
{
    other.contiguous = false;
    other.rows = 0;
    other.rowSizes = nullptr;
    other.rowEntries = nullptr;
}

template <class Real, class Index>
SparseMatrix<Real, Index>& SparseMatrix<Real, Index>::operator=(SparseMatrix&& other) noexcept
{
    if (this == &other) return *this;
    resize(0);
    std::swap(contiguous, other.contiguous);
    std::swap(rows, other.rows);
    std::swap(rowSizes, other.rowSizes);
    std::swap(rowEntries, other.rowEntries);
    return *this;
}

template <class Real, class Index>
SparseMatrix<Real, Index>::~SparseMatrix()
{
    resize(0);
}

template <class Real, class Index>
void SparseMatrix<Real, Index>::releaseStorage()
{
    if (rowEntries) {
        if (contiguous) {
            std::free(rowEntries[0]);
        } else {
            for (int i = 0; i < rows; i++) std::free(rowEntries[i]);
        }
    }
    std::free(rowEntries);
    std::free(rowSizes);
    rowEntries = nullptr;
    rowSizes = nullptr;
}

template <class Real, class Index>
void SparseMatrix<Real, Index>::resize(int rowCount)
{
    releaseStorage();
    contiguous = false;
    rows = rowCount > 0 ? rowCount : 0;
    if (rows) {
        rowSizes = mallocZeroedArray<int>(size_t(rows));
        rowEntries = mallocArray<Entry*>(size_t(rows));
        for (int i = 0; i < rows; i++) rowEntries[i] = nullptr;
    }
}

template <class Real, class Index>
void SparseMatrix<Real, Index>::setRowSize(int row, int count)
{
    if (contiguous) {
        std::fprintf(stderr, "Cannot set row/column size in contiguous-memory mode\n");
        return;
    }
    if (row < 0 || row >= rows) return;
    std::free(rowEntries[row]);
    rowEntries[row] = count > 0 ? mallocZeroedArray<Entry>(size_t(count)) : nullptr;
    rowSizes[row] = count > 0 ? count : 0;
}

template <class Real, class Index>
void SparseMatrix<Real, Index>::makeContiguous()
{
    if (contiguous) return;
    size_t total = 0;
    for (size_t i = 0; i < this->rowCount(); i++) total += this->rowSize(i);
    // An empty block still gets an address so that row 0 owns the block that
    // resize frees, whatever the row sizes are.
    Entry* block = mallocArray<Entry>(total ? total : 1);
    size_t offset = 0;
    for (int i = 0; i < rows; i++) {
        const size_t count = this->rowSize(size_t(i));
        if (count) std::memcpy(static_cast<void*>(block + offset), rowEntries[i], count * sizeof(Entry));
        std::free(rowEntries[i]);
        rowEntries[i] = block + offset;
        offset += count;
    }
    contiguous = true;
    // With no rows there is no row 0 to own the block.
    if (rows == 0) {
        std::free(block);
    }
}

template <class Real, class Index>
void SparseMatrix<Real, Index>::resizeContiguous(int rowCount, const int* sizes)
{
    resize(rowCount);
    if (rows == 0) return;
    size_t total = 0;
    for (int i = 0; i < rows; i++) {
        rowSizes[i] = sizes[i] > 0 ? sizes[i] : 0;
        total += size_t(rowSizes[i]);
    }
    // Row 0 owns the block, empty or not.
    Entry* block = callocArray<Entry>(total ? total : 1);
    size_t offset = 0;
    for (int i = 0; i < rows; i++) {
        rowEntries[i] = block + offset;
        offset += size_t(rowSizes[i]);
    }
    contiguous = true;
}
