// test_vm_objects.cpp: property get/define/delete with attributes and hooks, accessors, for-in, function objects,
// construction with new and struct construction, instanceof, typeof and the Arguments object.
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "test_vm_fixture.h"
#include "value/GC.h"
#include "value/JSArray.h"
#include "value/Prototypes.h"
#include "value/ScriptRef.h"
#include "value/VariableNames.h"
#include "vm/BuiltinFunction.h"
#include "vm/JSRuntime.h"
#include "vm/Script.h"
#include "vm/VMBuffer.h"

namespace {

class VMObjects : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        if (Function_FindBuiltin("@@typeof@@") < 0) JS_RegisterVMBuiltins(); // once per test program
        JS_InstallRuntime();
        VM_ObjectSemantics = true;
    }
    void TearDown() override {
        VM_ObjectSemantics = false;
        VMTest::TearDown();
    }
    static RValue Data(double v, uint32_t flags) {
        RValue r = RValue_MakeReal(v);
        r.flags = flags;
        return r;
    }
    static double Get(QBObjectBase* o, const char* name) {
        RValue v;
        return JS_GetProperty(o, &v, name) == VALUE_REAL ? v.val : -999;
    }
    static std::string Str(const RValue& v) {
        const char* t = RValue_Kind(&v) == VALUE_STRING ? RValue_StringText(&v) : nullptr;
        return t ? t : "";
    }
};

TEST_F(VMObjects, DefineHonoursExtensibilityConfigurabilityAndWritability) {
    QBObjectBase* o = JS_NewPlainObject();
    RValue v = Data(1, JS_ATTR_ALL);
    EXPECT_EQ(JS_DefineOwnProperty(o, "a", &v, false), 1);
    EXPECT_EQ(Get(o, "a"), 1);
    // A non-extensible object refuses a new name, and also a name whose value is undefined.
    RValue u = RValue_MakeUndefined();
    u.flags = JS_ATTR_ALL;
    EXPECT_EQ(JS_DefineOwnProperty(o, "u", &u, false), 1);
    o->m_flags &= ~OBJECT_FLAG_EXTENSIBLE;
    RValue w = Data(2, JS_ATTR_ALL);
    EXPECT_EQ(JS_DefineOwnProperty(o, "b", &w, false), 0);
    EXPECT_EQ(JS_DefineOwnProperty(o, "u", &w, true), 2); // refused, and the caller is to throw
    o->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    // Frozen data property: the same value and flags is accepted with nothing changed, another value refused.
    RValue frozen = Data(5, 0);
    EXPECT_EQ(JS_DefineOwnProperty(o, "f", &frozen, false), 1);
    RValue same = Data(5, 0);
    EXPECT_EQ(JS_DefineOwnProperty(o, "f", &same, false), 1);
    RValue other = Data(6, 0);
    EXPECT_EQ(JS_DefineOwnProperty(o, "f", &other, false), 0);
    RValue makeConfigurable = Data(5, JS_ATTR_CONFIGURABLE);
    EXPECT_EQ(JS_DefineOwnProperty(o, "f", &makeConfigurable, false), 0);
    EXPECT_EQ(Get(o, "f"), 5);
    // Writable but not configurable: the value may change, the attributes may not widen.
    RValue wnc = Data(1, JS_ATTR_WRITABLE);
    EXPECT_EQ(JS_DefineOwnProperty(o, "g", &wnc, false), 1);
    RValue wnc2 = Data(9, JS_ATTR_WRITABLE);
    EXPECT_EQ(JS_DefineOwnProperty(o, "g", &wnc2, false), 1);
    EXPECT_EQ(Get(o, "g"), 9);
    RValue enumerable = Data(9, JS_ATTR_WRITABLE | JS_ATTR_ENUMERABLE);
    EXPECT_EQ(JS_DefineOwnProperty(o, "g", &enumerable, false), 0);
}

TEST_F(VMObjects, GetWalksThePrototypeChainAndDeleteFollowsConfigurability) {
    QBObjectBase* proto = JS_NewPlainObject();
    QBObjectBase* o = JS_NewPlainObject();
    o->m_prototype = proto;
    RValue p = Data(3, JS_ATTR_ALL);
    JS_DefineOwnProperty(proto, "inherited", &p, false);
    EXPECT_EQ(Get(o, "inherited"), 3);
    RValue own = Data(4, JS_ATTR_ALL);
    JS_DefineOwnProperty(o, "inherited", &own, false);
    EXPECT_EQ(Get(o, "inherited"), 4); // the nearer object wins
    RValue r;
    JS_DeleteProperty(o, &r, "inherited", false);
    EXPECT_EQ(RValue_Kind(&r), VALUE_BOOL);
    EXPECT_EQ(r.val, 1);
    EXPECT_EQ(Get(o, "inherited"), 3); // the prototype's shows through again
    RValue fixed = Data(1, JS_ATTR_WRITABLE);
    JS_DefineOwnProperty(o, "fixed", &fixed, false);
    JS_DeleteProperty(o, &r, "fixed", false);
    EXPECT_EQ(r.val, 0);
    EXPECT_EQ(Get(o, "fixed"), 1);
    // In strict mode it is a TypeError; with no script handler anywhere it ends as the runtime error naming it.
    std::string thrown;
    try {
        JS_DeleteProperty(o, &r, "fixed", true);
    } catch (const QBQVLException& e) {
        thrown = e.Text();
    }
    EXPECT_HAS(thrown, "Unable to find a handler for exception TypeError: Trying to delete a non-configurable "
                       "variable in a strict mode script.");
    JS_DeleteProperty(o, &r, "never_there", true);
    EXPECT_EQ(r.val, 1);
    // Reading an unknown name interns it.
    EXPECT_EQ(Code_Variable_FindSlotId("first_seen_by_a_read"), -1);
    JS_GetProperty(o, &r, "first_seen_by_a_read");
    EXPECT_GE(Code_Variable_FindSlotId("first_seen_by_a_read"), 0);
}

// Native accessors: the getter answers 10 * the number of calls; the setter records what it was given.
int g_getterCalls = 0;
double g_setterGot = 0;
void F_Getter(RValue* result, QBObjectBase*, QBObjectBase*, int, RValue*) {
    *result = RValue_MakeReal(10 * ++g_getterCalls);
}
void F_Setter(RValue*, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    g_setterGot = argc > 0 ? args[0].val : -1;
}

