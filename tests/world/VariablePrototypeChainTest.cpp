// Member reads and writes of one object through its whole prototype chain: data slots any number of levels up,
// accessor properties (getter and setter called with the object read through), get-own hooks of a level.
#include <functional>
#include <string>

#include "WorldFixture.h"
#include "value/Error.h"
#include "value/Prototypes.h"
#include "value/RefArray.h"
#include "value/VariableNames.h"
#include "vm/JSRuntime.h"
#include "world/BuiltinVariables.h"
#include "world/VariableScope.h"

namespace {

// What the accessor routines saw.
QBObjectBase* g_GetterSelf = nullptr;
QBObjectBase* g_SetterSelf = nullptr;
int g_GetterCalls = 0;
int g_SetterCalls = 0;
double g_SetterValue = 0;

bool Getter(QBObjectBase* self, int, RValue* result) {
    g_GetterSelf = self;
    ++g_GetterCalls;
    *result = RValue_MakeReal(42);
    return true;
}
// A getter that hands back a three-element array (for element reads through an accessor).
bool ArrayGetter(QBObjectBase* self, int, RValue* result) {
    g_GetterSelf = self;
    ++g_GetterCalls;
    RValue_CreateArray(result, 3);
    for (int i = 0; i < 3; ++i) {
        const RValue v = RValue_MakeReal(10 + i);
        RValue_SetIndexed(result, &v, nullptr, i);
    }
    return true;
}
bool Setter(QBObjectBase* self, int, const RValue* value) {
    g_SetterSelf = self;
    ++g_SetterCalls;
    g_SetterValue = value && RValue_Kind(value) == VALUE_REAL ? value->val : -1;
    return true;
}

// A get-own hook that answers "hooked" with 7 and otherwise looks at the slots.
void HookedGetOwn(QBObjectBase* obj, RValue* result, const char* name) {
    if (name && std::string(name) == "hooked") {
        *result = RValue_MakeReal(7);
        result->flags = 7;
        return;
    }
    JS_Object_GetOwnProperty(obj, result, name);
}

class ChainTest : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        Variable_BuiltIn_Init();
        g_GetterSelf = g_SetterSelf = nullptr;
        g_GetterCalls = g_SetterCalls = 0;
        g_SetterValue = 0;
        // s -> p1 -> p2, every level with the default lookup.
        s = NewStruct();
        p1 = NewStruct();
        p2 = NewStruct();
        s->m_prototype = p1;
        p1->m_prototype = p2;
    }
    void TearDown() override {
        Variable_BuiltIn_Free();
        WorldTest::TearDown();
    }
    static QBObjectBase* NewStruct() {
        QBObjectBase* o = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        o->m_getOwnProperty = JS_Object_GetOwnProperty;
        return o;
    }
    static void Put(QBObjectBase* o, int id, const RValue& v) {
        RValue* c = o->GetOrCreateSlot(id);
        RValue_Free(c);
        *c = v;
    }
    static double Num(const RValue& r) { return RValue_Kind(&r) == VALUE_REAL ? r.val : -99999; }
    static bool Read(QBObjectBase* o, int id, RValue* r, int index = VARIABLE_NO_INDEX) {
        return Variable_GetObjectValue(o, id, index, r, false, false);
    }
    QBObjectBase* s = nullptr;
    QBObjectBase* p1 = nullptr;
    QBObjectBase* p2 = nullptr;
};

TEST_F(ChainTest, DataSlotsAnyNumberOfLevelsUp) {
    const int deep = Code_Variable_GetSlotId("chain_deep");
    const int near = Code_Variable_GetSlotId("chain_near");
    Put(p2, deep, RValue_MakeReal(3));
    Put(p2, near, RValue_MakeReal(1));
    Put(p1, near, RValue_MakeReal(2)); // the nearer level shadows the farther one
    RValue r;
    ASSERT_TRUE(Read(s, deep, &r));
    EXPECT_EQ(Num(r), 3);
    ASSERT_TRUE(Read(s, near, &r));
    EXPECT_EQ(Num(r), 2);
    // A name no level has still fails, with the result unset.
    EXPECT_FALSE(Read(s, Code_Variable_GetSlotId("chain_missing"), &r));
    EXPECT_EQ(RValue_Kind(&r), VALUE_UNSET);
    // A write of a name inherited as data makes an own slot and leaves the prototype alone.
    const RValue v = RValue_MakeReal(9);
    ASSERT_TRUE(Variable_SetObjectValue(s, deep, VARIABLE_NO_INDEX, &v));
    ASSERT_TRUE(Read(s, deep, &r));
    EXPECT_EQ(Num(r), 9);
    ASSERT_TRUE(Read(p1, deep, &r));
    EXPECT_EQ(Num(r), 3);
}

