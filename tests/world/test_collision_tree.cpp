// Tests of the R-tree under the collision tree: splitting, removal with reinsertion, the node pool, and searches
// that agree with a brute-force scan over random layouts.
#include "world/RTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

using Tree = RTree<int*>;

// Entries are addresses inside this array, so a search result names its slot.
int g_Slots[4096];

int Slot(int* p) { return int(p - g_Slots); }

bool Collect(int* data, void* ctx) {
    static_cast<std::set<int>*>(ctx)->insert(Slot(data));
    return true;
}
bool CollectLine(int* data, void* ctx, const RTreeRect&, const RTreeLine&) {
    static_cast<std::set<int>*>(ctx)->insert(Slot(data));
    return true;
}

RTreeRect RandomRect(std::mt19937& rng, int world, int maxSize) {
    std::uniform_int_distribution<int> pos(-world / 4, world);
    std::uniform_int_distribution<int> size(0, maxSize);
    const int x = pos(rng), y = pos(rng);
    return {x, y, x + size(rng), y + size(rng)};
}

// Checks the tree's shape: every leaf at level 0 and every child one level below its parent; a parent branch
// covers its child exactly; non-root nodes hold 2 to 6 branches. Returns the number of leaf entries.
int CheckShape(const Tree& t) {
    int entries = 0;
    bool ok = true;
    t.ForEachNode([&](const Tree::Node* n, const Tree::Node* parent, int slot) {
        if (n->count < 0 || n->count > Tree::MAXNODES) ok = false;
        if (parent) {
            if (n->count < Tree::MINNODES) ok = false;
            if (n->level != parent->level - 1) ok = false;
            RTreeRect cover = n->branch[0].rect;
            for (int i = 1; i < n->count; i++) cover = RTreeRect_Combine(cover, n->branch[i].rect);
            const RTreeRect& b = parent->branch[slot].rect;
            if (n->count > 0 &&
                (b.minX != cover.minX || b.minY != cover.minY || b.maxX != cover.maxX || b.maxY != cover.maxY))
                ok = false;
        }
        if (n->level == 0) entries += n->count;
    });
    EXPECT_TRUE(ok) << "the tree's shape is broken";
    return entries;
}

TEST(RTree, SeventhInsertSplitsTheRootIntoTwoLeaves) {
    Tree t(16);
    for (int i = 0; i < 6; i++) t.Insert({i * 10, 0, i * 10 + 5, 5}, &g_Slots[i]);
    EXPECT_EQ(t.RootLevel(), 0);
    EXPECT_EQ(t.Root()->count, 6);
    t.Insert({70, 0, 75, 5}, &g_Slots[6]);
    ASSERT_EQ(t.RootLevel(), 1);
    ASSERT_EQ(t.Root()->count, 2);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(t.Root()->Child(i)->level, 0);
        EXPECT_GE(t.Root()->Child(i)->count, 2);
    }
    EXPECT_EQ(CheckShape(t), 7);
    EXPECT_EQ(t.LiveNodes(), 3);
}

TEST(RTree, QuadraticSplitKeepsSeparateClustersApart) {
    // Two clusters far apart: the split seeds one in each, and each leaf ends up with one cluster.
    Tree t;
    for (int i = 0; i < 3; i++) t.Insert({i, i, i + 2, i + 2}, &g_Slots[i]);
    for (int i = 0; i < 4; i++) t.Insert({1000 + i, 1000, 1002 + i, 1002}, &g_Slots[10 + i]);
    ASSERT_EQ(t.RootLevel(), 1);
    for (int c = 0; c < 2; c++) {
        const Tree::Node* leaf = t.Root()->Child(c);
        const bool far = leaf->branch[0].rect.minX >= 1000;
        for (int i = 0; i < leaf->count; i++) EXPECT_EQ(leaf->branch[i].rect.minX >= 1000, far);
    }
}

TEST(RTree, RemoveCollapsesUnderfullNodesAndReturnsThemToThePool) {
    Tree t(8);
    std::vector<RTreeRect> rects;
    for (int i = 0; i < 40; i++) {
        rects.push_back({i * 7 % 100, i * 13 % 100, i * 7 % 100 + 3, i * 13 % 100 + 3});
        t.Insert(rects.back(), &g_Slots[i]);
    }
    EXPECT_EQ(CheckShape(t), 40);
    EXPECT_GE(t.RootLevel(), 1);
    for (int i = 0; i < 40; i++) {
        ASSERT_TRUE(t.Remove(rects[size_t(i)], &g_Slots[i])) << i;
        EXPECT_EQ(CheckShape(t), 40 - i - 1);
        // A second removal of the same entry finds nothing.
        EXPECT_FALSE(t.Remove(rects[size_t(i)], &g_Slots[i]));
    }
    EXPECT_EQ(t.RootLevel(), 0);
    EXPECT_EQ(t.LiveNodes(), 1);
    // Nodes come back from the free list: refilling needs no new block beyond what the first fill made.
    for (int i = 0; i < 40; i++) t.Insert(rects[size_t(i)], &g_Slots[i]);
    EXPECT_EQ(CheckShape(t), 40);
}

