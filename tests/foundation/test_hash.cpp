// Tests of the hash functions, the Robin Hood maps, CHash and the growable arrays and lists.
#include "foundation/Array.h"
#include "foundation/Hash.h"
#include "foundation/List.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// The expected values are literals rather than results computed here, so a change in seed
// handling, tail bytes or final mixing shows at once. The texts are 0, 4, 13 and 43 bytes long,
// which covers inputs with and without a remainder after the 4-byte blocks.
TEST(HashFunctions, Murmur3KnownAnswers) {
    struct Case {
        const char* text;
        uint32_t seed;
        uint32_t hash;
    } cases[] = {
        {"", 0, 0x00000000u},
        {"", 1, 0x514E28B7u},
        {"test", 0, 0xBA6BD213u},
        {"Hello, world!", 1234, 0xFAF6CDB3u},
        {"The quick brown fox jumps over the lazy dog", 0, 0x2E4FF723u},
    };
    for (const Case& c : cases) EXPECT_EQ(Hash_Murmur3(c.text, int(std::strlen(c.text)), c.seed), c.hash) << c.text;
    // The string hash is the seed-0 hash masked to 31 bits.
    EXPECT_EQ(Hash_String("test"), 0xBA6BD213u & 0x7FFFFFFFu);
    // A null text has to hash like an empty one instead of being read.
    EXPECT_EQ(Hash_String(nullptr), Hash_String(""));
}

TEST(HashFunctions, IntegerAndPointerHashes) {
    EXPECT_EQ(Hash_Int(0), 1u);
    EXPECT_EQ(Hash_Int(1), (0x9E3779B1u + 1u) & 0x7FFFFFFFu);
    // The product wraps as unsigned arithmetic: -1 times the constant is 0 minus the constant. A
    // signed product could overflow, which is undefined.
    EXPECT_EQ(Hash_Int(-1), (0u - 0x9E3779B1u + 1u) & 0x7FFFFFFFu);
    // 0x1000 without its low 6 bits is 0x40, and 0x40 * 7 + 1 gives 449.
    EXPECT_EQ(ObjectPtrKeyTraits::Hash(reinterpret_cast<const void*>(0x1000)), (0x40u * 7u + 1u));
    // 0x7FFFFFFF + 1 is 0x80000000, and the 31-bit mask clears its one set bit, so a real key can
    // hash to 0.
    EXPECT_EQ(CodePtrKeyTraits::Hash(reinterpret_cast<const void*>(0x7FFFFFFF)), 0u); // wraps to bit 31
    // The low 8 bits of the address are dropped, so 0x1234500 becomes 0x12345 before 1 is added.
    EXPECT_EQ(LineTablePtrKeyTraits::Hash(reinterpret_cast<const void*>(0x1234500)), 0x12345u + 1u);
    EXPECT_EQ(Int64KeyTraits::Hash(int64_t(1)), (0x9E3779B9u + 1u) & 0x7FFFFFFFu);
    EXPECT_TRUE(String_Equal("abc", "abc"));
    EXPECT_FALSE(String_Equal("abc", "abcd"));
    EXPECT_FALSE(String_Equal("abc", nullptr));
    EXPECT_TRUE(String_Equal(nullptr, nullptr));
}

// Insert compares the count with the threshold before it adds, so a map can hold one entry more
// than its threshold. Both thresholds checked here fit 60 percent of the capacity rounded down:
// 4.8 gives 4 and 9.6 gives 9.
TEST(RobinHoodMap, ThresholdAndGrowth) {
    IntHashMap<int> map;
    map.Init(8);
    EXPECT_EQ(map.Threshold(), 4);
    for (int k = 1; k <= 5; ++k) map.Insert(k, k * 10);
    EXPECT_EQ(map.Capacity(), 8) << "five entries fit before the check";
    map.Insert(6, 60); // finds a count of 5 > 4
    EXPECT_EQ(map.Capacity(), 16);
    EXPECT_EQ(map.Threshold(), 9);
    EXPECT_EQ(map.Count(), 6);
    for (int k = 1; k <= 6; ++k) {
        ASSERT_NE(map.Find(k), nullptr) << k;
        EXPECT_EQ(map.Find(k)->value, k * 10);
    }
}