double g_varValue = 0;
QBObjectBase* g_varSelf = nullptr;
int g_varIndex = -1;
bool VarGet(QBObjectBase* self, int index, RValue* result) {
    g_varSelf = self;
    g_varIndex = index;
    *result = RValue_MakeReal(g_varValue);
    return true;
}
bool VarSet(QBObjectBase* self, int index, const RValue* value) {
    g_varSelf = self;
    g_varIndex = index;
    g_varValue = value ? value->val : -1;
    return true;
}

// Built-in call wrappers: the routine sits in "[[Call_Cpp_Builtin]]" and is called with (self, 0, value); a
// missing half stays unset, so a write through a getter-only pair is dropped.
TEST_F(VMObjects, BuiltinAccessorCallsTheWrappedRoutines) {
    QBObjectBase* o = JS_NewPlainObject();
    GCProtectScope protect(o);
    QBObjectBase* pair = JS_CreateBuiltinAccessor(VarGet, VarSet);
    ASSERT_EQ(pair->m_kind, OBJECT_KIND_ACCESSORPAIR);
    for (int half = 0; half < 2; ++half) {
        RValue* cell = pair->FindSlot(half);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(RValue_Kind(cell), VALUE_ACCESSOR);
        RValue length, routine;
        ASSERT_EQ(JS_GetProperty(cell->pObj, &length, "length"), VALUE_REAL);
        EXPECT_EQ(length.val, half);
        ASSERT_EQ(JS_GetProperty(cell->pObj, &routine, "[[Call_Cpp_Builtin]]"), VALUE_PTR);
        EXPECT_EQ(cell->pObj->m_prototype, nullptr);
    }
    o->AddObject("v", pair, JS_ATTR_ENUMERABLE);
    g_varValue = 12;
    RValue r = RValue_MakeUndefined();
    JS_GetPropertyOwned(o, &r, "v");
    EXPECT_EQ(r.val, 12);
    EXPECT_EQ(g_varSelf, o);
    EXPECT_EQ(g_varIndex, 0);
    RValue nine = RValue_MakeReal(9);
    JS_PutProperty(o, "v", &nine, false);
    EXPECT_EQ(g_varValue, 9);

    QBObjectBase* getOnly = JS_CreateBuiltinAccessor(VarGet, nullptr);
    RValue* setHalf = getOnly->FindSlot(1);
    EXPECT_TRUE(!setHalf || RValue_Kind(setHalf) == VALUE_UNSET);
    o->AddObject("w", getOnly, JS_ATTR_ENUMERABLE);
    RValue w = RValue_MakeUndefined();
    g_varValue = 4;
    JS_PutProperty(o, "w", &nine, false);
    EXPECT_EQ(g_varValue, 4);
    JS_GetPropertyOwned(o, &w, "w");
    EXPECT_EQ(w.val, 4);
}

TEST_F(VMObjects, GettersAndSettersRunThroughTheAccessorPair) {
    QBObjectBase* o = JS_NewPlainObject();
    QBObjectBase* pair = JS_NewAccessorPair(JS_NewFunction(F_Getter, -1, "get"), JS_NewFunction(F_Setter, -1, "set"));
    RValue acc = RValue_MakeObject(pair);
    acc.flags = JS_ATTR_ENUMERABLE | JS_ATTR_CONFIGURABLE;
    ASSERT_EQ(JS_DefineOwnProperty(o, "p", &acc, false), 1);
    g_getterCalls = 0;
    RValue r = RValue_MakeUndefined();
    JS_GetPropertyWithAccessor(o, &r, "p");
    EXPECT_EQ(r.val, 10);
    JS_GetPropertyWithAccessor(o, &r, "p");
    EXPECT_EQ(r.val, 20);
    RValue seven = RValue_MakeReal(7);
    JS_PutProperty(o, "p", &seven, false);
    EXPECT_EQ(g_setterGot, 7);
    // A getter-only accessor: a write calls nothing and the value is dropped.
    QBObjectBase* getOnly = JS_NewAccessorPair(JS_NewFunction(F_Getter, -1, "get"), nullptr);
    getOnly->GetOrCreateSlot(1)->kind = VALUE_UNSET;
    RValue acc2 = RValue_MakeObject(getOnly);
    acc2.flags = JS_ATTR_CONFIGURABLE;
    JS_DefineOwnProperty(o, "q", &acc2, false);
    g_setterGot = -5;
    JS_PutProperty(o, "q", &seven, false);
    EXPECT_EQ(g_setterGot, -5);
    JS_GetPropertyWithAccessor(o, &r, "q");
    EXPECT_EQ(r.val, 30);
    // A strict write to it is refused with a TypeError; so is a new name on an object that is not extensible, which a
    // quiet write leaves without the name.
    auto strictWriteError = [&](QBObjectBase* target, const char* name) -> std::string {
        try {
            JS_PutProperty(target, name, &seven, true);
        } catch (const QBQVLException& e) {
            return e.Text();
        }
        return std::string();
    };
    EXPECT_HAS(strictWriteError(o, "q"), "TypeError");
    EXPECT_FALSE(JS_CanPut(o, "q"));
    QBObjectBase* sealed = JS_NewPlainObject();
    sealed->m_flags &= ~OBJECT_FLAG_EXTENSIBLE;
    EXPECT_FALSE(JS_CanPut(sealed, "fresh"));
    JS_PutProperty(sealed, "fresh", &seven, false);
    RValue own;
    JS_GetOwnPropertyQuery(sealed, &own, "fresh");
    EXPECT_EQ(RValue_Kind(&own), VALUE_UNSET);
    EXPECT_HAS(strictWriteError(sealed, "fresh"), "TypeError");
    // Descriptors round-trip: an accessor descriptor gives "get" and "set".
    RValue desc = RValue_MakeUndefined();
    JS_FromPropertyDescriptor(&desc, &acc);
    ASSERT_EQ(RValue_Kind(&desc), VALUE_OBJECT);
    RValue g;
    ASSERT_EQ(JS_GetProperty(desc.pObj, &g, "get"), VALUE_OBJECT);
    RValue back = RValue_MakeUndefined();
    EXPECT_EQ(JS_ToPropertyDescriptor(&back, &desc), 0);
    EXPECT_TRUE(JS_IsAccessorValue(&back));
    EXPECT_EQ(back.flags & JS_ATTR_CONFIGURABLE, JS_ATTR_CONFIGURABLE);
    // A descriptor with both "value" and "get" is refused.
    RValue bad = RValue_MakeUndefined();
    RValue v1 = Data(1, JS_ATTR_ALL);
    JS_DefineOwnProperty(desc.pObj, "value", &v1, false);
    EXPECT_EQ(JS_ToPropertyDescriptor(&bad, &desc), 1);
}

