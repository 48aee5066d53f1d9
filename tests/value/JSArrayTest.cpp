// JSArrayTest.cpp: "Array" objects (element store, length accessor, constructor), the Object/Boolean/String call
// and construct routines, and the sort comparators.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ValueTestSupport.h"
#include "value/JSArray.h"
#include "value/JSConvert.h"
#include "value/ObjectBase.h"
#include "value/ScriptRef.h"

namespace {

// The pointer is borrowed from the array. The store object stays the same while its slots grow, so
// a test may keep this pointer across stores, but must read m_slots again after each one.
QBObjectBase* Store(const RValue& arr) { return JS_ArrayElementStore(arr.pObj); }

// Calls the getter directly, passing the array as both object arguments. Only val is read, so the
// getter has to answer with a number.
double Length(const RValue& arr) {
    RValue r = RValue_MakeUndefined();
    JS_Array_GetLength(&r, arr.pObj, arr.pObj, 0, nullptr);
    return r.val;
}

// The setter takes the new length as its single argument. Its result is ignored; a refused length
// shows up as an error, which callers catch with ErrorTextOf.
void SetLength(const RValue& arr, double n) {
    RValue arg = RValue_MakeReal(n);
    RValue r = RValue_MakeUndefined();
    JS_Array_SetLength(&r, arr.pObj, arr.pObj, 1, &arg);
}

// Expects success on each read, even past the end, where an array answers true with undefined. The
// result starts as unset, so an untouched one cannot pass for undefined. A caller that reads a
// string frees it.
RValue Get(const RValue& arr, double index) {
    RValue key = RValue_MakeReal(index);
    RValue r = RValue_MakeUnset();
    EXPECT_TRUE(JS_GetIndexed(&arr, &key, &r));
    return r;
}

// Takes the arguments by value because the constructor routine wants a pointer to values it may
// modify. An empty list passes a count of 0.
RValue Construct(std::vector<RValue> args) {
    RValue r = RValue_MakeUndefined();
    JS_NewArrayFromArgs(&r, nullptr, nullptr, static_cast<int>(args.size()), args.data());
    return r;
}

} // namespace

