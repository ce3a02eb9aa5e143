#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace elementcoarsening_detail {

// The fine functions of all eight children of a coarse element lie on a patch
// of K + 1 fine positions per axis (a child's K functions start at its offset
// bit), and the coarse function A restricted to the coarse cell is the tensor
// product of three one-dimensional combinations of those positions. Summing the
// children's blocks on the patch first and restricting that sum axis by axis
// costs a fixed amount per coarse element, where restricting each child on its
// own costs as much again for every child: the patch wins from a few children on.
template <class Real, int Primal>
struct PatchRestriction {
    using Operator = ElementRestrictionOperator<Real, Primal>;
    static constexpr int K = Operator::functionsPerAxis;
    static constexpr int P = K + 1;
    static constexpr int N = K * K * K;
    static constexpr int patchCount = P * P * P;
    // Rows padded to an even count, so that every row starts 16-byte aligned and the row loops vectorize.
    static constexpr int patchStride = (patchCount + 1) / 2 * 2;
    static constexpr int coarseStride = (N + 1) / 2 * 2;

    // weights[i][j] at positions[i][j], j < counts[i]: coarse function i over the patch positions.
    int counts[K];
    int positions[K][P];
    Real weights[K][P];
    // Patch index of fine local b of the child in slot c.
    int patchIndex[8][N];

    PatchRestriction() {
        for (int i = 0; i < K; ++i) {
            counts[i] = 0;
            for (int p = 0; p < P; ++p) {
                // Position p is function p of the child at bit 0 or function p - 1 of that at bit 1; both give the same weight.
                const double weight = p < K ? Operator::oneDimensionalWeight(i, 0, p)
                                            : Operator::oneDimensionalWeight(i, 1, p - 1);
                if (weight != 0) {
                    positions[i][counts[i]] = p;
                    weights[i][counts[i]++] = Real(weight);
                }
            }
        }
        for (int c = 0; c < 8; ++c)
            for (int b = 0; b < N; ++b)
                patchIndex[c][b] = ((b / (K * K) + (c & 1)) * P + (b / K % K + ((c >> 1) & 1))) * P +
                                   (b % K + ((c >> 2) & 1));
    }

    // out[(i K + j) K + k][.] = sum over (x, y, z) of w_i(x) w_j(y) w_k(z) in[(x P + y) P + z][.],
    // the columns [0, Width) at once, one axis after the other.
    template <int Width>
    void restrictRows(const Real (*in)[Width], Real (*first)[Width], Real (*second)[Width], Real (*out)[Width]) const {
        for (int i = 0; i < K; ++i)
            for (int yz = 0; yz < P * P; ++yz) combine<Width>(i, in, yz, P * P, first[i * P * P + yz]);
        for (int i = 0; i < K; ++i)
            for (int j = 0; j < K; ++j)
                for (int z = 0; z < P; ++z) combine<Width>(j, first, i * P * P + z, P, second[(i * K + j) * P + z]);
        for (int ij = 0; ij < K * K; ++ij)
            for (int k = 0; k < K; ++k) combine<Width>(k, second, ij * P, 1, out[ij * K + k]);
    }

private:
    // row = sum_j weights[i][j] in[base + positions[i][j] stride].
    template <int Width>
    void combine(int i, const Real (*in)[Width], int base, int stride, Real* row) const {
        const Real* source = in[base + positions[i][0] * stride];
        const Real w0 = weights[i][0];
#pragma omp simd
        for (int b = 0; b < Width; ++b) row[b] = w0 * source[b];
        for (int j = 1; j < counts[i]; ++j) {
            const Real* next = in[base + positions[i][j] * stride];
            const Real w = weights[i][j];
#pragma omp simd
            for (int b = 0; b < Width; ++b) row[b] += w * next[b];
        }
    }
};

// Work of one coarse element in units of a child restricted on its own: the
// patch costs about as much as the children it starts from.
inline long long coarseElementWork(int children, int patchFrom) {
    return children >= patchFrom ? patchFrom : children;
}

}  // namespace elementcoarsening_detail

#include "base/Slice.h"
#include "base/ThreadCount.h"
#include "solver/KernelTargets.h"

