// ObjectBaseTest.cpp: property slots, the slot map, prototypes, the add-property family and recycling.
#include <cstdlib>
#include <cstring>

#include "ValueTestSupport.h"
#include "value/GC.h"
#include "value/GCInternal.h"
#include "value/JSConvert.h"
#include "value/ObjectBase.h"
#include "value/RefArray.h"
#include "value/ScriptRef.h"
#include "value/ValueMemory.h"
#include "value/VariableNames.h"
#include "value/WeakRef.h"

namespace {
// Allocates an object with no slot array, VALUE_UNSET as its default kind and OBJECT_KIND_STRUCT.
// Most tests below build their plain structs through this helper.
QBObjectBase* NewStruct() { return QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false); }
} // namespace

TEST(SlotMap, GrowsWhenTheSixthIdIsInserted) {
    SlotMap* m = SlotMap_Create(8);
    RValue cells[6];
    for (int i = 0; i < 5; ++i) SlotMap_Insert(m, 100000 + i, &cells[i]);
    EXPECT_EQ(m->Capacity(), 8);
    SlotMap_Insert(m, 100005, &cells[5]);
    EXPECT_EQ(m->Capacity(), 16);
    EXPECT_EQ(m->count, 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(SlotMap_Find(m, 100000 + i), &cells[i]);
    SlotMap_Destroy(m);
}

namespace {
// The ids a walk over a map's entries meets, in its order.
std::vector<int32_t> WalkOrder(const SlotMap* m) {
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < m->Capacity(); ++i)
        if (m->entries[i].hash != 0) ids.push_back(m->entries[i].key);
    return ids;
}
// `n` ids from `from` up whose home in a map of eight is `home`.
std::vector<int32_t> IdsAtHome(int32_t home, int n, int32_t from) {
    std::vector<int32_t> ids;
    for (int32_t id = from; static_cast<int>(ids.size()) < n; ++id)
        if ((SlotMap_Hash(id) & 7) == home) ids.push_back(id);
    return ids;
}
} // namespace

