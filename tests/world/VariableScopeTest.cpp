// Variable access by scope selector and on one object: instances, structs, prototypes and built-in variables.
#include <functional>
#include <string>

#include "WorldFixture.h"
#include "value/Error.h"
#include "value/Prototypes.h"
#include "value/RefArray.h"
#include "value/VariableNames.h"
#include "world/BuiltinVariables.h"
#include "world/VariableScope.h"

namespace {

// Both ids lie above 100,000, the range used here for script variables, so neither can be mistaken
// for a built-in such as x, whose id is 0.
constexpr int kVarHp = 100003; // a script variable id
constexpr int kVarName = 100004;

// Each test starts with three objects, of which 1 is a child of 0 and 2 is unrelated, and with one
// empty room made current. Tests create instances with different x values, so the number read back
// tells which instance a selector reached.
class ScopeTest : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        Variable_BuiltIn_Init();
        MakeObject(0, "obj_parent");
        MakeObject(1, "obj_child", -1, 0, 0);
        MakeObject(2, "obj_other");
        std::string error;
        // Object 1 names its parent by index, so the links are resolved once all three objects
        // exist. The tests that reach object 1's instances through selector 0 depend on this.
        ASSERT_TRUE(Object_ResolveParents(&error)) << error;
        room = new CRoom();
        Room_Append(room, "rm");
        Run_Room = room;
    }
    void TearDown() override {
        // The global is cleared first, so it no longer names the room while the rest of the world
        // is torn down.
        Run_Room = nullptr;
        Variable_BuiltIn_Free();
        WorldTest::TearDown();
    }
    // Gives the text of the QBQVLException that f throws, or an empty string if it returns
    // normally. Comparing with "" therefore asserts that nothing was reported; other exception
    // types pass through.
    static std::string ErrorOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const QBQVLException& e) {
            return e.Text();
        }
        return "";
    }
    // A value that is not a real becomes -99999, which no test expects, so a wrong kind fails the
    // comparison instead of val being read as a number.
    static double Num(const RValue& r) { return RValue_Kind(&r) == VALUE_REAL ? r.val : -99999; }
    static QBObjectBase* NewStruct() { return QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false); }
    CRoom* room = nullptr;
    const int xId = 0; // the built-in x
};

TEST_F(ScopeTest, AllWithAnEmptyRoom) {
    RValue r;
    // With no instance to read, a read returns false, sets the flag and leaves the result unset,
    // while a write under the same selector throws.
    EXPECT_FALSE(Variable_GetValue(-3, xId, VARIABLE_NO_INDEX, &r, false, false));
    EXPECT_TRUE(Variable_InstanceNotFound);
    EXPECT_EQ(r.kind, VALUE_UNSET);
    const RValue v = RValue_MakeReal(1);
    EXPECT_EQ(ErrorOf([&] { Variable_SetValue(-3, xId, VARIABLE_NO_INDEX, &v); }),
              "Unable to find any instance for object index '-3'");
    Run_Room = nullptr; // no room at all: false, nothing reported
    EXPECT_EQ(ErrorOf([&] { EXPECT_FALSE(Variable_SetValue(-3, xId, VARIABLE_NO_INDEX, &v)); }), "");
}

