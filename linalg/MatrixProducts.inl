#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <absl/container/flat_hash_map.h>

namespace linalg_detail {

inline int positiveThreadCount(int threads) { return threads > 0 ? threads : 1; }

// Largest column of any entry of A plus one, over `threads` threads.
template <class Real, class RowIterator>
int columnCountOver(const SparseMatrixInterface<Real, RowIterator>& A, int threads)
{
    const int rows = int(A.rowCount());
    int largest = -1;
#pragma omp parallel for num_threads(positiveThreadCount(threads)) schedule(static) reduction(max : largest)
    for (int i = 0; i < rows; i++) {
        for (RowIterator it = A.rowBegin(i), end = A.rowEnd(i); it != end; ++it) {
            const int column = int((*it).column);
            if (column > largest) largest = column;
        }
    }
    return largest + 1;
}

// Sums the products of one output row with a hash map from column to the
// column's position. Columns are kept in the order they are first reached, so
// a row's layout depends only on the operands, not on the hash function or on
// which rows a thread handled before.
template <class Real>
class HashRowAccumulator {
public:
    void add(int column, Real product)
    {
        auto found = positions.try_emplace(column, int(columns.size()));
        if (found.second) {
            columns.push_back(column);
            values.push_back(product);
        } else {
            values[size_t(found.first->second)] += product;
        }
    }

    // Moves the accumulated row into row i of out and starts a new row.
    void flushInto(SparseMatrix<Real, int>& out, int i)
    {
        const int count = int(columns.size());
        out.setRowSize(i, count);
        MatrixEntry<Real, int>* row = out.rowEntries[i];
        for (int p = 0; p < count; p++) row[p] = MatrixEntry<Real, int>(columns[size_t(p)], values[size_t(p)]);
        positions.clear();
        columns.clear();
        values.clear();
    }

private:
    absl::flat_hash_map<int, int> positions;  // column -> index into columns and values
    std::vector<int> columns;
    std::vector<Real> values;
};

// Sums the products of one output row by sorting them by column. The sort is
// stable, so every column's products are added in the order they were made,
// exactly as the hash accumulator adds them; the row comes out sorted by column.
template <class Real>
class SortedRowAccumulator {
public:
    void add(int column, Real product) { products.push_back({column, product}); }

    void flushInto(SparseMatrix<Real, int>& out, int i)
    {
        std::stable_sort(products.begin(), products.end(),
                         [](const Product& a, const Product& b) { return a.column < b.column; });
        size_t count = 0;
        for (size_t p = 0; p < products.size(); p++) {
            if (count > 0 && products[count - 1].column == products[p].column)
                products[count - 1].value += products[p].value;
            else
                products[count++] = products[p];
        }
        out.setRowSize(i, int(count));
        MatrixEntry<Real, int>* row = out.rowEntries[i];
        for (size_t p = 0; p < count; p++) row[p] = MatrixEntry<Real, int>(products[p].column, products[p].value);
        products.clear();
    }

private:
    struct Product {
        int column;
        Real value;
    };
    std::vector<Product> products;
};

// The matrix-matrix product with the row accumulator as a parameter, so that
// benchmarks can compare accumulators on the very same algorithm.
template <template <class> class Accumulator, class Real, class IteratorA, class IteratorB>
bool multiplyMatricesWith(const SparseMatrixInterface<Real, IteratorA>& A,
                          const SparseMatrixInterface<Real, IteratorB>& B, SparseMatrix<Real, int>& out, int threads)
{
    threads = positiveThreadCount(threads);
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
        Accumulator<Real> accumulator;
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
    return linalg_detail::multiplyMatricesWith<linalg_detail::HashRowAccumulator>(A, B, out, threads);
}

template <class Real, class RowIterator>
void multiplyPoints(const SparseMatrixInterface<Real, RowIterator>& A, const Point4<Real>* x, Point4<Real>* y,
                    int threads, AccumulateMode mode)
{
    const int rows = int(A.rowCount());
#pragma omp parallel for num_threads(linalg_detail::positiveThreadCount(threads)) schedule(static)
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
