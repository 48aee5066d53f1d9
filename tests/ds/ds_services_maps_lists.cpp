// ds_services_maps_lists.cpp: the map, list and queue functions for other subsystems, and the async layer's map
// functions once they are routed to the map pool.
#include <cstring>

#include "ds/DSMap.h"
#include "ds/DSQueue.h"
#include "ds/DSServices.h"
#include "ds/DSStackCommon.h"
#include "ds_list_support.h"

using namespace dslist_test;

namespace {

// Drives the map, list and queue services through plain integer ids, then checks the outcome in
// the pools themselves and in the reports gathered in Captured. SetUp registers the family hooks
// and installs the services, which reroutes the async layer's map calls; the previous table waits
// in m_saved until TearDown puts it back. The tests tend to create a structure, use it, and then
// repeat calls with an id that has no structure, to pin down which forms report and which stay
// quiet.
class Services : public ListTest {
protected:
    void SetUp() override {
        ListTest::SetUp();
        DS_RegisterGridStackHooks();
        m_saved = g_AsyncMapServices;
        DS_InstallServices();
    }
    void TearDown() override {
        // The table is global to the test program, so an installed one left in place would carry
        // over into tests that run later.
        g_AsyncMapServices = m_saved;
        ListTest::TearDown();
    }
    // The value stored under a text key of a live map, or null.
    static const RValue* Value(int32_t mapId, const char* key) {
        CDS_Map* map = g_DSMapPool.Get(mapId);
        if (!map) return nullptr;
        RValue k = Str(key);
        RValue* pair = map->Find(&k);
        // The key serves only the lookup. The pointer returned below goes into the map's own pair,
        // so it stays valid after this release.
        RValue_Free(&k);
        return pair ? &pair[1] : nullptr;
    }
    AsyncMapServices m_saved;
};

} // namespace

TEST_F(Services, MapFromPairsKeepsTheFirstOfARepeatedKeyAndPrefersText) {
    const int32_t empty = DS_MapCreateFromPairs(0);
    ASSERT_TRUE(g_DSMapPool.IsLive(empty));
    EXPECT_EQ(g_DSMapPool.slots[empty]->Size(), 0);
    // Each entry takes a key, a real and a text. The first "status" has no text and stores 1.0,
    // "result" has both and stores "text", and the second "status" is dropped, so three entries
    // make a map of two.
    const int32_t id = DS_MapCreateFromPairs(3, "status", 1.0, (const char*)nullptr, "result", 5.0, "text", "status",
                                             2.0, (const char*)nullptr);
    ASSERT_NE(id, empty);
    EXPECT_EQ(g_DSMapPool.slots[id]->Size(), 2);
    EXPECT_EQ(Value(id, "status")->val, 1.0);
    EXPECT_STREQ(RValue_StringText(Value(id, "result")), "text");
}

TEST_F(Services, CheckedAddsReportMissingMapsQuietOnesDoNot) {
    const int32_t id = DS_MapCreate(); // the async layer's name, now the real pool
    ASSERT_TRUE(g_DSMapPool.IsLive(id));
    DS_MapAddReal(id, "r", 2.5);
    DS_MapAddString(id, "s", "txt");
    DS_MapAddInt(id, "i", 7);
    DS_MapAddInt64(id, "big", 1LL << 40);
    int target = 0;
    DS_MapAddPointer(id, "p", &target);
    RValue v = Str("copied");
    DS_MapAddValue(id, "v", &v);
    // The caller's value is released before the lookup further down, so the map has to hold
    // "copied" in its own right.
    RValue_Free(&v);
    DS_MapAddReal(id, "r", 9); // existing key: unchanged
    EXPECT_EQ(Value(id, "r")->val, 2.5);
    EXPECT_STREQ(RValue_StringText(Value(id, "s")), "txt");
    // An int is stored as a real, while an int64 keeps its own kind and is read back through v64.
    EXPECT_EQ(Value(id, "i")->kind, VALUE_REAL);
    EXPECT_EQ(Value(id, "big")->kind, VALUE_INT64);
    EXPECT_EQ(Value(id, "big")->v64, 1LL << 40);
    EXPECT_EQ(Value(id, "p")->ptr, &target);
    EXPECT_STREQ(RValue_StringText(Value(id, "v")), "copied");
    EXPECT_TRUE(Captured::errors.empty());

    DS_MapAddReal(id + 7, "x", 1);
    DS_MapAddString(-1, "x", "y");
    DS_MapClear(id + 7);
    EXPECT_EQ(Captured::errors.size(), 3u);
    for (const std::string& e : Captured::errors) EXPECT_EQ(e, "Data structure with index does not exist.");

    Captured::errors.clear();
    EXPECT_FALSE(DS_MapTryAddReal(-1, "k", 1));
    // A null key is refused in the same quiet way as a missing map.
    EXPECT_FALSE(DS_MapTryAddReal(id, nullptr, 1));
    EXPECT_FALSE(DS_MapTryAddString(id + 7, "k", "v"));
    EXPECT_TRUE(DS_MapTryAddReal(id, "r", 3)); // true even when the key existed
    EXPECT_EQ(Value(id, "r")->val, 2.5);
    EXPECT_TRUE(DS_ExtMapAddReal(id, "e", 4));
    // Unlike the Try form above, the extension form answers whether an entry was added: "e"
    // already exists, so the result is false and 4 stays.
    EXPECT_FALSE(DS_ExtMapAddReal(id, "e", 5));
    EXPECT_EQ(Value(id, "e")->val, 4.0);
    EXPECT_FALSE(DS_ExtMapAddString(100000, "k", "v")) << "an id past the pool is refused, not read";
    EXPECT_TRUE(Captured::errors.empty());

    EXPECT_TRUE(DS_MapExists(id));
    DS_MapDestroy(id);
    EXPECT_FALSE(DS_MapExists(id));
    DS_MapDestroy(-3);
    // Destroying the live map reported nothing; the single report comes from the negative id.
    EXPECT_EQ(Captured::errors.size(), 1u);
}