// A compact map (the first capacity) stands for a map of eight entries: after every insert, replacement and removal a
// walk over it meets the ids in the order a walk over a map made with eight entries meets them after the same steps,
// it finds every id the other has (and no other), and once it holds a fourth id its entries are that map's, entry for
// entry, and stay so as both grow. Ids sharing a home, homes at the end that wrap round to the start, removals in the
// middle of a run, and many random sequences.
TEST(SlotMap, CompactMapKeepsTheLayoutOfAMapOfEight) {
    struct Step {
        int32_t id;
        bool remove;
    };
    auto run = [](const char* what, const std::vector<Step>& steps) {
        SCOPED_TRACE(what);
        SlotMap* compact = SlotMap_Create(SLOTMAP_FIRST_CAPACITY);
        SlotMap* eight = SlotMap_Create(SLOTMAP_COMPACT_LAYOUT);
        ASSERT_TRUE(SlotMap_IsCompact(compact));
        ASSERT_FALSE(SlotMap_IsCompact(eight));
        std::vector<RValue> cells(steps.size());
        for (size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& st = steps[i];
            if (st.remove) {
                EXPECT_EQ(SlotMap_Remove(compact, st.id), SlotMap_Remove(eight, st.id));
            } else {
                SlotMap_Insert(compact, st.id, &cells[i]);
                SlotMap_Insert(eight, st.id, &cells[i]);
            }
            ASSERT_EQ(compact->count, eight->count);
            EXPECT_EQ(WalkOrder(compact), WalkOrder(eight));
            if (compact->count <= SLOTMAP_COMPACT_MOST && compact->Capacity() == SLOTMAP_FIRST_CAPACITY) {
                EXPECT_TRUE(SlotMap_IsCompact(compact));
                EXPECT_EQ(compact->entries[SLOTMAP_COMPACT_PLACES].hash, 0); // the places' entry is never a used one
            } else {
                ASSERT_EQ(compact->Capacity(), eight->Capacity());
                for (int32_t k = 0; k < eight->Capacity(); ++k) {
                    EXPECT_EQ(compact->entries[k].hash, eight->entries[k].hash) << k;
                    if (eight->entries[k].hash != 0) {
                        EXPECT_EQ(compact->entries[k].key, eight->entries[k].key) << k;
                        EXPECT_EQ(compact->entries[k].slot, eight->entries[k].slot) << k;
                    }
                }
            }
            for (const Step& other : steps) EXPECT_EQ(SlotMap_Find(compact, other.id), SlotMap_Find(eight, other.id));
        }
        SlotMap_Destroy(compact);
        SlotMap_Destroy(eight);
    };
    const std::vector<int32_t> at0 = IdsAtHome(0, 4, 1000), at3 = IdsAtHome(3, 3, 1000), at6 = IdsAtHome(6, 2, 1000),
                               at7 = IdsAtHome(7, 4, 1000), at1 = IdsAtHome(1, 2, 1000);
    run("three ids of one home, then a fourth", {{at0[0]}, {at0[1]}, {at0[2]}, {at0[3]}});
    run("homes 7, 7, 0: the second wraps round", {{at7[0]}, {at7[1]}, {at0[0]}, {at3[0]}, {at0[1]}, {at7[2]}});
    run("home 0 first, then 7 twice", {{at0[0]}, {at7[0]}, {at7[1]}, {at1[0]}});
    run("the same id again replaces its cell", {{at3[0]}, {at3[0]}, {at6[0]}, {at3[0]}});
    run("removals in a run and at its start", {{at7[0]},
                                               {at7[1]},
                                               {at0[0]},
                                               {at7[0], true},
                                               {at0[1]},
                                               {at0[0], true},
                                               {at7[2]},
                                               {at7[1], true},
                                               {at7[3]},
                                               {at1[0]},
                                               {at1[1]},
                                               {at6[0]}});
    run("an id not there removes nothing", {{at3[0]}, {at3[1], true}, {at3[1]}, {at3[2], true}});
    run("one to six ids, grown twice",
        {{at0[0]}, {at3[0]}, {at6[0]}, {at7[0]}, {at1[0]}, {at0[1]}, {at3[1]}, {at7[1]}, {at6[1]}, {at1[1]}, {at0[2]}});
    // Random steps over a few ids, most of them sharing homes.
    std::vector<int32_t> pool = at0;
    for (const auto* v : {&at7, &at3, &at1}) pool.insert(pool.end(), v->begin(), v->end());
    uint32_t seed = 12345;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int round = 0; round < 300; ++round) {
        std::vector<Step> steps;
        const int n = 2 + static_cast<int>(next() % 12);
        for (int i = 0; i < n; ++i) steps.push_back({pool[next() % pool.size()], i > 0 && next() % 3 == 0});
        run("random", steps);
    }
}

// Inserting an id that is already present replaces the stored cell pointer rather than adding a
// second entry. So the count stays 1 and lookup returns &b.
TEST(SlotMap, SameIdTwiceKeepsOneEntryWithTheSecondSlot) {
    SlotMap* m = SlotMap_Create(8);
    RValue a, b;
    SlotMap_Insert(m, 123456, &a);
    SlotMap_Insert(m, 123456, &b);
    EXPECT_EQ(m->count, 1);
    EXPECT_EQ(SlotMap_Find(m, 123456), &b);
    SlotMap_Destroy(m);
}

// Ids are spaced by 7 from 100000, so the map grows many times from capacity 8.
TEST(SlotMap, ManyIdsAllFoundAndAbsentOnesNot) {
    SlotMap* m = SlotMap_Create(8);
    std::vector<RValue> cells(5000);
    for (int i = 0; i < 5000; ++i) SlotMap_Insert(m, 100000 + i * 7, &cells[i]);
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(SlotMap_Find(m, 100000 + i * 7), &cells[i]) << i;
    // Each probed id is one above an inserted id (100001, 100008, ...) and was never inserted, so
    // every lookup must come back null.
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(SlotMap_Find(m, 100001 + i * 7), nullptr) << i;
    SlotMap_Destroy(m);
}

