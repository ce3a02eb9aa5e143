#pragma once
// Sums over many items whose value does not depend on the thread count: the
// items are cut into chunks of a fixed size, each chunk is summed in item
// order (in parallel, chunks handed out to the threads), and the chunk sums
// are added in chunk order. A reduction clause adds per-thread partial sums,
// whose split follows the thread count, and so changes the last bits with it.

#include <array>
#include <vector>

#include "base/ThreadCount.h"

// Items per chunk: enough that a chunk's work outweighs its hand-out.
constexpr long long orderedSumChunk = 4096;

// The K sums over items i = 0 .. n - 1 of term(i, values), which adds item
// i's share of each sum into values[0 .. K - 1].
template <int K, class Term>
std::array<double, K> orderedSums(long long n, int threads, Term term)
{
    const long long chunks = n > 0 ? (n + orderedSumChunk - 1) / orderedSumChunk : 0;
    std::vector<std::array<double, K>> partial(static_cast<size_t>(chunks));
#pragma omp parallel for schedule(dynamic, 1) num_threads(atLeastOneThread(threads))
    for (long long c = 0; c < chunks; c++) {
        std::array<double, K> values{};
        const long long end = c + 1 < chunks ? (c + 1) * orderedSumChunk : n;
        for (long long i = c * orderedSumChunk; i < end; i++) term(i, values.data());
        partial[size_t(c)] = values;
    }
    std::array<double, K> sums{};
    for (const std::array<double, K>& values : partial)
        for (int k = 0; k < K; k++) sums[size_t(k)] += values[size_t(k)];
    return sums;
}
