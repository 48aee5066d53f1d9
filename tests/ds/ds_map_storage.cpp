// ds_map_storage.cpp: CDS_Map: hashing and iteration order, insertion rules, delete by key, walks, copy, large
// maps against a model of the bucket order, and the collector proxy.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "ds/DSProxy.h"
#include "ds_core_support.h"
#include "foundation/Crc32.h"
#include "value/Collector.h"
#include "value/GC.h"
#include "value/ObjectBase.h"
#include "value/RefArray.h"

using namespace dscore_test;

namespace {

class MapStorage : public DSCoreTest {};

// The keys of a map in iteration order, as display strings ("s:" texts, "r:" reals).
std::vector<std::string> Order(const CDS_Map* m) {
    std::vector<std::string> out;
    m->ForEach([&](const RValue* k, const RValue*) {
        if (RValue_Kind(k) == VALUE_STRING)
            out.push_back(std::string("s:") + RefString::Text(k->pRefString));
        else
            out.push_back("r:" + std::to_string(k->val));
    });
    return out;
}

// The same order walked with FirstKey/NextKey.
std::vector<std::string> OrderByNext(const CDS_Map* m) {
    std::vector<std::string> out;
    for (const RValue* k = m->FirstKey(); k; k = m->NextKey(k)) {
        if (RValue_Kind(k) == VALUE_STRING)
            out.push_back(std::string("s:") + RefString::Text(k->pRefString));
        else
            out.push_back("r:" + std::to_string(k->val));
        if (out.size() > 100000) break;
    }
    return out;
}

uint32_t TextHash(const char* t) {
    Held k(S(t));
    return CDS_Map::HashKey(&k.v);
}

} // namespace

TEST_F(MapStorage, IterationOrderIsBucketThenInsertion) {
    CDS_Map* m = NewMap();
    for (const char* t : {"a", "b", "c"}) {
        Held k(S(t));
        Held v(R(1));
        EXPECT_TRUE(m->Add(&k.v, &v.v));
    }
    EXPECT_EQ(Order(m), (std::vector<std::string>{"s:b", "s:c", "s:a"}));
    EXPECT_EQ(OrderByNext(m), Order(m));
    EXPECT_EQ(TextHash("b") & 255, 6u);
    EXPECT_EQ(TextHash("c") & 255, 144u);
    EXPECT_EQ(TextHash("a") & 255, 188u);
    EXPECT_EQ(TextHash("") & 255, 255u);

    CDS_Map* n = NewMap();
    for (double d : {1.0, 2.0, 3.0}) {
        RValue k = R(d);
        n->Add(&k, &k);
    }
    EXPECT_EQ(Order(n), (std::vector<std::string>{"r:2.000000", "r:3.000000", "r:1.000000"}));
    RValue last = R(1), first = R(2);
    EXPECT_EQ(n->LastKey()->val, 1.0);
    EXPECT_EQ(n->FirstKey()->val, 2.0);
    EXPECT_EQ(n->NextKey(&last), nullptr);
    EXPECT_EQ(n->PreviousKey(&first), nullptr);
    RValue three = R(3);
    EXPECT_EQ(n->NextKey(&three)->val, 1.0);
    EXPECT_EQ(n->PreviousKey(&three)->val, 2.0);
    RValue absent = R(42);
    EXPECT_EQ(n->NextKey(&absent), nullptr);
    EXPECT_EQ(n->PreviousKey(&absent), nullptr);
}