// Each of 50 fresh slots must start as VALUE_UNSET with zero flags and zero payload. The loop then
// sets flags to 0xFF, so that stale flags would show if a cell is handed out again.
TEST(ObjectBase, NewSlotsTakeTheDefaultKindWithCleanFlags) {
    QBObjectBase* o = NewStruct();
    // Cells come from pages filled with 0x78 bytes, and reused cells carry old attributes: neither may leak into
    // the new property (0x78 has the owning-pointer bit 0x8).
    for (int i = 0; i < 50; ++i) {
        RValue* s = o->GetOrCreateSlot(100000 + i);
        EXPECT_EQ(s->kind, static_cast<uint32_t>(VALUE_UNSET));
        EXPECT_EQ(s->flags, 0u);
        EXPECT_EQ(s->v64, 0);
        s->flags = 0xFF;
    }
    QBObjectBase_PurgeFreeLists();
    delete o; // returns the cells to the released list
    QBObjectBase* p = NewStruct();
    // This first slot of a new object may be a cell released by the delete above, still carrying
    // 0xFF. It must read back with zero flags.
    RValue* again = p->GetOrCreateSlot(100000);
    EXPECT_EQ(again->flags, 0u);
    delete p;
}

// A new object's block is not cleared before its constructor runs: every field must come from the constructor. The
// blocks of the object's size freed just before (filled with 0xA5 bytes, the thread's cache hands the last one freed
// out first) are where the next objects of each kind land.
TEST(ObjectBase, ANewObjectInABlockThatHeldOtherBytesStartsAsANewOne) {
    QBObjectBase_PurgeFreeLists(); // no recycled object: the blocks come from the memory manager
    const struct {
        int slotCount;
        uint32_t defaultKind;
        int kind;
        bool slotArray;
        uint8_t sweep; // the collector's note of who sweeps it once dead
    } cases[] = {
        {0, VALUE_UNSET, OBJECT_KIND_STRUCT, false, GC_SLOT_THREAD_SWEEP},
        {3, VALUE_UNDEFINED, OBJECT_KIND_PROPERTY, true, GC_SLOT_THREAD_SWEEP},
        {2, VALUE_UNSET, OBJECT_KIND_ACCESSORPAIR, false, GC_SLOT_THREAD_SWEEP},
        {0, VALUE_UNSET, OBJECT_KIND_SCRIPTREF, false, GC_SLOT_MAIN_SWEEP},
    };
    for (const auto& c : cases) {
        void* dirty[4];
        for (void*& b : dirty) {
            b = Value_Alloc(sizeof(QBObjectBase), false);
            ASSERT_NE(b, nullptr);
            std::memset(b, 0xA5, sizeof(QBObjectBase));
        }
        for (void* b : dirty) Value_Free(b);
        QBObjectBase* o = QBObjectBase_Alloc(c.slotCount, c.defaultKind, c.kind, c.slotArray);
        EXPECT_EQ(o->m_kind, c.kind);
        EXPECT_EQ(o->m_map.entries, nullptr);
        EXPECT_EQ(o->m_map.count, 0);
        EXPECT_EQ(o->m_prototype, nullptr);
        EXPECT_EQ(o->m_getOwnProperty, nullptr);
        EXPECT_EQ(o->m_flags, OBJECT_FLAG_EXTENSIBLE);
        EXPECT_EQ(o->m_markEpoch, 0);
        EXPECT_EQ(o->m_keptCell, nullptr);
        EXPECT_EQ(o->m_keptId, -1);
        EXPECT_EQ(o->m_printStamp, 0);
        EXPECT_EQ(o->m_freeLink, nullptr);
        EXPECT_EQ(o->m_className, nullptr);
        EXPECT_EQ(o->m_extra, nullptr);
        EXPECT_EQ(o->GetScopeLink(), nullptr);
        EXPECT_EQ(o->NumWeakRefs(), 0);
        EXPECT_EQ(o->m_defaultSlotKind, c.defaultKind);
        EXPECT_EQ(o->m_numSlots, c.slotCount);
        if (c.slotArray) {
            ASSERT_NE(o->m_slots, nullptr);
            for (int i = 0; i < c.slotCount; ++i) EXPECT_EQ(o->m_slots[i].kind, c.defaultKind) << i;
        } else {
            EXPECT_EQ(o->m_slots, nullptr);
        }
        EXPECT_GE(o->m_gcSlot, 0);
        EXPECT_EQ(GC_SlotObject(o->m_gcSlot), o);
        EXPECT_EQ(g_GC.table.info[o->m_gcSlot] & (GC_SLOT_THREAD_SWEEP | GC_SLOT_MAIN_SWEEP), c.sweep);
        EXPECT_EQ(g_GC.table.info[o->m_gcSlot] & GC_SLOT_GENERATION_MASK, o->m_generation);
        // The map's first entries take another of the blocks: all empty but the one id put in.
        RValue* cell = o->GetOrCreateSlot(100123);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(o->GetOrCreateSlot(100123), cell);
        EXPECT_EQ(o->m_map.count, 1);
        ASSERT_EQ(o->m_map.Capacity(), SLOTMAP_FIRST_CAPACITY);
        int used = 0;
        for (int32_t i = 0; i <= o->m_map.mask; ++i) used += o->m_map.entries[i].hash != 0;
        EXPECT_EQ(used, 1);
        for (int id = 100124; id < 100140; ++id) EXPECT_EQ(o->FindSlot(id), nullptr) << id;
        o->Free(false);
    }
    QBObjectBase_PurgeFreeLists();
}