TEST_F(VMObjects, ForInReportsEachVisibleEnumerableNameOnce) {
    QBObjectBase* proto = JS_NewPlainObject();
    QBObjectBase* o = JS_NewPlainObject();
    o->m_prototype = proto;
    RValue a = Data(1, JS_ATTR_ALL), b = Data(2, JS_ATTR_ALL), hidden = Data(3, JS_ATTR_WRITABLE);
    JS_DefineOwnProperty(o, "a", &a, false);
    JS_DefineOwnProperty(o, "b", &b, false);
    JS_DefineOwnProperty(o, "hidden", &hidden, false);
    JS_DefineOwnProperty(o, "[[internal]]", &a, false);
    RValue pa = Data(10, JS_ATTR_ALL), pc = Data(30, JS_ATTR_ALL), ph = Data(3, JS_ATTR_ALL);
    JS_DefineOwnProperty(proto, "a", &pa, false);      // shadowed by o.a: reported once
    JS_DefineOwnProperty(proto, "c", &pc, false);      // only on the prototype
    JS_DefineOwnProperty(proto, "hidden", &ph, false); // same value as the non-enumerable own one: reported
    JS_PropertyIterator* it = JS_PropertyIterator_Init(o);
    it->walkPrototypes = true;
    std::multiset<std::string> seen;
    std::vector<std::string> ownOrder;
    RValue name = RValue_MakeUndefined();
    while (JS_PropertyIterator_Next(it, &name)) seen.insert(Str(name));
    RValue_Free(&name);
    delete it;
    EXPECT_EQ(seen, (std::multiset<std::string>{"a", "b", "c", "hidden"}));
    // The own names come in the slot map's storage order.
    std::vector<std::string> expected;
    for (int32_t i = 0; i < o->GetSlotMap()->Capacity(); ++i) {
        const SlotMapEntry& e = o->GetSlotMap()->entries[i];
        if (e.hash == 0 || !(e.slot->flags & JS_ATTR_ENUMERABLE)) continue;
        std::string n = Code_Variable_Name(e.key);
        if (n.rfind("[[", 0) != 0) expected.push_back(n);
    }
    it = JS_PropertyIterator_Init(o);
    std::vector<std::string> got;
    while (JS_PropertyIterator_Next(it, &name)) got.push_back(Str(name));
    RValue_Free(&name);
    delete it;
    EXPECT_EQ(got, expected);
    // Through the built-ins: a for-in over null runs zero times; over an object it counts its names.
    RValue r = RunText("call.i @@Null@@ 0\ncall.i @@ForInIterator@@ 1\ncall.i @@ForInIteratorDelete@@ 1\nret.v");
    EXPECT_EQ(RValue_Kind(&r), VALUE_UNDEFINED);
    // Over an object literal {x: 1, y: 2}: two names, then undefined.
    r = RunText("push.d 1\nconv.d.v\npush.s \"x\"\nconv.s.v\npush.d 2\nconv.d.v\npush.s \"y\"\nconv.s.v\n"
                "call.i @@NewObject@@ 4\ncall.i @@ForInIterator@@ 1\npop.v.v local.it\n"
                "push.s \"\"\nconv.s.v\npop.v.v local.names\n"
                "loop:\npush.l.v local.it\ncall.i @@ForInIteratorGetNext@@ 1\npop.v.v local.n\n"
                "push.l.v local.n\ncall.i @@typeof@@ 1\npush.s \"undefined\"\nconv.s.v\nset.v.v eq\nbt end\n"
                "push.l.v local.names\npush.l.v local.n\nadd.v.v\npop.v.v local.names\nb loop\n"
                "end:\npush.l.v local.it\ncall.i @@ForInIteratorDelete@@ 1\npopz.v\npush.l.v local.names\nret.v");
    std::string names = Str(r);
    EXPECT_TRUE(names == "xy" || names == "yx") << names;
    RValue_Free(&r);
    // A copy of an iterator kept after the loop deleted it is refused, not followed.
    EXPECT_HAS(RunTextError("call.i @@NewObject@@ 0\ncall.i @@ForInIterator@@ 1\npop.v.v local.it\n"
                            "push.l.v local.it\ncall.i @@ForInIteratorDelete@@ 1\npopz.v\n"
                            "push.l.v local.it\ncall.i @@ForInIteratorGetNext@@ 1\nret.v"),
               "For-in loop stack inbalance");
    EXPECT_HAS(RunTextError("push.i.e 1\nconv.i.v\ncall.i @@ForInIteratorGetNext@@ 1\nret.v"),
               "For-in loop stack inbalance");
}

// A struct literal's member names made at run time, a record each, freed after its construction (the kept ids of the
// names are checked against the text, whatever address a later record takes): 26 structs {ka: 0}, {kb: 1} ... in an
// array, each with its own name and no other's.
TEST_F(VMObjects, StructLiteralNamesMadeAtRunTimeAreTheirOwn) {
    std::string text;
    for (int k = 0; k < 26; ++k)
        text += "push.i.e " + std::to_string(k) + "\nconv.i.v\npush.s \"k\"\nconv.s.v\npush.s \"" +
                std::string(1, static_cast<char>('a' + k)) +
                "\"\nconv.s.v\nadd.v.v\ncall.i @@NewObject@@ 2\npush.i.e " + std::to_string(k) +
                "\npop.v.v local.a[]\n";
    RValue r = RunText(text + "push.l.v local.a\nret.v");
    ASSERT_EQ(RValue_Kind(&r), VALUE_ARRAY);
    ASSERT_EQ(r.pArray->m_length, 26);
    for (int k = 0; k < 26; ++k) {
        const RValue* e = &r.pArray->m_elements[k];
        ASSERT_EQ(RValue_Kind(e), VALUE_OBJECT) << k;
        const std::string name = std::string("k") + static_cast<char>('a' + k);
        EXPECT_EQ(Get(e->pObj, name.c_str()), k) << name;
        if (k > 0) EXPECT_EQ(Get(e->pObj, (std::string("k") + static_cast<char>('a' + k - 1)).c_str()), -999) << name;
    }
    RValue_Free(&r);
}