TEST(RobinHoodMap, InsertingAnExistingKeyReplacesItsValue) {
    StrHashMap<int> map;
    map.Init(8);
    std::string a1 = "alpha", a2 = "alpha"; // equal text, different storage
    map.Insert(a1.c_str(), 1);
    map.Insert("beta", 2);
    auto* e = map.Insert(a2.c_str(), 3);
    EXPECT_EQ(map.Count(), 2);
    EXPECT_EQ(e->value, 3);
    // This compares addresses, not text: the entry holds the caller's pointer, so the key's
    // storage must outlive the entry.
    EXPECT_EQ(e->key, a2.c_str()) << "the key is replaced too";
    EXPECT_EQ(*map.FindValue("alpha"), 3);
}

// Keys k and k + 2^31 have the same 31-bit integer hash.
TEST(RobinHoodMap, CollidingKeysStayApart) {
    // Multiplying 2^31 by an odd constant leaves 2^31 modulo 2^32, so the two products differ in
    // bit 31 alone, which the hash mask removes.
    const int32_t a = 5, b = int32_t(uint32_t(5) + 0x80000000u);
    ASSERT_EQ(Hash_Int(a), Hash_Int(b));
    IntHashMap<int> map;
    map.Init(8);
    map.Insert(a, 100);
    // Equal hashes are not enough for a match; Find has to compare the keys as well.
    EXPECT_EQ(map.Find(b), nullptr) << "a colliding absent key is not found";
    map.Insert(b, 200);
    EXPECT_EQ(map.Count(), 2);
    EXPECT_EQ(map.Find(a)->value, 100);
    EXPECT_EQ(map.Find(b)->value, 200);
    EXPECT_TRUE(map.Remove(a));
    EXPECT_EQ(map.Find(a), nullptr);
    EXPECT_EQ(map.Find(b)->value, 200);
}

// 0x7174D0AF * 0x9E3779B1 + 1 has its low 31 bits all zero.
TEST(RobinHoodMap, KeyWhoseHashIsZeroIsStoredAndFound) {
    // A stored hash of 0 marks an empty slot, as the removal test below checks, so a key that
    // really hashes to 0 needs separate care or its entry would pass for a hole.
    const int32_t zeroHash = 0x7174D0AF;
    ASSERT_EQ(Hash_Int(zeroHash), 0u);
    IntHashMap<int> map;
    map.Init(8);
    map.Insert(zeroHash, 7);
    EXPECT_EQ(map.Count(), 1);
    ASSERT_NE(map.Find(zeroHash), nullptr);
    EXPECT_EQ(map.Find(zeroHash)->value, 7);
    map.Insert(zeroHash, 8);
    EXPECT_EQ(map.Count(), 1);
    // It survives growth (which re-inserts only entries with a non-zero hash).
    for (int k = 1; k < 40; ++k) map.Insert(k, k);
    EXPECT_EQ(map.Find(zeroHash)->value, 8);
    int seen = 0;
    map.ForEach([&](const auto& e) { seen += e.key == zeroHash; });
    // Exactly one visit shows that neither the second insert nor the growth left a second copy of
    // the entry.
    EXPECT_EQ(seen, 1);
    EXPECT_TRUE(map.Remove(zeroHash));
    EXPECT_EQ(map.Find(zeroHash), nullptr);
}

// Keys hash to key / 100, so 101, 102 and 103 share the home slot 1.
struct HundredsTraits {
    using Key = int32_t;
    // The keys used below are 101 or more, so their hash is never 0, the mark of an empty slot.
    // With 8 slots, 201 has home 2 and 701 has home 7.
    static uint32_t Hash(Key k) { return uint32_t(k / 100); }
    static bool Equal(Key a, Key b) { return a == b; }
};

TEST(RobinHoodMap, RemovalShiftsTheClusterBackWithoutHoles) {
    CHashMap<HundredsTraits, int> map;
    map.Init(8);
    // Five entries are the most that fit in 8 slots without growth; a sixth would rehash and make
    // the slot numbers below wrong.
    for (int k : {101, 102, 103, 201, 701}) map.Insert(k, k);
    // Slots: 1:101 2:102 3:103 4:201 (home 2) 5:  ... 7:701
    EXPECT_EQ(map.At(4).key, 201);
    // The entries after the hole move back one slot until an empty slot or an entry at its home
    // ends the run: 103 goes from 3 to 2, 201 from 4 to 3, and empty slot 5 stops it. A hole left
    // at slot 2 could end a probe for 103 too early.
    map.Remove(102);
    EXPECT_EQ(map.At(2).key, 103) << "moved back by one";
    EXPECT_EQ(map.At(3).key, 201) << "moved back by one";
    EXPECT_EQ(map.At(4).hash, 0) << "the hole is at the end of the cluster";
    EXPECT_EQ(map.At(7).key, 701) << "an entry at its home slot stays";
    for (int k : {101, 103, 201, 701}) EXPECT_NE(map.Find(k), nullptr) << k;
    EXPECT_EQ(map.Count(), 4);
}

