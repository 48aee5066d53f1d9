// The object-model operations: equality, relational comparison, same-value, has-property and can-put.
#include <cmath>
#include <limits>

#include "script_core_fixture.h"
#include "vm/Instruction.h"

namespace {

// The result starts at -1, which is neither answer, so a comparison that reports success without
// writing its output is caught. The returned 0 is the status, not the outcome.
double Eq(const RValue& a, const RValue& b) {
    double r = -1;
    EXPECT_EQ(JS_Equals(&r, &a, &b), 0);
    return r;
}

// The relational result: 1, 0, or -1 for undefined.
double Less(const RValue& a, const RValue& b) {
    // An undefined outcome, which a NaN operand produces, is turned into -1 so that the tests can
    // tell it from a plain false.
    RValue r = RValue_MakeUndefined();
    EXPECT_EQ(JS_RelationalCompare(&r, &a, &b, true), 0);
    return RValue_Kind(&r) == VALUE_UNDEFINED ? -1 : r.val;
}

TEST_F(ScriptCoreTest, AbstractEquality) {
    const RValue null = RValue_MakeNull();
    EXPECT_EQ(Eq(null, Undef()), 1);
    EXPECT_EQ(Eq(Undef(), null), 1);
    // Null equals undefined but is not converted to a number, so it does not equal 0.
    EXPECT_EQ(Eq(null, Num(0)), 0);
    // Both sides become the number 1, and the next line checks the same pair with the operands
    // swapped.
    EXPECT_EQ(Eq(RValue_MakeBool(true), Str("1")), 1);
    EXPECT_EQ(Eq(Str("1"), RValue_MakeBool(true)), 1);
    EXPECT_EQ(Eq(Num(2), Str("2")), 1);
    EXPECT_EQ(Eq(Str("abc"), Str("abc")), 1);
    EXPECT_EQ(Eq(Str("abc"), Str("abd")), 0);
    EXPECT_EQ(Eq(Num(std::nan("")), Num(std::nan(""))), 0);
    EXPECT_EQ(Eq(Num(0.0), Num(-0.0)), 1);
    EXPECT_EQ(Eq(RValue_MakeInt32(5), Num(5)), 1);
    EXPECT_EQ(Eq(RValue_MakeInt64(5), RValue_MakeInt64(5)), 1);
    QBObjectBase* o = NewObject();
    QBObjectBase* p = NewObject();
    // Two objects are equal only when they are the same object. Here o and p have the same content
    // and still differ.
    EXPECT_EQ(Eq(Obj(o), Obj(o)), 1);
    EXPECT_EQ(Eq(Obj(o), Obj(p)), 0);
    // An object against a text: through its primitive value ("[object Object]").
    EXPECT_EQ(Eq(Obj(o), Str("[object Object]")), 1);
    EXPECT_EQ(Eq(Str("[object Object]"), Obj(o)), 1);
    EXPECT_EQ(Eq(Obj(o), null), 0);
}

TEST_F(ScriptCoreTest, RelationalComparison) {
    EXPECT_EQ(Less(Str("abc"), Str("abd")), 1);
    // When one text is the start of the other, the shorter comes first, and equal texts are not
    // less than one another.
    EXPECT_EQ(Less(Str("ab"), Str("abc")), 1);
    EXPECT_EQ(Less(Str("abc"), Str("ab")), 0);
    EXPECT_EQ(Less(Str("abc"), Str("abc")), 0);
    EXPECT_EQ(Less(Str("\xC3\xA9"), Str("\xE2\x82\xAC")), 1); // U+00E9 before U+20AC
    EXPECT_EQ(Less(Num(1), Num(std::nan(""))), -1);
    EXPECT_EQ(Less(Num(1), Num(2)), 1);
    EXPECT_EQ(Less(Num(0.0), Num(-0.0)), 0);
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(Less(Num(inf), Num(inf)), 0);
    EXPECT_EQ(Less(Num(-inf), Num(1)), 1);
    EXPECT_EQ(Less(Num(1), Num(-inf)), 0);
    EXPECT_EQ(Less(Str("10"), Num(9)), 0); // a text against a number compares numbers
    EXPECT_EQ(Less(RValue_MakeInt32(3), Num(3.5)), 1);
}

TEST_F(ScriptCoreTest, StrictAndSameKindEquality) {
    const RValue n1 = Num(1), tr = RValue_MakeBool(true);
    // Number 1 and true are strictly equal in this model, and so are an int32 5 and a real 5. The
    // text "5" and the number 5 are not.
    EXPECT_TRUE(JS_StrictEquals(&n1, &tr));
    const RValue i5 = RValue_MakeInt32(5), n5 = Num(5), s5 = Str("5");
    EXPECT_TRUE(JS_StrictEquals(&i5, &n5));
    EXPECT_TRUE(JS_StrictEquals(&n5, &i5));
    EXPECT_FALSE(JS_StrictEquals(&s5, &n5));
    const RValue nan = Num(std::nan(""));
    EXPECT_FALSE(JS_StrictEquals(&nan, &nan));
    const RValue u = Undef(), nl = RValue_MakeNull();
    EXPECT_TRUE(JS_StrictEquals(&u, &u));
    EXPECT_FALSE(JS_StrictEquals(&u, &nl));
    // Same kind and value: NaN never, numbers and bools by value, strings by bytes.
    const RValue t = RValue_MakeBool(true), f = RValue_MakeBool(false);
    EXPECT_TRUE(JS_EqualSameKind(&t, &t));
    EXPECT_FALSE(JS_EqualSameKind(&t, &f));
    EXPECT_FALSE(JS_EqualSameKind(&nan, &nan));
    EXPECT_TRUE(JS_EqualSameKind(&n5, &n5));
    // Unlike JS_StrictEquals, this function does not bridge number kinds: the real 5 and the int32
    // 5 were strictly equal above but differ here.
    EXPECT_FALSE(JS_EqualSameKind(&n5, &i5));
    const RValue s5b = Str("5");
    EXPECT_TRUE(JS_EqualSameKind(&s5, &s5b));
    EXPECT_TRUE(JS_EqualSameKind(&u, &u));
    const RValue unset = RValue_MakeUnset();
    // An unset value is what a lookup of a missing property yields, so it counts as absent and not
    // as data.
    EXPECT_TRUE(JS_IsAbsent(&unset));
    EXPECT_FALSE(JS_IsDataValue(&unset));
    EXPECT_TRUE(JS_IsDataValue(&n5));
}

TEST_F(ScriptCoreTest, HasPropertyAndCanPut) {
    QBObjectBase* parent = NewObject();
    const RValue one = Num(1);
    parent->AddReal("ro", 1, JS_ATTR_ENUMERABLE); // read-only
    parent->AddReal("rw", 1, JS_ATTR_ALL);
    parent->AddObject("getterOnly", JS_CreateFunctionAccessor(JS_EmptyFunction, nullptr), JS_ATTR_ALL);
    QBObjectBase* o = JS_NewObjectOfClass("Object", parent);
    Keep(Obj(o));
    // The object is registered as a root so that a collection during the test cannot take it away.
    GC_AddRoot(o);
    EXPECT_TRUE(JS_HasProperty(o, "ro"));
    EXPECT_FALSE(JS_HasProperty(o, "none"));
    // An inherited read-only property blocks the write even though o has no property of that name.
    EXPECT_FALSE(JS_CanPut(o, "ro"));
    EXPECT_TRUE(JS_CanPut(o, "rw"));
    EXPECT_TRUE(JS_CanPut(o, "getterOnly")); // inherited accessors: the extensible flag answers
    EXPECT_TRUE(JS_CanPut(o, "none"));
    o->AddObject("ownGetter", JS_CreateFunctionAccessor(JS_EmptyFunction, nullptr), JS_ATTR_ALL);
    // For an own accessor the setter decides, so a getter alone refuses the write and the full
    // pair below allows it.
    EXPECT_FALSE(JS_CanPut(o, "ownGetter"));
    o->AddObject("ownPair", JS_CreateFunctionAccessor(JS_EmptyFunction, JS_EmptyFunction), JS_ATTR_ALL);
    EXPECT_TRUE(JS_CanPut(o, "ownPair"));
    // Clearing the flag stops new names from being added: the same question about "none" was
    // answered true a few lines earlier.
    o->m_flags &= ~OBJECT_FLAG_EXTENSIBLE;
    EXPECT_FALSE(JS_CanPut(o, "none"));
    // A write to an inherited read-only property with the throw flag raises TypeError and changes nothing.
    QBObjectBase* child = JS_NewObjectOfClass("Object", parent);
    // A fresh child is used because o can no longer take new properties, and a refusal there could
    // come from that flag instead of the read-only "ro".
    Keep(Obj(child));
    GC_AddRoot(child);
    EXPECT_EQ(Fails([&] { JS_PutProperty(child, "ro", &one, true); }), "TypeError: NoMessage");
    EXPECT_EQ(Attrs(child, "ro"), -1);
    // Without the throw flag the same write is refused silently, and the child still gains no
    // property.
    EXPECT_EQ(Fails([&] { JS_PutProperty(child, "ro", &one, false); }), "");
    EXPECT_EQ(Attrs(child, "ro"), -1);
    // A write to a name an accessor pair on the prototype defines calls its setter and makes no own property.
    static QBObjectBase* s_SetterSelf;
    // The setter is a lambda without captures, passed as a plain function, so it can report back
    // only through statics. They are reset below because statics keep their values between runs.
    static double s_SetterValue;
    s_SetterSelf = nullptr;
    s_SetterValue = 0;
    parent->AddObject("acc",
                      JS_CreateFunctionAccessor(JS_EmptyFunction,
                                                [](RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
                                                    s_SetterSelf = self;
                                                    s_SetterValue = argc > 0 ? args[0].val : -1;
                                                }),
                      JS_ATTR_ALL);
    const RValue nine = Num(9);
    JS_PutProperty(child, "acc", &nine, true);
    // The setter receives the object written to, not the prototype that holds the accessor pair.
    EXPECT_EQ(s_SetterSelf, child);
    EXPECT_EQ(s_SetterValue, 9);
    EXPECT_EQ(Attrs(child, "acc"), -1);
    // Deletion: configurable, undefined and missing properties may go; a fixed one refuses or throws.
    parent->AddReal("fixed", 1, JS_ATTR_ENUMERABLE);
    // The slot is created with a null object and then overwritten with undefined. Its attributes
    // do not include configurable, so permission to delete it comes from the undefined value
    // alone.
    parent->AddObject("gone", nullptr, JS_ATTR_ENUMERABLE);
    *parent->FindSlotByName("gone") = RValue_MakeUndefined();
    EXPECT_TRUE(JS_CanDelete(parent, "rw", true));
    EXPECT_TRUE(JS_CanDelete(parent, "gone", true));
    EXPECT_TRUE(JS_CanDelete(parent, "none", true));
    EXPECT_FALSE(JS_CanDelete(parent, "fixed", false));
    EXPECT_EQ(Fails([&] { JS_CanDelete(parent, "fixed", true); }), "TypeError: NoMessage");
}

} // namespace