TEST_F(MapStorage, KeysAreEqualByComparisonButFoundThroughTheirHash) {
    CDS_Map* m = NewMap();
    RValue five = R(5), fiveI = I32(5), fiveL = I64(5), v1 = R(1), v2 = R(2);
    EXPECT_TRUE(m->Add(&five, &v1));
    EXPECT_FALSE(m->Add(&fiveI, &v2)) << "int32 5 hashes and compares like the real 5";
    EXPECT_FALSE(m->Add(&fiveL, &v2));
    EXPECT_EQ(m->Size(), 1);
    EXPECT_EQ(m->Find(&fiveL)[1].val, 1.0);

    RValue zero = R(0.0), negZero = R(-0.0);
    EXPECT_TRUE(m->Add(&zero, &v1));
    EXPECT_TRUE(m->Add(&negZero, &v2)) << "0 and -0 hash differently";
    RValue sum = R(0.1 + 0.2), pt3 = R(0.3);
    EXPECT_TRUE(m->Add(&sum, &v1));
    EXPECT_TRUE(m->Add(&pt3, &v2));
    Held text5(S("5"));
    EXPECT_TRUE(m->Add(&text5.v, &v2)) << "the text 5 is another key";
    RValue t = B(true), one = R(1);
    EXPECT_TRUE(m->Add(&t, &v1));
    EXPECT_FALSE(m->Add(&one, &v2)) << "true hashes like 1";
    EXPECT_EQ(m->Size(), 7);
    RValue und = U();
    EXPECT_TRUE(m->Add(&und, &v1));
    EXPECT_EQ(CDS_Map::HashKey(&und), 0u);
    // A null key cannot be hashed: the conversion reports, and the map stays usable.
    RValue nul = RValue_MakeNull();
    m->Add(&nul, &v1);
    m->Find(&nul);
    EXPECT_EQ(Errors::seen, std::vector<std::string>(2, "REAL argument incorrect type 12"));
    Errors::seen.clear();

    CDS_Map* empty = NewMap();
    EXPECT_EQ(empty->Find(&five), nullptr);
    EXPECT_EQ(empty->FirstKey(), nullptr);
    EXPECT_EQ(empty->LastKey(), nullptr);
    EXPECT_EQ(empty->NextKey(&five), nullptr);
    EXPECT_FALSE(empty->Delete(&five));
    EXPECT_TRUE(empty->Empty());
}

TEST_F(MapStorage, SetReplaceAndDeleteFollowTheirRules) {
    CDS_Map* m = NewMap();
    for (const char* t : {"a", "b", "c"}) {
        Held k(S(t));
        Held v(R(1));
        m->Add(&k.v, &v.v);
    }
    // Set of an existing key: the entry keeps its place, key and value replaced, out gets the old value.
    RValue fiveReal = R(5), fiveInt = I32(5);
    Held v10(R(10)), v20(S("twenty"));
    m->Set(&fiveReal, &v10.v, nullptr);
    const std::vector<std::string> before = Order(m);
    RValue out = U();
    EXPECT_TRUE(m->Set(&fiveInt, &v20.v, &out));
    EXPECT_EQ(out.val, 10.0);
    EXPECT_EQ(Order(m).size(), before.size());
    RValue* pair = m->Find(&fiveReal);
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(RValue_Kind(&pair[0]), VALUE_INT32) << "the stored key is the given one";
    EXPECT_EQ(Text(pair[1]), "twenty");
    // Set of a new key: out gets the given value.
    Held fresh(S("fresh"));
    EXPECT_TRUE(m->Set(&fresh.v, &v10.v, &out));
    EXPECT_EQ(out.val, 10.0);
    RValue_Free(&out);

    // Replace: missing key added (false), present key's value replaced with the stored key kept (true).
    RValue seven = R(7), sevenI = I32(7);
    EXPECT_FALSE(m->Replace(&seven, &v10.v));
    EXPECT_TRUE(m->Replace(&sevenI, &v20.v));
    pair = m->Find(&seven);
    EXPECT_EQ(RValue_Kind(&pair[0]), VALUE_REAL);
    EXPECT_EQ(Text(pair[1]), "twenty");

    // Illegal keys of Set are refused and nothing is stored.
    const int32_t size = m->Size();
    RValue nullKey = RValue_MakeNull();
    RValue unsetKey = RValue_MakeUnset();
    EXPECT_FALSE(m->Set(&nullKey, &v10.v, nullptr));
    EXPECT_FALSE(m->Set(&unsetKey, &v10.v, nullptr));
    EXPECT_EQ(m->Size(), size);
    EXPECT_EQ(Errors::seen, std::vector<std::string>(2, "Illegal key type for ds_map"));
}

