// script_array_methods_test.cpp: Array.prototype's generic methods (join, toString, toLocaleString, concat, pop,
// push, reverse, shift, slice, splice) and the element-store methods (unshift, indexOf, lastIndexOf), the Array
// hooks and the set-up of the Array object.
#include "script_array_fixture.h"

namespace {

using ArrayMethods = ScriptArrayTest;

TEST_F(ArrayMethods, JoinSeparatorsAndTheValuesThatGiveNoText) {
    RValue a = Numbers({1, 2, 3});
    EXPECT_EQ(Text(Call(JS_Array_prototype_join, a.pObj)), "1,2,3");
    EXPECT_EQ(Text(Call(JS_Array_prototype_join, a.pObj, {Undef()})), "1undefined2undefined3");
    EXPECT_EQ(Text(Call(JS_Array_prototype_join, a.pObj, {Num(0.5)})), "10.520.53");
    RValue b = Array({Null(), Undef(), Num(1)});
    EXPECT_EQ(Text(Call(JS_Array_prototype_join, b.pObj, {Str("-")})), "--1");
    // A hole gives no text and no separator before the element after it.
    RValue holes = Array({Str("a"), Hole(), Str("c")});
    EXPECT_EQ(Text(Call(JS_Array_prototype_join, holes.pObj, {Str("-")})), "a-c");
    RValue trailing = Array({Str("a"), Hole()});
    EXPECT_EQ(Text(Call(JS_Array_prototype_join, trailing.pObj, {Str("-")})), "a-");
    EXPECT_EQ(Text(Call(JS_Array_prototype_join, Array({}).pObj)), "");
    // toString is join when "join" is callable.
    EXPECT_EQ(Text(Call(JS_Array_prototype_toString, a.pObj)), "1,2,3");
}

TEST_F(ArrayMethods, ToStringWithoutACallableJoinIsTheObjectText) {
    RValue a = Numbers({1});
    JS_AddNumber(a.pObj, "join", 5, JS_ATTR_ALL); // an own "join" that is no function
    EXPECT_EQ(Text(Call(JS_Array_prototype_toString, a.pObj)), "[object Array]");
}

TEST_F(ArrayMethods, JoinOfAnElementWithoutTextIsTheJoinTypeError) {
    QBObjectBase* bare = JS_NewObjectOfClass("Bare", nullptr); // no toString, no valueOf
    RValue a = Array({Num(1), Obj(bare)});
    EXPECT_NE(Fails([&] {
                  Call(JS_Array_prototype_join, a.pObj);
              }).find("TypeError: Array.join : toString on element caused exception"),
              std::string::npos);
    EXPECT_NE(Fails([&] {
                  Call(JS_Array_prototype_join, a.pObj, {Obj(bare)});
              }).find("TypeError: Array.join : toString on seperator caused exception"),
              std::string::npos);
}

TEST_F(ArrayMethods, ToLocaleStringCallsEachElementsOwnMethod) {
    RValue a = Array({Num(1), Null(), Str("x"), Hole(), Bool(true)});
    EXPECT_EQ(Text(Call(JS_Array_prototype_toLocaleString, a.pObj)), "1,,x,true"); // no separator after a hole
}

TEST_F(ArrayMethods, ConcatAppendsArrayElementsAndTheTextOfEverythingElse) {
    RValue one = Numbers({1});
    RValue three = Numbers({3});
    RValue r = Call(JS_Array_prototype_concat, one.pObj, {Num(2), three});
    EXPECT_EQ(Show(r), "1,'2',3");
    EXPECT_EQ(Show(one), "1"); // the receiver is unchanged
    // Holes of an Array item are skipped and the elements after them close up; a plain object is appended as text.
    RValue holes = Array({Str("a"), Hole(), Str("b")});
    RValue r2 = Call(JS_Array_prototype_concat, holes.pObj, {Obj(JS_NewObject())});
    EXPECT_EQ(Show(r2), "'a','b','[object Object]'");
}

TEST_F(ArrayMethods, PopAndPush) {
    RValue a = Numbers({1, 2});
    EXPECT_EQ(NumberOf(Call(JS_Array_prototype_push, a.pObj, {Num(3)})), 3);
    EXPECT_EQ(NumberOf(Call(JS_Array_prototype_push, a.pObj, {Num(4), Num(5)})), 5);
    EXPECT_EQ(Show(a), "1,2,3,4,5");
    EXPECT_EQ(NumberOf(Call(JS_Array_prototype_pop, a.pObj)), 5);
    EXPECT_EQ(Show(a), "1,2,3,4");
    RValue empty = Array({});
    RValue popped = Call(JS_Array_prototype_pop, empty.pObj);
    EXPECT_EQ(RValue_Kind(&popped), VALUE_UNDEFINED);
    EXPECT_EQ(Length(empty), 0);
    // The last element a hole: pop gives the absent value and the array still shortens.
    RValue holeLast = Array({Num(1), Hole()});
    RValue absent = Call(JS_Array_prototype_pop, holeLast.pObj);
    EXPECT_EQ(RValue_Kind(&absent), VALUE_UNSET);
    EXPECT_EQ(Length(holeLast), 1);
}

// A generic receiver: a plain object whose "length" is an accessor that counts its writes.
int g_LengthWrites = 0;
double g_Length = 0;
void LengthGet(RValue* result, QBObjectBase*, QBObjectBase*, int, RValue*) { JS_SetResultNumber(result, g_Length); }
void LengthSet(RValue*, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    ++g_LengthWrites;
    if (argc > 0 && RValue_Kind(&args[0]) == VALUE_REAL) g_Length = args[0].val;
}

TEST_F(ArrayMethods, GenericMethodsWorkOnAnyObjectThroughLengthAndElementNames) {
    QBObjectBase* o = JS_NewObject();
    JS_AddAccessor(o, "length", LengthGet, LengthSet, JS_ATTR_ALL);
    g_LengthWrites = 0;
    g_Length = 0;
    Call(JS_Array_prototype_pop, o);
    EXPECT_EQ(g_LengthWrites, 0); // an empty receiver: pop writes no "length"
    EXPECT_EQ(NumberOf(Call(JS_Array_prototype_push, o, {Str("a"), Str("b")})), 2);
    EXPECT_EQ(g_LengthWrites, 1);
    EXPECT_EQ(g_Length, 2);
    EXPECT_EQ(Text(Get(o, "1")), "b");
    EXPECT_EQ(Text(Call(JS_Array_prototype_join, o, {Str("+")})), "a+b");
    Call(JS_Array_prototype_reverse, o);
    EXPECT_EQ(Text(Call(JS_Array_prototype_join, o)), "b,a");
    EXPECT_EQ(Text(Call(JS_Array_prototype_shift, o)), "b");
    EXPECT_EQ(g_Length, 1);
    // The element store methods refuse a receiver that is no Array.
    EXPECT_NE(Fails([&] { Call(JS_Array_prototype_unshift, o, {Num(1)}); }).find("TypeError: NoMessage"),
              std::string::npos);
    EXPECT_NE(Fails([&] { Call(JS_Array_prototype_indexOf, o, {Num(1)}); }).find("TypeError: NoMessage"),
              std::string::npos);
}

TEST_F(ArrayMethods, ReverseMovesHolesAcross) {
    RValue a = Array({Num(1), Hole(), Num(3), Num(4)});
    EXPECT_EQ(Call(JS_Array_prototype_reverse, a.pObj).pObj, a.pObj);
    // Element 2 moves to 1, and the hole of 1 goes to 2 as a deleted element (undefined in an Array).
    EXPECT_EQ(Show(a), "4,3,u,1");
    RValue odd = Numbers({1, 2, 3});
    Call(JS_Array_prototype_reverse, odd.pObj);
    EXPECT_EQ(Show(odd), "3,2,1");
}

TEST_F(ArrayMethods, ShiftAndUnshift) {
    RValue a = Array({Str("a"), Str("b"), Str("c")});
    EXPECT_EQ(Text(Call(JS_Array_prototype_shift, a.pObj)), "a");
    EXPECT_EQ(Show(a), "'b','c'");
    RValue empty = Array({});
    RValue shifted = Call(JS_Array_prototype_shift, empty.pObj);
    EXPECT_EQ(RValue_Kind(&shifted), VALUE_UNDEFINED);
    // unshift keeps the moved strings valid (their references move with them) and sizes the store exactly.
    EXPECT_EQ(NumberOf(Call(JS_Array_prototype_unshift, a.pObj, {Str("x"), Str("y")})), 4);
    EXPECT_EQ(Show(a), "'x','y','b','c'");
    EXPECT_EQ(Store(a)->m_capacity, 4);
    Call(JS_Array_prototype_shift, a.pObj);
    EXPECT_EQ(Text(Call(JS_Array_prototype_join, a.pObj)), "y,b,c");
    EXPECT_EQ(NumberOf(Call(JS_Array_prototype_unshift, a.pObj)), 3); // nothing to add: the length
    // The new elements are ordinary writable elements, keeping what else their values carry.
    RValue n = Num(9);
    JS_PutProperty(a.pObj, "0", &n, true);
    EXPECT_EQ(NumberOf(Store(a)->m_slots[0]), 9);
    EXPECT_EQ(Store(a)->m_slots[0].flags & JS_ATTR_WRITABLE, JS_ATTR_WRITABLE);
    RValue enumerable = Str("e");
    enumerable.flags = JS_ATTR_ENUMERABLE;
    Call(JS_Array_prototype_unshift, a.pObj, {enumerable});
    EXPECT_EQ(Store(a)->m_slots[0].flags, JS_ATTR_ALL);
}

TEST_F(ArrayMethods, SliceBoundsAndHoles) {
    RValue a = Numbers({1, 2, 3, 4, 5});
    EXPECT_EQ(Show(Call(JS_Array_prototype_slice, a.pObj, {Num(1), Num(3)})), "2,3");
    EXPECT_EQ(Show(Call(JS_Array_prototype_slice, a.pObj, {Num(-2)})), "4,5");
    EXPECT_EQ(Show(Call(JS_Array_prototype_slice, a.pObj, {Num(-9), Num(-4)})), "1");
    EXPECT_EQ(Show(Call(JS_Array_prototype_slice, a.pObj, {Num(3), Num(1)})), "");
    EXPECT_EQ(Show(Call(JS_Array_prototype_slice, a.pObj)), "1,2,3,4,5");
    // Trailing holes make the slice shorter; inner ones stay gaps.
    RValue h = Array({Num(1), Hole(), Num(3), Hole()});
    EXPECT_EQ(Show(Call(JS_Array_prototype_slice, h.pObj, {Num(0), Num(4)})), "1,u,3");
    // An undefined end is no number here: the argument-type error.
    EXPECT_NE(Fails([&] {
                  Call(JS_Array_prototype_slice, a.pObj, {Num(1), Undef()});
              }).find("argument 2"),
              std::string::npos);
}

TEST_F(ArrayMethods, SpliceRemovesInsertsAndReplaces) {
    struct Case {
        std::vector<double> args;
        std::vector<const char*> items;
        const char* removed;
        const char* after;
    };
    const Case cases[] = {
        {{1, 2}, {}, "2,3", "1,4,5"},
        {{1, 0}, {"x", "y"}, "", "1,'x','y',2,3,4,5"},
        {{1, 1}, {"x", "y", "z"}, "2", "1,'x','y','z',3,4,5"},
        {{-2, 5}, {}, "4,5", "1,2,3"},
        {{3, -1}, {"x"}, "", "1,2,3,'x',4,5"},
        {{1, 3}, {"x"}, "2,3,4", "1,'x',5"},
        {{2}, {}, "3,4,5", "1,2"},
    };
    for (const Case& c : cases) {
        RValue a = Numbers({1, 2, 3, 4, 5});
        std::vector<RValue> args;
        for (double d : c.args) args.push_back(Num(d));
        for (const char* s : c.items) args.push_back(Str(s));
        RValue removed = Call(JS_Array_prototype_splice, a.pObj, args);
        EXPECT_EQ(Show(removed), c.removed) << c.after;
        EXPECT_EQ(Show(a), c.after);
    }
    RValue a = Numbers({1, 2});
    EXPECT_EQ(Show(Call(JS_Array_prototype_splice, a.pObj)), "");
    EXPECT_EQ(Show(a), "1,2");
}

TEST_F(ArrayMethods, IndexOfAndLastIndexOf) {
    RValue a = Array({Num(1), Num(2), Num(3), Str("2"), Num(2), Hole()});
    struct Case {
        PFUNC_NATIVE routine;
        std::vector<RValue> args;
        double expected;
    };
    const Case cases[] = {
        {JS_Array_prototype_indexOf, {Num(2)}, 1},
        {JS_Array_prototype_indexOf, {Num(2), Num(2)}, 4},
        {JS_Array_prototype_indexOf, {Num(2), Num(-1)}, -1}, // negative: taken as unsigned, finds nothing
        {JS_Array_prototype_indexOf, {Str("2")}, 3},
        {JS_Array_prototype_indexOf, {Num(9)}, -1},
        {JS_Array_prototype_indexOf, {}, -1}, // undefined: the hole never matches
        {JS_Array_prototype_lastIndexOf, {Num(2)}, 4},
        {JS_Array_prototype_lastIndexOf, {Num(2), Num(3)}, 1},
        {JS_Array_prototype_lastIndexOf, {Num(3), Num(10)}, 2},
        {JS_Array_prototype_lastIndexOf, {Num(1), Num(-1)}, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(NumberOf(Call(c.routine, a.pObj, c.args)), c.expected);
    EXPECT_EQ(NumberOf(Call(JS_Array_prototype_indexOf, Array({}).pObj, {Num(1)})), -1);
    EXPECT_EQ(NumberOf(Call(JS_Array_prototype_indexOf, Array({Undef()}).pObj)), 0);
}

TEST_F(ArrayMethods, HooksReadAndWriteElementsByName) {
    RValue a = Array({Str("zero"), Hole(), Num(2)});
    RValue v;
    // The empty name is element 0; beyond the length reads undefined; a hole goes on to the prototype.
    EXPECT_EQ(JS_GetProperty(a.pObj, &v, ""), VALUE_STRING);
    EXPECT_EQ(Text(v), "zero");
    EXPECT_EQ(JS_GetProperty(a.pObj, &v, "7"), VALUE_UNDEFINED);
    EXPECT_EQ(JS_GetProperty(a.pObj, &v, "1"), VALUE_UNSET);
    JS_AddString(g_JSArrayPrototype, "1", "inherited", JS_ATTR_ALL);
    EXPECT_EQ(JS_GetProperty(a.pObj, &v, "1"), VALUE_STRING);
    EXPECT_EQ(Text(v), "inherited");
    RValue del;
    JS_DeleteProperty(g_JSArrayPrototype, &del, "1", false);
    // A write beyond the end grows the array; "length" follows.
    RValue x = Str("x");
    JS_PutProperty(a.pObj, "5", &x, true);
    EXPECT_EQ(Show(a), "'zero',_,2,u,u,'x'");
    EXPECT_EQ(NumberOf(Get(a.pObj, "length")), 6);
    // Other names are ordinary properties; define-by-name stores elements of any object.
    JS_DefineNamed(a.pObj, &x, "name");
    EXPECT_EQ(Text(Get(a.pObj, "name")), "x");
    JS_DefineNamed(a.pObj, &x, "1");
    EXPECT_EQ(Show(a), "'zero','x',2,u,u,'x'");
    QBObjectBase* o = JS_NewObject();
    JS_DefineNamed(o, &x, "3");
    EXPECT_EQ(Text(Get(o, "3")), "x");
    uint32_t index = 0;
    EXPECT_TRUE(JS_IsElementName("99999999999", &index));
    EXPECT_EQ(index, 2147483647u);
    EXPECT_FALSE(JS_IsElementName("1a", &index));
}

TEST_F(ArrayMethods, TheArrayObjectAndIsArray) {
    QBObjectBase* ctor = Global("Array");
    ASSERT_NE(ctor, nullptr);
    QBObjectBase* isArray = Get(ctor, "isArray").pObj;
    ASSERT_TRUE(JS_IsFunctionObject(isArray));
    RValue r = RValue_MakeUndefined();
    RValue one = Numbers({1});
    JS_CallWithArgs(ctor, ctor, &r, isArray, 1, &one);
    EXPECT_TRUE(RValue_Kind(&r) == VALUE_BOOL && r.val == 1);
    RValue plain = Obj(JS_NewObject());
    JS_CallWithArgs(ctor, ctor, &r, isArray, 1, &plain);
    EXPECT_TRUE(RValue_Kind(&r) == VALUE_BOOL && r.val == 0);
    JS_CallWithArgs(ctor, ctor, &r, isArray, 0, nullptr);
    EXPECT_TRUE(RValue_Kind(&r) == VALUE_BOOL && r.val == 0);
    // Arrays made from now on inherit the methods; the prototype is "[[Array]]" under Object.prototype.
    RValue a = Numbers({1});
    EXPECT_EQ(a.pObj->m_prototype, g_JSArrayPrototype);
    EXPECT_STREQ(g_JSArrayPrototype->m_className, "[[Array]]");
    EXPECT_EQ(g_JSArrayPrototype->m_prototype, g_JSObjectPrototype);
    EXPECT_TRUE(JS_IsFunctionObject(Get(a.pObj, "reduceRight").pObj));
    EXPECT_EQ(NumberOf(Get(Get(a.pObj, "splice").pObj, "length")), 2);
    EXPECT_EQ(Get(g_JSArrayPrototype, "constructor").pObj, ctor);
    // new Array(3) through the construct hook.
    auto* fn = static_cast<CScriptRef*>(ctor);
    RValue made = RValue_MakeUndefined();
    RValue three = Num(3);
    ASSERT_NE(fn->m_construct, nullptr);
    fn->m_construct(ctor, &made, 1, &three);
    Keep(made);
    EXPECT_EQ(Show(made), "u,u,u");
}

} // namespace