TEST_F(ScopeTest, ObjectIndexReadsTheFirstAndWritesAllDescendantsIncluded) {
    // The arguments are x, y and the object index, so a, b and c start at x 1, 2 and 3.
    CInstance* a = room->CreateInstance(1, 0, 0);
    CInstance* b = room->CreateInstance(2, 0, 1); // a child of object 0
    CInstance* c = room->CreateInstance(3, 0, 2);
    RValue r;
    ASSERT_TRUE(Variable_GetValue(0, xId, VARIABLE_NO_INDEX, &r, false, false));
    EXPECT_EQ(Num(r), 1);
    const RValue v = RValue_MakeReal(50);
    ASSERT_TRUE(Variable_SetValue(0, xId, VARIABLE_NO_INDEX, &v));
    EXPECT_EQ(a->x, 50);
    EXPECT_EQ(b->x, 50);
    EXPECT_EQ(c->x, 3);
    const RValue hp = RValue_MakeReal(7);
    // Selector 1 reaches b but not its parent's instance a. That is why the read from a further
    // down fails with the not-found flag clear: the instance exists, only the variable is missing.
    ASSERT_TRUE(Variable_SetValue(1, kVarHp, VARIABLE_NO_INDEX, &hp));
    ASSERT_TRUE(Variable_GetValue(b->id, kVarHp, VARIABLE_NO_INDEX, &r, false, false));
    EXPECT_EQ(Num(r), 7);
    EXPECT_FALSE(Variable_GetValue(a->id, kVarHp, VARIABLE_NO_INDEX, &r, false, false)); // a has no such variable
    EXPECT_FALSE(Variable_InstanceNotFound);
    EXPECT_EQ(r.kind, VALUE_UNSET);
    // All instances.
    ASSERT_TRUE(Variable_SetValue(-3, xId, VARIABLE_NO_INDEX, &hp));
    // c kept its 3 when selector 0 wrote 50, but "all" reaches it too and stores the 7 held in hp.
    EXPECT_EQ(c->x, 7);
    // An object with no instances, and one that does not exist.
    room->DeleteAllInstances();
    EXPECT_EQ(ErrorOf([&] { Variable_SetValue(2, xId, VARIABLE_NO_INDEX, &v); }),
              "Unable to find any instance for object index '2' name 'obj_other'");
    EXPECT_EQ(ErrorOf([&] { Variable_SetValue(77, xId, VARIABLE_NO_INDEX, &v); }),
              "Unable to find any instance for object index '77' name '(null)'");
    EXPECT_FALSE(Variable_GetValue(77, xId, VARIABLE_NO_INDEX, &r, false, false));
    EXPECT_TRUE(Variable_InstanceNotFound);
}

TEST_F(ScopeTest, DeactivatedInstancesAreReachedOnlyThroughTheirId) {
    CInstance* a = room->CreateInstance(1, 0, 0);
    a->SetDeactivated(true);
    room->UpdateDeactivated();
    RValue r;
    EXPECT_FALSE(Variable_GetValue(0, xId, VARIABLE_NO_INDEX, &r, false, false));
    EXPECT_TRUE(Variable_InstanceNotFound);
    EXPECT_FALSE(Variable_GetValue(-3, xId, VARIABLE_NO_INDEX, &r, false, false));
    // The same instance that object 0 and "all" have just missed is still read and written by its
    // id.
    ASSERT_TRUE(Variable_GetValue(a->id, xId, VARIABLE_NO_INDEX, &r, false, false));
    EXPECT_EQ(Num(r), 1);
    const RValue v = RValue_MakeReal(9);
    ASSERT_TRUE(Variable_SetValue(a->id, xId, VARIABLE_NO_INDEX, &v));
    EXPECT_EQ(a->x, 9);
}

TEST_F(ScopeTest, DestroyedInstancesAndMissingIds) {
    CInstance* a = room->CreateInstance(1, 0, 0);
    // Only the flag is set, so the instance stays in the room and its x can be checked after the
    // refused write.
    a->flags |= INSTANCE_DESTROYED;
    const RValue v = RValue_MakeReal(9);
    EXPECT_EQ(ErrorOf([&] { EXPECT_FALSE(Variable_SetValue(a->id, xId, VARIABLE_NO_INDEX, &v)); }), "");
    EXPECT_EQ(a->x, 1);
    RValue r;
    EXPECT_FALSE(Variable_GetValue(a->id, xId, VARIABLE_NO_INDEX, &r, false, false));
    EXPECT_TRUE(Variable_InstanceNotFound);
    a->flags &= ~INSTANCE_DESTROYED;
    // An id that no instance has is an error, unlike the destroyed instance above. The text has no
    // name part, whereas index 77 in the earlier test gets name '(null)'.
    EXPECT_EQ(ErrorOf([&] { Variable_SetValue(999999, xId, VARIABLE_NO_INDEX, &v); }),
              "Unable to find any instance for object index '999999'");
    EXPECT_FALSE(Variable_SetValue(-7, xId, VARIABLE_NO_INDEX, &v)); // names nothing, reports nothing
    EXPECT_FALSE(Variable_GetValue(-7, xId, VARIABLE_NO_INDEX, &r, false, false));
    EXPECT_TRUE(Variable_InstanceNotFound);
}