TEST_F(ChainTest, AWholeWriteKeepsThePropertysAttributes) {
    // The attribute bits of a stored value say nothing about the property: a property written whole keeps its own
    // (a writable, hidden "lastIndex" stays writable and hidden), whatever flag bits the value carries.
    const int id = Code_Variable_GetSlotId("chain_attrs");
    RValue held = RValue_MakeReal(0);
    held.flags = JS_ATTR_WRITABLE;
    Put(s, id, held);
    for (uint32_t bits : {0u, 1u, 7u}) {
        RValue v = RValue_MakeReal(5 + bits);
        v.flags = bits;
        ASSERT_TRUE(Variable_SetObjectValue(s, id, VARIABLE_NO_INDEX, &v));
        const RValue* cell = s->FindSlot(id);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(Num(*cell), 5 + bits);
        EXPECT_EQ(cell->flags & JS_ATTR_ALL, JS_ATTR_WRITABLE) << "value bits " << bits;
    }
    // A slot the write makes is enumerable, configurable and writable whatever bits the value carries.
    for (uint32_t bits : {0u, JS_ATTR_WRITABLE, JS_ATTR_ALL}) {
        const int fresh = Code_Variable_GetSlotId(("chain_attrs_fresh" + std::to_string(bits)).c_str());
        RValue v = RValue_MakeReal(1);
        v.flags = bits;
        ASSERT_TRUE(Variable_SetObjectValue(s, fresh, VARIABLE_NO_INDEX, &v));
        ASSERT_NE(s->FindSlot(fresh), nullptr);
        EXPECT_EQ(s->FindSlot(fresh)->flags & JS_ATTR_ALL, JS_ATTR_ALL) << "value bits " << bits;
    }
}

TEST_F(ChainTest, GettersAreCalledWithTheObjectReadThrough) {
    const int id = Code_Variable_GetSlotId("chain_getter");
    Put(p2, id, RValue_MakeObject(JS_CreateBuiltinAccessor(Getter, Setter)));
    // Two levels up, one level up and own: the getter's value, with s (or p1) as self, never the pair itself.
    for (QBObjectBase* holder : {p2, p1, s}) {
        if (holder != p2) Put(holder, id, RValue_MakeObject(JS_CreateBuiltinAccessor(Getter, Setter)));
        g_GetterSelf = nullptr;
        RValue r;
        ASSERT_TRUE(Read(s, id, &r));
        EXPECT_EQ(Num(r), 42);
        EXPECT_EQ(g_GetterSelf, s);
        ASSERT_TRUE(Read(p1, id, &r));
        EXPECT_EQ(g_GetterSelf, p1);
    }
    // An accessor without a getter reads as undefined.
    const int setOnly = Code_Variable_GetSlotId("chain_setonly");
    Put(p2, setOnly, RValue_MakeObject(JS_CreateBuiltinAccessor(nullptr, Setter)));
    RValue r;
    ASSERT_TRUE(Read(s, setOnly, &r));
    EXPECT_EQ(RValue_Kind(&r), VALUE_UNDEFINED);
}

TEST_F(ChainTest, ElementReadThroughAGetter) {
    const int id = Code_Variable_GetSlotId("chain_list");
    Put(p2, id, RValue_MakeObject(JS_CreateBuiltinAccessor(ArrayGetter, nullptr)));
    RValue r;
    ASSERT_TRUE(Read(s, id, &r, 2));
    EXPECT_EQ(Num(r), 12);
    RValue_Free(&r);
    EXPECT_FALSE(Read(s, id, &r, 5)); // out of range of what the getter gave
    EXPECT_TRUE(g_ArrayIndexError.set);
    EXPECT_EQ(g_GetterSelf, s);
}

// An element store into an accessor property: the whole value comes from the getter, the element is stored into it
// and the setter receives the result, with the object as self.
double g_ElementSeen = 0;
int g_LengthSeen = 0;
bool ArraySetter(QBObjectBase* self, int, const RValue* value) {
    g_SetterSelf = self;
    ++g_SetterCalls;
    RValue* e = RValue_Kind(value) == VALUE_ARRAY ? RValue_ArrayElement(const_cast<RValue*>(value), 1) : nullptr;
    g_ElementSeen = e && RValue_Kind(e) == VALUE_REAL ? e->val : -1;
    g_LengthSeen = RValue_Kind(value) == VALUE_ARRAY && value->pArray ? value->pArray->m_length : -1;
    return true;
}

