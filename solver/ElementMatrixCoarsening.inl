#pragma once

#include <cstring>

#include "base/Slice.h"
#include "base/ThreadCount.h"

template <class Real, int Primal>
bool coarsenElementMatrices(const ElementRestrictionOperator<Real, Primal>& restriction,
                            const ElementMatrix<Real, Primal>& fine, ElementMatrix<Real, Primal>& coarse, int threads,
                            MessageSink& sink) {
    using Operator = ElementRestrictionOperator<Real, Primal>;
    using Block = MatrixIntegrals<Real, Primal>;
    using Entry = TwoScaleEntry<Real>;
    constexpr int N = Block::functionsPerElement;
    const long long n = (long long)restriction.childCounts.size();
    const long long fineCount = (long long)fine.size();
    for (long long P = 0; P < n; ++P) {
        const ChildElementEntry* children = restriction.childEntries[size_t(P)];
        const int count = children ? restriction.childCounts[size_t(P)] : 0;
        for (int i = 0; i < count; ++i)
            if (children[i].childElement < 0 || children[i].childElement >= fineCount) {
                reportError(sink,
                            "[Error] Child element %d of coarse element %lld has no fine element matrix (%lld "
                            "blocks)\n",
                            int(children[i].childElement), P, fineCount);
                return false;
            }
    }
    if (coarse.size() != size_t(n)) coarse.resize(size_t(n));
    threads = atLeastOneThread(threads);

    const auto& packed = symmetricPackingTable<N>;

#pragma omp parallel for num_threads(threads) schedule(static)
    for (int t = 0; t < threads; ++t) {
        // The fine block unpacked to full rows, T = W_c * block_f, T transposed,
        // and the coarse block's lower triangle as it is summed.
        // Rows padded to an even count, so that every row starts 16-byte aligned and the row loops vectorize.
        constexpr int S = (N + 1) / 2 * 2;
        alignas(16) Real F[N][S], T[N][S], Tt[N][S], C[N][S];
        // The padding column takes part in the row loops of T, so it holds a number.
        for (int a = 0; a < N; ++a)
            for (int b = N; b < S; ++b) F[a][b] = Real(0);
        const Slice<long long> slice = sliceOf(t, n, threads);
        for (long long P = slice.begin; P < slice.end; ++P) {
            for (int A = 0; A < N; ++A)
                for (int A2 = 0; A2 <= A; ++A2) C[A][A2] = Real(0);
            const ChildElementEntry* children = restriction.childEntries[size_t(P)];
            const int count = children ? restriction.childCounts[size_t(P)] : 0;
            for (int i = 0; i < count; ++i) {
                const Real* source = fine[size_t(children[i].childElement)].values;
                for (int a = 0, k = 0; a < N; ++a)
                    for (int b = a; b < N; ++b, ++k) F[a][b] = F[b][a] = source[k];
                const int slot = int(children[i].childSlot);
                // T = W_c * block_f, row by row over the non-zero weights only.
                for (int A = 0; A < N; ++A) {
                    Real* row = T[A];
                    for (int b = 0; b < S; ++b) row[b] = Real(0);
                    const Entry* list = Operator::twoScaleLists[A][slot];
                    const int listCount = Operator::twoScaleCounts[A][slot];
                    for (int j = 0; j < listCount; ++j) {
                        const Real weight = list[j].weight;
                        const Real* fineRow = F[list[j].fine];
#pragma omp simd
                        for (int b = 0; b < S; ++b) row[b] += weight * fineRow[b];
                    }
                }
                for (int A = 0; A < N; ++A)
                    for (int b = 0; b < N; ++b) Tt[b][A] = T[A][b];
                // (W_c block_f W_c^T)[A][A'] = sum_b W_c[A][b] T[A'][b] for A' <= A, one triangle
                // being the whole block; summed over A' at once, each sum in list order.
                for (int A = 0; A < N; ++A) {
                    const Entry* list = Operator::twoScaleLists[A][slot];
                    const int listCount = Operator::twoScaleCounts[A][slot];
                    Real sums[N];
                    for (int A2 = 0; A2 <= A; ++A2) sums[A2] = Real(0);
                    for (int j = 0; j < listCount; ++j) {
                        const Real weight = list[j].weight;
                        const Real* column = Tt[list[j].fine];
#pragma omp simd
                        for (int A2 = 0; A2 <= A; ++A2) sums[A2] += weight * column[A2];
                    }
                    for (int A2 = 0; A2 <= A; ++A2) C[A][A2] += sums[A2];
                }
            }
            Real* target = coarse[size_t(P)].values;
            for (int A = 0; A < N; ++A) {
                const unsigned short* index = packed.at[A];
                for (int A2 = 0; A2 <= A; ++A2) target[index[A2]] = C[A][A2];
            }
        }
    }
    return true;
}