// The coarsening of one coarse element after another, with the scratch of one
// thread.
template <class Real, int Primal>
class ElementCoarsener {
public:
    using Operator = ElementRestrictionOperator<Real, Primal>;
    using Block = MatrixIntegrals<Real, Primal>;
    using Entry = TwoScaleEntry<Real>;
    using Patch = elementcoarsening_detail::PatchRestriction<Real, Primal>;
    static constexpr int N = Block::functionsPerElement;

    explicit ElementCoarsener(int patchFrom = defaultPatchThreshold<Primal>())
        : patchFrom_(patchFrom), patchScratch_(size_t(PN + K * PP * PP + K * K * PP + N) * size_t(PS + CS) + 16) {
        // The padding column takes part in the row loops of T, so it holds a number.
        for (int a = 0; a < N; ++a)
            for (int b = N; b < S; ++b) F[a][b] = Real(0);
        Real* aligned =
            reinterpret_cast<Real*>((reinterpret_cast<uintptr_t>(patchScratch_.data()) + 15) & ~uintptr_t(15));
        G = reinterpret_cast<PatchRow*>(aligned);
        G1 = G + PN;
        G2 = G1 + K * PP * PP;
        GW = G2 + K * K * PP;
        Ht = reinterpret_cast<CoarseRow*>(GW + N);
        H1 = Ht + PN;
        H2 = H1 + K * PP * PP;
        V = H2 + K * K * PP;
    }
    ElementCoarsener(const ElementCoarsener&) = delete;
    ElementCoarsener& operator=(const ElementCoarsener&) = delete;

    // target (a packed block) = the sum over the `count` children of W_c *
    // block_f * W_c^T, child i's packed block being fineBlock(i); zero when there are none.
    // Its row loops run eight lanes wide where the processor has AVX-512, with the
    // same bits.
    template <class FineBlock>
    void coarsen(const ChildElementEntry* children, int count, FineBlock fineBlock, Real* target) {
#if MCFLOW_HAVE_WIDE_ELEMENT_KERNEL
        if (flowassembly::wideElementKernelAvailable()) {
            coarsenWide(children, count, fineBlock, target);
            return;
        }
#endif
        coarsenNarrow(children, count, fineBlock, target);
    }

