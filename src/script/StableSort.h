// StableSort.h: a stable merge sort over trivially copyable items that stays in bounds whatever its ordering answers.
//
// Every index it touches is bounded by the run lengths, never by what the ordering says, so an ordering that answers
// inconsistently (a script comparator that is random, or changes its mind) can scramble the order but never read or
// write outside the items. O(n log n) comparisons in every case. Items move as bit copies, so they must be trivially
// copyable (values whose ownership stays with the sequence as a whole).
//
// If `before` throws, the exception passes out with `items` still holding every item exactly once (runs are merged
// into a second buffer that replaces the first only when a whole pass is done), so the caller can release them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <vector>

// Sorts `items` so that no item comes after one it is `before` (before(a, b): a must come first).
template <typename T, typename Before>
void StableSort(std::vector<T>& items, Before&& before) {
    static_assert(std::is_trivially_copyable_v<T>, "items move as bit copies");
    const size_t n = items.size();
    if (n < 2) return;
    // Short runs by insertion: each step compares neighbours inside the run only.
    constexpr size_t kRun = 8;
    for (size_t lo = 0; lo < n; lo += kRun) {
        const size_t hi = std::min(lo + kRun, n);
        for (size_t i = lo + 1; i < hi; ++i)
            for (size_t j = i; j > lo && before(items[j], items[j - 1]); --j) std::swap(items[j], items[j - 1]);
    }
    std::vector<T> merged(n);
    for (size_t width = kRun; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            size_t i = lo, j = mid, o = lo;
            while (i < mid && j < hi) {
                // Stable: the right item goes first only when it is strictly before the left one.
                if (before(items[j], items[i]))
                    merged[o++] = items[j++];
                else
                    merged[o++] = items[i++];
            }
            while (i < mid) merged[o++] = items[i++];
            while (j < hi) merged[o++] = items[j++];
        }
        items.swap(merged);
    }
}
