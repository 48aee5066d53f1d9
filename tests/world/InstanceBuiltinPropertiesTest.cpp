// The accessor properties of the built-in variables on instances of games that ask for them: made at
// construction only with the option on, keyed by the variable's name so the object runtime finds them by name,
// reading and writing the variable itself, getter-only for read-only variables, none for global variables.
#include <cstring>
#include <string>

#include "WorldFixture.h"
#include "value/GC.h"
#include "value/Serialise.h"
#include "value/VariableNames.h"
#include "vm/JSRuntime.h"
#include "world/BuiltinVariables.h"

namespace {

class InstancePropsTest : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        Variable_BuiltIn_Init();
        Variable_BuiltIn_InstallVM();
        MakeObject(0, "obj_a", -1, 0);
        room = new CRoom();
        Room_Append(room, "rm");
        Run_Room = room;
    }
    void TearDown() override {
        g_InstanceBuiltinProperties = false;
        Run_Room = nullptr;
        Variable_BuiltIn_Free();
        WorldTest::TearDown();
    }
    // The value of a named property with getters called (a new reference, released here).
    double ReadReal(CInstance* i, const char* name) {
        RValue r = RValue_MakeUnset();
        JS_GetPropertyOwned(i, &r, name);
        EXPECT_EQ(RValue_Kind(&r), VALUE_REAL) << name;
        const double v = r.val;
        RValue_Free(&r);
        return v;
    }
    uint32_t KindOf(CInstance* i, const char* name) {
        RValue r = RValue_MakeUnset();
        return JS_GetProperty(i, &r, name);
    }
    CRoom* room = nullptr;
};

TEST_F(InstancePropsTest, OptionOffLeavesInstancesWithoutProperties) {
    CInstance* inst = room->CreateInstance(10, 20, 0);
    EXPECT_EQ(KindOf(inst, "x"), VALUE_UNSET);
    EXPECT_EQ(inst->GetSlotMap() ? inst->GetSlotMap()->count : 0, 0);
}

TEST_F(InstancePropsTest, PropertiesReadAndWriteTheVariables) {
    g_InstanceBuiltinProperties = true;
    CInstance* inst = room->CreateInstance(10, 20, 0);
    // Filed under the name's ordinary property id, never under the built-in variable's id.
    const int slotId = Code_Variable_FindSlotId("x");
    ASSERT_GE(slotId, VARIABLE_SLOT_BASE);
    ASSERT_NE(inst->GetSlotMap(), nullptr);
    RValue* cell = SlotMap_Find(inst->GetSlotMap(), slotId);
    ASSERT_NE(cell, nullptr);
    EXPECT_TRUE(JS_IsAccessorValue(cell));
    EXPECT_EQ(cell->flags & JS_ATTR_ENUMERABLE, JS_ATTR_ENUMERABLE);
    EXPECT_EQ(SlotMap_Find(inst->GetSlotMap(), Variable_BuiltIn_Find("x")), nullptr);

    EXPECT_EQ(ReadReal(inst, "x"), 10);
    EXPECT_EQ(ReadReal(inst, "y"), 20);
    const RValue v = RValue_MakeReal(55);
    JS_PutProperty(inst, "x", &v, false);
    EXPECT_EQ(inst->x, 55.0f);
    const RValue s = RValue_MakeReal(3);
    JS_PutProperty(inst, "speed", &s, false);
    EXPECT_EQ(inst->speed, 3.0f);
    EXPECT_EQ(ReadReal(inst, "speed"), 3);
    // Each instance's accessor reads its own variable.
    CInstance* other = room->CreateInstance(70, 80, 0);
    EXPECT_EQ(ReadReal(other, "x"), 70);
    EXPECT_EQ(ReadReal(inst, "x"), 55);
}

TEST_F(InstancePropsTest, ReadOnlyAndGlobalVariables) {
    g_InstanceBuiltinProperties = true;
    CInstance* inst = room->CreateInstance(0, 0, 0);
    const double id = inst->id;
    EXPECT_EQ(ReadReal(inst, "id"), id);
    // A read-only variable has no setter half: the write changes nothing and reports nothing.
    const RValue v = RValue_MakeReal(5);
    JS_PutProperty(inst, "id", &v, false);
    EXPECT_EQ(double(inst->id), id);
    EXPECT_EQ(ReadReal(inst, "id"), id);
    // Global built-in variables are not instance properties.
    for (const char* name : {"room", "score", "fps", "argument0", "mouse_x"}) {
        ASSERT_TRUE(JS_IsGlobalVariableName(name)) << name;
        EXPECT_EQ(KindOf(inst, name), VALUE_UNSET) << name;
    }
    // Every other built-in variable with a getter or a setter is one.
    int expected = 0;
    for (int i = 0; i < Variable_BuiltIn_Count(); ++i) {
        const BuiltinVariable* e = Variable_BuiltIn_Entry(i);
        if (!JS_IsGlobalVariableName(e->name) && (e->getter || e->hasSetter)) ++expected;
    }
    EXPECT_GT(expected, 50);
    EXPECT_EQ(inst->GetSlotMap()->count, expected);
}

TEST_F(InstancePropsTest, AccessorCalledOnAnotherObjectIsHarmless) {
    g_InstanceBuiltinProperties = true;
    CInstance* inst = room->CreateInstance(4, 0, 0);
    RValue pair = RValue_MakeUnset();
    JS_GetProperty(inst, &pair, "x");
    ASSERT_TRUE(JS_IsAccessorValue(&pair));
    // Reached through a plain object (an instance used as a prototype): reads undefined, writes nothing.
    QBObjectBase* plain = JS_NewPlainObject();
    GCProtectScope protect(plain);
    RValue r = RValue_MakeUnset();
    JS_CallGetter(plain, &r, &pair);
    EXPECT_EQ(RValue_Kind(&r), VALUE_UNDEFINED);
    const RValue v = RValue_MakeReal(9);
    JS_CallSetter(plain, &v, &pair);
    EXPECT_EQ(inst->x, 4.0f);
}

// A saved instance keeps its script variables; the accessors are not written, and the instance a load fills keeps
// its own (a load used to overwrite each of them with undefined).
TEST_F(InstancePropsTest, SaveAndLoadKeepTheAccessors) {
    g_InstanceBuiltinProperties = true;
    CInstance* a = room->CreateInstance(12, 0, 0);
    const int hp = Code_Variable_GetSlotId("hp");
    *a->GetOrCreateSlot(hp) = RValue_MakeReal(7);
    MemoryValueBuffer b;
    ASSERT_TRUE(a->WriteSave(&b));
    auto* c = new CInstance(0, 0, 0, 0, false);
    b.Seek(0);
    ASSERT_TRUE(c->ReadSave(&b, false));
    EXPECT_EQ(b.Remaining(), 0);
    EXPECT_EQ(c->x, 12.0f);
    EXPECT_EQ(ReadReal(c, "hp"), 7);
    EXPECT_EQ(ReadReal(c, "x"), 12);
    const RValue v = RValue_MakeReal(30);
    JS_PutProperty(c, "x", &v, false);
    EXPECT_EQ(c->x, 30.0f);
    delete c;
}

} // namespace
