// stable_sort_test.cpp: StableSort (script/StableSort.h) against std::stable_sort over lengths on both sides of every
// run and merge boundary, in orders that take each path (sorted, reversed, random, few distinct keys); how many
// comparisons it takes; an ordering that answers at random (never out of bounds, each item kept once); an ordering
// that throws (each item still there once).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "script/StableSort.h"

namespace {

// An item: the key the order reads, and where it started (which tells a stable order from an unstable one).
struct Item {
    int32_t key;
    int32_t origin;
};
bool operator==(const Item& a, const Item& b) { return a.key == b.key && a.origin == b.origin; }

std::vector<Item> Make(size_t n, int order, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Item> v(n);
    for (size_t i = 0; i < n; ++i) {
        const int32_t k = static_cast<int32_t>(i);
        int32_t key = 0;
        switch (order) {
        case 0: key = k; break;                                         // sorted
        case 1: key = -k; break;                                        // reversed
        case 2: key = static_cast<int32_t>(rng() % 100000); break;      // random
        case 3: key = static_cast<int32_t>(rng() % 3); break;           // few distinct keys: stability shows
        default: key = static_cast<int32_t>((k * 7919) % 10007); break; // the sort bench's keys
        }
        v[i] = Item{key, k};
    }
    return v;
}

TEST(StableSort, OrdersAsStdStableSortOverLengthsAndOrders) {
    const auto byKey = [](const Item& a, const Item& b) { return a.key < b.key; };
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 70; ++n) lengths.push_back(n);
    for (size_t n : {127u, 128u, 129u, 200u, 255u, 256u, 257u, 1000u, 2000u, 4097u}) lengths.push_back(n);
    for (size_t n : lengths) {
        for (int order = 0; order < 5; ++order) {
            std::vector<Item> got = Make(n, order, static_cast<uint32_t>(n * 10 + order));
            std::vector<Item> want = got;
            std::stable_sort(want.begin(), want.end(), byKey);
            StableSort(got, byKey);
            ASSERT_EQ(got, want) << "length " << n << ", order " << order;
        }
    }
}

TEST(StableSort, ComparisonsStayNearTheLeastANonAdaptiveSortTakes) {
    // Items in random order: about n log2 n - 1.2 n comparisons for merges of equal halves (the least a merge sort
    // takes), well below the n log2 n of runs merged from the left.
    struct Case {
        size_t n;
        size_t most;
    };
    for (const Case c : {Case{8, 17}, Case{16, 49}, Case{200, 1340}, Case{2000, 19700}}) {
        std::vector<Item> v = Make(c.n, 4, 1);
        size_t calls = 0;
        StableSort(v, [&calls](const Item& a, const Item& b) {
            ++calls;
            return a.key < b.key;
        });
        EXPECT_LE(calls, c.most) << "length " << c.n;
        EXPECT_TRUE(std::is_sorted(v.begin(), v.end(), [](const Item& a, const Item& b) { return a.key < b.key; }));
    }
    // Sorted items: an insertion finds its place at the end of its run, a merge takes the left run whole.
    std::vector<Item> sorted = Make(200, 0, 1);
    size_t calls = 0;
    StableSort(sorted, [&calls](const Item& a, const Item& b) {
        ++calls;
        return a.key < b.key;
    });
    EXPECT_LE(calls, 800u);
}

TEST(StableSort, RandomAnswersKeepEveryItemOnce) {
    for (size_t n : {1u, 2u, 9u, 17u, 100u, 333u}) {
        std::vector<Item> v = Make(n, 2, static_cast<uint32_t>(n));
        std::mt19937 rng(static_cast<uint32_t>(n) + 7);
        StableSort(v, [&rng](const Item&, const Item&) { return (rng() & 1) != 0; });
        std::vector<int32_t> origins;
        for (const Item& i : v) origins.push_back(i.origin);
        std::sort(origins.begin(), origins.end());
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(origins[i], static_cast<int32_t>(i)) << "length " << n;
    }
}

TEST(StableSort, AThrowingOrderLeavesEveryItemOnce) {
    // Thrown at the first comparison, in an insertion, and in each merge pass.
    for (size_t throwAt : {0u, 5u, 20u, 400u, 900u, 1200u}) {
        std::vector<Item> v = Make(200, 4, 3);
        size_t calls = 0;
        EXPECT_THROW(StableSort(v,
                                [&](const Item& a, const Item& b) {
                                    if (calls++ == throwAt) throw std::runtime_error("stop");
                                    return a.key < b.key;
                                }),
                     std::runtime_error);
        std::vector<int32_t> origins;
        for (const Item& i : v) origins.push_back(i.origin);
        std::sort(origins.begin(), origins.end());
        ASSERT_EQ(origins.size(), 200u);
        for (size_t i = 0; i < origins.size(); ++i) ASSERT_EQ(origins[i], static_cast<int32_t>(i)) << throwAt;
    }
}

} // namespace