// The chain is obj to proto to grand.
TEST(ObjectBase, GetSlotConsultsOnePrototypeLevelOnly) {
    QBObjectBase* grand = NewStruct();
    QBObjectBase* proto = NewStruct();
    QBObjectBase* obj = NewStruct();
    proto->m_prototype = grand;
    obj->m_prototype = proto;
    *grand->GetOrCreateSlot(100001) = RValue_MakeReal(1);
    *proto->GetOrCreateSlot(100002) = RValue_MakeReal(2);
    // Id 100002 lives on proto, one level up, so GetSlot finds it there.
    EXPECT_EQ(obj->GetSlot(100002)->val, 2.0);
    EXPECT_EQ(obj->GetSlot(100002), proto->FindSlot(100002)); // the prototype's own cell
    // Id 100001 lives only on grand, two levels up. GetSlot does not reach it and instead creates
    // an unset cell on obj itself, which FindSlot then returns.
    RValue* created = obj->GetSlot(100001);
    EXPECT_EQ(RValue_Kind(created), static_cast<uint32_t>(VALUE_UNSET));
    EXPECT_EQ(obj->FindSlot(100001), created);
    delete obj;
    delete proto;
    delete grand;
}

TEST(ObjectBase, GetSlotForWriteStartsFromACopyOfThePrototypeValue) {
    QBObjectBase* proto = NewStruct();
    QBObjectBase* obj = NewStruct();
    obj->m_prototype = proto;
    RValue* ps = proto->GetOrCreateSlot(100003);
    RValue_CreateString(ps, "shared");
    RValue* own = obj->GetSlotForWrite(100003);
    EXPECT_NE(own, ps);
    EXPECT_EQ(own->pRefString, ps->pRefString);
    EXPECT_EQ(ps->pRefString->count, 2);
    delete obj;
    EXPECT_EQ(ps->pRefString->count, 1);
    delete proto;
}

TEST(ObjectBase, AddFamilyStoresKindsAndFlagsAndRespectsExtensible) {
    QBObjectBase* o = NewStruct();
    QBObjectBase* other = NewStruct();
    o->AddString("s", "txt", 7);
    o->AddInt("i", 42, 1);
    o->AddReal("r", 2.5, 0);
    o->AddBool("b", true, 0);
    o->AddObject("o", other, 0);
    o->AddPtr("p", o, 0);
    o->AddInt64("l", -5, 0);
    o->AddNull("n", 0);
    struct Expect {
        const char* name;
        uint32_t kind;
    } expects[] = {{"s", VALUE_STRING}, {"i", VALUE_REAL}, {"r", VALUE_REAL},  {"b", VALUE_BOOL},
                   {"o", VALUE_OBJECT}, {"p", VALUE_PTR},  {"l", VALUE_INT64}, {"n", VALUE_NULL}};
    for (const Expect& e : expects) {
        RValue* c = o->FindSlotByName(e.name);
        ASSERT_NE(c, nullptr) << e.name;
        EXPECT_EQ(RValue_Kind(c), e.kind) << e.name;
    }
    EXPECT_STREQ(RValue_StringText(o->FindSlotByName("s")), "txt");
    EXPECT_EQ(o->FindSlotByName("s")->flags, 7u);
    EXPECT_EQ(o->FindSlotByName("i")->val, 42.0);
    EXPECT_TRUE(o->HasOwnProperty("i"));
    EXPECT_FALSE(o->HasOwnProperty("never seen name"));
    EXPECT_EQ(Code_Variable_FindSlotId("never seen name"), -1); // the query did not intern it

    // Replacing releases the old value.
    RValue keep = MakeString("old");
    o->AddRValue("s", &keep, 0);
    EXPECT_EQ(keep.pRefString->count, 2);
    o->AddReal("s", 1, 0);
    EXPECT_EQ(keep.pRefString->count, 1);
    RValue_Free(&keep);

    o->m_flags &= ~OBJECT_FLAG_EXTENSIBLE;
    o->AddReal("added late", 1, 0);
    EXPECT_EQ(o->FindSlotByName("added late"), nullptr);
    delete o;
    delete other;
}

