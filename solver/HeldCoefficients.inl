#pragma once

#include <cstdio>

#include "base/Slice.h"
#include "base/ThreadCount.h"

namespace heldcoefficients {

// Flags from several threads at once: each only ever writes a 1.
inline void flag(std::vector<char>& flags, int index) {
    if (index < 0 || size_t(index) >= flags.size()) return;
#pragma omp atomic write
    flags[size_t(index)] = 1;
}

template <class Real>
void flagWeightedColumns(const SparseMatrix<Real, int>& matrix, int row, std::vector<char>& flags) {
    const MatrixEntry<Real, int>* entries = matrix[row];
    for (int k = 0; k < matrix.rowSizes[row]; ++k)
        if (entries[k].value != Real(0)) flag(flags, entries[k].column);
}

// The indices of the set flags in increasing order: counted per block of
// indices, then each block written at its offset.
inline std::vector<int> flaggedIndices(const std::vector<char>& flags, int threads) {
    const long long n = (long long)flags.size();
    std::vector<long long> offsets(size_t(threads) + 1, 0);
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int t = 0; t < threads; ++t) {
        const Slice<long long> slice = sliceOf(t, n, threads);
        long long count = 0;
        for (long long i = slice.begin; i < slice.end; ++i) count += flags[size_t(i)] != 0;
        offsets[size_t(t) + 1] = count;
    }
    for (int t = 0; t < threads; ++t) offsets[size_t(t) + 1] += offsets[size_t(t)];
    std::vector<int> indices(size_t(offsets[size_t(threads)]));
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int t = 0; t < threads; ++t) {
        const Slice<long long> slice = sliceOf(t, n, threads);
        long long at = offsets[size_t(t)];
        for (long long i = slice.begin; i < slice.end; ++i)
            if (flags[size_t(i)]) indices[size_t(at++)] = int(i);
    }
    return indices;
}

}  // namespace heldcoefficients

template <class Real>
std::vector<int> heldBoundaryCoefficients(const SparseMatrix<Real, int>& evaluationMatrix,
                                          const std::vector<MeshEdge>& boundaryEdges,
                                          const std::vector<int>& markedFunctions, int functionCount, int threads,
                                          mcflow::MessageSink& sink) {
    threads = atLeastOneThread(threads);
    std::vector<char> held(size_t(functionCount > 0 ? functionCount : 0), 0);
    const long long marked = (long long)markedFunctions.size();
#pragma omp parallel for num_threads(threads) schedule(static)
    for (long long m = 0; m < marked; ++m) heldcoefficients::flag(held, markedFunctions[size_t(m)]);

    const long long edges = (long long)boundaryEdges.size();
    const int rows = evaluationMatrix.rows;
    long long skipped = 0;
#pragma omp parallel for num_threads(threads) schedule(static) reduction(+ : skipped)
    for (long long e = 0; e < edges; ++e) {
        const MeshEdge& edge = boundaryEdges[size_t(e)];
        if (edge[0] < 0 || edge[1] < 0 || edge[0] >= rows || edge[1] >= rows) {
            ++skipped;
            continue;
        }
        for (int end = 0; end < 2; ++end) heldcoefficients::flagWeightedColumns(evaluationMatrix, edge[end], held);
    }
    if (skipped > 0)
        reportWarning(sink, "[Warning] Boundary edges skipped, a vertex beyond the %d evaluated: %lld\n", rows,
                      skipped);
    return heldcoefficients::flaggedIndices(held, threads);
}

template <class Real>
std::vector<int> heldVertexCoefficients(const SparseMatrix<Real, int>& evaluationMatrix, const std::vector<int>& vertices,
                                        int functionCount, int threads) {
    threads = atLeastOneThread(threads);
    std::vector<char> held(size_t(functionCount > 0 ? functionCount : 0), 0);
    const long long count = (long long)vertices.size();
    const int rows = evaluationMatrix.rows;
#pragma omp parallel for num_threads(threads) schedule(static)
    for (long long k = 0; k < count; ++k) {
        const int row = vertices[size_t(k)];
        if (row >= 0 && row < rows) heldcoefficients::flagWeightedColumns(evaluationMatrix, row, held);
    }
    return heldcoefficients::flaggedIndices(held, threads);
}

template <class Real>
std::vector<int> heldRows(const SparseMatrix<Real, int>& evaluationMatrix, const std::vector<int>& held,
                          int functionCount, int threads) {
    threads = atLeastOneThread(threads);
    std::vector<char> isHeld(size_t(functionCount > 0 ? functionCount : 0), 0);
    for (const int column : held)
        if (column >= 0 && column < functionCount) isHeld[size_t(column)] = 1;
    const long long rows = evaluationMatrix.rows;
    std::vector<char> rowHeld(size_t(rows > 0 ? rows : 0), 0);
#pragma omp parallel for num_threads(threads) schedule(static)
    for (long long r = 0; r < rows; ++r) {
        const MatrixEntry<Real, int>* entries = evaluationMatrix[int(r)];
        bool readsHeld = false, readsFree = false;
        for (int k = 0; k < evaluationMatrix.rowSizes[r]; ++k) {
            const int column = entries[k].column;
            if (entries[k].value == Real(0) || column < 0 || column >= functionCount) continue;
            if (isHeld[size_t(column)]) readsHeld = true;
            else readsFree = true;
        }
        rowHeld[size_t(r)] = readsHeld && !readsFree;
    }
    return heldcoefficients::flaggedIndices(rowHeld, threads);
}