// What a struct literal's arguments make, each case twice in a row (the second time the names' ids are the kept ones):
// names of 1 to 40 bytes (longer than the kept copy of a name, 24, is looked up each time; 24 is kept), the same name
// given twice (one member, the last value), a name that is not a string (skipped) and an odd count (the last argument,
// which has no value, ignored).
TEST_F(VMObjects, StructLiteralsMakeTheirMembersFromNameValuePairs) {
    struct Case {
        std::vector<std::pair<std::string, double>> args; // name ("#" + number: a number in the name's place), value
        bool odd;                                         // one more argument, a lone name "zz"
        std::vector<std::pair<std::string, double>> want; // the members
    };
    const std::string n24(24, 'q'), n25(25, 'r'), n40 = "a_rather_long_member_name_of_forty_bytes";
    const Case cases[] = {
        {{{"x", 1}}, false, {{"x", 1}}},
        {{{"x", 1}, {"y", 2}}, false, {{"x", 1}, {"y", 2}}},
        {{{n24, 3}, {n25, 4}, {n40, 5}}, false, {{n24, 3}, {n25, 4}, {n40, 5}}},
        {{{"d", 1}, {"e", 2}, {"d", 3}}, false, {{"d", 3}, {"e", 2}}},
        {{{"#7", 1}, {"f", 2}}, false, {{"f", 2}}},
        {{{"g", 6}}, true, {{"g", 6}}},
        {{}, true, {}},
    };
    for (const Case& c : cases) {
        // The stack holds the pairs with the last one's name on top: pushed value, then name, from the last pair.
        std::string text;
        if (c.odd) text += "push.s \"zz\"\nconv.s.v\n";
        for (auto it = c.args.rbegin(); it != c.args.rend(); ++it) {
            text += "push.d " + std::to_string(it->second) + "\nconv.d.v\n";
            text += it->first[0] == '#' ? "push.i.e " + it->first.substr(1) + "\nconv.i.v\n"
                                        : "push.s \"" + it->first + "\"\nconv.s.v\n";
        }
        const int argc = static_cast<int>(c.args.size()) * 2 + (c.odd ? 1 : 0);
        text += "call.i @@NewObject@@ " + std::to_string(argc) + "\n";
        for (int round = 0; round < 2; ++round) {
            RValue r = RunText(text + "ret.v");
            ASSERT_EQ(RValue_Kind(&r), VALUE_OBJECT) << text;
            QBObjectBase* o = r.pObj;
            const SlotMap* map = o->GetSlotMap();
            EXPECT_EQ(map ? map->count : 0, static_cast<int32_t>(c.want.size())) << text;
            for (const auto& [name, value] : c.want) {
                EXPECT_EQ(Get(o, name.c_str()), value) << name << " in\n" << text;
                RValue* cell = o->FindSlotByName(name.c_str());
                ASSERT_NE(cell, nullptr) << name;
                EXPECT_EQ(cell->flags, static_cast<uint32_t>(JS_ATTR_ALL)) << name;
            }
            EXPECT_EQ(Get(o, "zz"), -999) << text;
            EXPECT_EQ(std::string(o->m_className ? o->m_className : ""), "Object");
            EXPECT_EQ(o->m_prototype, JS_PlainObjectPrototype ? JS_PlainObjectPrototype : Object_StructPrototype());
            RValue_Free(&r);
        }
    }
}

TEST_F(VMObjects, StructConstructionRunsTheScriptWithTheNewObjectAsSelf) {
    // Script 1 is the constructor: self.v = argument 0 * 2.
    Script(1, "push.v argpos.#0\npush.i.e 2\nmul.i.v\npop.v.v self.v\npush.i.e 0\nconv.i.v\nret.v", 1, 16,
           "qvl_Script_Point");
    RValue r = RunText("push.i.e 21\nconv.i.v\npush.i 100001\nconv.i.v\ncall.i @@NewQVLObject@@ 2\nret.v");
    ASSERT_EQ(RValue_Kind(&r), VALUE_OBJECT);
    QBObjectBase* o = r.pObj;
    EXPECT_STREQ(o->m_className, "qvl_Script_Point");
    RValue* v = o->FindSlot(Var("v"));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->val, 42);
    // instanceof: the object's prototype is the function's construction prototype.
    ASSERT_NE(o->m_prototype, nullptr);
    RValue fnValue = RValue_MakeUndefined();
    RValue idx = RValue_MakeInt32(100001);
    Function_GetRecord(Function_FindBuiltin("@@script_ref@@"))->routine(fnValue, nullptr, nullptr, 1, &idx);
    ASSERT_EQ(RValue_Kind(&fnValue), VALUE_OBJECT);
    EXPECT_EQ(JS_Function_HasInstance(fnValue.pObj, &r), 0); // another function object, another prototype
}

TEST_F(VMObjects, StructConstructionLeavesTheFunctionsBoundSelfAlone) {
    // A function value bound to an object: constructing with it must not rebind it to the new object.
    Script(1, "push.i.e 7\nconv.i.v\npop.v.v self.v\npush.i.e 0\nconv.i.v\nret.v", 0, 16, "qvl_Script_Ctor");
    CScriptRef* fn = JS_NewFunction(nullptr, 100001, "qvl_Script_Ctor");
    QBObjectBase* owner = JS_NewPlainObject();
    fn->m_boundSelf = RValue_MakeObject(owner);
    RValue args[1] = {RValue_MakeObject(fn)};
    RValue result = RValue_MakeUndefined();
    Function_GetRecord(Function_FindBuiltin("@@NewQVLObject@@"))->routine(result, nullptr, nullptr, 1, args);
    ASSERT_EQ(RValue_Kind(&result), VALUE_OBJECT);
    EXPECT_EQ(RValue_Kind(&fn->m_boundSelf), VALUE_OBJECT);
    EXPECT_EQ(fn->m_boundSelf.pObj, owner);             // still bound to its owner
    EXPECT_EQ(result.pObj->FindSlot(Var("v"))->val, 7); // the constructor ran on the new object
    EXPECT_EQ(owner->FindSlot(Var("v")), nullptr);      // and not on the owner
    // An ordinary call of the bound function still runs on the owner.
    RValue r = RValue_MakeUndefined();
    JS_CallWithArgs(nullptr, nullptr, &r, fn, 0, nullptr);
    ASSERT_NE(owner->FindSlot(Var("v")), nullptr);
    EXPECT_EQ(owner->FindSlot(Var("v"))->val, 7);
}