TEST_F(MapStorage, DeleteComparesKeysNotOnlyTheirHashes) {
    // "l98cu" and "pvdba" share a hash: each delete removes its own key only, whichever went in first.
    ASSERT_EQ(TextHash("l98cu"), TextHash("pvdba"));
    const struct {
        const char* first;
        const char* second;
        const char* deleted;
        const char* kept;
    } cases[] = {
        {"l98cu", "pvdba", "pvdba", "l98cu"}, // the later one deleted
        {"l98cu", "pvdba", "l98cu", "pvdba"}, // the earlier one deleted
        {"pvdba", "l98cu", "pvdba", "l98cu"},
    };
    for (const auto& c : cases) {
        CDS_Map* m = NewMap();
        Held k1(S(c.first)), k2(S(c.second)), v1(S("one")), v2(S("two"));
        ASSERT_TRUE(m->Add(&k1.v, &v1.v));
        ASSERT_TRUE(m->Add(&k2.v, &v2.v));
        Held gone(S(c.deleted)), kept(S(c.kept));
        EXPECT_TRUE(m->Delete(&gone.v)) << c.deleted;
        EXPECT_EQ(m->Size(), 1);
        EXPECT_EQ(m->Find(&gone.v), nullptr) << c.deleted;
        const RValue* pair = m->Find(&kept.v);
        ASSERT_NE(pair, nullptr) << c.kept;
        EXPECT_EQ(Text(pair[1]), std::strcmp(c.kept, c.first) == 0 ? "one" : "two");
        // Now absent, the deleted key still shares the kept one's hash: deleting it again removes nothing.
        EXPECT_FALSE(m->Delete(&gone.v)) << "deleted twice";
        EXPECT_EQ(m->Size(), 1);
        EXPECT_NE(m->Find(&kept.v), nullptr);
        EXPECT_TRUE(m->Delete(&kept.v));
        EXPECT_TRUE(m->Empty());
    }
}

TEST_F(MapStorage, DeleteOfAKeyThatEqualsNothingRemovesNothing) {
    // NaN equals nothing, so each add makes a new entry with the same hash; like Find, Delete never reaches them
    // (clear does).
    CDS_Map* m = NewMap();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    RValue k = R(nan), first = R(1), second = R(2);
    EXPECT_TRUE(m->Add(&k, &first));
    EXPECT_TRUE(m->Add(&k, &second));
    EXPECT_EQ(m->Size(), 2);
    EXPECT_EQ(m->Find(&k), nullptr);
    EXPECT_FALSE(m->Delete(&k));
    EXPECT_EQ(m->Size(), 2);
    m->Clear();
    EXPECT_TRUE(m->Empty());
}

TEST_F(MapStorage, SmallBucketCountsOrderByTheLowBits) {
    CDS_Map* m = NewMap(nullptr, 16);
    EXPECT_EQ(m->BucketCount(), 16);
    std::vector<std::pair<uint32_t, std::string>> expected;
    for (int i = 0; i < 40; ++i) {
        const std::string t = "key" + std::to_string(i);
        Held k(S(t.c_str()));
        m->Add(&k.v, &k.v);
        expected.emplace_back(CDS_Map::HashKey(&k.v) & 15, "s:" + t);
    }
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> want;
    for (auto& e : expected) want.push_back(e.second);
    EXPECT_EQ(Order(m), want);
    EXPECT_EQ(OrderByNext(m), want);
    // A careless bucket count is rounded up to a power of two.
    CDS_Map* odd = NewMap(nullptr, 20);
    EXPECT_EQ(odd->BucketCount(), 32);
    CDS_Map* none = NewMap(nullptr, 0);
    EXPECT_EQ(none->BucketCount(), 1);
    CDS_Map* negative = NewMap(nullptr, -5);
    EXPECT_EQ(negative->BucketCount(), 1);
    CDS_Map* huge = NewMap(nullptr, 0x7FFFFFFF);
    EXPECT_EQ(huge->BucketCount(), CDS_Map::MAX_BUCKETS);
}