TEST(RobinHoodMap, ClusterWrapsAroundTheEnd) {
    CHashMap<HundredsTraits, int> map;
    map.Init(8);
    for (int k : {701, 702, 703, 704}) // home 7, wrapping to 0, 1, 2
        map.Insert(k, k);
    EXPECT_EQ(map.At(1).key, 703);
    // The backward shift must wrap like the probe does: 702 moves from slot 0 to 7, 703 from 1 to
    // 0 and 704 from 2 to 1.
    map.Remove(701);
    EXPECT_EQ(map.At(7).key, 702);
    EXPECT_EQ(map.At(0).key, 703);
    EXPECT_EQ(map.At(1).key, 704);
    for (int k : {702, 703, 704}) EXPECT_NE(map.Find(k), nullptr) << k;
}

// A removal pulls the next entry into the slot just examined, so a loop that always stepped on
// would skip neighbours that also match. The std::map gives the expected survivors and the
// expected number of removals.
TEST(RobinHoodMap, RemoveIfDuringIterationRemovesExactlyTheMatches) {
    IntHashMap<int> map;
    map.Init(8);
    std::map<int, int> model;
    std::mt19937 rng(12345);
    for (int i = 0; i < 3000; ++i) {
        // Keys run from -1000 to 999, and 3000 draws from 2000 values must repeat some, so
        // replacement is exercised too. Negative multiples of 3 also give remainder 0 and are
        // removed.
        int k = int(rng() % 2000) - 1000;
        map.Insert(k, i);
        model[k] = i;
    }
    int removed = map.RemoveIf([](const auto& e) { return e.key % 3 == 0; });
    int expected = 0;
    for (auto it = model.begin(); it != model.end();) {
        if (it->first % 3 == 0) {
            it = model.erase(it);
            ++expected;
        } else {
            ++it;
        }
    }
    EXPECT_EQ(removed, expected);
    EXPECT_EQ(map.Count(), int(model.size()));
    for (auto& [k, v] : model) {
        auto* e = map.Find(k);
        ASSERT_NE(e, nullptr) << k;
        EXPECT_EQ(e->value, v);
    }
}

TEST(RobinHoodMap, RandomOperationsMatchAModel) {
    Int64HashMap<int64_t> map;
    std::map<int64_t, int64_t> model;
    std::mt19937_64 rng(99);
    for (int i = 0; i < 20000; ++i) {
        // The upper half is 0 to 511 and the lower half 0 to 3, for example 5 << 32 | 2. Many keys
        // share their low 32 bits, so code that cut keys to 32 bits would merge them.
        int64_t k = int64_t(rng() % 512) << 32 | int64_t(rng() % 4);
        if (rng() % 3 == 0) {
            // Remove reports whether the key was present, which must agree with the model's erase
            // count of 0 or 1.
            EXPECT_EQ(map.Remove(k), model.erase(k) == 1);
        } else {
            map.Insert(k, i);
            model[k] = i;
        }
    }
    EXPECT_EQ(map.Count(), int(model.size()));
    int visited = 0;
    map.ForEach([&](const auto& e) {
        ++visited;
        // The at call throws for a key the model lacks, so a removed entry that is still visited
        // fails the test.
        EXPECT_EQ(model.at(e.key), e.value);
    });
    EXPECT_EQ(visited, int(model.size()));
}

// Without Init, Find and Remove must cope with a map that has no entries yet; the first Insert
// then sets up 8 slots.
TEST(RobinHoodMap, UninitialisedMapStartsOnFirstInsert) {
    ObjectHashMap<int> map;
    int objects[3] = {};
    EXPECT_EQ(map.Find(&objects[0]), nullptr);
    EXPECT_FALSE(map.Remove(&objects[0]));
    map.Insert(&objects[1], 1);
    EXPECT_EQ(map.Capacity(), 8);
    EXPECT_EQ(map.Find(&objects[1])->value, 1);
}

// Counts living objects so that tests can see who deletes what. The count is shared by the tests,
// so each one has to bring it back to 0. Handle objects by pointer: an implicit copy would not be
// counted, but its destructor would subtract 1.
struct Counted {
    static int alive;
    int v;
    explicit Counted(int x) : v(x) { ++alive; }
    ~Counted() { --alive; }
};
int Counted::alive = 0;

