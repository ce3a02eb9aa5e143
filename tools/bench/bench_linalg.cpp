// Seconds for the sparse matrix-matrix product of two banded ~1M-row matrices,
// with the hash-map row accumulator (the one multiplyMatrices uses) and with
// the sort-based one, at 1 thread and at the given thread count.
//
//   bench_linalg [rows (1000000)] [entries per row (7)] [threads (4)]

#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "base/Timing.h"
#include "linalg/MatrixProducts.h"
#include "linalg/SparseMatrix.h"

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

template <template <class> class Accumulator>
void timeProduct(const char* name, const SparseMatrix<float, int>& a, const SparseMatrix<float, int>& b, int threads)
{
    SparseMatrix<float, int> product;
    const double start = currentTime();
    const bool ok = linalg_detail::multiplyMatricesWith<Accumulator>(a, b, product, threads);
    const double seconds = currentTime() - start;
    std::printf("%-6s threads %2d: %8.3f s  (%zu product entries%s)\n", name, threads, seconds, entryCount(product),
                ok ? "" : ", FAILED");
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
    for (int t : {1, threads}) {
        timeProduct<linalg_detail::HashRowAccumulator>("hash", a, b, t);
        timeProduct<linalg_detail::SortedRowAccumulator>("sorted", a, b, t);
    }
    return 0;
}