TEST_F(MapStorage, LargeMapsMatchAModelThroughAddsAndDeletes) {
    // Many entries per bucket, then every third deleted: lookups, order and both walks agree with a model.
    CDS_Map* m = NewMap();
    const int n = 20000;
    struct Entry {
        uint32_t bucket;
        int key;
        bool live;
    };
    std::vector<Entry> model;
    for (int i = 0; i < n; ++i) {
        RValue k = (i % 2) ? R(i) : U();
        Held text(S(("k" + std::to_string(i)).c_str()));
        const RValue* key = (i % 2) ? &k : &text.v;
        RValue v = R(i * 2);
        ASSERT_TRUE(m->Add(key, &v));
        model.push_back({CDS_Map::HashKey(key) & 255, i, true});
    }
    for (int i = 0; i < n; i += 3) {
        RValue k = R(i);
        Held text(S(("k" + std::to_string(i)).c_str()));
        ASSERT_TRUE(m->Delete((i % 2) ? &k : &text.v));
        model[i].live = false;
    }
    std::vector<Entry> live;
    for (const Entry& e : model)
        if (e.live) live.push_back(e);
    std::stable_sort(live.begin(), live.end(), [](const Entry& a, const Entry& b) { return a.bucket < b.bucket; });
    ASSERT_EQ(m->Size(), int32_t(live.size()));
    size_t i = 0;
    m->ForEach([&](const RValue*, const RValue* v) {
        ASSERT_LT(i, live.size());
        EXPECT_EQ(v->val, live[i].key * 2.0);
        ++i;
    });
    for (int j = 0; j < n; ++j) {
        RValue k = R(j);
        Held text(S(("k" + std::to_string(j)).c_str()));
        const RValue* pair = m->Find((j % 2) ? &k : &text.v);
        if (model[j].live) {
            ASSERT_NE(pair, nullptr) << j;
            EXPECT_EQ(pair[1].val, j * 2.0);
        } else {
            EXPECT_EQ(pair, nullptr) << j;
        }
    }
    // Walk the text keys forward with NextKey (the map also holds reals, so NextKey walks from the first bucket)
    // only for a few keys; PreviousKey must undo NextKey.
    int checked = 0;
    for (const RValue* k = m->FirstKey(); k && checked < 50; k = m->NextKey(k), ++checked) {
        const RValue* next = m->NextKey(k);
        if (next) {
            EXPECT_EQ(RValue_Compare(m->PreviousKey(next), k, 0), 0);
        }
    }
}

TEST_F(MapStorage, TextKeyWalksAgreeWithAWalkFromTheFirstBucket) {
    // "10" and 10 are equal keys with different hashes: once a real sits in the map, NextKey of "10" must find
    // whichever of them comes first in iteration order.
    CDS_Map* m = NewMap();
    std::vector<std::string> texts;
    for (int i = 0; i < 300; ++i) texts.push_back(std::to_string(i));
    for (const std::string& t : texts) {
        Held k(S(t.c_str()));
        m->Add(&k.v, &k.v);
    }
    auto nextText = [&](const char* t) -> std::string {
        Held k(S(t));
        const RValue* n = m->NextKey(&k.v);
        if (!n) return "<none>";
        return RValue_Kind(n) == VALUE_STRING ? RefString::Text(n->pRefString) : "<real>";
    };
    // Strings only: the next of each key in the walk is the key that follows it.
    const std::vector<std::string> order = Order(m);
    for (size_t i = 0; i + 1 < order.size(); ++i) EXPECT_EQ("s:" + nextText(order[i].c_str() + 2), order[i + 1]);
    EXPECT_EQ(nextText(order.back().c_str() + 2), "<none>");

    // Add the real 10: now the first key equal to "10" in iteration order decides.
    RValue ten = R(10);
    m->Add(&ten, &ten);
    const std::vector<std::string> order2 = Order(m);
    size_t firstEqual = order2.size();
    for (size_t i = 0; i < order2.size(); ++i)
        if (order2[i] == "s:10" || order2[i] == "r:10.000000") {
            firstEqual = i;
            break;
        }
    ASSERT_LT(firstEqual + 1, order2.size());
    const std::string want = order2[firstEqual + 1];
    const std::string got = nextText("10");
    EXPECT_EQ(want, got == "<real>" ? "r:10.000000" : "s:" + got);
}

TEST_F(MapStorage, AssignCopiesEntriesAndMarksAndIgnoresItself) {
    CDS_Map* src = NewMap(nullptr, 16);
    for (int i = 0; i < 30; ++i) {
        Held k(S(("x" + std::to_string(i)).c_str()));
        RValue v = R(i);
        src->Add(&k.v, &v);
    }
    RValue mk = S("nested"), mv = R(12);
    mv.kind |= DS_MARK_LIST;
    src->Add(&mk, &mv);
    CDS_Map* dst = NewMap();
    RValue old = R(-1);
    dst->Add(&old, &old);
    dst->Assign(src);
    EXPECT_EQ(dst->Size(), 31);
    EXPECT_EQ(dst->Find(&old), nullptr);
    EXPECT_EQ(dst->Find(&mk)[1].kind, VALUE_REAL | DS_MARK_LIST);
    // The copy hashes into its own 256 buckets.
    std::vector<std::pair<uint32_t, int>> expected;
    src->ForEach([&](const RValue* k, const RValue*) { expected.emplace_back(CDS_Map::HashKey(k) & 255, 0); });
    uint32_t lastBucket = 0;
    dst->ForEach([&](const RValue* k, const RValue*) {
        const uint32_t b = CDS_Map::HashKey(k) & 255;
        EXPECT_GE(b, lastBucket);
        lastBucket = b;
    });
    src->Assign(src);
    EXPECT_EQ(src->Size(), 31) << "a map copied onto itself keeps its entries";
    // Clearing a copy with a mark whose list id is not live does nothing to other structures.
    dst->Clear();
    EXPECT_EQ(src->Size(), 31);
    RValue_Free(&mk);
}