namespace {

TEST_F(ScriptCoreTest, InterpreterComparisonKinds) {
    JS_InstallObjectComparison();
    ASSERT_NE(VM_ObjectComparison, nullptr);
    // The hook takes pointers, so this wrapper accepts references and lets temporaries be passed.
    // They live until the full expression ends.
    auto cmp = [](int how, const RValue& l, const RValue& r) { return VM_ObjectComparison(how, &l, &r); };
    const RValue ab = Str("ab"), abc = Str("abc"), nan = Num(std::nan("")), one = Num(1), two = Num(2);
    EXPECT_TRUE(cmp(VM_CMP_JS_LT, ab, abc));
    EXPECT_FALSE(cmp(VM_CMP_JS_GT, ab, abc));
    EXPECT_TRUE(cmp(VM_CMP_JS_LE, ab, ab));
    EXPECT_TRUE(cmp(VM_CMP_JS_GE, two, one));
    // NaN answers undefined: false for every relational kind.
    for (int how : {VM_CMP_JS_LT, VM_CMP_JS_GT, VM_CMP_JS_LE, VM_CMP_JS_GE}) EXPECT_FALSE(cmp(how, one, nan)) << how;
    EXPECT_TRUE(cmp(VM_CMP_JS_EQ, RValue_MakeNull(), Undef()));
    EXPECT_TRUE(cmp(VM_CMP_JS_NE, RValue_MakeNull(), one));
    EXPECT_TRUE(cmp(VM_CMP_STRICT_EQ, one, RValue_MakeBool(true)));
    EXPECT_TRUE(cmp(VM_CMP_STRICT_NE, Str("1"), one));
    // The left operand is the property name and the right one the object searched.
    EXPECT_TRUE(cmp(VM_CMP_IN, Str("parseInt"), Obj(g_GlobalObject)));
    EXPECT_FALSE(cmp(VM_CMP_IN, Str("nothing"), Obj(g_GlobalObject)));
    EXPECT_EQ(Fails([&] { cmp(VM_CMP_IN, Str("a"), one); }),
              "TypeError: right-hand side of in operator must be an object");
    const RValue unset = RValue_MakeUnset();
    // An unset operand stands for a variable that was not found. The message depends on the
    // comparison kind and, in these cases, names the side or the operator concerned.
    EXPECT_EQ(Fails([&] { cmp(VM_CMP_JS_LT, unset, one); }),
              "ReferenceError: could not find lhs variable on assignment");
    EXPECT_EQ(Fails([&] { cmp(VM_CMP_JS_EQ, one, unset); }),
              "ReferenceError: could not find variable after comparison");
    EXPECT_EQ(Fails([&] { cmp(VM_CMP_STRICT_NE, unset, one); }),
              "ReferenceError: could not find variable before '!=='");
    EXPECT_EQ(Fails([&] { cmp(VM_CMP_IN, unset, Obj(g_GlobalObject)); }),
              "ReferenceError: could not find variable before 'in'");
}

} // namespace