TEST(ChainedHash, DuplicateKeysOldestFirst) {
    // With 128 buckets, keys 5 and 133 both land in bucket 5. The second template argument makes
    // the map own its values.
    CHash<Counted, true> hash(128);
    hash.Insert(5, new Counted(1));
    hash.Insert(5 + 128, new Counted(2)); // same bucket, other key
    hash.Insert(5, new Counted(3));
    EXPECT_EQ(hash.Count(), 3);
    EXPECT_EQ(hash.Find(5)->v, 1) << "the older value is found";
    EXPECT_EQ(hash.Find(133)->v, 2);
    // Delete takes out one entry, the oldest with that key, so the later duplicate becomes visible
    // to Find.
    EXPECT_TRUE(hash.Delete(5));
    EXPECT_EQ(Counted::alive, 2) << "an owning map deletes the value";
    EXPECT_EQ(hash.Find(5)->v, 3);
    std::vector<int> order;
    hash.ForEach([&](int32_t key, Counted* c) { order.push_back(c->v); });
    // Value 2 was inserted before value 3 in the same bucket, so the walk follows insertion order
    // within a chain.
    EXPECT_EQ(order, (std::vector<int>{2, 3}));
    EXPECT_FALSE(hash.Delete(77));
    hash.Clear();
    EXPECT_EQ(hash.Count(), 0);
    EXPECT_EQ(Counted::alive, 0);
    EXPECT_EQ(hash.Find(133), nullptr);
}

TEST(ChainedHash, NegativeKeysUseTheLowBits) {
    // Without the second template argument the map does not own its values, which matters here
    // because a and b are locals.
    CHash<int> hash(256);
    int a = 1, b = 2;
    hash.Insert(-1, &a);
    hash.Insert(255, &b); // the same bucket as -1
    // -1 & 255 is 255, so both keys share the last bucket and are told apart by comparing the full
    // key.
    EXPECT_EQ(hash.Find(-1), &a);
    EXPECT_EQ(hash.Find(255), &b);
    EXPECT_TRUE(hash.Delete(-1));
    EXPECT_EQ(hash.Find(255), &b);
}

TEST(Arrays, ClassArrayShrinkKeepsElementsAliveAndZeroDeletesAll) {
    Counted* dropped;
    {
        cARRAY_CLASS<Counted> array;
        array.SetLength(4);
        for (int i = 0; i < 4; ++i) array[i] = new Counted(i);
        // The pointer is saved before the shrink because the array forgets it: after regrowth,
        // slot 3 reads as null.
        dropped = array[3];
        array.SetLength(3);
        EXPECT_EQ(Counted::alive, 4) << "shrinking does not delete";
        array.SetLength(5);
        EXPECT_EQ(array[3], nullptr) << "new slots read as null";
        EXPECT_EQ(array[4], nullptr);
        // This deletes objects 0 to 2 and passes over the two null slots, which leaves the dropped
        // object for the test to delete.
        array.SetLength(0);
        EXPECT_EQ(Counted::alive, 1) << "length 0 deletes what is reachable";
        EXPECT_EQ(array.Length(), 0);
    }
    delete dropped;
    {
        cARRAY_CLASS_NO_DELETE<Counted> borrowed;
        Counted c(9);
        borrowed.SetLength(1);
        borrowed[0] = &c;
        borrowed.SetLength(0);
        EXPECT_EQ(Counted::alive, 1);
    }
    EXPECT_EQ(Counted::alive, 0);
}