TEST_F(VMObjects, NewInstanceofAndTypeof) {
    Script(1, "push.v argpos.#0\npop.v.v self.w\npush.i.e 0\nconv.i.v\nret.v", 1, 16, "qvl_Script_W");
    // new (script_ref(1))(5): a plain object whose prototype is the function's slot 0; instanceof is true.
    RValue r = RunText("push.i.e 5\nconv.i.v\npush.i 100001\nconv.i.v\ncall.i @@script_ref@@ 1\n"
                       "pop.v.v global.F\npush.v global.F\ncall.i @@new@@ 2\npop.v.v global.obj\n"
                       "push.v global.obj\npush.v global.F\ncall.i @@instanceof@@ 2\nret.v");
    EXPECT_EQ(RValue_Kind(&r), VALUE_BOOL);
    EXPECT_EQ(r.val, 1);
    r = RunText("push.v global.obj\npush.v value.w\nret.v");
    EXPECT_EQ(r.val, 5);
    // instanceof errors.
    EXPECT_HAS(RunTextError("push.i.e 1\nconv.i.v\npush.i.e 1\nconv.i.v\ncall.i @@instanceof@@ 2\nret.v"),
               "Trying to look for instances of something which isn't an object");
    EXPECT_HAS(RunTextError("push.i.e 1\nconv.i.v\ncall.i @@new@@ 1\nret.v"),
               "Trying to construct something which isn't an object");
    EXPECT_HAS(RunTextError("call.i @@NullObject@@ 0\ncall.i @@new@@ 1\nret.v"),
               "Trying to construct something that isn't a function");
    // typeof over the kinds.
    struct {
        const char* code;
        const char* want;
    } cases[] = {
        {"push.d 1\nconv.d.v", "number"},     {"push.s \"s\"\nconv.s.v", "string"},
        {"call.i @@Null@@ 0", "object"},      {"call.i @@NullObject@@ 0", "object"},
        {"push.v global.F", "function"},      {"push.v global.obj", "object"},
        {"push.b true\nconv.b.v", "boolean"}, {"call.i @@NewQVLArray@@ 0", "[[unknown]]"},
    };
    for (const auto& c : cases) {
        RValue t = RunText(std::string(c.code) + "\ncall.i @@typeof@@ 1\nret.v");
        EXPECT_EQ(Str(t), c.want) << c.code;
        RValue_Free(&t);
    }
}

TEST_F(VMObjects, ArgumentsObjectPadsToTheFunctionLength) {
    Script(1, "push.i.e 0\nconv.i.v\nret.v", 3, 16, "qvl_Script_Three");
    CScriptRef* fn = JS_NewFunction(nullptr, 100001, "qvl_Script_Three");
    RValue one = RValue_MakeReal(1);
    RValue a = RValue_MakeUndefined();
    JS_CreateArgumentsObject(&a, fn, 1, &one);
    ASSERT_EQ(RValue_Kind(&a), VALUE_OBJECT);
    EXPECT_STREQ(a.pObj->m_className, "Arguments");
    EXPECT_EQ(Get(a.pObj, "length"), 1);
    RValue e;
    JS_GetProperty(a.pObj, &e, "0");
    EXPECT_EQ(e.val, 1);
    JS_GetProperty(a.pObj, &e, "2");
    EXPECT_EQ(RValue_Kind(&e), VALUE_UNDEFINED); // inside the store of 3, never written
    // Index 7 can be written but is not read back as an element.
    RValue seven = RValue_MakeReal(77);
    seven.flags = JS_ATTR_ALL;
    JS_PutNamed(a.pObj, &seven, "7");
    JS_GetProperty(a.pObj, &e, "7");
    EXPECT_EQ(RValue_Kind(&e), VALUE_UNSET);
    RValue callee;
    ASSERT_EQ(JS_GetProperty(a.pObj, &callee, "callee"), VALUE_OBJECT);
    EXPECT_EQ(callee.pObj, fn);
}

TEST_F(VMObjects, CopyStaticPutsAConstructorsStaticsOnThePrototype) {
    Script(1, "push.i.e 5\nconv.i.v\npop.v.v static.k\npush.i.e 0\nconv.i.v\nret.v", 0, 16, "qvl_Script_WithStatics");
    RValue r = RunText("call.i #100001 0\nret.v"); // the script's statics come into being
    QBObjectBase* proto = JS_NewPlainObject();
    QBObjectBase* self = JS_NewPlainObject();
    self->m_prototype = proto;
    r = Run(Code("push.i 100001\nconv.i.v\ncall.i @@CopyStatic@@ 1\nret.v"), self, self);
    RValue* k = proto->FindSlot(Var("k"));
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->val, 5);
    // A prototype marked as set up is left alone.
    QBObjectBase* marked = JS_NewPlainObject();
    *marked->GetOrCreateSlot(99999) = RValue_MakeReal(1);
    self->m_prototype = marked;
    r = Run(Code("push.i 100001\nconv.i.v\ncall.i @@CopyStatic@@ 1\nret.v"), self, self);
    EXPECT_EQ(marked->FindSlot(Var("k")), nullptr);
}