TEST_F(Services, ListHelpersAndMarkedEntriesDieWithTheirOwner) {
    const int32_t list = DS_ListCreate();
    const int32_t map = DS_MapCreateFromPairs(1, "a", 1.0, (const char*)nullptr);
    DS_ListAddReal(list, 1.5);
    DS_ListAddInt(list, 2);
    DS_ListAddString(list, "three");
    DS_ListAddInt64(list, -4);
    DS_ListAddMap(list, map);
    EXPECT_EQ(DS_ListSize(list), 5);
    EXPECT_EQ(DS_ListFindReal(list, 0), 1.5);
    EXPECT_EQ(DS_ListFindReal(list, 9), 0.0);
    EXPECT_STREQ(DS_ListFindString(list, 2), "three");
    // Entry 0 is the real 1.5, and the text lookup gives null for it instead of converting the
    // number.
    EXPECT_EQ(DS_ListFindString(list, 0), nullptr);
    EXPECT_EQ(g_DSListPool.slots[list]->GetItem(3)->kind, VALUE_INT64);
    // The map's id is stored as a real with a mark added to its kind. The mark tells the list that
    // it owns the map, so destroying the list destroys the map too.
    EXPECT_EQ(g_DSListPool.slots[list]->GetItem(4)->kind, VALUE_REAL | DS_MARK_MAP);
    DS_ListDestroy(list);
    EXPECT_FALSE(DS_ListExists(list));
    EXPECT_FALSE(g_DSMapPool.IsLive(map)) << "the marked map went with the list";
    EXPECT_TRUE(Captured::errors.empty());

    DS_ListAddReal(list, 1);
    EXPECT_EQ(DS_ListSize(list), 0);
    DS_ListClear(-1);
    DS_ListDestroy(list); // in range, empty slot: quiet
    DS_ListDestroy(5000);
    // The four reports come from the add and the size query on the dead list, the clear of -1 and
    // the destroy of 5000.
    EXPECT_EQ(Captured::errors.size(), 4u);
}

TEST_F(Services, MapsHoldingListsThroughTheMark) {
    const int32_t map = DS_MapCreate();
    const int32_t list = DS_ListCreate();
    DS_MapAddList(map, "items", list);
    EXPECT_EQ(Value(map, "items")->kind, VALUE_REAL | DS_MARK_LIST);
    // No list lives at the next id, so the add reports once and leaves no "bad" entry behind.
    DS_MapAddList(map, "bad", list + 1);
    EXPECT_EQ(Captured::errors.size(), 1u);
    EXPECT_EQ(Value(map, "bad"), nullptr);
    DS_MapDestroy(map);
    EXPECT_FALSE(DS_ListExists(list));
}

TEST_F(Services, QueueHelpers) {
    const int32_t q = DS_QueueCreate();
    int x = 0;
    // Each pair is a real and a text, and a text that is not null wins, so this queues 1 and then
    // "two". The pointer form below follows the same rule and adds 3 and then the address of x.
    DS_QueueEnqueuePairs(q, 2, 1.0, (const char*)nullptr, 0.0, "two");
    DS_QueueEnqueuePointerPairs(q, 2, 3.0, (void*)nullptr, 0.0, (void*)&x);
    EXPECT_EQ(DS_QueueSize(q), 4);
    RValue out = RValue_MakeUndefined();
    DS_QueueDequeue(q, &out);
    EXPECT_EQ(out.val, 1.0);
    DS_QueueDequeue(q, &out);
    EXPECT_STREQ(RValue_StringText(&out), "two");
    DS_QueueDequeue(q, &out);
    EXPECT_EQ(out.val, 3.0);
    DS_QueueDequeue(q, &out);
    EXPECT_EQ(out.kind, VALUE_PTR);
    EXPECT_EQ(out.ptr, &x);
    // Negative ids: nothing at all, no report.
    DS_QueueEnqueuePairs(-1, 1, 1.0, (const char*)nullptr);
    DS_QueueDequeue(-1, &out);
    DS_QueueClear(-1);
    EXPECT_EQ(DS_QueueSize(-1), 0);
    EXPECT_TRUE(Captured::errors.empty());
    DS_QueueEnqueuePairs(q, 1, 5.0, (const char*)nullptr);
    DS_QueueClear(q);
    EXPECT_EQ(DS_QueueSize(q), 0);
    EXPECT_EQ(DS_QueueSize(q + 3), 0);
    // An id that is not negative but has no queue does report, so the size query on q + 3 accounts
    // for the one error.
    EXPECT_EQ(Captured::errors.size(), 1u);
}