TEST(ObjectBase, AllocRecyclesPlainObjectsFreedByTheMainThreadPath) {
    // Emptying the free lists first makes the struct list counts below exactly 1 and 0.
    QBObjectBase_PurgeFreeLists();
    QBObjectBase* o = NewStruct();
    o->AddReal("x", 1, 0);
    const int liveBefore = GC_LiveCount();
    // Free(true) on a plain struct gives up its collector slot (m_gcSlot becomes -1 and the live
    // count drops by one) and puts the object on the struct free list.
    o->Free(true);
    EXPECT_EQ(o->m_gcSlot, -1);
    EXPECT_EQ(GC_LiveCount(), liveBefore - 1);
    EXPECT_EQ(QBObjectBase_FreeListCount(OBJECT_KIND_STRUCT), 1);
    // The next allocation hands back the same pointer, takes it off the list and gives it a fresh
    // collector slot. The old "x" property is gone and the object is extensible again.
    QBObjectBase* again = NewStruct();
    EXPECT_EQ(again, o);
    EXPECT_EQ(QBObjectBase_FreeListCount(OBJECT_KIND_STRUCT), 0);
    EXPECT_GE(again->m_gcSlot, 0);
    EXPECT_EQ(GC_SlotObject(again->m_gcSlot), again);
    EXPECT_FALSE(again->HasOwnProperty("x")); // contents released before recycling
    EXPECT_TRUE(again->IsExtensible());
    delete again;
}