TEST_F(ChainTest, ElementStoreThroughAnAccessor) {
    const int id = Code_Variable_GetSlotId("chain_elements");
    Put(p2, id, RValue_MakeObject(JS_CreateBuiltinAccessor(ArrayGetter, ArraySetter)));
    g_ElementSeen = 0;
    g_LengthSeen = 0;
    const RValue v = RValue_MakeReal(99);
    ASSERT_TRUE(Variable_SetObjectValue(s, id, 1, &v));
    EXPECT_EQ(g_GetterSelf, s);
    EXPECT_EQ(g_SetterSelf, s);
    EXPECT_EQ(g_SetterCalls, 1);
    EXPECT_EQ(g_ElementSeen, 99);
    EXPECT_EQ(g_LengthSeen, 3);
    RValue* own = s->GetSlotMap() ? SlotMap_Find(s->GetSlotMap(), id) : nullptr;
    EXPECT_TRUE(own == nullptr || RValue_Kind(own) == VALUE_UNSET);
}

TEST_F(ChainTest, SettersAreCalledAndThePairStays) {
    const int id = Code_Variable_GetSlotId("chain_setter");
    QBObjectBase* pair = JS_CreateBuiltinAccessor(Getter, Setter);
    Put(p2, id, RValue_MakeObject(pair));
    const RValue v = RValue_MakeReal(5);
    // Inherited two levels up: the setter runs on s, and s gets no own slot.
    ASSERT_TRUE(Variable_SetObjectValue(s, id, VARIABLE_NO_INDEX, &v));
    EXPECT_EQ(g_SetterCalls, 1);
    EXPECT_EQ(g_SetterSelf, s);
    EXPECT_EQ(g_SetterValue, 5);
    RValue* own = s->GetSlotMap() ? SlotMap_Find(s->GetSlotMap(), id) : nullptr;
    EXPECT_TRUE(own == nullptr || RValue_Kind(own) == VALUE_UNSET);
    // An own accessor: the setter runs and the accessor is still there afterwards (not overwritten by the value).
    QBObjectBase* ownPair = JS_CreateBuiltinAccessor(Getter, Setter);
    Put(s, id, RValue_MakeObject(ownPair));
    ASSERT_TRUE(Variable_SetObjectValue(s, id, VARIABLE_NO_INDEX, &v));
    EXPECT_EQ(g_SetterCalls, 2);
    own = SlotMap_Find(s->GetSlotMap(), id);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(RValue_Kind(own), VALUE_OBJECT);
    EXPECT_EQ(own->pObj, ownPair);
    RValue r;
    ASSERT_TRUE(Read(s, id, &r));
    EXPECT_EQ(Num(r), 42);
    // A getter-only accessor drops the value and stays.
    const int getOnly = Code_Variable_GetSlotId("chain_getonly");
    Put(p1, getOnly, RValue_MakeObject(JS_CreateBuiltinAccessor(Getter, nullptr)));
    ASSERT_TRUE(Variable_SetObjectValue(s, getOnly, VARIABLE_NO_INDEX, &v));
    EXPECT_EQ(g_SetterCalls, 2);
    ASSERT_TRUE(Read(s, getOnly, &r));
    EXPECT_EQ(Num(r), 42);
}

TEST_F(ChainTest, GetOwnHooksOfALevelAnswer) {
    const int hooked = Code_Variable_GetSlotId("hooked");
    const int plain = Code_Variable_GetSlotId("chain_plain");
    p1->m_getOwnProperty = HookedGetOwn;
    Put(p2, plain, RValue_MakeReal(4));
    RValue r;
    ASSERT_TRUE(Read(s, hooked, &r)); // p1's hook makes it up: no slot anywhere
    EXPECT_EQ(Num(r), 7);
    ASSERT_TRUE(Read(s, plain, &r)); // past the hooked level
    EXPECT_EQ(Num(r), 4);
    // An object without a hook of its own takes the nearest one on its chain for its own lookup.
    QBObjectBase* bare = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    bare->m_prototype = p1;
    ASSERT_TRUE(Read(bare, hooked, &r));
    EXPECT_EQ(Num(r), 7);
}

TEST_F(ChainTest, BuiltinNamesOnStructsFollowTheChain) {
    const int xId = Variable_BuiltIn_Find("x");
    ASSERT_GE(xId, 0);
    // A struct field named like a built-in, held by a property two levels up under the name, read through a getter.
    const int xSlot = Code_Variable_GetSlotId("x");
    Put(p2, xSlot, RValue_MakeObject(JS_CreateBuiltinAccessor(Getter, Setter)));
    RValue r;
    ASSERT_TRUE(Read(s, xId, &r));
    EXPECT_EQ(Num(r), 42);
    EXPECT_EQ(g_GetterSelf, s);
    const RValue v = RValue_MakeReal(8);
    ASSERT_TRUE(Variable_SetObjectValue(s, xId, VARIABLE_NO_INDEX, &v));
    EXPECT_EQ(g_SetterSelf, s);
    EXPECT_EQ(g_SetterValue, 8);
}

} // namespace
