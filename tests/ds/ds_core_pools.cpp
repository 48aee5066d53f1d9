// ds_core_pools.cpp: id allocation, id checks, ds_exists, counts, nested destruction of marked values (also through
// cycles) and the destroy-all.
#include <algorithm>
#include <thread>

#include "ds/DSList.h"
#include "ds_core_support.h"
#include "foundation/Async.h"
#include "foundation/MemoryManager.h"
#include "value/RefArray.h"

using namespace dscore_test;

namespace {

class Pools : public DSCoreTest {};

RValue Marked(double id, uint32_t mark) {
    RValue v = R(id);
    v.kind |= mark;
    return v;
}

} // namespace

TEST_F(Pools, SlotsAreReusedLowestFirstAndGrowBySixteen) {
    DS_Pool<int> pool;
    int cells[40];
    for (int i = 0; i < 16; ++i) {
        const int32_t id = pool.Allocate();
        ASSERT_EQ(id, i);
        pool.slots[id] = &cells[i];
    }
    EXPECT_EQ(pool.capacity, 16);
    const int32_t seventeenth = pool.Allocate();
    pool.slots[seventeenth] = &cells[16];
    EXPECT_EQ(seventeenth, 16);
    EXPECT_EQ(pool.count, 17);
    EXPECT_EQ(pool.capacity, 32);
    for (int i = 17; i < 32; ++i) EXPECT_EQ(pool.slots[i], nullptr) << "grown entries start empty";

    pool.slots[5] = nullptr;
    pool.slots[2] = nullptr;
    EXPECT_EQ(pool.Live(), 15);
    EXPECT_FALSE(pool.IsLive(2));
    EXPECT_FALSE(pool.IsLive(-1));
    EXPECT_FALSE(pool.IsLive(17));
    const int32_t a = pool.Allocate();
    pool.slots[a] = &cells[30];
    const int32_t b = pool.Allocate();
    pool.slots[b] = &cells[31];
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 5);
    EXPECT_EQ(pool.count, 17) << "the count never goes down and reuse does not raise it";
    MemoryManager_Free(pool.slots);
}

TEST_F(Pools, IdChecksReadIdsAsIntegersAndReportMissingMaps) {
    int32_t id0 = -1, id2 = -1;
    NewMap(&id0);
    NewMap();
    NewMap(&id2);
    ASSERT_EQ(id0, 0);
    ASSERT_EQ(id2, 2);
    std::vector<RValue> args = {R(2.9)};
    int32_t seen = -1;
    EXPECT_EQ(DS_ArgMap(args.data(), 1, 0, &seen), g_DSMapPool.slots[2]);
    EXPECT_EQ(seen, 2);
    args[0] = R(-0.5);
    EXPECT_EQ(DS_ArgMap(args.data(), 1, 0), g_DSMapPool.slots[0]);
    EXPECT_TRUE(Errors::seen.empty());

    for (double bad : {-1.0, 3.0, 1e6}) {
        args[0] = R(bad);
        EXPECT_EQ(DS_ArgMap(args.data(), 1, 0), nullptr) << bad;
    }
    DS_DestroyId(ds_type_map, 1);
    args[0] = R(1);
    EXPECT_EQ(DS_ArgMap(args.data(), 1, 0), nullptr);
    EXPECT_EQ(Errors::seen, std::vector<std::string>(4, "Data structure with index does not exist."));
    // Other types' pools are independent: map 0 is no list.
    EXPECT_EQ(DS_ArgList(args.data(), 1, 0), nullptr);
}

TEST_F(Pools, ExistsChecksTypeAndIdWithoutReporting) {
    EXPECT_EQ(Call("ds_exists", {R(0), R(ds_type_map)}).val, 0.0);
    NewMap();
    NewMap();
    EXPECT_EQ(Call("ds_exists", {R(0), R(ds_type_map)}).val, 1.0);
    EXPECT_EQ(Call("ds_exists", {R(1.7), R(1)}).val, 1.0);
    EXPECT_EQ(Call("ds_exists", {R(0), R(ds_type_list)}).val, 0.0) << "list 0 is not map 0";
    EXPECT_EQ(Call("ds_exists", {R(0), R(7)}).val, 0.0);
    EXPECT_EQ(Call("ds_exists", {R(0), R(0)}).val, 0.0);
    EXPECT_EQ(Call("ds_exists", {R(-1), R(2)}).val, 0.0);
    EXPECT_EQ(Call("ds_exists", {R(2), R(1)}).val, 0.0);
    DS_DestroyId(ds_type_map, 0);
    RValue r = Call("ds_exists", {R(0), R(1)});
    EXPECT_EQ(RValue_Kind(&r), VALUE_REAL);
    EXPECT_EQ(r.val, 0.0);
    EXPECT_TRUE(Errors::seen.empty());
}

