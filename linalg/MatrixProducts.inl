#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/ThreadCount.h"

namespace linalg_detail {

// Largest column of any entry of A plus one, over `threads` threads.
template <class Real, class RowIterator>
int columnCountOver(const SparseMatrixInterface<Real, RowIterator>& A, int threads)
{
    const int rows = int(A.rowCount());
    int largest = -1;
#pragma omp parallel for num_threads(atLeastOneThread(threads)) schedule(static) reduction(max : largest)
    for (int i = 0; i < rows; i++) {
        for (RowIterator it = A.rowBegin(i), end = A.rowEnd(i); it != end; ++it) {
            const int column = int((*it).column);
            if (column > largest) largest = column;
        }
    }
    return largest + 1;
}

// Sums the products of one output row with an array as long as B has columns,
// holding each column's position among the row's entries (-1 for a column the
// row has not reached). Columns are kept in the order they are first reached,
// so a row's layout depends only on the operands, not on which rows a thread
// handled before; each column's products are added in the order they are made.
// Only the columns a row touched are reset after it, so a row costs its own
// work and not the column count.
//
// Every thread holds one such array: 4 bytes per column of B (4 MB per thread
// for a million columns) besides the entries of its longest row. That suits
// the operators multiplied here, whose product rows together reach most
// columns of B; a very wide B under a few short rows of A would spend most of
// the product filling that array, once per thread.
template <class Real>
class DenseRowAccumulator {
public:
    explicit DenseRowAccumulator(int columnCount) : positions(size_t(columnCount), -1) {}

    void add(int column, Real product)
    {
        int& position = positions[size_t(column)];
        if (position < 0) {
            position = int(entries.size());
            entries.push_back(MatrixEntry<Real, int>(column, product));
        } else {
            entries[size_t(position)].value += product;
        }
    }

    // The row so far: its columns in the order they were first reached, each
    // with its sum.
    const std::vector<MatrixEntry<Real, int>>& row() const { return entries; }

    // Empties the row, resetting only the columns it touched.
    void startRow()
    {
        for (const MatrixEntry<Real, int>& entry : entries) positions[size_t(entry.column)] = -1;
        entries.clear();
    }

    // Moves the accumulated row into row i of out and starts a new row.
    void flushInto(SparseMatrix<Real, int>& out, int i)
    {
        const int count = int(entries.size());
        out.setRowSize(i, count);
        MatrixEntry<Real, int>* row = out.rowEntries[i];
        for (int p = 0; p < count; p++) row[p] = entries[size_t(p)];
        startRow();
    }

private:
    std::vector<int> positions;  // column -> index into entries, -1 when not in the row
    std::vector<MatrixEntry<Real, int>> entries;
};

// The matrix-matrix product with the row accumulator as a parameter, so that
// tests and benchmarks can compare accumulators on the very same algorithm. An
// accumulator is made per thread from the column count of B, and every
// column it is given lies below that count.
template <template <class> class Accumulator, class Real, class IteratorA, class IteratorB>
bool multiplyMatricesWith(const SparseMatrixInterface<Real, IteratorA>& A,
                          const SparseMatrixInterface<Real, IteratorB>& B, SparseMatrix<Real, int>& out, int threads)
{
    threads = atLeastOneThread(threads);
    const int rowsA = int(A.rowCount());
    const int rowsB = int(B.rowCount());
    const int colsA = columnCountOver(A, threads);
    const int colsB = columnCountOver(B, threads);
    if (rowsB < colsA) {
        std::fprintf(stderr, "[Error] Matrix sizes do not support multiplication %d x %d * %d x %d\n", rowsA, colsA,
                     rowsB, colsB);
        return false;
    }
    out.resize(rowsA);
#pragma omp parallel num_threads(threads)
    {
        Accumulator<Real> accumulator(colsB);
#pragma omp for schedule(static)
        for (int i = 0; i < rowsA; i++) {
            for (IteratorA a = A.rowBegin(i), endA = A.rowEnd(i); a != endA; ++a) {
                const int k = int((*a).column);
                const Real valueA = (*a).value;
                if (k < 0 || valueA == Real(0)) continue;
                for (IteratorB b = B.rowBegin(k), endB = B.rowEnd(k); b != endB; ++b) {
                    const int j = int((*b).column);
                    const Real valueB = (*b).value;
                    if (j < 0 || valueB == Real(0)) continue;
                    accumulator.add(j, valueA * valueB);
                }
            }
            accumulator.flushInto(out, i);
        }
    }
    return true;
}

}  // namespace linalg_detail

template <class Real, class RowIterator>
int columnCount(const SparseMatrixInterface<Real, RowIterator>& A)
{
    return linalg_detail::columnCountOver(A, 1);
}

template <class Real, class RowIterator>
bool transpose(const SparseMatrixInterface<Real, RowIterator>& A, SparseMatrix<Real, int>& out)
{
    const int rows = int(A.rowCount());
    const int columns = columnCount(A);
    std::vector<int> counts(size_t(columns), 0);
    for (int i = 0; i < rows; i++)
        for (RowIterator it = A.rowBegin(i), end = A.rowEnd(i); it != end; ++it)
            if ((*it).column >= 0) counts[size_t((*it).column)]++;
    out.resizeContiguous(columns, counts.data());
    std::fill(counts.begin(), counts.end(), 0);
    for (int i = 0; i < rows; i++) {
        for (RowIterator it = A.rowBegin(i), end = A.rowEnd(i); it != end; ++it) {
            const int k = int((*it).column);
            if (k < 0) continue;
            out.rowEntries[k][counts[size_t(k)]++] = MatrixEntry<Real, int>(i, (*it).value);
        }
    }
    return true;
}

template <class Real, class IteratorA, class IteratorB>
bool multiplyMatrices(const SparseMatrixInterface<Real, IteratorA>& A, const SparseMatrixInterface<Real, IteratorB>& B,
                      SparseMatrix<Real, int>& out, int threads)
{
    return linalg_detail::multiplyMatricesWith<linalg_detail::DenseRowAccumulator>(A, B, out, threads);
}

template <class Real, class RowIterator>
void multiplyPoints(const SparseMatrixInterface<Real, RowIterator>& A, const Point4<Real>* x, Point4<Real>* y,
                    int threads, AccumulateMode mode)
{
    const int rows = int(A.rowCount());
#pragma omp parallel for num_threads(atLeastOneThread(threads)) schedule(static)
    for (int i = 0; i < rows; i++) {
        Point4<Real> sum;
        for (RowIterator it = A.rowBegin(i), end = A.rowEnd(i); it != end; ++it) {
            const int column = int((*it).column);
            if (column < 0) continue;
            const Real value = (*it).value;
            const Point4<Real>& p = x[column];
            sum.x += value * p.x;
            sum.y += value * p.y;
            sum.z += value * p.z;
            sum.w += value * p.w;
        }
        switch (mode) {
        case AccumulateMode::Add: y[i] += sum; break;
        case AccumulateMode::Subtract: y[i] -= sum; break;
        case AccumulateMode::Assign: y[i] = sum; break;
        }
    }
}