TEST_F(VMObjects, MemberAccessByKeyUsesThePropertyRuntime) {
    // o[key] reads along the prototype chain and calls getters; a write to an accessor calls its setter; delete asks
    // the object's delete hook.
    QBObjectBase* proto = JS_NewPlainObject();
    QBObjectBase* o = JS_NewPlainObject();
    o->m_prototype = proto;
    RValue q = Data(4, JS_ATTR_ALL);
    JS_DefineOwnProperty(proto, "q", &q, false);
    RValue three = Data(33, JS_ATTR_ALL);
    JS_DefineOwnProperty(o, "3", &three, false);
    RValue fixed = Data(1, JS_ATTR_WRITABLE);
    JS_DefineOwnProperty(o, "fixed", &fixed, false);
    RValue acc =
        RValue_MakeObject(JS_NewAccessorPair(JS_NewFunction(F_Getter, -1, "get"), JS_NewFunction(F_Setter, -1, "set")));
    acc.flags = JS_ATTR_CONFIGURABLE;
    JS_DefineOwnProperty(o, "p", &acc, false);
    RValue ov = RValue_MakeObject(o);
    auto read = [&](const std::string& key) {
        RValue r = Run(Code(key + "\npush.v argpos.#0\npush.v member.m\nret.v", 1), nullptr, nullptr, 1, &ov);
        double v = RValue_Kind(&r) == VALUE_REAL ? r.val : RValue_Kind(&r) == VALUE_UNDEFINED ? -1 : -999;
        RValue_Free(&r);
        return v;
    };
    g_getterCalls = 0;
    EXPECT_EQ(read("push.s \"p\"\nconv.s.v"), 10);
    EXPECT_EQ(read("push.s \"q\"\nconv.s.v"), 4);
    EXPECT_EQ(read("push.i.e 3\nconv.i.v"), 33); // a number key is turned into text
    EXPECT_EQ(read("push.s \"absent\"\nconv.s.v"), -1);
    g_setterGot = 0;
    RValue r = Run(Code("push.i.e 8\nconv.i.v\npush.s \"p\"\nconv.s.v\npush.v argpos.#0\npop.v.v member.m\n"
                        "push.i.e 0\nconv.i.v\nret.v",
                        1),
                   nullptr, nullptr, 1, &ov);
    EXPECT_EQ(g_setterGot, 8);
    // Deleting a non-configurable property is refused (false) and keeps it; a configurable one goes (true).
    r = Run(Code("push.s \"fixed\"\nconv.s.v\npush.v argpos.#0\npop.v.~ member.m\nret.v", 1), nullptr, nullptr, 1, &ov);
    EXPECT_EQ(RValue_Kind(&r), VALUE_BOOL);
    EXPECT_EQ(r.val, 0);
    EXPECT_EQ(Get(o, "fixed"), 1);
    r = Run(Code("push.s \"3\"\nconv.s.v\npush.v argpos.#0\npop.v.~ member.m\nret.v", 1), nullptr, nullptr, 1, &ov);
    EXPECT_EQ(r.val, 1);
    EXPECT_EQ(Get(o, "3"), -999);
}

TEST_F(VMObjects, MemberWritesByKeyGoThroughPut) {
    // o[key] = v is [[Put]]: an existing property keeps its attributes (a value's own flag bits never become them), a
    // new one gets all three, a read-only one is left as it is.
    QBObjectBase* o = JS_NewPlainObject();
    RValue w = Data(2, JS_ATTR_WRITABLE); // as a RegExp's "lastIndex"
    JS_DefineOwnProperty(o, "w", &w, false);
    RValue ro = Data(1, 0);
    JS_DefineOwnProperty(o, "ro", &ro, false);
    RValue ov = RValue_MakeObject(o);
    auto write = [&](const char* key, int value) {
        RValue r = Run(Code("push.i.e " + std::to_string(value) + "\nconv.i.v\npush.s \"" + key +
                                "\"\nconv.s.v\npush.v argpos.#0\npop.v.v member.m\npush.i.e 0\nconv.i.v\nret.v",
                            1),
                       nullptr, nullptr, 1, &ov);
        RValue_Free(&r);
    };
    auto flags = [&](const char* name) {
        RValue own;
        JS_Object_GetOwnProperty(o, &own, name);
        return RValue_Kind(&own) == VALUE_UNSET ? 99u : own.flags & JS_ATTR_ALL;
    };
    write("w", 5);
    EXPECT_EQ(Get(o, "w"), 5);
    EXPECT_EQ(flags("w"), JS_ATTR_WRITABLE) << "still writable, still hidden";
    write("w", 6);
    EXPECT_EQ(Get(o, "w"), 6) << "and writable again";
    write("ro", 9);
    EXPECT_EQ(Get(o, "ro"), 1);
    EXPECT_EQ(flags("ro"), 0u);
    write("fresh", 3);
    EXPECT_EQ(Get(o, "fresh"), 3);
    EXPECT_EQ(flags("fresh"), JS_ATTR_ALL);

    // An Array's "length" by key runs the length setter (dropped elements stay dropped) and reads back by key; keys of
    // digits are elements.
    RValue r = RunText("push.i.e 4\nconv.i.v\npush.i.e 3\nconv.i.v\npush.i.e 2\nconv.i.v\npush.i.e 1\nconv.i.v\n"
                       "call.i @@NewArray@@ 4\npop.v.v local.a\n"
                       "push.i.e 2\nconv.i.v\npush.s \"length\"\nconv.s.v\npush.l.v local.a\npop.v.v member.m\n"
                       "push.i.e 4\nconv.i.v\npush.s \"length\"\nconv.s.v\npush.l.v local.a\npop.v.v member.m\n"
                       "push.i.e 9\nconv.i.v\npush.s \"1\"\nconv.s.v\npush.l.v local.a\npop.v.v member.m\n"
                       "push.l.v local.a\nret.v");
    ASSERT_EQ(RValue_Kind(&r), VALUE_OBJECT);
    QBObjectBase* store = JS_ArrayElementStore(r.pObj);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->m_numSlots, 4);
    EXPECT_EQ(store->m_slots[0].val, 1);
    EXPECT_EQ(store->m_slots[1].val, 9);
    EXPECT_NE(RValue_Kind(&store->m_slots[2]), VALUE_REAL) << "dropped by the lower length";
    EXPECT_NE(RValue_Kind(&store->m_slots[3]), VALUE_REAL);
    RValue av = r;
    RValue length =
        Run(Code("push.s \"length\"\nconv.s.v\npush.v argpos.#0\npush.v member.m\nret.v", 1), nullptr, nullptr, 1, &av);
    ASSERT_EQ(RValue_Kind(&length), VALUE_REAL);
    EXPECT_EQ(length.val, 4);
    RValue own;
    JS_Object_GetOwnProperty(r.pObj, &own, "length");
    EXPECT_TRUE(JS_IsAccessorValue(&own)) << "the accessor is still there";
}

TEST_F(VMObjects, PairListsReleaseTheirValuesByMode) {
    RValue name = RValue_MakeUndefined();
    RValue_CreateString(&name, "key");
    RefString* rec = name.pRefString;
    RValue num = RValue_MakeReal(1);
    {
        RValuePairList list;
        list.Add(&name, &num);
        list.Add(&name, &num);
        EXPECT_EQ(rec->count, 3);
        EXPECT_EQ(list.count, 2);
        list.Clear(); // mode 1: values released, nodes deleted
        EXPECT_EQ(rec->count, 1);
        EXPECT_EQ(list.head, nullptr);
        EXPECT_EQ(list.count, 0);
        list.Add(&name, &num);
        EXPECT_EQ(rec->count, 2);
    } // the list releases what it holds when it goes
    EXPECT_EQ(rec->count, 1);
    {
        RValuePairList keep;
        keep.freeMode = 2; // nodes freed, values left to whoever took them
        keep.Add(&name, &num);
        RValue taken = keep.head->first;
        keep.Clear();
        EXPECT_EQ(rec->count, 2);
        RValue_Free(&taken);
    }
    EXPECT_EQ(rec->count, 1);
    RValue_Free(&name);
}