TEST_F(ScopeTest, BuiltinNamesOnStructsAreOrdinaryFields) {
    CInstance* a = room->CreateInstance(4, 5, 0);
    QBObjectBase* s = NewStruct();
    RValue r;
    EXPECT_FALSE(Variable_GetObjectValue(s, xId, VARIABLE_NO_INDEX, &r, false, false));
    EXPECT_EQ(r.kind, VALUE_UNSET);
    const RValue v = RValue_MakeReal(33);
    ASSERT_TRUE(Variable_SetObjectValue(s, xId, VARIABLE_NO_INDEX, &v)); // creates the struct's own x
    ASSERT_TRUE(Variable_GetObjectValue(s, xId, VARIABLE_NO_INDEX, &r, false, false));
    EXPECT_EQ(Num(r), 33);
    // The same call with the same id gives the position when the target is an instance: 4, from
    // CreateInstance(4, 5, 0).
    ASSERT_TRUE(Variable_GetObjectValue(a, xId, VARIABLE_NO_INDEX, &r, false, false)); // the getter
    EXPECT_EQ(Num(r), 4);
    // A field stored under the name (as a struct literal would) is found too.
    QBObjectBase* t = NewStruct();
    t->AddReal("y", 8, 7);
    ASSERT_TRUE(Variable_GetObjectValue(t, Variable_BuiltIn_Find("y"), VARIABLE_NO_INDEX, &r, false, false));
    EXPECT_EQ(Num(r), 8);
    // Read-only built-ins are fields of a struct as well; a global built-in is not.
    ASSERT_TRUE(Variable_SetObjectValue(t, Variable_BuiltIn_Find("id"), VARIABLE_NO_INDEX, &v));
    EXPECT_EQ(ErrorOf([&] { Variable_SetObjectValue(t, Variable_BuiltIn_Find("fps"), VARIABLE_NO_INDEX, &v); }),
              "unable to set built in variable fps\n");
    // A global built-in read through a struct gives the game-wide value.
    ASSERT_TRUE(Variable_GetObjectValue(t, Variable_BuiltIn_Find("room_width"), VARIABLE_NO_INDEX, &r, false, false));
    EXPECT_EQ(Num(r), room->width);
}

TEST_F(ScopeTest, PrototypeSlotsAndAccessors) {
    QBObjectBase* proto = NewStruct();
    QBObjectBase* s = NewStruct();
    s->m_prototype = proto;
    // pc is kept to check that the write through s leaves the prototype at 5. It is last read
    // before a second slot is added to proto.
    RValue* pc = proto->GetOrCreateSlot(kVarHp);
    *pc = RValue_MakeReal(5);
    RValue r;
    ASSERT_TRUE(Variable_GetObjectValue(s, kVarHp, VARIABLE_NO_INDEX, &r, false, false));
    EXPECT_EQ(Num(r), 5);
    const RValue v = RValue_MakeReal(6);
    ASSERT_TRUE(Variable_SetObjectValue(s, kVarHp, VARIABLE_NO_INDEX, &v)); // an own slot, the prototype untouched
    EXPECT_EQ(pc->val, 5);
    ASSERT_TRUE(Variable_GetObjectValue(s, kVarHp, VARIABLE_NO_INDEX, &r, false, false));
    EXPECT_EQ(Num(r), 6);

    // A static can be used by the lambda without a capture. It is set to 0 separately because its
    // initializer runs only once per process, even if the test is repeated.
    static int setterCalls = 0;
    setterCalls = 0;
    QBObjectBase* prop =
        Property_Create(nullptr, nullptr, [](RValue*, QBObjectBase*, QBObjectBase*, int, RValue*) { setterCalls++; });
    *proto->GetOrCreateSlot(kVarName) = RValue_MakeObject(prop);
    ASSERT_TRUE(Variable_SetObjectValue(s, kVarName, VARIABLE_NO_INDEX, &v));
    EXPECT_EQ(setterCalls, 1);
    // s may have no slot map, no such slot or an unset one; each means the write stored no value
    // of its own.
    RValue* own = s->GetSlotMap() ? SlotMap_Find(s->GetSlotMap(), kVarName) : nullptr;
    EXPECT_TRUE(own == nullptr || RValue_Kind(own) == VALUE_UNSET); // went through the accessor
}

