// DisplayTextTest.cpp: display text of values, the argument getters and the scratch arena.
#include <cmath>
#include <cstring>
#include <functional>

#include "ValueTestSupport.h"
#include "value/ArgGetters.h"
#include "value/Collector.h"
#include "value/DisplayText.h"
#include "value/ObjectBase.h"
#include "value/Prototypes.h"
#include "value/RefArray.h"
#include "value/ScriptRef.h"

namespace {
// Builds the text in a local builder and returns it as a std::string, so the result remains valid
// after the builder is gone.
std::string Display(const RValue& v) {
    TextBuilder b;
    RValue_ToString(&b, &v);
    return b.Text();
}
} // namespace

// Whole reals print without decimals and others with two, so 1.234 becomes 1.23. The whole-number
// form ends with the int64 range: 9.2e18 is still below 2^63, about 9.22e18, while 1e20 is beyond
// it and gets ".00".
TEST(DisplayText, Numbers) {
    struct Case {
        double in;
        const char* text;
    } cases[] = {{3.0, "3"},
                 {1.234, "1.23"},
                 {-2.0, "-2"},
                 {1e20, "100000000000000000000.00"},
                 {INFINITY, "inf"},
                 {-INFINITY, "-inf"},
                 {9.2e18, "9200000000000000000"}};
    for (const Case& c : cases) EXPECT_EQ(Display(RValue_MakeReal(c.in)), c.text) << c.in;
    EXPECT_EQ(Display(RValue_MakeReal(std::nan(""))), "NaN");
    EXPECT_EQ(Display(RValue_MakeInt64(-9000000000ll)), "-9000000000");
    EXPECT_EQ(Display(RValue_MakeInt32(-7)), "-7");
    EXPECT_EQ(Display(RValue_MakeBool(true)), "1");
    EXPECT_EQ(Display(RValue_MakeUndefined()), "undefined");
    EXPECT_EQ(Display(RValue_MakePtr(nullptr)), "null");
    EXPECT_EQ(Display(RValue_MakeObject(nullptr)), "null");
    // The null value prints as nothing, in contrast to a null pointer or a null object, which
    // print "null".
    EXPECT_EQ(Display(RValue_MakeNull()), "");
}

TEST(DisplayText, NestedArraysQuoteStrings) {
    RValue outer = RValue_MakeUndefined(), inner = RValue_MakeUndefined();
    RValue one = RValue_MakeReal(1), two = RValue_MakeReal(2), s = MakeString("hi");
    // Storing an element into an undefined value turns it into an array, so neither array has to
    // be created first.
    RValue_SetIndexed(&inner, &two, nullptr, 0);
    RValue_SetIndexed(&outer, &one, nullptr, 0);
    RValue_SetIndexed(&outer, &s, nullptr, 1);
    RValue_SetIndexed(&outer, &inner, nullptr, 2);
    EXPECT_EQ(Display(outer), "[ 1,\"hi\",[ 2 ] ]");
    EXPECT_EQ(Display(s), "hi"); // unquoted at the top
    // The same array twice side by side is not recursion.
    RValue_SetIndexed(&outer, &inner, nullptr, 3);
    EXPECT_EQ(Display(outer), "[ 1,\"hi\",[ 2 ],[ 2 ] ]");
    RValue_Free(&s);
    RValue_Free(&inner);
    RValue_Free(&outer);
}

TEST(DisplayText, ArrayContainingItselfPrintsTheWarning) {
    RValue a = RValue_MakeUndefined();
    RValue one = RValue_MakeReal(1);
    RValue_SetIndexed(&a, &one, nullptr, 0);
    RValue self = a; // a second reference, stored in the array itself
    RValue_SetIndexed(&a, &self, nullptr, 1);
    // The second element leads back to the array being printed, so the warning takes its place, in
    // quotes like any string inside an array.
    EXPECT_EQ(Display(a), "[ 1,\"Warning: recursive array found\" ]");
    RValue_Free(&a);
}