TEST(Arrays, SlottedArrayReusesEmptySlotsAndGrowsByItsStep) {
    cARRAY_CLASS_SLOTTED<Counted> table(8);
    std::vector<int> indices;
    for (int i = 0; i < 9; ++i) indices.push_back(table.Insert(new Counted(i)));
    EXPECT_EQ(indices, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(table.Capacity(), 16);
    // Take empties the slot and hands the object to the caller, who must delete it.
    delete table.Take(3);
    // Slot 3 is filled again although slots 9 to 15 are free too.
    EXPECT_EQ(table.Insert(new Counted(42)), 3);
    EXPECT_EQ(table[3]->v, 42);
    EXPECT_EQ(table.Used(), 9);
    table.Clear();
    EXPECT_EQ(Counted::alive, 0);

    // A step of 0 still gives 8 starting slots, but the ninth insert has nowhere to go.
    cARRAY_CLASS_SLOTTED<int> stuck(0);
    int x = 0;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(stuck.Insert(&x), i);
    EXPECT_EQ(stuck.Insert(&x), -1) << "a step of 0 cannot grow";
    // The table must let go of x before it is destroyed, since x is a local and must not be
    // deleted.
    for (int i = 0; i < 8; ++i) stuck.Take(i);
}

TEST(Arrays, MemoryArrayFreesOnlyHeapBlocksItOwns) {
    MemoryManager_EnablePools();
    void* pooled = MemoryManager_Alloc(24, "test", __LINE__, true); // may add a pool page
    // The snapshot comes after the pooled allocation and before the array exists, so both totals
    // include the pool block, and the array's own storage must be gone again to match.
    MemoryManagerTotals before = MemoryManager_GetTotals();
    static unsigned char image[256];
    {
        cARRAY_MEMORY array;
        array.SetLength(3);
        array[0] = MemoryManager_Alloc(2000, "test", __LINE__, true);
        array[1] = pooled;
        array[2] = image + 64; // inside a loaded file image
        array.SetLength(0);
    }
    MemoryManagerTotals after = MemoryManager_GetTotals();
    EXPECT_EQ(after.heapBlocks, before.heapBlocks) << "the heap block and the storage were freed";
    EXPECT_EQ(after.bytesInUse, before.bytesInUse);
    EXPECT_TRUE(MemoryManager_IsPoolElement(pooled)) << "the pool block stays with its owner";
    // The array left this block alone, so the test still has to free it.
    MemoryManager_Free(pooled);
}

TEST(Arrays, StructureArrayKeepsValuesAndZeroesNewOnes) {
    struct Point {
        int x, y;
    };
    cARRAY_STRUCTURE<Point> points;
    points.SetLength(2);
    points[0] = {1, 2};
    points[1] = {3, 4};
    points.SetLength(100);
    EXPECT_EQ(points[1].y, 4);
    EXPECT_EQ(points[99].x, 0);
    // Length 0 also releases the storage, unlike CList's Clear below, which keeps its capacity.
    points.SetLength(0);
    EXPECT_EQ(points.Length(), 0);
    EXPECT_EQ(points.Data(), nullptr);
}

TEST(Lists, CListDoublesFrom32AndClearKeepsStorage) {
    CList<int> list;
    std::vector<int> capacities;
    for (int i = 0; i < 200; ++i) {
        list.Add(i);
        // Records a capacity only when it changes; 200 values take three doublings, from 32 to
        // 256.
        if (capacities.empty() || capacities.back() != list.Capacity()) capacities.push_back(list.Capacity());
    }
    EXPECT_EQ(capacities, (std::vector<int>{32, 64, 128, 256}));
    EXPECT_EQ(list[199], 199);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Capacity(), 256);
}

TEST(Lists, LinkedListKeepsOrderAndRemovesFirstMatch) {
    SLinkedList<int> list;
    for (int v : {1, 2, 3, 2, 4}) list.Add(v);
    EXPECT_TRUE(list.Remove(2));
    EXPECT_FALSE(list.Remove(9));
    std::vector<int> forward, backward;
    for (auto* n = list.First(); n; n = n->next) forward.push_back(n->value);
    // Walking back from the tail checks the prev links, which a removal must repair along with the
    // next links.
    for (auto* n = list.Last(); n; n = n->prev) backward.push_back(n->value);
    EXPECT_EQ(forward, (std::vector<int>{1, 3, 2, 4}));
    EXPECT_EQ(backward, (std::vector<int>{4, 2, 3, 1}));
    // Removing the head and then the tail checks that First and Last move to the neighbours.
    EXPECT_TRUE(list.Remove(1));
    EXPECT_TRUE(list.Remove(4));
    EXPECT_EQ(list.First()->value, 3);
    EXPECT_EQ(list.Last()->value, 2);
    EXPECT_EQ(list.Count(), 2);
}

TEST(Lists, StringListCopiesItsTexts) {
    TStringList list;
    std::string text = "first";
    list.Add(text.c_str());
    // Overwriting the caller's string shows whether the list kept a copy or just the pointer.
    text = "changed";
    list.Add("second");
    // A null text is stored as an empty one, so readers can use the value without a null check.
    list.Add(nullptr);
    std::vector<std::string> got;
    for (auto* n = list.First(); n; n = n->next) got.push_back(n->value);
    EXPECT_EQ(got, (std::vector<std::string>{"first", "second", ""}));
    EXPECT_EQ(list.Count(), 3);
}

} // namespace