TEST_F(VMObjects, ArrayLiteralsAreArrayObjectsReadAndWrittenByIndex) {
    // [10, 20, 30] as an "Array" object (arguments: element 0 on top); a[1] read, a[5] = 7 written, a[5] read.
    RValue r = RunText("push.i.e 30\nconv.i.v\npush.i.e 20\nconv.i.v\npush.i.e 10\nconv.i.v\n"
                       "call.i @@NewArray@@ 3\npop.v.v local.a\n"
                       "push.i.e 7\nconv.i.v\npush.i.e 5\nconv.i.v\npush.l.v local.a\npop.v.v member.m\n"
                       "push.i.e 1\nconv.i.v\npush.l.v local.a\npush.v member.m\npush.i.e 100\nmul.i.v\n"
                       "push.i.e 5\nconv.i.v\npush.l.v local.a\npush.v member.m\nadd.v.v\nret.v");
    EXPECT_EQ(RValue_Kind(&r), VALUE_REAL);
    EXPECT_EQ(r.val, 2007);
    RValue arr = RunText("push.i.e 2\nconv.i.v\npush.i.e 1\nconv.i.v\ncall.i @@NewArray@@ 2\nret.v");
    ASSERT_EQ(RValue_Kind(&arr), VALUE_OBJECT);
    EXPECT_STREQ(arr.pObj->m_className, "Array");
    QBObjectBase* store = JS_ArrayElementStore(arr.pObj);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->m_numSlots, 2);
    EXPECT_EQ(store->m_slots[0].val, 1);
    EXPECT_EQ(store->m_slots[1].flags, JS_ATTR_ALL);
    // Deleting index 1 leaves the length and makes the element undefined; index 5 is not there.
    RValue d;
    JS_DeleteProperty(arr.pObj, &d, "1", false);
    EXPECT_EQ(d.val, 1);
    EXPECT_EQ(store->m_numSlots, 2);
    EXPECT_EQ(RValue_Kind(&store->m_slots[1]), VALUE_UNDEFINED);
    JS_DeleteProperty(arr.pObj, &d, "5", false);
    EXPECT_EQ(d.val, 0);
}

TEST_F(VMObjects, StructConstructionCachesTheConstructorOnTheGlobalObject) {
    QBObjectBase* global = JS_NewPlainObject();
    QBObjectBase* savedGlobal = Script_GlobalInstance();
    Script_SetGlobalInstance(global);
    Script(1, "push.i.e 0\nconv.i.v\nret.v", 0, 16, "qvl_Script_Point");
    RValue a = RunText("push.i 100001\nconv.i.v\ncall.i @@NewQVLObject@@ 1\nret.v");
    RValue cached;
    ASSERT_EQ(JS_GetProperty(global, &cached, "Point"), VALUE_OBJECT); // the name without the script prefix
    QBObjectBase* fn = cached.pObj;
    EXPECT_EQ(cached.flags, 0u);
    RValue b = RunText("push.i 100001\nconv.i.v\ncall.i @@NewQVLObject@@ 1\nret.v");
    JS_GetProperty(global, &cached, "Point");
    EXPECT_EQ(cached.pObj, fn); // the second construction found it
    ASSERT_EQ(RValue_Kind(&a), VALUE_OBJECT);
    ASSERT_EQ(RValue_Kind(&b), VALUE_OBJECT);
    EXPECT_EQ(a.pObj->m_prototype, b.pObj->m_prototype);
    Script_SetGlobalInstance(savedGlobal);
}

TEST_F(VMObjects, PrintWritesTheTextUnchanged) {
    testing::internal::CaptureStdout();
    RValue r = RunText("push.s \"100% sure %d %s\"\nconv.s.v\ncall.i $PRINT 1\nret.v");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_HAS(out, "100% sure %d %s");
    RValue_Free(&r);
    EXPECT_HAS(RunTextError("push.s \"custom failure\"\nconv.s.v\ncall.i testFailed 1\nret.v"), "custom failure");
}

double g_nativeSelfTag = 0;
void F_NativeSum(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    double sum = 0;
    for (int i = 0; i < argc; ++i) sum += args[i].val;
    g_nativeSelfTag = self ? 1 : 0;
    *result = RValue_MakeReal(sum);
}

TEST_F(VMObjects, AFunctionValueCalledAgainRunsTheCodeItsScriptHasNow) {
    // A loop calling one function value three times (call.v, bound to a struct): each run of it gives what the
    // function's script gives at the time, after its script was replaced, after the script's code was, and back.
    CCode* plusOne = Script(1, "push.v argpos.#0\npush.i.e 1\nconv.i.v\nadd.v.v\nret.v", 1, 16, "qvl_Script_PlusOne");
    CCode* tenTimes =
        Script(2, "push.v argpos.#0\npush.i.e 10\nconv.i.v\nmul.v.v\nret.v", 1, 16, "qvl_Script_TenTimes");
    CCode* loop = Code("push.i.e 0\nconv.i.v\npop.v.v local.s\npush.i.e 0\nconv.i.v\npop.v.v local.i\n"
                       "top:\npush.v local.i\npush.i.e 3\nconv.i.v\nset.v.v lt\nbf done\n"
                       "push.v local.s\npush.v local.i\npush.v argpos.#0\npush.v argpos.#1\ncall.v 1\nadd.v.v\n"
                       "pop.v.v local.s\npush.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\nb top\n"
                       "done:\npush.v local.s\nret.v",
                       2);
    CScriptRef* fn = JS_NewFunction(nullptr, 100001, "qvl_Script_PlusOne");
    CScriptRef* other = JS_NewFunction(nullptr, 100002, "qvl_Script_TenTimes");
    QBObjectBase* owner = JS_NewPlainObject();
    fn->m_boundSelf = RValue_MakeObject(owner);
    CScript* const first = fn->m_script;
    ASSERT_NE(first, nullptr);
    const auto run = [&] {
        RValue args[2] = {RValue_MakeObject(JS_NewPlainObject()), RValue_MakeObject(fn)};
        const RValue r = Run(loop, nullptr, nullptr, 2, args);
        EXPECT_EQ(RValue_Kind(&r), VALUE_REAL);
        return r.val;
    };
    EXPECT_EQ(run(), 6); // 1 + 2 + 3
    EXPECT_EQ(run(), 6);
    fn->m_script = static_cast<CScript*>(other->m_script);
    EXPECT_EQ(run(), 30); // 0 + 10 + 20
    fn->m_script = first;
    EXPECT_EQ(run(), 6);
    first->m_pCode = tenTimes;
    EXPECT_EQ(run(), 30);
    first->m_pCode = plusOne;
    EXPECT_EQ(run(), 6);
}