namespace {
// Used as a toString method. Displaying a struct calls this, which prints the members and displays
// nested structs in turn, so the recursion check has to hold across these native calls.
void StructText(RValue* result, QBObjectBase* self, QBObjectBase*, int, RValue*) {
    Struct_ToTextWithChain(result, self);
}
void NotAString(RValue* result, QBObjectBase*, QBObjectBase*, int, RValue*) { *result = RValue_MakeReal(5); }
} // namespace

TEST(DisplayText, StructsUseTheirToStringAndStopAtRecursion) {
    auto* toString = new CScriptRef(0, VALUE_UNSET);
    toString->m_native = StructText;
    QBObjectBase* proto = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    // The method sits on the prototype, so displaying obj has to find it through the chain. The
    // same property then shows up in the text as a member of the prototype's level.
    proto->AddObject("toString", toString, 6);
    QBObjectBase* obj = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    obj->m_prototype = proto;
    obj->AddReal("a", 1.5, 7);
    obj->AddObject("me", obj, 7);
    RValue v = RValue_MakeObject(obj);
    // The chain text lists every level (in slot-map order): the object's two properties, then the prototype's own
    // "toString" (a function object, no text of its own).
    const std::string text = Display(v);
    // Finding the text with rfind at position 0 tests that it starts with the brace. The members
    // are searched for one by one because their order follows the slot map, not the order in which
    // they were added.
    EXPECT_EQ(text.rfind("{ ", 0), 0u) << text;
    EXPECT_NE(text.find("a : 1.50"), std::string::npos) << text;
    EXPECT_NE(text.find("me : \"Warning: recursive struct found\""), std::string::npos) << text;
    EXPECT_NE(text.find(", toString :  }"), std::string::npos) << text;

    auto* other = new CScriptRef(0, VALUE_UNSET);
    other->m_native = NotAString;
    QBObjectBase* odd = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    odd->AddObject("toString", other, 0);
    // A toString that returns something other than a string, here the number 5, contributes no
    // text and raises no error.
    EXPECT_EQ(Display(RValue_MakeObject(odd)), "");
    delete odd;
    delete other;
    delete obj;
    delete proto;
    delete toString;
}

// Two structs that refer to each other: the inner print of the first one (reached again through the second) is
// the recursion warning, however many toString calls lie between.
// A plain struct (and a method's prototype) prints its own members only: the "toString" that its prototype holds is
// not one of them.
TEST(DisplayText, PlainStructsPrintTheirOwnMembersOnly) {
    QBObjectBase* empty = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    // This gives the struct the prototype whose toString produces the text, so the test adds no
    // method of its own.
    Object_InitPlain(empty);
    QBObjectBase* obj = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    Object_InitPlain(obj);
    obj->AddReal("a", 1.5, 7);
    obj->AddObject("inner", empty, 7);
    RValue text = MakeString("t");
    obj->AddRValue("s", &text, 7);
    // The local string is freed before anything is printed, yet the struct still shows "s : t":
    // the property holds its own reference.
    RValue_Free(&text);
    EXPECT_EQ(Display(RValue_MakeObject(empty)), "{  }");
    // A string member of a struct is printed without quotes, unlike a string inside an array.
    EXPECT_EQ(Display(RValue_MakeObject(obj)), "{ a : 1.50, inner : {  }, s : t }");
    QBObjectBase* method = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    method->m_prototype = MethodPrototype_Create();
    method->AddReal("n", 2, 7);
    EXPECT_EQ(Display(RValue_MakeObject(method)), "{ n : 2 }");
    // The prototype is given up through the collector's container instead of by delete. This has
    // to come before method is deleted, since the pointer is read from it.
    GCObjectContainer_Remove(method->m_prototype);
    delete method;
    delete obj;
    delete empty;
}

