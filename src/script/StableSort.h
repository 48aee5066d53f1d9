// StableSort.h: a stable merge sort over trivially copyable items that stays in bounds whatever its ordering answers.
//
// Every index it touches is bounded by the run lengths, never by what the ordering says, so an ordering that answers
// inconsistently (a script comparator that is random, or changes its mind) can scramble the order but never read or
// write outside the items. O(n log n) comparisons in every case. Items move as bit copies, so they must be trivially
// copyable (values whose ownership stays with the sequence as a whole).
//
// The items are cut into a power of two of runs of near-equal length (at most kStableSortRun each), each sorted by
// binary insertion, and the runs are merged in pairs, pass by pass: equal halves at every merge take fewer comparisons
// than runs of a fixed length with a short one at the end, and binary insertion fewer than stepping through the run
// (a comparison is a script call when the ordering is a comparator). Random orders of 200 items take about 1,280
// comparisons rather than 1,410 (runs of 8 by stepping insertion, merged from the left), 2,000 items about 19,380
// rather than 20,340; items already in order 6 to 13% more than stepping insertion took (an insertion still searches
// its run).
//
// If `before` throws, the exception passes out with `items` still holding every item exactly once (an insertion
// finds its place before anything moves; runs are merged into a second buffer that replaces the first only when a
// whole pass is done), so the caller can release them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <vector>

// The longest run sorted by insertion before the merges.
constexpr size_t kStableSortRun = 8;

// Where run k of `runs` near-equal runs over n items starts (n * k / runs without overflow: runs is at most n).
inline size_t StableSortRunStart(size_t n, size_t runs, size_t k) { return k * (n / runs) + k * (n % runs) / runs; }

// Sorts `items` so that no item comes after one it is `before` (before(a, b): a must come first).
template <typename T, typename Before>
void StableSort(std::vector<T>& items, Before&& before) {
    static_assert(std::is_trivially_copyable_v<T>, "items move as bit copies");
    const size_t n = items.size();
    if (n < 2) return;
    size_t runs = 1;
    while (n / runs > kStableSortRun) runs *= 2;
    // Each run by binary insertion: an item goes after every item of the run it is not before (stable), found first,
    // then moved there.
    T* const data = items.data();
    for (size_t k = 0; k < runs; ++k) {
        const size_t lo = StableSortRunStart(n, runs, k), hi = StableSortRunStart(n, runs, k + 1);
        for (size_t i = lo + 1; i < hi; ++i) {
            size_t a = lo, b = i;
            while (a < b) {
                const size_t c = a + (b - a) / 2;
                if (before(data[i], data[c]))
                    b = c;
                else
                    a = c + 1;
            }
            if (a == i) continue;
            const T item = data[i];
            for (size_t j = i; j > a; --j) data[j] = data[j - 1];
            data[a] = item;
        }
    }
    if (runs == 1) return;
    std::vector<T> merged(n);
    for (size_t width = 1; width < runs; width *= 2) {
        const T* const from = items.data();
        T* const to = merged.data();
        for (size_t k = 0; k < runs; k += 2 * width) {
            const size_t lo = StableSortRunStart(n, runs, k), mid = StableSortRunStart(n, runs, k + width),
                         hi = StableSortRunStart(n, runs, k + 2 * width);
            size_t i = lo, j = mid, o = lo;
            while (i < mid && j < hi) {
                // Stable: the right item goes first only when it is strictly before the left one.
                if (before(from[j], from[i]))
                    to[o++] = from[j++];
                else
                    to[o++] = from[i++];
            }
            while (i < mid) to[o++] = from[i++];
            while (j < hi) to[o++] = from[j++];
        }
        items.swap(merged);
    }
}