// ---- Collector ----------------------------------------------------------------------------------------------------

namespace {

class MapCollector : public DSCoreTest {
protected:
    void SetUp() override {
        DSCoreTest::SetUp();
        if (!g_GlobalObject) {
            GC_SetLoadingGameData(true);
            GC_CreateGlobalObjects();
            GC_SetLoadingGameData(false);
        }
        Collect(4);
    }
    static void Collect(int depth) {
        GC_Collect(depth);
        GC_WaitForThread();
    }
    static bool Alive(QBObjectBase* obj, int slot) { return GC_SlotObject(slot) == obj && obj->m_gcSlot == slot; }
};

} // namespace

TEST_F(MapCollector, ValuesHeldOnlyByAMapStayAliveUntilCleared) {
    CDS_Map* m = NewMap();
    EXPECT_EQ(m->m_proxy, nullptr);
    Held k(S("plain"));
    RValue r = R(1);
    m->Add(&k.v, &r);
    EXPECT_EQ(m->m_proxy, nullptr) << "texts and numbers need no proxy";

    QBObjectBase* obj = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    const int objSlot = obj->m_gcSlot;
    RValue sv = RValue_MakeObject(obj);
    RValue arr = U();
    RefDynamicArrayOfRValue* a = RValue_CreateArray(&arr, 3);
    const int arrSlot = a->m_gcSlot;
    Held ks(S("struct")), ka(S("array"));
    m->Add(&ks.v, &sv);
    ASSERT_NE(m->m_proxy, nullptr);
    EXPECT_EQ(m->m_proxy->m_dsKind, ds_type_map);
    m->Set(&ka.v, &arr, nullptr);
    RValue_Free(&arr);

    for (int i = 0; i < 3; ++i) Collect(4);
    EXPECT_TRUE(Alive(obj, objSlot));
    EXPECT_TRUE(Alive(a, arrSlot));

    DS_GCProxy* proxy = m->m_proxy;
    const int proxySlot = proxy->m_gcSlot;
    m->Clear();
    EXPECT_EQ(m->m_proxy, nullptr);
    EXPECT_EQ(proxy->m_dsKind, -1);
    Collect(4);
    Collect(4);
    EXPECT_FALSE(Alive(obj, objSlot));
    EXPECT_FALSE(Alive(a, arrSlot));
    EXPECT_FALSE(Alive(proxy, proxySlot)) << "a detached proxy is garbage";

    // A new tracked store makes a new proxy.
    QBObjectBase* again = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    RValue sv2 = RValue_MakeObject(again);
    m->Add(&sv2, &r); // as a key this time
    ASSERT_NE(m->m_proxy, nullptr);
    Collect(4);
    EXPECT_TRUE(Alive(again, again->m_gcSlot));
}

TEST_F(MapCollector, YoungValuesInAnOldMapSurviveAYoungCollection) {
    CDS_Map* m = NewMap();
    QBObjectBase* first = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    RValue v1 = RValue_MakeObject(first);
    Held k1(S("a"));
    m->Add(&k1.v, &v1);
    // Age the proxy (and the first value) into older generations.
    for (int i = 0; i < 6; ++i) Collect(4);
    ASSERT_GT(m->m_proxy->m_generation, 0);
    QBObjectBase* young = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    const int youngSlot = young->m_gcSlot;
    RValue v2 = RValue_MakeObject(young);
    Held k2(S("b"));
    m->Replace(&k2.v, &v2);
    Collect(0);
    EXPECT_TRUE(Alive(young, youngSlot)) << "the store passed the write barrier against the proxy";
    Collect(4);
    EXPECT_TRUE(Alive(young, youngSlot));
    EXPECT_TRUE(Alive(first, first->m_gcSlot));
    m->Delete(&k2.v);
    Collect(4);
    Collect(4);
    EXPECT_FALSE(Alive(young, youngSlot));
}