TEST(DisplayText, StructsReferringToEachOtherStopAtTheWarning) {
    auto* toString = new CScriptRef(0, VALUE_UNSET);
    toString->m_native = StructText;
    QBObjectBase* a = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    QBObjectBase* b = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    a->AddObject("toString", toString, 0);
    b->AddObject("toString", toString, 0);
    a->AddReal("x", 1, 7);
    a->AddObject("peer", b, 7);
    b->AddObject("peer", a, 7);
    const std::string text = Display(RValue_MakeObject(a));
    // Closes the cycle. Printing a opens b, and b's peer is a, which is still being printed, so
    // the warning appears there, one level down.
    EXPECT_NE(text.find("x : 1"), std::string::npos) << text;
    EXPECT_NE(text.find("peer : { "), std::string::npos) << text;
    EXPECT_NE(text.find("peer : \"Warning: recursive struct found\""), std::string::npos) << text;
    // Printed again, nothing is taken for recursion any more.
    EXPECT_EQ(Display(RValue_MakeObject(a)), text);
    delete a;
    delete b;
    delete toString;
}

// Unset is not the same as undefined: undefined has a display text, while unset raises an error.
TEST(DisplayText, UnsetIsAnError) {
    EXPECT_EQ(ErrorTextOf([] { Display(RValue_MakeUnset()); }), "STRING argument is unset");
}

// The scope supplies the built-in's name for the messages while it is alive. The argument number
// in a message is the index plus one, so index -1 is reported as argument 0. An index outside the
// given count is reported as undefined, even where the array holds a value there.
TEST(ArgGetters, WrongKindMessagesNameTheBuiltinArgumentAndKind) {
    CurrentBuiltinScope scope("draw_thing");
    RValue letters = MakeString("abc");
    RValue minus = MakeString("-5");
    RValue arr = RValue_MakeUndefined();
    RValue_CreateArray(&arr, 0);
    // These are plain copies that share the string and array records of the three locals, so at
    // the end the locals are freed and the copies are not.
    RValue args[3] = {letters, minus, arr};
    struct Case {
        // The getters differ in return type; wrapping each call in a function without a result
        // lets one table hold them all.
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {[&] { Arg_GetReal(args, 3, 0); }, "draw_thing argument 1 incorrect type (string) expecting a Number (QBGR)"},
        {[&] { Arg_GetReal(args, 3, 1); }, "draw_thing argument 2 incorrect type (string) expecting a Number (QBGR)"},
        {[&] { Arg_GetBool(args, 3, 0); }, "draw_thing argument 1 incorrect type (string) expecting a Boolean (QBGB)"},
        {[&] { Arg_GetInt32(args, 3, 2); }, "draw_thing argument 3 incorrect type (array) expecting a Number (QBGI32)"},
        {[&] { Arg_GetUint32(args, 3, 2); },
         "draw_thing argument 3 incorrect type (array) expecting a Number (QBGU32)"},
        {[&] { Arg_GetFloat(args, 3, 0); }, "draw_thing argument 1 incorrect type (string) expecting a Number (QBGF)"},
        {[&] { Arg_GetInt64(args, 3, 2); }, "draw_thing argument 3 incorrect type (array) expecting a Number"},
        {[&] { Arg_GetPtr(args, 3, 0); }, "draw_thing argument 1 incorrect type (string) expecting a Pointer"},
        {[&] { Arg_GetPtrOrInt(args, 3, 0); },
         "draw_thing argument 1 incorrect type (string) expecting a Number or Pointer"},
        {[&] { Arg_GetString(args, 3, 2); }, "draw_thing argument 3 incorrect type (array) expecting a String (QBGS)"},
        // Past the argument count: refused, never read.
        {[&] { Arg_GetReal(args, 1, 1); },
         "draw_thing argument 2 incorrect type (undefined) expecting a Number (QBGR)"},
        {[&] { Arg_GetString(args, 0, 0); },
         "draw_thing argument 1 incorrect type (undefined) expecting a String (QBGS)"},
        {[&] { Arg_GetInt32(args, 3, -1); },
         "draw_thing argument 0 incorrect type (undefined) expecting a Number (QBGI32)"},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorTextOf(c.call), c.message);
    {
        // While errors are being captured, a refused argument makes the getter return a fallback:
        // -1 for a pointer or integer, 0.0 for a real and an empty text for a string.
        CaptureErrors capture; // error-capture mode: the stated fallback values
        EXPECT_EQ(Arg_GetPtrOrInt(args, 3, 0), -1);
        EXPECT_EQ(Arg_GetReal(args, 1, 5), 0.0);
        EXPECT_STREQ(Arg_GetString(args, 3, 2), "");
    }
    // The text "-5" that Arg_GetReal refuses above is accepted here: this getter converts it, sign
    // included.
    EXPECT_EQ(Arg_GetFloat(args, 3, 1), -5.0f);
    RValue_Free(&letters);
    RValue_Free(&minus);
    RValue_Free(&arr);
}