TEST_F(VMObjects, CallingFunctionValuesRunsScriptsAndNativesWithTheChosenSelf) {
    // Script 1: self.v = argument 0 + argument 1; returns argument 0 * argument 1.
    Script(1,
           "push.v argpos.#0\npush.v argpos.#1\nadd.v.v\npop.v.v self.v\n"
           "push.v argpos.#0\npush.v argpos.#1\nmul.v.v\nret.v",
           2, 16, "qvl_Script_Method");
    QBObjectBase* target = JS_NewPlainObject();
    RValue targetValue = RValue_MakeObject(target);
    // call.v: arguments (argument 0 on top of them), the self value, the callee on top.
    RValue r = Run(Code("push.i.e 4\nconv.i.v\npush.i.e 3\nconv.i.v\npush.v argpos.#0\n"
                        "push.i 100001\nconv.i.v\ncall.i @@script_ref@@ 1\ncall.v 2\nret.v",
                        1),
                   nullptr, nullptr, 1, &targetValue);
    EXPECT_EQ(r.val, 12);
    ASSERT_NE(target->FindSlot(Var("v")), nullptr);
    EXPECT_EQ(target->FindSlot(Var("v"))->val, 7);
    // A bound function ignores the self value pushed below it.
    CScriptRef* bound = JS_NewFunction(nullptr, 100001, "qvl_Script_Method");
    QBObjectBase* owner = JS_NewPlainObject();
    bound->m_boundSelf = RValue_MakeObject(owner);
    RValue boundValue = RValue_MakeObject(bound);
    RValue args2[2] = {RValue_MakeObject(bound), targetValue};
    r = Run(Code("push.i.e 2\nconv.i.v\npush.i.e 1\nconv.i.v\npush.v argpos.#1\npush.v argpos.#0\ncall.v 2\nret.v", 2),
            nullptr, nullptr, 2, args2);
    EXPECT_EQ(r.val, 2);
    ASSERT_NE(owner->FindSlot(Var("v")), nullptr);
    EXPECT_EQ(owner->FindSlot(Var("v"))->val, 3);
    EXPECT_EQ(target->FindSlot(Var("v"))->val, 7); // untouched
    (void)boundValue;
    // A native function object: its result replaces the call.
    CScriptRef* native = JS_NewFunction(F_NativeSum, -1, "sum");
    RValue args3[2] = {RValue_MakeObject(native), targetValue};
    g_nativeSelfTag = 0;
    r = Run(Code("push.i.e 5\nconv.i.v\npush.i.e 6\nconv.i.v\npush.v argpos.#1\npush.v argpos.#0\ncall.v 2\nret.v", 2),
            nullptr, nullptr, 2, args3);
    EXPECT_EQ(r.val, 11);
    EXPECT_EQ(g_nativeSelfTag, 1);
    // Values that are not functions.
    EXPECT_HAS(RunTextError("push.i.e 1\nconv.i.v\ncall.i @@NewObject@@ 0\ncall.v 0\nret.v"),
               "Invalid callv target #2");
}

void F_FortyTwo(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_MakeReal(42); }

TEST_F(VMObjects, ThisCallsPushSelfAtOnceWhileTheirRecordKeepsItsRoutine) {
    // "@@This@@" with no arguments has a form of its own, which pushes self as a value (the self a method call pushes
    // below its callee); a call of another built-in keeps its opcode's. Script 1 stores argument 0 into self.v and
    // returns it + 10.
    Script(1, "push.v argpos.#0\npop.v.v self.v\npush.v argpos.#0\npush.i.e 10\nadd.i.v\nret.v", 1, 16,
           "qvl_Script_AddK");
    QBObjectBase* target = JS_NewPlainObject();
    RValue fnValue = RValue_MakeObject(JS_NewFunction(nullptr, 100001, "qvl_Script_AddK"));
    CCode* self = Code("call.i @@This@@ 0\nret.v");
    CCode* method = Code("push.i.e 3\nconv.i.v\ncall.i @@This@@ 0\npush.v argpos.#0\ncall.v 1\nret.v", 1);
    CCode* other = Code("call.i @@Other@@ 0\nret.v");
    struct Case {
        CCode* code;
        uint32_t at; // the call's offset
        bool form;   // the call has the form of its own
        double want; // the result (NaN: the object `target`)
    };
    const double isTarget = std::nan("");
    const Case cases[] = {{self, 0, true, isTarget}, {method, 8, true, 13}, {other, 0, false, isTarget}};
    const auto check = [&](const Case& c, double want) {
        RValue r = Run(c.code, target, target, 1, &fnValue);
        if (std::isnan(want)) {
            EXPECT_EQ(RValue_Kind(&r), VALUE_OBJECT);
            EXPECT_EQ(r.pObj, target);
        } else {
            EXPECT_EQ(RValue_Kind(&r), VALUE_REAL);
            EXPECT_EQ(r.val, want);
        }
        RValue_Free(&r);
    };
    for (const Case& c : cases) {
        check(c, c.want);
        if (c.code == method) {
            ASSERT_NE(target->FindSlot(Var("v")), nullptr); // the method ran for the self "@@This@@" pushed
            EXPECT_EQ(target->FindSlot(Var("v"))->val, 3);
        }
        const VMBuffer* b = c.code->m_pVM;
        const uint8_t* forms = VMBuffer_Forms(b->m_pFused, static_cast<uint32_t>(b->m_size));
        EXPECT_EQ(forms[c.at] == VM_FORM_CALL_THIS, c.form) << c.at;
        EXPECT_EQ(forms[c.at] == VM_BYTE_CALL, !c.form) << c.at;
    }
    // The record given another routine after preparing: the code prepared then runs that routine, as any call would.
    const TRoutine thisRoutine = g_ThisRoutine;
    Function_Replace("@@This@@", F_FortyTwo);
    check(cases[0], 42);
    Function_Replace("@@This@@", thisRoutine);
    check(cases[0], isTarget);
    check(cases[1], 13);
}

} // namespace