// An object's map header is its own (in the object's first cache line); the map behaves as one made on its own: the
// same capacity, entries in the same places (the order the names are listed in), every cell found again, through
// growth past the first capacity, emptying and refilling in a recycled object, and many fields.
TEST(ObjectBase, OwnMapHeaderListsEntriesAsAMapOfItsOwn) {
    struct Case {
        const char* what;
        int fields;   // ids 200000 + 13 * i, i below this
        bool refill;  // the object freed (its map kept) and recycled, then filled again with the same ids
        int capacity; // the map's capacity at the end
    };
    const Case cases[] = {
        {"two fields", 2, false, SLOTMAP_FIRST_CAPACITY},
        {"three fields, the most a compact map holds", 3, false, SLOTMAP_FIRST_CAPACITY},
        {"four fields make it a map of eight", 4, false, 8},
        {"five fields, the most a map of eight holds", 5, false, 8},
        {"six fields grow the map", 6, false, 16},
        {"forty fields", 40, false, 128},
        {"two fields again in a recycled object", 2, true, SLOTMAP_FIRST_CAPACITY},
        {"nine fields again in a recycled object", 9, true, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QBObjectBase_PurgeFreeLists();
        QBObjectBase* o = NewStruct();
        EXPECT_EQ(o->GetSlotMap(), nullptr);
        auto fill = [&](QBObjectBase* obj) {
            for (int i = 0; i < c.fields; ++i) *obj->GetOrCreateSlot(200000 + 13 * i) = RValue_MakeReal(i);
        };
        fill(o);
        if (c.refill) {
            o->Free(true);
            QBObjectBase* again = NewStruct();
            ASSERT_EQ(again, o);
            // An emptied map of the first capacity comes back with the object; a grown one is freed.
            if (c.fields <= SLOTMAP_COMPACT_MOST) {
                ASSERT_NE(o->GetSlotMap(), nullptr);
                EXPECT_EQ(o->GetSlotMap()->count, 0);
                EXPECT_EQ(o->GetSlotMap()->Capacity(), SLOTMAP_FIRST_CAPACITY);
            } else {
                EXPECT_EQ(o->GetSlotMap(), nullptr);
            }
            fill(o);
        }
        const SlotMap* own = o->GetSlotMap();
        ASSERT_EQ(own, &o->m_map);
        EXPECT_EQ(own->count, c.fields);
        EXPECT_EQ(own->Capacity(), c.capacity);
        SlotMap* alone = SlotMap_Create(SLOTMAP_FIRST_CAPACITY);
        std::vector<RValue> cells(static_cast<size_t>(c.fields));
        for (int i = 0; i < c.fields; ++i) SlotMap_Insert(alone, 200000 + 13 * i, &cells[static_cast<size_t>(i)]);
        ASSERT_EQ(alone->Capacity(), own->Capacity());
        for (int32_t i = 0; i < own->Capacity(); ++i) EXPECT_EQ(own->entries[i].key, alone->entries[i].key) << i;
        SlotMap_Destroy(alone);
        for (int i = 0; i < c.fields; ++i) {
            const RValue* cell = SlotMap_Find(own, 200000 + 13 * i);
            ASSERT_NE(cell, nullptr) << i;
            EXPECT_EQ(cell->val, i);
        }
        EXPECT_EQ(SlotMap_Find(own, 200001), nullptr);
        delete o;
    }
}

namespace {
int s_disposeCalls = 0;
QBObjectBase* s_disposedSelf = nullptr;
void CountDispose(RValue*, QBObjectBase* self, QBObjectBase*, int, RValue*) {
    ++s_disposeCalls;
    s_disposedSelf = self;
}
struct DisposeFailed {};
void ThrowingDispose(RValue*, QBObjectBase*, QBObjectBase*, int, RValue*) {
    ++s_disposeCalls;
    throw DisposeFailed{};
}
// A plain struct whose "dispose" member is a native function.
QBObjectBase* StructWithDispose(PFUNC_NATIVE routine) {
    QBObjectBase* o = NewStruct();
    auto* fn = new CScriptRef(0, VALUE_UNSET);
    fn->m_native = routine;
    o->AddObject("dispose", fn, 0);
    return o;
}
} // namespace

TEST(ObjectBase, DisposeRunsForPlainObjectsWithoutSlotArray) {
    QBObjectBase_PurgeFreeLists();
    s_disposeCalls = 0;
    QBObjectBase* plain = StructWithDispose(CountDispose);
    plain->Free(false);
    EXPECT_EQ(s_disposeCalls, 1);
    EXPECT_EQ(s_disposedSelf, plain);
    // The finaliser may have stored the object: it stays with the collector instead of being recycled at once.
    EXPECT_EQ(QBObjectBase_FreeListCount(OBJECT_KIND_STRUCT), 0);
    EXPECT_GE(plain->m_gcSlot, 0);
    EXPECT_EQ(GC_SlotObject(plain->m_gcSlot), plain);
    EXPECT_TRUE(plain->m_flags & OBJECT_FLAG_DISPOSED);
    plain->Free(false); // freed again: no second "dispose"
    EXPECT_EQ(s_disposeCalls, 1);
    EXPECT_EQ(QBObjectBase_FreeListCount(OBJECT_KIND_STRUCT), 1);
    // An object with a slot array runs none.
    QBObjectBase* withSlots = QBObjectBase_Alloc(4, VALUE_UNSET, OBJECT_KIND_STRUCT, true);
    withSlots->Free(false);
    EXPECT_EQ(s_disposeCalls, 1);
    // Nor does one without a "dispose" member.
    QBObjectBase* none = NewStruct();
    none->AddReal("x", 1, 0);
    none->Free(false);
    EXPECT_EQ(s_disposeCalls, 1);
    QBObjectBase_PurgeFreeLists();
}

TEST(ObjectBase, ADisposeThatThrowsLetsTheFreeFinishThenPassesTheError) {
    QBObjectBase_PurgeFreeLists();
    s_disposeCalls = 0;
    QBObjectBase* plain = StructWithDispose(ThrowingDispose);
    EXPECT_THROW(plain->Free(false), DisposeFailed);
    EXPECT_EQ(s_disposeCalls, 1);
    // The object ended as after a finaliser that returned: back with the collector, marked as disposed.
    ASSERT_GE(plain->m_gcSlot, 0);
    EXPECT_EQ(GC_SlotObject(plain->m_gcSlot), plain);
    EXPECT_TRUE(plain->m_flags & OBJECT_FLAG_DISPOSED);
    EXPECT_EQ(QBObjectBase_FreeListCount(OBJECT_KIND_STRUCT), 0);
    EXPECT_NO_THROW(plain->Free(false)); // the second free recycles it without running "dispose" again
    EXPECT_EQ(s_disposeCalls, 1);
    EXPECT_EQ(QBObjectBase_FreeListCount(OBJECT_KIND_STRUCT), 1);
    QBObjectBase_PurgeFreeLists();
}

// Three cells in a slot array, each started with the default kind.
TEST(ObjectBase, SlotArrayCellsTakeTheDefaultKindAndServeLowIds) {
    QBObjectBase* o = QBObjectBase_Alloc(3, VALUE_UNSET, OBJECT_KIND_PROPERTY, true);
    ASSERT_NE(o->m_slots, nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(o->m_slots[i].kind, static_cast<uint32_t>(VALUE_UNSET));
    // Id 1 resolves straight to array cell 1.
    EXPECT_EQ(o->SlotCell(1), &o->m_slots[1]);
    // Id 3 lies past the last array element, so it comes from the slot map and its address is not
    // the one just past the array.
    EXPECT_NE(o->SlotCell(3), &o->m_slots[3 - 1] + 1); // beyond the array: a map cell
    delete o;
}

TEST(ObjectBase, ClearWeakRefsNullsTargets) {
    QBObjectBase* target = NewStruct();
    auto* w1 = new CWeakRef();
    auto* w2 = new CWeakRef();
    w1->SetTarget(target);
    w2->SetTarget(target);
    EXPECT_EQ(target->NumWeakRefs(), 2);
    w1->SetTarget(nullptr);
    EXPECT_EQ(target->NumWeakRefs(), 1);
    target->ClearWeakRefs();
    EXPECT_EQ(w2->Target(), nullptr);
    EXPECT_EQ(target->NumWeakRefs(), 0);
    delete w1;
    delete w2;
    delete target;
}

namespace {
void NoDelete(QBObjectBase*, RValue*, const char*, bool) {}
int NoDefine(QBObjectBase*, const char*, RValue*, bool) { return 0; }
void PlainGetOwn(QBObjectBase*, RValue* result, const char*) { *result = RValue_MakeUnset(); }
void PlainDelete(QBObjectBase*, RValue*, const char*, bool) {}
int PlainDefine(QBObjectBase*, const char*, RValue*, bool) { return 1; }
QBObjectBase* s_linkTarget = nullptr;
} // namespace

// The rarely used fields sit in a record made by the first store of a non-null value (a plain struct has none; the
// runtime's plain-object hooks are flags, no record), read back through the accessors, and go with the object's
// contents: an object recycled after any of them comes back without a record, as a new one (no stale hooks, pattern
// blocks or scope link from its previous life).
TEST(ObjectBase, RareFieldsLiveInARecordMadeOnFirstUseAndGoneWhenRecycled) {
    struct Case {
        const char* what;
        void (*set)(QBObjectBase* o);
        bool (*isSet)(const QBObjectBase* o);
        bool record; // whether the record is made
    };
    const ObjectRuntimeServices savedRuntime = g_ObjectRuntime;
    g_ObjectRuntime.del = PlainDelete;
    g_ObjectRuntime.define = PlainDefine;
    const Case cases[] = {
        {"plain-object hooks",
         [](QBObjectBase* o) {
             o->m_getOwnProperty = PlainGetOwn;
             o->SetDeleteProperty(PlainDelete);
             o->SetDefineOwnProperty(PlainDefine);
         },
         [](const QBObjectBase* o) {
             return o->GetDeleteProperty() == &PlainDelete && o->GetDefineOwnProperty() == &PlainDefine;
         },
         false},
        {"other hooks after the plain ones",
         [](QBObjectBase* o) {
             o->SetDeleteProperty(PlainDelete);
             o->SetDefineOwnProperty(PlainDefine);
             o->SetDeleteProperty(NoDelete);
             o->SetDefineOwnProperty(NoDefine);
         },
         [](const QBObjectBase* o) {
             return o->GetDeleteProperty() == &NoDelete && o->GetDefineOwnProperty() == &NoDefine;
         },
         true},
        {"delete hook", [](QBObjectBase* o) { o->SetDeleteProperty(NoDelete); },
         [](const QBObjectBase* o) { return o->GetDeleteProperty() == &NoDelete; }, true},
        {"define hook", [](QBObjectBase* o) { o->SetDefineOwnProperty(NoDefine); },
         [](const QBObjectBase* o) { return o->GetDefineOwnProperty() == &NoDefine; }, true},
        {"pattern", [](QBObjectBase* o) { EXPECT_TRUE(o->SetPattern(std::malloc(24), std::malloc(8))); },
         [](const QBObjectBase* o) { return o->GetPattern() && o->GetPatternExtra(); }, true},
        {"pattern without study data", [](QBObjectBase* o) { EXPECT_TRUE(o->SetPattern(std::malloc(24), nullptr)); },
         [](const QBObjectBase* o) { return o->GetPattern() && !o->GetPatternExtra(); }, true},
        {"scope link", [](QBObjectBase* o) { o->SetScopeLink(s_linkTarget); },
         [](const QBObjectBase* o) { return o->GetScopeLink() == s_linkTarget; }, true},
    };
    s_linkTarget = NewStruct();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QBObjectBase_PurgeFreeLists();
        QBObjectBase* o = NewStruct();
        EXPECT_EQ(o->m_extra, nullptr);
        // Stores of null make nothing.
        o->SetDeleteProperty(nullptr);
        o->SetDefineOwnProperty(nullptr);
        o->SetScopeLink(nullptr);
        EXPECT_TRUE(o->SetPattern(nullptr, nullptr));
        EXPECT_EQ(o->m_extra, nullptr);
        EXPECT_FALSE(c.isSet(o));
        c.set(o);
        EXPECT_EQ(o->m_extra != nullptr, c.record);
        EXPECT_TRUE(c.isSet(o));
        o->AddReal("x", 1, 0);
        o->Free(false);
        QBObjectBase* again = NewStruct();
        ASSERT_EQ(again, o); // recycled
        EXPECT_EQ(again->m_extra, nullptr);
        EXPECT_FALSE(c.isSet(again));
        EXPECT_EQ(again->GetDeleteProperty(), nullptr);
        EXPECT_EQ(again->GetDefineOwnProperty(), nullptr);
        EXPECT_EQ(again->GetPattern(), nullptr);
        EXPECT_EQ(again->GetScopeLink(), nullptr);
        EXPECT_EQ(again->m_getOwnProperty, nullptr);
        delete again;
    }
    delete s_linkTarget;
    s_linkTarget = nullptr;
    g_ObjectRuntime = savedRuntime;
}

// Releasing the contents keeps a weak-reference list ClearWeakRefs has not freed yet (the collector clears it on the
// main thread, perhaps before the contents go on the GC thread): the references still lose their target afterwards.
TEST(ObjectBase, ReleaseSlotsKeepsTheWeakReferenceListUntilCleared) {
    QBObjectBase* target = NewStruct();
    auto* w = new CWeakRef();
    w->SetTarget(target);
    target->SetDeleteProperty(NoDelete);
    target->ReleaseSlots(false, nullptr);
    EXPECT_EQ(target->GetDeleteProperty(), nullptr);
    EXPECT_EQ(target->NumWeakRefs(), 1);
    EXPECT_EQ(target->WeakRefAt(0), w);
    EXPECT_EQ(w->Target(), target);
    target->ClearWeakRefs();
    EXPECT_EQ(target->NumWeakRefs(), 0);
    EXPECT_EQ(w->Target(), nullptr);
    delete w;
    delete target;
}

// Releasing objs[3]'s collector slot makes the next allocation take that same index.
TEST(GCSlots, ReleasedSlotIsReusedFirst) {
    std::vector<QBObjectBase*> objs;
    for (int i = 0; i < 10; ++i) objs.push_back(NewStruct());
    const int freed = objs[3]->m_gcSlot;
    GC_ReleaseSlot(objs[3]);
    QBObjectBase* next = NewStruct();
    EXPECT_EQ(next->m_gcSlot, freed);
    delete next;
    for (QBObjectBase* o : objs) delete o;
}

// After two pushes, popping five stops at empty: the top is null and g_GCProtectCount is zero
// rather than negative.
TEST(GCSlots, ProtectPopBeyondTheStackLeavesItEmpty) {
    QBObjectBase* a = NewStruct();
    GCProtect_Push(a);
    GCProtect_Push(a);
    EXPECT_EQ(GCProtect_Top(), a);
    GCProtect_Pop(5);
    EXPECT_EQ(GCProtect_Top(), nullptr);
    EXPECT_EQ(g_GCProtectCount, 0);
    delete a;
}