TEST(ArrayObject, ShapeOfANewArray) {
    RValue arr = RValue_MakeUndefined();
    JS_CreateArray(&arr, 4);
    ASSERT_EQ(RValue_Kind(&arr), VALUE_OBJECT);
    QBObjectBase* obj = arr.pObj;
    EXPECT_STREQ(obj->m_className, "Array");
    EXPECT_TRUE(obj->IsExtensible());
    QBObjectBase* store = Store(arr);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->m_kind, OBJECT_KIND_INSTANCE);
    // The 4 given to JS_CreateArray only reserves room: no element is in use yet, and the reserved
    // slots are unset, not undefined as holes are.
    EXPECT_EQ(store->m_numSlots, 0);
    EXPECT_EQ(store->m_capacity, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(RValue_Kind(&store->m_slots[i]), VALUE_UNSET);
    // The companion object names the array as its constructor; "length" is an accessor (attributes 6).
    RValue* companion = obj->SlotCell(0);
    ASSERT_EQ(RValue_Kind(companion), VALUE_OBJECT);
    EXPECT_EQ(companion->pObj->FindSlotByName("constructor")->pObj, obj);
    RValue* length = obj->FindSlotByName("length");
    ASSERT_EQ(RValue_Kind(length), VALUE_OBJECT);
    EXPECT_EQ(length->pObj->m_kind, OBJECT_KIND_ACCESSORPAIR);
    EXPECT_EQ(length->flags, 6u);
    RValue isArray = RValue_MakeUndefined();
    JS_Array_IsArray(&isArray, nullptr, nullptr, 1, &arr);
    EXPECT_EQ(isArray.val, 1.0);
    // The companion is an object value too, so the value kind alone cannot decide what counts as
    // an array.
    RValue plain = RValue_MakeObject(companion->pObj);
    JS_Array_IsArray(&isArray, nullptr, nullptr, 1, &plain);
    EXPECT_EQ(isArray.val, 0.0);
    // The argument pointer is null here, so the count has to be looked at before the first
    // argument is.
    JS_Array_IsArray(&isArray, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(isArray.val, 0.0);
}

TEST(ArrayObject, StoringGrowsTheStoreAndFillsHolesWithUndefined) {
    RValue arr = RValue_MakeUndefined();
    JS_CreateArray(&arr, 0);
    QBObjectBase* store = Store(arr);
    RValue v = MakeString("ten");
    ASSERT_TRUE(JS_ArrayStore(store, 10, &v));
    EXPECT_EQ(Length(arr), 11);
    // Half as much again of the old capacity 0 is still 0, so the 11 slots that index 10 needs
    // decide the size. The next store needs 12, and there 16 is the larger.
    EXPECT_EQ(store->m_capacity, 11);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(RValue_Kind(&store->m_slots[i]), VALUE_UNDEFINED) << i;
    EXPECT_EQ(store->m_slots[10].flags, 6u);
    // The text is shared, not copied: v holds one reference and slot 10 the other. That is why v
    // still needs its own free at the end.
    EXPECT_EQ(v.pRefString->count, 2);
    RValue n = RValue_MakeReal(11);
    JS_ArrayStore(store, 11, &n);
    EXPECT_EQ(store->m_capacity, 16); // 11 x 3 / 2
    EXPECT_EQ(Length(arr), 12);
    RValue got = Get(arr, 10);
    EXPECT_STREQ(RValue_StringText(&got), "ten");
    RValue_Free(&got);
    // Storing an element of the store into the same store across growth keeps it intact.
    JS_ArrayStore(store, 40, &store->m_slots[10]);
    got = Get(arr, 40);
    EXPECT_STREQ(RValue_StringText(&got), "ten");
    RValue_Free(&got);
    CaptureErrors errors;
    // 0x80000000 is 2147483648, one more than a signed 32-bit integer can hold. The store refuses
    // it before changing anything, so the length remains 41, from the element at index 40.
    EXPECT_FALSE(JS_ArrayStore(store, 0x80000000ull, &n));
    EXPECT_NE(CaptureErrors::Last().find("out of range"), std::string::npos);
    EXPECT_EQ(Length(arr), 41);
    RValue_Free(&v);
}

TEST(ArrayObject, ReadsOfIndicesAndNames) {
    // With two arguments each one becomes an element, so the value found at index i is i + 1.
    RValue arr = Construct({RValue_MakeReal(1), RValue_MakeReal(2)});
    struct Case {
        RValue key;
        double expected;
        bool defined;
    } cases[] = {
        {RValue_MakeReal(1), 2, true},  {RValue_MakeReal(1.9), 2, true}, // truncated toward zero
        {RValue_MakeInt32(0), 1, true}, {RValue_MakeInt64(1), 2, true},   {RValue_MakeReal(-1), 0, false},
        {RValue_MakeReal(2), 0, false}, {RValue_MakeReal(-0.5), 1, true}, {RValue_MakeUndefined(), 0, false},
    };
    // A key of -0.5 truncates to 0 and finds the first element, while -1 stays negative and reads
    // as undefined. The expected number counts only where defined is true.
    for (const Case& c : cases) {
        RValue r = RValue_MakeUnset();
        EXPECT_TRUE(JS_GetIndexed(&arr, &c.key, &r));
        if (c.defined)
            EXPECT_EQ(r.val, c.expected);
        else
            EXPECT_EQ(RValue_Kind(&r), VALUE_UNDEFINED);
    }
    // Text that spells an index reaches the element, not a named property.
    RValue key = MakeString("1");
    RValue r = RValue_MakeUnset();
    EXPECT_TRUE(JS_GetIndexed(&arr, &key, &r));
    EXPECT_EQ(r.val, 2.0);
    RValue_Free(&key);
    // Other objects: named properties only.
    QBObjectBase* obj = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    obj->AddReal("hp", 5, 7);
    RValue objv = RValue_MakeObject(obj);
    RValue name = MakeString("hp"), missing = MakeString("mp");
    EXPECT_TRUE(JS_GetIndexed(&objv, &name, &r));
    EXPECT_EQ(r.val, 5.0);
    // A missing name on a plain object returns false, unlike an array index out of range, which
    // returns true and gives undefined.
    EXPECT_FALSE(JS_GetIndexed(&objv, &missing, &r));
    RValue num = RValue_MakeReal(3);
    EXPECT_FALSE(JS_GetIndexed(&num, &name, &r));
    // Stores: whole-number keys go into the elements, anything else is a named property.
    RValue seven = RValue_MakeReal(7);
    // Index 5 on an array of two elements makes the length 5 + 1 = 6.
    RValue k5 = RValue_MakeReal(5);
    EXPECT_EQ(JS_PutIndexed(&arr, &k5, &seven), 1);
    EXPECT_EQ(Length(arr), 6);
    // Reading and storing differ here: a read truncates 1.9 to 1, but a store under 1.5 keeps the
    // fraction and creates the property "1.5", leaving the length at 6.
    RValue kHalf = RValue_MakeReal(1.5);
    EXPECT_EQ(JS_PutIndexed(&arr, &kHalf, &seven), 1);
    EXPECT_EQ(Length(arr), 6);
    EXPECT_EQ(arr.pObj->FindSlotByName("1.5")->val, 7.0);
    EXPECT_EQ(JS_PutIndexed(&objv, &name, &seven), 1);
    EXPECT_EQ(obj->FindSlotByName("hp")->val, 7.0);
    RValue_Free(&name);
    RValue_Free(&missing);
}

TEST(ArrayObject, SettingTheLength) {
    RValue five =
        Construct({RValue_MakeReal(0), RValue_MakeReal(1), RValue_MakeReal(2), RValue_MakeReal(3), RValue_MakeReal(4)});
    ASSERT_EQ(Store(five)->m_capacity, 5);
    SetLength(five, 2);
    EXPECT_EQ(Length(five), 2);
    EXPECT_EQ(RValue_Kind(&Store(five)->m_slots[1]), VALUE_REAL);
    // Index 3 held a number before the cut, so this shows that elements past the new length can no
    // longer be read.
    RValue three = Get(five, 3);
    EXPECT_EQ(RValue_Kind(&three), VALUE_UNDEFINED);

    RValue other =
        Construct({RValue_MakeReal(0), RValue_MakeReal(1), RValue_MakeReal(2), RValue_MakeReal(3), RValue_MakeReal(4)});
    SetLength(other, 8);
    EXPECT_EQ(Length(other), 8);
    // Growing 5 by half gives only 7, so the requested 8 decides the capacity.
    EXPECT_EQ(Store(other)->m_capacity, 8);
    for (int i = 5; i < 8; ++i) EXPECT_EQ(RValue_Kind(&Store(other)->m_slots[i]), VALUE_UNDEFINED);
    EXPECT_EQ(Get(other, 4).val, 4.0);
    SetLength(other, 0);
    EXPECT_EQ(Length(other), 0);
    // Beyond what an element store can count: RangeError.
    EXPECT_EQ(ErrorTextOf([&] { SetLength(other, 4294967295.0); }), "RangeError: NoMessage");
    // Not an array: nothing.
    RValue r = RValue_MakeUndefined();
    JS_Array_GetLength(&r, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(r.val, 0.0);
}

TEST(ArrayConstructor, LengthOrElements) {
    RValue three = Construct({RValue_MakeReal(3)});
    EXPECT_EQ(Length(three), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(RValue_Kind(&Store(three)->m_slots[i]), VALUE_UNDEFINED);
    // The 64-bit and 32-bit integer kinds count as a length just as a real does.
    EXPECT_EQ(Length(Construct({RValue_MakeInt64(2)})), 2);
    EXPECT_EQ(Length(Construct({RValue_MakeInt32(0)})), 0);
    // A lone number must be a whole, non-negative length that fits the store. These fail by
    // fraction, sign, size (2 to the power 40) or not being a number.
    for (RValue bad : {RValue_MakeReal(1.5), RValue_MakeReal(-1), RValue_MakeInt64(-1), RValue_MakeInt64(1ll << 40),
                       RValue_MakeReal(std::nan(""))})
        EXPECT_EQ(ErrorTextOf([&] { Construct({bad}); }), "RangeError: NoMessage");
    RValue a = MakeString("a");
    RValue one = Construct({a});
    EXPECT_EQ(Length(one), 1);
    EXPECT_STREQ(RValue_StringText(&Store(one)->m_slots[0]), "a");
    EXPECT_EQ(Store(one)->m_slots[0].flags, 6u);
    // The leading 3 is a length only when it stands alone; beside a second argument it is stored
    // as an element.
    RValue two = Construct({RValue_MakeReal(3), a});
    EXPECT_EQ(Length(two), 2);
    EXPECT_EQ(Store(two)->m_slots[0].val, 3.0);
    EXPECT_EQ(Length(Construct({})), 0);
    RValue_Free(&a);
}

TEST(BasicConstructors, ObjectBooleanString) {
    RValue r = RValue_MakeUndefined();
    JS_Object_Call(&r, nullptr, nullptr, 0, nullptr);
    ASSERT_EQ(RValue_Kind(&r), VALUE_OBJECT);
    EXPECT_STREQ(r.pObj->m_className, "Object");
    QBObjectBase* existing = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    RValue ev = RValue_MakeObject(existing);
    JS_Object_Construct(&r, nullptr, nullptr, 1, &ev);
    // An object argument comes back as the very same object, with no wrapper or copy.
    EXPECT_EQ(r.pObj, existing);
    RValue nul = RValue_MakeNull();
    // Null is not an object to hand back, so a new one is made. The result still held the existing
    // object, which makes the inequality below meaningful.
    JS_Object_Construct(&r, nullptr, nullptr, 1, &nul);
    EXPECT_NE(r.pObj, existing);

    RValue zero = RValue_MakeReal(0), text = MakeString("x");
    JS_Boolean_Call(&r, nullptr, nullptr, 1, &zero);
    EXPECT_EQ(RValue_Kind(&r), VALUE_BOOL);
    EXPECT_EQ(r.val, 0.0);
    JS_Boolean_Call(&r, nullptr, nullptr, 1, &text);
    EXPECT_EQ(r.val, 1.0);
    JS_Boolean_Call(&r, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(r.val, 0.0);
    // Called as a constructor, Boolean gives an object that keeps the truth value in a property,
    // where the plain call gives a bare boolean.
    JS_Boolean_Construct(&r, nullptr, nullptr, 1, &text);
    ASSERT_EQ(RValue_Kind(&r), VALUE_OBJECT);
    EXPECT_STREQ(r.pObj->m_className, "Boolean");
    EXPECT_EQ(r.pObj->FindSlotByName("[[PrimitiveValue]]")->val, 1.0);
    // As with arrays, the companion in slot 0 names this very object as its constructor.
    EXPECT_EQ(r.pObj->SlotCell(0)->pObj->FindSlotByName("constructor")->pObj, r.pObj);

    JS_String_Call(&r, nullptr, nullptr, 0, nullptr);
    EXPECT_STREQ(RValue_StringText(&r), "");
    RValue n = RValue_MakeReal(12);
    JS_String_Call(&r, nullptr, nullptr, 1, &n);
    EXPECT_STREQ(RValue_StringText(&r), "12");
    RValue unset = RValue_MakeUnset();
    JS_String_Call(&r, nullptr, nullptr, 1, &unset);
    EXPECT_STREQ(RValue_StringText(&r), "");
    RValue_Free(&r);
    RValue_Free(&text);
}

namespace {
// Subtracts the first argument from the second, so a larger first value gives a negative answer
// and sorts ahead.
void Descending(RValue* result, QBObjectBase*, QBObjectBase*, int, RValue* args) {
    *result = RValue_MakeReal(args[1].val - args[0].val);
}
} // namespace

TEST(SortCompare, TextOrderAndComparatorFunction) {
    std::vector<RValue> values = {RValue_MakeReal(9), RValue_MakeUndefined(), RValue_MakeReal(10), MakeString("apple"),
                                  RValue_MakeReal(1)};
    // Only a negative answer means "goes before", so both 0 and 1 leave two values in their
    // existing order.
    std::stable_sort(values.begin(), values.end(),
                     [](const RValue& a, const RValue& b) { return JS_SortCompareText(nullptr, &a, &b) < 0; });
    std::vector<std::string> order;
    for (const RValue& v : values) {
        if (RValue_Kind(&v) == VALUE_UNDEFINED)
            order.push_back("undefined");
        else if (RValue_Kind(&v) == VALUE_STRING)
            order.push_back(RValue_StringText(&v));
        else
            order.push_back(std::to_string(static_cast<int>(v.val)));
    }
    // Numbers are compared by their text, so 10 comes before 9 because "1" sorts before "9".
    EXPECT_EQ(order, (std::vector<std::string>{"1", "10", "9", "apple", "undefined"}));
    RValue a = RValue_MakeReal(9), b = RValue_MakeReal(9);
    EXPECT_EQ(JS_SortCompareText(nullptr, &a, &b), 0);
    RValue u = RValue_MakeUndefined();
    // Two undefined values give 1, not 0, so a zero answer is not the only one possible for equal
    // values.
    EXPECT_EQ(JS_SortCompareText(nullptr, &u, &u), 1);

    auto* fn = new CScriptRef(0, VALUE_UNSET);
    fn->m_native = Descending;
    RValue cmp = RValue_MakeObject(fn);
    RValue x = RValue_MakeReal(1), y = RValue_MakeReal(2.5);
    // The function returns 2.5 - 1 = 1.5, cut to 1. Swapped, -1.5 becomes -1 and not -2, so the
    // cut is toward zero.
    EXPECT_EQ(JS_SortCompareWithFunction(&cmp, &x, &y), 1);
    EXPECT_EQ(JS_SortCompareWithFunction(&cmp, &y, &x), -1);
    RValue z = RValue_MakeReal(1.4);
    EXPECT_EQ(JS_SortCompareWithFunction(&cmp, &x, &z), 0); // 0.4 truncates to 0
    RValue notFn = RValue_MakeReal(1);
    // A comparator that cannot be called yields -5. Being negative, it has to be recognised by its
    // value before the sign is read as an order.
    EXPECT_EQ(JS_SortCompareWithFunction(&notFn, &x, &y), -5);
    for (RValue& v : values) RValue_Free(&v);
    // The test made this function object with new and deletes it itself; cmp still points to it
    // and must not be used afterwards.
    delete fn;
}