TEST_F(ScopeTest, ForWriteMakesAMissingVariableAnArray) {
    CInstance* a = room->CreateInstance(0, 0, 0);
    RValue r;
    // The first flag asks for the value for writing. The read then succeeds on a variable that was
    // never set and leaves an array in a's own slot.
    ASSERT_TRUE(Variable_GetObjectValue(a, kVarHp, VARIABLE_NO_INDEX, &r, true, false));
    RValue* cell = SlotMap_Find(a->GetSlotMap(), kVarHp);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(RValue_Kind(cell), VALUE_ARRAY);
    // The reads below reuse r, so the array result is released first.
    RValue_Free(&r);
    // Element writes and reads through the selector.
    const RValue v = RValue_MakeReal(3);
    ASSERT_TRUE(Variable_SetValue(a->id, kVarHp, 2, &v));
    ASSERT_TRUE(Variable_GetValue(a->id, kVarHp, 2, &r, false, false));
    EXPECT_EQ(Num(r), 3);
    EXPECT_FALSE(Variable_GetValue(a->id, kVarHp, 9, &r, false, false)); // out of range
    // A bad index has its own error record, and the instance flag stays clear, so the two failures
    // can be told apart.
    EXPECT_TRUE(g_ArrayIndexError.set);
    EXPECT_FALSE(Variable_InstanceNotFound);
}

TEST_F(ScopeTest, ScopeNames) {
    CInstance* a = room->CreateInstance(0, 0, 1);
    EXPECT_EQ(Variable_GetScopeName(a, nullptr, -1), "obj_child");
    EXPECT_EQ(Variable_GetScopeName(a, nullptr, 0), "obj_child");
    // Cleared first, so that finding it true afterwards proves the call set it. Object 2 exists
    // but has no instance in the room.
    Variable_InstanceNotFound = false;
    EXPECT_EQ(Variable_GetScopeName(a, nullptr, 2), "<unknown_object>");
    EXPECT_TRUE(Variable_InstanceNotFound);
    QBObjectBase* s = NewStruct();
    s->m_className = "qvl_Script_player_state";
    // The qvl_Script_ prefix is dropped from a struct's class name. A ___struct___ name is
    // shortened to "struct" when a number follows, as with 12, and is kept whole when nothing
    // does.
    EXPECT_EQ(Variable_GetScopeName(s, nullptr, -1), "player_state");
    s->m_className = "___struct___12";
    EXPECT_EQ(Variable_GetScopeName(s, nullptr, -1), "struct");
    s->m_className = "___struct___";
    EXPECT_EQ(Variable_GetScopeName(s, nullptr, -1), "___struct___");
}

} // namespace

namespace {

TEST_F(ScopeTest, InstancesWaitingForAnObjectChangeAreFoundByTheirNewObject) {
    CInstance* a = room->CreateInstance(6, 0, 2);
    a->ChangeObject(1); // waits in the re-registration list; its object lists still say obj_other
    RValue r;
    ASSERT_TRUE(Variable_GetValue(0, xId, VARIABLE_NO_INDEX, &r, false, false)); // obj_child descends from 0
    EXPECT_EQ(Num(r), 6);
    // The flag is set directly, without updating the room, so the instance is still waiting under
    // its new object when selector 1 looks for it.
    a->flags |= INSTANCE_DEACTIVATED;
    const RValue v = RValue_MakeReal(1);
    // Found (so no error) but not written: it is deactivated.
    EXPECT_EQ(ErrorOf([&] { Variable_SetValue(1, xId, VARIABLE_NO_INDEX, &v); }), "");
    EXPECT_EQ(a->x, 6);
    a->flags &= ~INSTANCE_DEACTIVATED;
    // The instance is relinked before the waiting list is emptied. The list is global and would
    // otherwise still name a after the test ends.
    a->RelinkLists();
    Run_ReregisterList.Clear();
}

} // namespace
