// Object definitions: parents, inherited and expanded events, event lists, instance lists, with-iteration and the
// OBJT reader.
#include "ImageBuilder.h"
#include "WorldFixture.h"
#include "world/WorldChunks.h"

namespace {

class ObjectTest : public WorldTest {
protected:
    // A failed ASSERT leaves only this helper; the test that called it runs on.
    static void Resolve() {
        std::string error;
        ASSERT_TRUE(Object_ResolveParents(&error)) << error;
    }
};

TEST_F(ObjectTest, ChildInheritsItsParentsEventsAndOwnEventsWin) {
    CObjectDef* p = MakeObject(0, "parent");
    // The arguments after the name are sprite, depth and parent index, so the chain here is 2 to 1
    // to 0.
    CObjectDef* c = MakeObject(1, "child", -1, 0, 0);
    CObjectDef* g = MakeObject(2, "grandchild", -1, 0, 1);
    Object_AddEvent(p, EVENT_STEP, 0, nullptr);
    Object_AddEvent(p, EVENT_CREATE, 0, nullptr);
    Object_AddEvent(c, EVENT_CREATE, 0, nullptr);
    Resolve();
    EXPECT_EQ(Object_FindEvent(g, EVENT_STEP, 0)->owner, 0);
    EXPECT_EQ(Object_FindEvent(g, EVENT_CREATE, 0)->owner, 1); // the nearer ancestor
    EXPECT_EQ(Object_FindEvent(c, EVENT_CREATE, 0)->owner, 1);
    // The lookup above finds inherited events; this one is limited to events the object defines
    // itself, and object 2 has none.
    EXPECT_EQ(Object_FindOwnEvent(g, EVENT_STEP, 0), nullptr);
    EXPECT_TRUE(Object_IsDescendantOf(g, 0));
    EXPECT_FALSE(Object_IsDescendantOf(g, 2)); // the object itself is not compared
    // The lists are built after the parents are resolved, because object 2 belongs in them through
    // inherited events alone.
    Object_BuildEventLists();
    EXPECT_EQ(Object_EventList(EVENT_STEP, 0), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(Object_EventList(EVENT_CREATE, 0), (std::vector<int>{0, 1, 2}));
    // The subtype is part of the key: a handler for step 0 does not put the object in the list for
    // step 1.
    EXPECT_TRUE(Object_EventList(EVENT_STEP, 1).empty());
}

TEST_F(ObjectTest, CollisionEventsExpandToTheOtherObjectsDescendants) {
    CObjectDef* a = MakeObject(0, "a");
    MakeObject(1, "p");
    MakeObject(2, "c", -1, 0, 1);
    MakeObject(3, "d", -1, 0, 2);
    // Object 3 is a grandchild of p, so the expansion has to go further than direct children.
    MakeObject(4, "e", -1, 0, 1);
    Object_AddEvent(a, EVENT_COLLISION, 1, nullptr);
    Object_AddEvent(a, EVENT_COLLISION, 4, nullptr); // a's own handling of e wins
    Resolve();
    CEvent* withP = Object_FindEvent(a, EVENT_COLLISION, 1);
    EXPECT_EQ(Object_FindEvent(a, EVENT_COLLISION, 2), withP);
    EXPECT_EQ(Object_FindEvent(a, EVENT_COLLISION, 3), withP);
    EXPECT_NE(Object_FindEvent(a, EVENT_COLLISION, 4), withP);
    // A child of a inherits the expanded events too.
    CObjectDef* b = MakeObject(5, "b", -1, 0, 0);
    // A second pass over objects that already hold expanded events. It has to pick up the new
    // child and leave a's events usable; a null error pointer is accepted.
    Object_ResolveParents(nullptr);
    EXPECT_EQ(Object_FindEvent(b, EVENT_COLLISION, 3), withP);
}

TEST_F(ObjectTest, CollisionWithAMissingObjectIsNeitherExpandedNorInherited) {
    CObjectDef* a = MakeObject(0, "a");
    CObjectDef* b = MakeObject(1, "b", -1, 0, 0);
    // No object 9 exists, so the event has no descendants to expand to, and b must not receive it
    // from its parent either.
    Object_AddEvent(a, EVENT_COLLISION, 9, nullptr);
    Resolve();
    EXPECT_EQ(Object_FindEvent(b, EVENT_COLLISION, 9), nullptr);
}

TEST_F(ObjectTest, MutualCollisionEventsMakeOnePair) {
    g_KeepCollisionPairs = true;
    CObjectDef* a = MakeObject(0, "a");
    CObjectDef* b = MakeObject(1, "b");
    MakeObject(2, "bystander");
    // Both objects name each other. The pair (0, 1) and the pair (1, 0) are the same meeting and
    // must be stored once, or it would be handled twice.
    Object_AddEvent(a, EVENT_COLLISION, 1, nullptr);
    Object_AddEvent(b, EVENT_COLLISION, 0, nullptr);
    Resolve();
    Object_BuildEventLists();
    ASSERT_EQ(Object_CollisionPairs().size(), 1u);
    EXPECT_TRUE(a->flags & OBJECT_COLLISION_EVENTS);
    EXPECT_TRUE(b->flags & OBJECT_COLLISION_EVENTS);
    EXPECT_FALSE(Object_Get(2)->flags & OBJECT_COLLISION_EVENTS);
    // Turns the global switch back off and, with a rebuild, shows that the pairs of the earlier
    // build are dropped.
    g_KeepCollisionPairs = false;
    Object_BuildEventLists();
    EXPECT_TRUE(Object_CollisionPairs().empty());
}

TEST_F(ObjectTest, ParentCycleIsRefused) {
    // The parents run 0 to 2 to 1 and back to 0. Object 3 hangs below the loop without being part
    // of it.
    MakeObject(0, "a", -1, 0, 2);
    MakeObject(1, "b", -1, 0, 0);
    MakeObject(2, "c", -1, 0, 1);
    MakeObject(3, "outside", -1, 0, 0);
    std::string error;
    EXPECT_FALSE(Object_ResolveParents(&error));
    EXPECT_NE(error.find("cycle"), std::string::npos) << error;
    EXPECT_NE(error.find("a"), std::string::npos) << error;
    // A refusal links nothing, not even the object outside the loop, so no parent walk can enter
    // the cycle.
    EXPECT_EQ(Object_Get(3)->parent, nullptr);
}

TEST_F(ObjectTest, SelfParentIsACycle) {
    // The shortest possible loop; the message names the object at both ends.
    MakeObject(0, "self", -1, 0, 0);
    std::string error;
    EXPECT_FALSE(Object_ResolveParents(&error));
    EXPECT_NE(error.find("self -> self"), std::string::npos) << error;
}

TEST_F(ObjectTest, InternalObjectTakesTheNextIndex) {
    // Fills indices 0 to 11, so the next index is 12 and the internal object's name ends in that
    // number.
    for (int i = 0; i < 12; i++) MakeObject(i, "o");
    const int idx = Object_CreateInternal();
    EXPECT_EQ(idx, 12);
    EXPECT_STREQ(Object_GetName(12), "__QBInternalObject__12");
    EXPECT_STREQ(Object_GetName(13), "<undefined>");
    EXPECT_EQ(Object_FindByName("__QBInternalObject__12"), 12);
}

TEST_F(ObjectTest, InstanceListsCoverDescendants) {
    MakeObject(0, "p");
    MakeObject(1, "c", -1, 0, 0);
    Resolve();
    // The constructor puts an instance on its object's lists and the destructor takes it off, so
    // no room is needed here.
    CInstance* pi = new CInstance(0, 0, 100001, 0, true);
    CInstance* ci = new CInstance(0, 0, 100002, 1, true);
    EXPECT_EQ(Object_Get(0)->instances.count, 1);
    // The instances list holds those made from the object itself, allInstances adds those of its
    // descendants: 1 against 2 for the parent.
    EXPECT_EQ(Object_Get(0)->allInstances.count, 2);
    EXPECT_EQ(Object_Get(1)->allInstances.count, 1);
    delete ci;
    EXPECT_EQ(Object_Get(0)->allInstances.count, 1);
    delete pi;
    EXPECT_EQ(Object_Get(0)->allInstances.count, 0);
}

TEST_F(ObjectTest, WithIterationVisitsDescendantsThenPendingChanges) {
    MakeObject(0, "p");
    MakeObject(1, "c", -1, 0, 0);
    MakeObject(2, "other");
    Resolve();
    CInstance* a = new CInstance(0, 0, 100001, 0, true);
    CInstance* b = new CInstance(0, 0, 100002, 1, true);
    CInstance* d = new CInstance(0, 0, 100003, 2, true);
    // The iterator walks this list for pending changes and has to step over a null entry.
    Run_ReregisterList.Append(nullptr); // an entry the frame loop has already dealt with
    d->ChangeObject(0);                 // waits for the end of the phase, still listed under object 2
    EXPECT_EQ(Object_Get(2)->instances.count, 1);
    std::vector<int> seen;
    WithIterator it;
    for (WithIterator_Init(&it, 0, nullptr, nullptr, false); CInstance* i = WithIterator_Current(&it);
         WithIterator_Advance(&it))
        seen.push_back(i->id);
    // Own instances come first, then those of the child object, then d, which is found through the
    // pending changes although object 0 does not list it yet.
    EXPECT_EQ(seen, (std::vector<int>{100001, 100002, 100003}));
    // Carries out the waiting change: d leaves object 2's list and joins that of object 0.
    d->RelinkLists();
    EXPECT_EQ(Object_Get(2)->instances.count, 0);
    EXPECT_EQ(Object_Get(0)->instances.count, 2);
    // Emptied before the deletes below, so that the global list keeps no pointer to a deleted
    // instance.
    Run_ReregisterList.Clear();

    // An index without an object gives an empty iteration, not an error.
    WithIterator_Init(&it, 7, nullptr, nullptr, false);
    EXPECT_EQ(WithIterator_Current(&it), nullptr);
    // With -1 the iterator yields the first of the two instances passed in, once.
    WithIterator_Init(&it, -1, a, b, false);
    EXPECT_EQ(WithIterator_Current(&it), a);
    WithIterator_Advance(&it);
    EXPECT_EQ(WithIterator_Current(&it), nullptr);
    delete a;
    delete b;
    delete d;
}

// An OBJT payload with the given entries; each entry's fields follow the layout of `version`.
struct ObjEntry {
    std::string name;
    int sprite, depth, parent;
    bool solid;
    std::vector<std::pair<int, int>> events; // (type, subtype)
};

// Builds from the leaves up, since a record holds the offsets of what it points to: name, actions,
// events, event lists, then the entry. The payload itself is the closing list of entry offsets, so
// the entries lie in front of payloadAt.
std::vector<uint8_t> BuildObjt(int version, const std::vector<ObjEntry>& objs, uint32_t* payloadAt,
                               uint32_t* payloadSize) {
    ImageBuilder b;
    std::vector<uint32_t> entryAt;
    for (const ObjEntry& o : objs) {
        const uint32_t name = b.Str(o.name);
        // One action record per event, its code index at byte 32 (code 7 for every event).
        std::vector<std::vector<uint32_t>> byType(15);
        for (auto [type, sub] : o.events) {
            const uint32_t action = b.Here();
            // Eight words of 4 bytes fill bytes 0 to 31, which puts the next word at byte 32.
            for (int i = 0; i < 8; i++) b.U32(0);
            b.U32(7);
            const uint32_t ev = b.Here();
            // The event record is its subtype, an action count of 1 and the offset of that action.
            b.U32(uint32_t(sub));
            b.U32(1);
            b.U32(action);
            byType[size_t(type)].push_back(ev);
        }
        std::vector<uint32_t> lists;
        for (auto& l : byType) lists.push_back(b.List(l));
        const uint32_t at = b.Here();
        b.U32(name);
        b.S32(o.sprite);
        b.U32(1);
        b.U32(o.solid);
        b.S32(o.depth);
        b.U32(0);
        b.S32(o.parent);
        b.S32(-1);
        // The physics fields exist from version 6 on. Below that the event lists follow the common
        // fields directly, so a reader with the wrong version would take one for the other.
        if (version >= 6) {
            b.U32(1);
            b.U32(0);
            b.U32(2);
            b.F32(0.5f);
            b.F32(0.1f);
            b.U32(3);
            b.F32(0.2f);
            b.F32(0.3f);
            b.U32(2); // two vertices
            // From version 9 three more words stand between the vertex count and the vertices. The
            // 0.7 here replaces the 0.2 above as the friction.
            if (version >= 9) {
                b.F32(0.7f);
                b.U32(0);
                b.U32(1);
            }
            b.F32(1);
            b.F32(2);
            b.F32(3);
            b.F32(4);
        }
        b.List(lists);
        entryAt.push_back(at);
    }
    *payloadAt = b.Here();
    b.List(entryAt);
    *payloadSize = b.Here() - *payloadAt;
    return b.bytes;
}

TEST_F(ObjectTest, ObjtLayoutsByFormatVersion) {
    // One version for each layout: without physics (5), with physics (8), and with the three added
    // words (15).
    for (int version : {5, 8, 15}) {
        Object_FreeAll();
        uint32_t at, size;
        auto img = BuildObjt(version,
                             {{"obj_parent", 3, 10, -1, true, {{EVENT_CREATE, 0}, {EVENT_STEP, 2}}},
                              {"obj_child", -1, -5, 0, false, {{EVENT_OTHER, 10}}}},
                             &at, &size);
        std::string error;
        ASSERT_TRUE(Object_Load(img.data(), uint32_t(img.size()), at, size, version, &error)) << version << error;
        CObjectDef* p = Object_Get(0);
        CObjectDef* c = Object_Get(1);
        ASSERT_TRUE(p && c) << version;
        EXPECT_EQ(p->name, "obj_parent");
        EXPECT_EQ(p->sprite, 3);
        EXPECT_EQ(p->depth, 10);
        EXPECT_TRUE(p->flags & OBJECT_SOLID);
        EXPECT_TRUE(p->flags & OBJECT_VISIBLE);
        EXPECT_EQ(c->depth, -5);
        // The file stores a parent index; the load itself turns it into a pointer and resolves
        // inheritance, so no separate call is needed.
        EXPECT_EQ(c->parent, p);
        EXPECT_EQ(Object_FindEvent(c, EVENT_STEP, 2)->owner, 0) << version;
        EXPECT_EQ(Object_FindOwnEvent(c, EVENT_OTHER, 10)->owner, 1) << version;
        EXPECT_EQ(p->usesPhysics, version >= 6);
        EXPECT_EQ(p->vertexCount, version >= 6 ? 2 : 0);
        if (version >= 6) {
            // The last of the four vertex floats. A reader that missed the three words of version
            // 9 would be off by 12 bytes and read something else here.
            EXPECT_EQ(p->physicsVertices[3], 4.0f);
        }
        EXPECT_EQ(p->friction, version >= 9 ? 0.7f : 0.2f);
        EXPECT_EQ(p->kinematic, version >= 9);
        // Two objects were loaded, so the next free index for an internal object is 2.
        EXPECT_EQ(Object_InternalIndex(), 2);
    }
}

TEST_F(ObjectTest, ObjtParentCycleIsALoadError) {
    uint32_t at, size;
    // Object a has parent 1 and b has parent 0. The load passes on the resolver's message with the
    // chunk name in front.
    auto img = BuildObjt(15, {{"a", -1, 0, 1, false, {}}, {"b", -1, 0, 0, false, {}}}, &at, &size);
    std::string error;
    EXPECT_FALSE(Object_Load(img.data(), uint32_t(img.size()), at, size, 15, &error));
    EXPECT_EQ(error, "OBJT: Object parents form a cycle: a -> b -> a");
}

TEST_F(ObjectTest, ObjtOffsetsOutsideTheFileAreRefused) {
    uint32_t at, size;
    auto img = BuildObjt(15, {{"a", -1, 0, -1, false, {{EVENT_CREATE, 0}}}}, &at, &size);
    const struct {
        uint32_t where, value;
    } damage[] = {
        {at, 1000},            // count beyond the chunk
        {at + 4, 0xFFFFFF00u}, // entry offset
    };
    for (const auto& d : damage) {
        auto bad = img;
        // Each row damages a fresh copy, so one fault does not hide the other.
        std::memcpy(&bad[d.where], &d.value, 4);
        std::string error;
        EXPECT_FALSE(Object_Load(bad.data(), uint32_t(bad.size()), at, size, 15, &error));
        EXPECT_EQ(error.rfind("OBJT: ", 0), 0u) << error;
        Object_FreeAll();
    }
    // Every u32 of the entries set to a huge offset: refused or read, never a read outside the image.
    for (uint32_t w = 8; w + 4 <= at; w += 4) {
        auto bad = img;
        const uint32_t v = 0x7FFFFFF0u;
        std::memcpy(&bad[w], &v, 4);
        std::string error;
        Object_Load(bad.data(), uint32_t(bad.size()), at, size, 15, &error);
        // A load that went through leaves objects behind, and the next round must start with none.
        Object_FreeAll();
    }
}

} // namespace