    // The two builds of coarsen.
#if MCFLOW_HAVE_WIDE_ELEMENT_KERNEL
    template <class FineBlock>
    MCFLOW_WIDE_ELEMENT_KERNEL void coarsenWide(const ChildElementEntry* children, int count, FineBlock fineBlock,
                                                Real* target) {
        coarsenNarrow(children, count, fineBlock, target);
    }
#endif
    template <class FineBlock>
    void coarsenNarrow(const ChildElementEntry* children, int count, FineBlock fineBlock, Real* target) {
        const auto& packed = symmetricPackingTable<N>;
        static const Patch patch;
        if (count >= patchFrom_) {
            // The patch sum is U + U^T, U its upper triangle with half its
            // diagonal (halving is exact): the patch positions of a child's
            // functions rise with the functions, so each child's packed upper
            // triangle lands in U, and W (U + U^T) W^T = X + X^T for X = W U W^T.
            std::memset(static_cast<void*>(G), 0, sizeof(Real) * size_t(PN * PS));
            for (int i = 0; i < count; ++i) {
                const Real* source = fineBlock(i);
                const int* at = patch.patchIndex[int(children[i].childSlot)];
                for (int a = 0, k = 0; a < N; ++a) {
                    Real* row = G[at[a]];
                    row[at[a]] += Real(0.5) * source[k++];
                    for (int b = a + 1; b < N; ++b, ++k) row[at[b]] += source[k];
                }
            }
            patch.template restrictRows<PS>(G, G1, G2, GW);
            for (int A = 0; A < N; ++A)
                for (int q = 0; q < PN; ++q) Ht[q][A] = GW[A][q];
            for (int q = 0; q < PN; ++q)
                for (int A = N; A < CS; ++A) Ht[q][A] = Real(0);
            patch.template restrictRows<CS>(Ht, H1, H2, V);
            for (int A = 0; A < N; ++A) {
                const unsigned short* index = packed.at[A];
                for (int A2 = 0; A2 <= A; ++A2) target[index[A2]] = V[A][A2] + V[A2][A];
            }
            return;
        }
        for (int A = 0; A < N; ++A)
            for (int A2 = 0; A2 <= A; ++A2) C[A][A2] = Real(0);
        for (int i = 0; i < count; ++i) {
            const Real* source = fineBlock(i);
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
        for (int A = 0; A < N; ++A) {
            const unsigned short* index = packed.at[A];
            for (int A2 = 0; A2 <= A; ++A2) target[index[A2]] = C[A][A2];
        }
    }

private:
    static constexpr int K = Patch::K, PP = Patch::P, PN = Patch::patchCount, PS = Patch::patchStride;
    static constexpr int CS = Patch::coarseStride;
    // Rows padded to an even count, so that every row starts 16-byte aligned and the row loops vectorize.
    static constexpr int S = (N + 1) / 2 * 2;
    using PatchRow = Real[PS];
    using CoarseRow = Real[CS];

    int patchFrom_;
    // The fine block unpacked to full rows, T = W_c * block_f, T transposed,
    // and the coarse block's lower triangle as it is summed.
    alignas(16) Real F[N][S], T[N][S], Tt[N][S], C[N][S];
    // The patch sum G, its rows restricted (stages G1, G2, then GW = W G),
    // (W G) transposed and its rows restricted (stages H1, H2, then V = W G W^T).
    std::vector<Real> patchScratch_;
    PatchRow *G, *G1, *G2, *GW;
    CoarseRow *Ht, *H1, *H2, *V;
};

template <class Real, int Primal>
bool coarseningWork(const ElementRestrictionOperator<Real, Primal>& restriction, long long fineCount, int patchFrom,
                    std::vector<long long>& work, mcflow::MessageSink& sink) {
    const long long n = (long long)restriction.childCounts.size();
    work.assign(size_t(n) + 1, 0);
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
        // Even an element without children costs the writing of its block.
        work[size_t(P) + 1] = work[size_t(P)] + 1 + 4 * elementcoarsening_detail::coarseElementWork(count, patchFrom);
    }
    return true;
}

template <class Real, int Primal>
void coarsenRange(const ElementRestrictionOperator<Real, Primal>& restriction, const ElementMatrix<Real, Primal>& fine,
                  ElementMatrix<Real, Primal>& coarse, const std::vector<long long>& work, int r, int ranges,
                  ElementCoarsener<Real, Primal>& coarsener) {
    const long long n = (long long)work.size() - 1;
    long long P = std::lower_bound(work.begin(), work.end(), work[size_t(n)] * r / ranges) - work.begin();
    const long long end =
        std::lower_bound(work.begin(), work.end(), work[size_t(n)] * (r + 1) / ranges) - work.begin();
    for (; P < end && P < n; ++P) {
        const ChildElementEntry* children = restriction.childEntries[size_t(P)];
        const int count = children ? restriction.childCounts[size_t(P)] : 0;
        coarsener.coarsen(
            children, count, [&](int i) { return fine[size_t(children[i].childElement)].values; },
            coarse[size_t(P)].values);
    }
}

template <class Real, int Primal>
bool coarsenElementMatrices(const ElementRestrictionOperator<Real, Primal>& restriction,
                            const ElementMatrix<Real, Primal>& fine, ElementMatrix<Real, Primal>& coarse, int threads,
                            mcflow::MessageSink& sink, int patchFrom) {
    std::vector<long long> work;
    if (!coarseningWork(restriction, (long long)fine.size(), patchFrom, work, sink)) return false;
    const size_t n = work.size() - 1;
    if (coarse.size() != n) coarse.resize(n);
    threads = atLeastOneThread(threads);

    const int ranges = workRangeCount(threads);
#pragma omp parallel num_threads(threads)
    {
        ElementCoarsener<Real, Primal> coarsener(patchFrom);
#pragma omp for schedule(dynamic, 1)
        for (int r = 0; r < ranges; ++r) coarsenRange(restriction, fine, coarse, work, r, ranges, coarsener);
    }
    return true;
}