// Integers keep the low 32 bits: 4294967297 is 2^32 + 1 and gives 1, and 0x100000005 gives 5.
// Fractions are cut toward zero, so -1.5 gives -1, and -1 read as unsigned has all bits set.
// Numeric text is accepted, in hex too.
TEST(ArgGetters, NumericConversions) {
    RValue a[] = {
        RValue_MakeReal(4294967297.0),   RValue_MakeReal(-1.5),      RValue_MakeReal(-1.0), MakeString("12.5"),
        RValue_MakeInt64(0x100000005ll), MakeString("0x7fffffffff"), RValue_MakeBool(true)};
    const int n = 7;
    EXPECT_EQ(Arg_GetInt32(a, n, 0), 1);
    EXPECT_EQ(Arg_GetInt32(a, n, 1), -1);
    EXPECT_EQ(Arg_GetUint32(a, n, 2), 0xFFFFFFFFu);
    EXPECT_EQ(Arg_GetReal(a, n, 3), 12.5);
    EXPECT_EQ(Arg_GetInt32(a, n, 3), 12);
    EXPECT_EQ(Arg_GetInt32(a, n, 4), 5);
    EXPECT_EQ(Arg_GetInt64(a, n, 5), 0x7fffffffffll);
    EXPECT_TRUE(Arg_GetBool(a, n, 6));
    EXPECT_EQ(Arg_GetReal(a, n, 6), 1.0);
    RValue_Free(&a[3]);
    RValue_Free(&a[5]);
}

// The inline reads of a real argument (Arg_GetReal, Arg_GetInt32) give what the full getters give, or raise the same
// error, for reals at the edges of the 32-bit range and beyond, other kinds, a missing argument and no arguments.
TEST(ArgGetters, InlineReadsGiveWhatTheFullGettersGive) {
    CurrentBuiltinScope scope("f");
    // The pairs straddle the limits: 2147483647.99 still truncates into the int32 range while
    // 2147483648.0 does not, and -2147483648.99 truncates to the lowest int32 while -2147483649.0
    // is outside.
    const double reals[] = {2147483647.99, 2147483648.0, -2147483648.99, -2147483649.0, -0.0,  0.5,         -0.5,
                            -7.75,         std::nan(""), HUGE_VAL,       -HUGE_VAL,     1e300, 4294967297.0};
    std::vector<RValue> a;
    for (double d : reals) a.push_back(RValue_MakeReal(d));
    a.push_back(RValue_MakeBool(true));
    a.push_back(RValue_MakeInt64(0x10000000003ll));
    a.push_back(RValue_MakeUndefined());
    a.push_back(MakeString("12.5"));
    const int n = static_cast<int>(a.size());
    // Treats two NaNs as equal, which a plain comparison would not. It does not tell -0.0 from
    // 0.0.
    const auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
    // Starts one before the first argument and ends one past the last, so both getters also meet
    // an index they must refuse without reading the array.
    for (int i = -1; i <= n; ++i) {
        // Where a getter raises an error before its assignment, both variables of the pair stay 0,
        // so comparing them afterwards still holds.
        double real = 0, realAny = 0;
        int32_t whole = 0, wholeAny = 0;
        EXPECT_EQ(ErrorTextOf([&] { real = Arg_GetReal(a.data(), n, i); }),
                  ErrorTextOf([&] { realAny = Arg_GetRealAny(a.data(), n, i); }))
            << i;
        EXPECT_TRUE(same(real, realAny)) << i << ": " << real << " " << realAny;
        EXPECT_EQ(ErrorTextOf([&] { whole = Arg_GetInt32(a.data(), n, i); }),
                  ErrorTextOf([&] { wholeAny = Arg_GetInt32Any(a.data(), n, i); }))
            << i;
        EXPECT_EQ(whole, wholeAny) << i;
    }
    // Fixed results for three of the reals, so the two getters cannot pass merely by agreeing on
    // the same wrong number.
    EXPECT_EQ(Arg_GetInt32(a.data(), n, 0), 2147483647);
    EXPECT_EQ(Arg_GetInt32(a.data(), n, 2), -2147483648);
    EXPECT_EQ(Arg_GetInt32(a.data(), n, 7), -7);
    EXPECT_EQ(ErrorTextOf([&] { Arg_GetReal(nullptr, 0, 0); }), ErrorTextOf([&] { Arg_GetRealAny(nullptr, 0, 0); }));
    RValue_Free(&a.back());
}