TEST_F(Pools, NestedMarksDestroyTheirStructuresOnce) {
    int32_t outer, inner, other;
    CDS_Map* o = NewMap(&outer);
    NewMap(&inner);
    NewMap(&other);
    // The same nested map twice: destroyed once, the second visit finds its slot empty.
    RValue k1 = S("a"), k2 = S("b"), k3 = S("c");
    RValue m1 = Marked(inner, DS_MARK_MAP);
    RValue gone = Marked(99, DS_MARK_MAP); // an id that never existed: skipped
    o->Add(&k1, &m1);
    o->Add(&k2, &m1);
    o->Add(&k3, &gone);
    o->Clear();
    EXPECT_FALSE(DS_IsLive(ds_type_map, inner));
    EXPECT_TRUE(DS_IsLive(ds_type_map, outer)) << "clear keeps the map itself";
    EXPECT_TRUE(DS_IsLive(ds_type_map, other));
    EXPECT_EQ(o->Size(), 0);
    // A mark naming an already destroyed map does nothing, and delete never destroys what a mark names.
    RValue m3 = Marked(other, DS_MARK_MAP);
    o->Add(&k1, &m1);
    o->Add(&k3, &m3);
    o->Delete(&k3);
    EXPECT_TRUE(DS_IsLive(ds_type_map, other));
    DS_DestroyId(ds_type_map, outer);
    EXPECT_FALSE(DS_IsLive(ds_type_map, outer));
    EXPECT_TRUE(DS_IsLive(ds_type_map, other));
    EXPECT_TRUE(Errors::seen.empty());
    RValue_Free(&k1);
    RValue_Free(&k2);
    RValue_Free(&k3);
}

TEST_F(Pools, MarksOnValuesThatNameNoIdAreSkippedWithoutAReport) {
    // The marks can sit on any value (ds_list_mark_as_map marks whatever the entry holds). Only numbers name an id:
    // the clear and destroy paths, which run inside destructors, must neither convert the others nor report.
    struct {
        RValue value;
        bool names;
        int32_t id;
    } cases[] = {
        {R(7.9), true, 7},    {I32(-2), true, -2}, {I64(12), true, 12}, {B(true), true, 1},
        {S("abc"), false, 0}, {S("3"), false, 0},  {U(), false, 0},     {RValue_MakePtr(nullptr), false, 0},
    };
    for (const auto& c : cases) {
        int32_t id = -100;
        EXPECT_EQ(DS_MarkedId(&c.value, &id), c.names) << RValue_KindName(&c.value);
        if (c.names) {
            EXPECT_EQ(id, c.id);
        }
    }
    for (auto& c : cases) RValue_Free(&c.value);
    int32_t outer, inner, other;
    CDS_Map* o = NewMap(&outer);
    NewMap(&inner);
    NewMap(&other); // id 2: the text "2" below must not destroy it
    RValue arr = RValue_MakeUndefined();
    RValue_CreateArray(&arr, 2);
    Held text(S("abc")), digits(S("2")), array(arr);
    RValue markedText = text.v, markedDigits = digits.v, markedArray = array.v, markedUndefined = U();
    markedText.kind |= DS_MARK_MAP;
    markedDigits.kind |= DS_MARK_MAP;
    markedArray.kind |= DS_MARK_LIST;
    markedUndefined.kind |= DS_MARK_LIST;
    RValue live = Marked(inner, DS_MARK_MAP);
    Held k1(S("t")), k2(S("d")), k3(S("a")), k4(S("u")), k5(S("live"));
    o->Add(&k1.v, &markedText);
    o->Add(&k2.v, &markedDigits);
    o->Add(&k3.v, &markedArray);
    o->Add(&k4.v, &markedUndefined);
    o->Add(&k5.v, &live);
    o->Clear();
    EXPECT_EQ(o->Size(), 0);
    EXPECT_FALSE(DS_IsLive(ds_type_map, inner)) << "a number still names its structure";
    EXPECT_TRUE(DS_IsLive(ds_type_map, other));
    EXPECT_EQ(text.v.pRefString->count, 1) << "the map's copy of the text was released";
    // The same in a list destroyed through the pool, and a map destroyed by the destroy-all.
    const int32_t listId = DS_ListNew();
    CDS_List* list = g_DSListPool.slots[listId];
    list->Add(&markedText);
    list->Add(&markedArray);
    o->Add(&k1.v, &markedDigits);
    DS_DestroyId(ds_type_list, listId);
    EXPECT_FALSE(DS_IsLive(ds_type_list, listId));
    DS_DestroyAll();
    EXPECT_EQ(DS_CountMaps(), 0);
    for (const std::string& e : Errors::seen) ADD_FAILURE() << "reported: " << e;
}

