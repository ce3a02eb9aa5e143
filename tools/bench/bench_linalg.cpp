// Seconds for the sparse matrix-matrix product of two banded ~1M-row matrices
// with three row accumulators on the same algorithm: the library's dense one
// (multiplyMatrices), the hash map it replaced and the sort-based one, at 1
// thread and at the given thread count. Every product of the dense and the
// hash accumulator is checked against the first hash product: the same
// entries, in the same order within each row, with the same bits.
//
//   bench_linalg [rows (1000000)] [entries per row (7)] [threads (4)]

#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

#include "base/Timing.h"
#include "linalg/MatrixProducts.h"
#include "linalg/SparseMatrix.h"
#include "tests/linalg/SortedRowAccumulator.h"
#include "tools/bench/HashRowAccumulator.h"

namespace {

// Rows with `perRow` entries at random columns within +-64 of the diagonal,
// the locality of the octree operators whose products the solver forms.
SparseMatrix<float, int> bandedMatrix(int rows, int perRow, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> offset(-64, 64);
    std::uniform_real_distribution<float> value(0.5f, 1.5f);
    SparseMatrix<float, int> m;
    m.resize(rows);
    for (int i = 0; i < rows; i++) {
        m.setRowSize(i, perRow);
        for (int p = 0; p < perRow; p++) {
            int column = i + offset(random);
            if (column < 0) column = 0;
            if (column >= rows) column = rows - 1;
            m.rowEntries[i][p] = MatrixEntry<float, int>(column, value(random));
        }
    }
    m.makeContiguous();
    return m;
}

size_t entryCount(const SparseMatrix<float, int>& m)
{
    size_t total = 0;
    for (int i = 0; i < m.rows; i++) total += size_t(m.rowSizes[i]);
    return total;
}

// Whether both products have the same rows, entry for entry and bit for bit.
bool identical(const SparseMatrix<float, int>& a, const SparseMatrix<float, int>& b)
{
    if (a.rows != b.rows) return false;
    for (int i = 0; i < a.rows; i++) {
        if (a.rowSizes[i] != b.rowSizes[i]) return false;
        for (int p = 0; p < a.rowSizes[i]; p++) {
            const MatrixEntry<float, int>& x = a.rowEntries[i][p];
            const MatrixEntry<float, int>& y = b.rowEntries[i][p];
            if (x.column != y.column || std::memcmp(&x.value, &y.value, sizeof(float)) != 0) return false;
        }
    }
    return true;
}

struct Multiplier {
    const char* name;
    bool (*multiply)(const SparseMatrix<float, int>&, const SparseMatrix<float, int>&, SparseMatrix<float, int>&, int);
    bool checked;  // keeps the row layout of the hash product, so must match it bit for bit
};

bool multiplyDense(const SparseMatrix<float, int>& a, const SparseMatrix<float, int>& b,
                   SparseMatrix<float, int>& out, int threads)
{
    return multiplyMatrices(a, b, out, threads);
}

template <template <class> class Accumulator>
bool multiplyWith(const SparseMatrix<float, int>& a, const SparseMatrix<float, int>& b,
                  SparseMatrix<float, int>& out, int threads)
{
    return linalg_detail::multiplyMatricesWith<Accumulator>(a, b, out, threads);
}

// Times one product; checks it against the reference when there is one, or
// makes it the reference.
void timeProduct(const Multiplier& multiplier, const SparseMatrix<float, int>& a, const SparseMatrix<float, int>& b,
                 int threads, SparseMatrix<float, int>& reference, bool& haveReference)
{
    SparseMatrix<float, int> product;
    const double start = currentTime();
    const bool ok = multiplier.multiply(a, b, product, threads);
    const double seconds = currentTime() - start;
    const size_t entries = entryCount(product);
    const char* check = "";
    if (multiplier.checked && ok) {
        if (!haveReference) {
            reference = std::move(product);
            haveReference = true;
            check = ", the reference";
        } else {
            check = identical(product, reference) ? ", identical" : ", DIFFERS from the reference";
        }
    }
    std::printf("%-6s threads %2d: %8.3f s  (%zu product entries%s%s)\n", multiplier.name, threads, seconds,
                entries, ok ? "" : ", FAILED", check);
}

}  // namespace

int main(int argc, char** argv)
{
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int perRow = argc > 2 ? std::atoi(argv[2]) : 7;
    const int threads = argc > 3 ? std::atoi(argv[3]) : 4;
    if (rows <= 0 || perRow <= 0 || threads <= 0) {
        std::fprintf(stderr, "Usage: %s [rows > 0] [entries per row > 0] [threads > 0]\n", argv[0]);
        return 1;
    }
    std::printf("%d x %d float matrices, %d entries per row, %d processors\n", rows, rows, perRow, omp_get_num_procs());
    const SparseMatrix<float, int> a = bandedMatrix(rows, perRow, 1u);
    const SparseMatrix<float, int> b = bandedMatrix(rows, perRow, 2u);
    const Multiplier multipliers[] = {
        {"hash", multiplyWith<HashRowAccumulator>, true},
        {"dense", multiplyDense, true},
        {"sorted", multiplyWith<SortedRowAccumulator>, false},
    };
    SparseMatrix<float, int> reference;
    bool haveReference = false;
    for (int t : {1, threads})
        for (const Multiplier& m : multipliers) timeProduct(m, a, b, t, reference, haveReference);
    return 0;
}