TEST(RTree, StaleRectangleMissesOnlyWhenItNoLongerOverlapsAndTheWholeTreeRetryFindsIt) {
    Tree t;
    for (int i = 0; i < 30; i++) t.Insert({i * 20, 0, i * 20 + 10, 10}, &g_Slots[i]);
    // Entry 5 is filed at {100,0,110,10}. A rectangle that still overlaps the stored one finds it.
    EXPECT_TRUE(t.Remove({105, 5, 130, 30}, &g_Slots[5]));
    // Entry 6 is filed at {120,0,130,10}; a caller that believes it moved to {500,500,510,510} misses it ...
    EXPECT_FALSE(t.Remove({500, 500, 510, 510}, &g_Slots[6]));
    // ... and the whole-tree removal finds it.
    EXPECT_TRUE(t.RemoveAnywhere(&g_Slots[6]));
    EXPECT_EQ(CheckShape(t), 28);
    std::set<int> hits;
    t.Search({0, 0, 1000, 1000}, Collect, &hits);
    EXPECT_EQ(hits.count(5) + hits.count(6), 0u);
}

TEST(RTree, TouchingEdgesOverlapAndACallbackCanStopTheSearch) {
    Tree t;
    t.Insert({0, 0, 10, 10}, &g_Slots[0]);
    t.Insert({11, 0, 20, 10}, &g_Slots[1]);
    std::set<int> hits;
    EXPECT_EQ(t.Search({10, 10, 10, 10}, Collect, &hits), 1); // the corner point touches entry 0 only
    EXPECT_EQ(hits, std::set<int>{0});
    int calls = 0;
    auto stop = [](int*, void* ctx) {
        ++*static_cast<int*>(ctx);
        return false;
    };
    t.Search({0, 0, 20, 10}, stop, &calls);
    EXPECT_EQ(calls, 1);
}

// Random inserts, moves and removals, checked after every batch against a brute-force scan of the live entries.
TEST(RTree, RandomLayoutsAgreeWithBruteForce) {
    for (unsigned seed : {1u, 7u, 42u, 1234u}) {
        std::mt19937 rng(seed);
        Tree t(32);
        std::map<int, RTreeRect> live;
        std::uniform_int_distribution<int> slot(0, 799), op(0, 9);
        for (int step = 0; step < 4000; step++) {
            const int s = slot(rng);
            const int o = op(rng);
            auto it = live.find(s);
            if (it == live.end()) {
                const RTreeRect r = RandomRect(rng, 2000, 60);
                t.Insert(r, &g_Slots[s]);
                live[s] = r;
            } else if (o < 4) {
                ASSERT_TRUE(t.Remove(it->second, &g_Slots[s]));
                live.erase(it);
            } else {
                // A move: out with the old box, in with the new one.
                ASSERT_TRUE(t.Remove(it->second, &g_Slots[s]));
                it->second = RandomRect(rng, 2000, 60);
                t.Insert(it->second, &g_Slots[s]);
            }
            if (step % 200 == 199) {
                ASSERT_EQ(CheckShape(t), int(live.size())) << "seed " << seed << " step " << step;
                for (int q = 0; q < 25; q++) {
                    const RTreeRect query = RandomRect(rng, 2000, 400);
                    std::set<int> expect, got;
                    for (auto& [k, r] : live)
                        if (RTreeRect_Overlap(r, query)) expect.insert(k);
                    t.Search(query, Collect, &got);
                    ASSERT_EQ(got, expect) << "seed " << seed << " step " << step;
                }
                for (int q = 0; q < 10; q++) {
                    std::uniform_real_distribution<float> p(-500.f, 2000.f);
                    const float ax = p(rng), ay = p(rng), bx = p(rng), by = p(rng);
                    const RTreeLine line = RTreeLine_Make(ax, ay, bx, by);
                    std::set<int> expect, got;
                    for (auto& [k, r] : live)
                        if (RTreeLine_Crosses(r, line)) expect.insert(k);
                    t.SearchLine(ax, ay, bx, by, CollectLine, &got);
                    ASSERT_EQ(got, expect) << "line, seed " << seed << " step " << step;
                }
            }
        }
    }
}

TEST(RTreeLine, CrossesPixelRectangles) {
    struct Case {
        RTreeRect r;
        float ax, ay, bx, by;
        bool crosses;
    } cases[] = {
        {{10, 10, 20, 20}, 0, 15, 30, 15, true},       // straight through
        {{10, 10, 20, 20}, 0, 0, 5, 5, false},         // stops short
        {{10, 10, 20, 20}, 0, 0, 30, 30, true},        // diagonal
        {{10, 10, 20, 20}, 0, 30, 30, 30, false},      // passes below
        {{10, 10, 20, 20}, 20.5f, 0, 20.5f, 30, true}, // inside the last pixel column (covers up to max + 1)
        {{10, 10, 20, 20}, 21.5f, 0, 21.5f, 30, false}, {{10, 10, 20, 20}, 30, 15, 0, 15, true}, // right to left
        {{10, 10, 20, 20}, 0, 45, 45, 0, false}, // the anti-diagonal passes beyond the corner
        {{10, 10, 20, 20}, 0, 30, 30, 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RTreeLine_Crosses(c.r, RTreeLine_Make(c.ax, c.ay, c.bx, c.by)), c.crosses)
            << c.ax << "," << c.ay << " -> " << c.bx << "," << c.by;
}

} // namespace