TEST(ArgGetters, IntegerFromADigitStringThatIsNotANumberReportsNaN) {
    CurrentBuiltinScope scope("f");
    RValue a[] = {MakeString("12abc")};
    // The leading digit gets the text past the kind check that refuses "abc" above. The whole text
    // is then converted and gives NaN, which has its own message quoting the text.
    EXPECT_EQ(ErrorTextOf([&] { Arg_GetInt32(a, 1, 0); }),
              "f argument 1 unable to convert to integer from provided string (12abc), result is nan");
    RValue_Free(&a[0]);
}

TEST(ArgGetters, StringOfOtherKindsIsTheDisplayTextInTheScratchArena) {
    ScratchString_Reset();
    RValue a[] = {RValue_MakeReal(2.5), RValue_MakeInt64(77), MakeString("as is")};
    EXPECT_STREQ(Arg_GetString(a, 3, 0), "2.50");
    EXPECT_STREQ(Arg_GetString(a, 3, 1), "77");
    // Comparing pointers shows that the string's own text is returned. It stays valid just as long
    // as the string does, so it must not be used after the free below.
    EXPECT_EQ(Arg_GetString(a, 3, 2), a[2].pRefString->text); // no copy for strings
    RValue_Free(&a[2]);
}

// Texts handed out earlier in the same built-in call must survive the arena's growth.
TEST(ScratchArena, EarlierTextsStayValidWhileItGrows) {
    ScratchString_Reset();
    std::vector<std::pair<char*, std::string>> texts;
    // Each text is 13 characters longer than a plain count would make it, up to 2587 extra at the
    // end. The filler alone adds up to 258700 characters, enough to make the arena grow along the
    // way.
    for (int i = 0; i < 200; ++i) {
        std::string want = "text number " + std::to_string(i) + std::string(static_cast<size_t>(i) * 13, 'x');
        char* p = ScratchString_Alloc(want.size() + 1);
        ASSERT_NE(p, nullptr);
        std::memcpy(p, want.c_str(), want.size() + 1);
        texts.emplace_back(p, want);
    }
    // The comparison waits until all allocations are done, because a later growth is what could
    // move or overwrite an earlier text. After the reset below these pointers must not be read.
    for (auto& [p, want] : texts) ASSERT_STREQ(p, want.c_str());
    ScratchString_Reset();
    EXPECT_EQ(ScratchString_Used(), 0u);
}

// An append that fits together with its terminator leaves the capacity alone. Otherwise the new
// capacity is the larger of the combined length plus 2 and twice the old capacity, so short
// appends double it and a long one sizes it directly.
TEST(TextBuilder, GrowthRule) {
    TextBuilder b(16);
    TextBuilder_Append(&b, "0123456789"); // 10 + 1 fits in 16
    EXPECT_EQ(b.capacity, 16u);
    TextBuilder_Append(&b, "abcdef"); // 10 + 6 + 1 > 16: max(18, 32)
    EXPECT_EQ(b.capacity, 32u);
    TextBuilder_Append(&b, std::string(100, 'z').c_str()); // max(16 + 100 + 2, 64)
    EXPECT_EQ(b.capacity, 118u);
    // 10 + 6 + 100 characters: both reallocations kept the text written before them.
    EXPECT_EQ(std::strlen(b.Text()), 116u);
}