TEST_F(Pools, CyclesOfMarksAndSelfNestingNeverDestroyTwice) {
    // a -> b -> c -> a, and d holds itself: clearing or destroying any of them must free each structure once
    // (the sanitizer build catches a second free).
    int32_t a, b, c, d;
    CDS_Map* ma = NewMap(&a);
    CDS_Map* mb = NewMap(&b);
    CDS_Map* mc = NewMap(&c);
    CDS_Map* md = NewMap(&d);
    RValue k = S("next");
    RValue vb = Marked(b, DS_MARK_MAP), vc = Marked(c, DS_MARK_MAP), va = Marked(a, DS_MARK_MAP);
    RValue vd = Marked(d, DS_MARK_MAP);
    ma->Add(&k, &vb);
    mb->Add(&k, &vc);
    mc->Add(&k, &va);
    md->Add(&k, &vd);
    ma->Clear();
    EXPECT_TRUE(DS_IsLive(ds_type_map, a));
    EXPECT_FALSE(DS_IsLive(ds_type_map, b));
    EXPECT_FALSE(DS_IsLive(ds_type_map, c));
    md->Clear();
    EXPECT_TRUE(DS_IsLive(ds_type_map, d));
    EXPECT_EQ(md->Size(), 0);

    // The same cycle torn down by ds_map_destroy and by the destroy-all.
    mb = NewMap(&b);
    mc = NewMap(&c);
    vb = Marked(b, DS_MARK_MAP);
    vc = Marked(c, DS_MARK_MAP);
    va = Marked(a, DS_MARK_MAP);
    ma->Add(&k, &vb);
    mb->Add(&k, &vc);
    mc->Add(&k, &va);
    DS_DestroyId(ds_type_map, b);
    EXPECT_FALSE(DS_IsLive(ds_type_map, a));
    EXPECT_FALSE(DS_IsLive(ds_type_map, b));
    EXPECT_FALSE(DS_IsLive(ds_type_map, c));
    md->Add(&k, &vd);
    DS_DestroyAll();
    EXPECT_EQ(DS_CountMaps(), 0);
    RValue_Free(&k);
}

TEST_F(Pools, DestroyAllEmptiesEveryPoolAndResetsAsyncLoad) {
    int32_t id;
    for (int i = 0; i < 5; ++i) NewMap(&id);
    EXPECT_EQ(DS_CountMaps(), 5);
    const int32_t countBefore = g_DSMapPool.count;
    async_load = 3;
    DS_DestroyAll();
    EXPECT_EQ(async_load, -1);
    EXPECT_EQ(DS_CountMaps(), 0);
    EXPECT_EQ(DS_CountLists(), 0);
    EXPECT_EQ(DS_CountStacks(), 0);
    EXPECT_EQ(DS_CountQueues(), 0);
    EXPECT_EQ(DS_CountGrids(), 0);
    EXPECT_EQ(DS_CountPriorities(), 0);
    EXPECT_EQ(g_DSMapPool.count, countBefore) << "counts and capacities stay";
    NewMap(&id);
    EXPECT_EQ(id, 0) << "the next creation starts from id 0 again";
}

TEST_F(Pools, MapsBuiltOnAnotherThreadMeetTheMainThreadsMapsUnderTheLock) {
    // A producer thread builds maps under DsMutex while the main thread creates, fills and destroys maps through
    // the pool: every id handed out names exactly one map, and nothing is lost or freed twice.
    constexpr int kRounds = 300;
    std::vector<int32_t> produced;
    std::thread producer([&] {
        for (int i = 0; i < kRounds; ++i) {
            DsMutexScope lock;
            const int32_t id = DS_NewMapIndex();
            auto* m = new CDS_Map();
            g_DSMapPool.slots[id] = m;
            RValue k = S("status"), v = R(i);
            m->Add(&k, &v);
            RValue_Free(&k);
            produced.push_back(id);
        }
    });
    std::vector<int32_t> mine;
    for (int i = 0; i < kRounds; ++i) {
        DsMutexScope lock;
        int32_t id;
        CDS_Map* m = NewMap(&id);
        RValue k = S("main"), v = R(-i);
        m->Add(&k, &v);
        RValue_Free(&k);
        if (i % 2)
            DS_DestroyId(ds_type_map, id);
        else
            mine.push_back(id);
    }
    producer.join();
    std::vector<int32_t> all = produced;
    all.insert(all.end(), mine.begin(), mine.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "an id handed out twice";
    EXPECT_EQ(DS_CountMaps(), int32_t(all.size()));
    for (int32_t id : produced) {
        Held k(S("status"));
        EXPECT_NE(g_DSMapPool.Get(id)->Find(&k.v), nullptr) << id;
    }
}
