#pragma once
// The contiguous run of items one of several parts (threads) works through.
// Part t of T starts at floor(n t / T): the parts tile [0, n) in order without
// gaps, their sizes differ by at most one, and a part's range depends on n, t
// and T alone, so that results written per part do not depend on scheduling.

#include <type_traits>

template <class Index>
struct Slice {
    Index begin;
    Index end;  // one past the last item
};

// Items [begin, end) of part t of T (0 <= t < T, T >= 1) when n >= 0 items
// are split; the arithmetic is 64-bit, so n t may exceed the range of Index.
template <class Index>
constexpr Slice<Index> sliceOf(int t, Index n, int T);

namespace slice_detail {

template <class Index>
constexpr Index sliceStart(int t, Index n, int T)
{
    static_assert(std::is_integral_v<Index>, "a slice splits a count of items");
    using Wide = std::conditional_t<std::is_signed_v<Index>, long long, unsigned long long>;
    return Index(Wide(n) * Wide(t) / Wide(T));
}

}  // namespace slice_detail

template <class Index>
constexpr Slice<Index> sliceOf(int t, Index n, int T)
{
    return {slice_detail::sliceStart(t, n, T), slice_detail::sliceStart(t + 1, n, T)};
}
