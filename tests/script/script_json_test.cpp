// script_json_test.cpp: JSON.parse (value kinds, member order, errors with their offsets, the nesting limit) and
// JSON.stringify (number, string and container texts, cycles and depth written as null).
#include <json-c/json.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "script_string_fixture.h"
#include "value/RefArray.h"

namespace {

class ScriptJson : public ScriptTextTest {
protected:
    RValue Parse(const char* text) { return Call(JS_JSON_Parse, nullptr, {Str(text)}); }
    std::string Stringify(RValue v, std::vector<RValue> more = {}) {
        std::vector<RValue> args = {v};
        args.insert(args.end(), more.begin(), more.end());
        return Text(Call(JS_JSON_Stringify, nullptr, args));
    }
    std::string ParseError(const char* text) {
        return Fails([&] { Parse(text); });
    }
    // Own property names in iteration order.
    static std::vector<std::string> Names(QBObjectBase* obj) {
        std::vector<std::string> names;
        JS_PropertyIterator* it = JS_PropertyIterator_Init(obj);
        RValue name = RValue_MakeUndefined();
        while (JS_PropertyIterator_Next(it, &name)) {
            names.push_back(RValue_StringText(&name));
            RValue_Free(&name);
        }
        delete it;
        return names;
    }
};

TEST_F(ScriptJson, ParseScalars) {
    RValue t = Parse("true");
    EXPECT_EQ(RValue_Kind(&t), VALUE_REAL); // a number, not a bool
    EXPECT_EQ(t.val, 1);
    EXPECT_EQ(Parse("false").val, 0);
    RValue n = Parse("null");
    EXPECT_EQ(RValue_Kind(&n), VALUE_PTR); // a ptr holding nothing, not null
    EXPECT_EQ(n.ptr, nullptr);
    EXPECT_EQ(Parse("42").val, 42);
    EXPECT_EQ(Parse("-2.5e1").val, -25);
    EXPECT_EQ(Parse("12345678901").val, 12345678901.0); // beyond 32 bits: still its value
    EXPECT_EQ(Text(Parse("\"a\\u00e9\\n\"")), "a\xC3\xA9\n");
    RValue i64 = Parse("\"@i64@ff$i64$\"");
    EXPECT_EQ(RValue_Kind(&i64), VALUE_INT64);
    EXPECT_EQ(i64.v64, 255);
    EXPECT_EQ(Text(Parse("\"@i64@$i64$\"")), "@i64@$i64$"); // too short to be the 64-bit form
}

TEST_F(ScriptJson, ParseContainers) {
    RValue o = Parse("{\"z\": 1, \"a\": [1, \"x\", {\"k\": null}], \"m\": {}}");
    ASSERT_EQ(RValue_Kind(&o), VALUE_OBJECT);
    // Every member is an enumerable property (the walk follows the object's property table).
    std::vector<std::string> names = Names(o.pObj);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "m", "z"}));
    RValue own;
    JS_Object_GetOwnProperty(o.pObj, &own, "z");
    EXPECT_EQ(own.flags, JS_ATTR_ALL);
    EXPECT_EQ(o.pObj->m_className, std::string("Object"));
    EXPECT_EQ(o.pObj->m_prototype, g_JSObjectPrototype);
    RValue a = Get(o.pObj, "a");
    QBObjectBase* store = JS_ArrayElementStore(a.pObj);
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(store->m_numSlots, 3);
    EXPECT_EQ(store->m_slots[0].val, 1);
    EXPECT_EQ(Text(store->m_slots[1]), "x");
    EXPECT_EQ(RValue_Kind(&store->m_slots[2]), VALUE_OBJECT);
    // A key given twice keeps the last value.
    EXPECT_EQ(Get(Parse("{\"a\": 1, \"a\": 2}").pObj, "a").val, 2);
}

TEST_F(ScriptJson, ParseErrors) {
    EXPECT_EQ(ParseError("{} x"), "SyntaxError: JSON.parse - unexpected non-whitespace character at pos 3 of input");
    EXPECT_EQ(ParseError("[1, x]"), "SyntaxError: JSON.parse - unexpected non-whitespace character at pos 4 of input");
    EXPECT_EQ(ParseError(""), "SyntaxError: JSON.parse - error parsing input data");
    EXPECT_EQ(ParseError("{\"a\": 1"), "SyntaxError: JSON.parse - error parsing input data");
    EXPECT_EQ(ParseError("   "), "SyntaxError: JSON.parse - error parsing input data");
    EXPECT_EQ(ParseError("[1] "), ""); // trailing white space is fine
    // Nesting beyond 32 levels stops the parser where the limit is passed.
    EXPECT_EQ(ParseError((std::string(32, '[') + std::string(32, ']')).c_str()), "");
    EXPECT_EQ(ParseError((std::string(100000, '[') + std::string(100000, ']')).c_str()),
              "SyntaxError: JSON.parse - unexpected non-whitespace character at pos 32 of input");
    // A number argument is converted to its text first.
    EXPECT_EQ(Call(JS_JSON_Parse, nullptr, {Num(7)}).val, 7);
}

TEST_F(ScriptJson, StringifyScalars) {
    EXPECT_EQ(Stringify(Num(1)), "1.0");
    EXPECT_EQ(Stringify(Num(-0.0)), "-0.0");
    EXPECT_EQ(Stringify(Num(0.1)), "0.10000000000000000555111512312578");
    EXPECT_EQ(Stringify(Num(1e21)), "1000000000000000000000.0");
    EXPECT_EQ(Stringify(Num(INFINITY)), "\"infinity\"");
    EXPECT_EQ(Stringify(Num(-INFINITY)), "\"-infinity\"");
    EXPECT_EQ(Stringify(Num(NAN)), "\"nan\"");
    EXPECT_EQ(Stringify(RValue_MakeInt32(-7)), "-7");
    EXPECT_EQ(Stringify(RValue_MakeInt64(5)), "5");
    EXPECT_EQ(Stringify(RValue_MakeInt64(1ll << 40)), "1099511627776.0");
    EXPECT_EQ(Stringify(RValue_MakeInt64((1ll << 60) + 1)), "\"@i64@1000000000000001$i64$\"");
    EXPECT_EQ(Stringify(RValue_MakeBool(true)), "true");
    EXPECT_EQ(Stringify(Undef()), "null");
    EXPECT_EQ(Stringify(RValue_MakePtr(nullptr)), "null");
    EXPECT_EQ(Stringify(Str("a\"/\\\b\t\n\r\f\x01\xC3\xA9")), "\"a\\\"\\/\\\\\\b\\t\\n\\r\\u000c\\u0001\xC3\xA9\"");
    // A replacer or indentation changes nothing.
    EXPECT_EQ(Stringify(Num(2), {Str("x"), Num(4)}), "2.0");
}

TEST_F(ScriptJson, StringifyContainers) {
    QBObjectBase* o = JS_NewObject();
    RValue ov = Keep(Obj(o));
    o->AddString("b", "x", JS_ATTR_ALL);
    RValue fn = Obj(JS_CreateFunctionObject(JS_JSON_Parse, 0, false));
    o->AddRValue("f", &fn, JS_ATTR_ALL); // methods are left out
    EXPECT_EQ(Stringify(ov), "{ \"b\": \"x\" }");
    // Members come in the order of the object's property table.
    o->AddReal("a", 1, JS_ATTR_ALL);
    const std::string two = Stringify(ov);
    EXPECT_TRUE(two == "{ \"a\": 1.0, \"b\": \"x\" }" || two == "{ \"b\": \"x\", \"a\": 1.0 }") << two;
    EXPECT_EQ(Stringify(Obj(JS_NewObject())), "{ }");
    // Parse and stringify of an Array object give its elements back.
    EXPECT_EQ(Stringify(Parse("[1, [true, null], {\"k\": \"v\"}]")), "[ 1.0, [ 1.0, null ], { \"k\": \"v\" } ]");
    EXPECT_EQ(Stringify(Parse("[]")), "[ ]");
    // A script array.
    RValue arr = RValue_MakeUndefined();
    RValue three = Num(3);
    RValue_SetIndexed(&arr, &three, nullptr, 1);
    Keep(arr);
    EXPECT_EQ(Stringify(arr), "[ 0.0, 3.0 ]");
}

TEST_F(ScriptJson, CyclesAndDepthAreWrittenNull) {
    // An object that holds itself: the inner reference is null, no endless recursion.
    QBObjectBase* o = JS_NewObject();
    RValue ov = Keep(Obj(o));
    o->AddObject("self", o, JS_ATTR_ALL);
    o->AddReal("n", 2, JS_ATTR_ALL);
    EXPECT_EQ(Stringify(ov), "{ \"self\": null, \"n\": 2.0 }");
    // A shared (not cyclic) object is written at each place.
    QBObjectBase* shared = JS_NewObject();
    shared->AddReal("v", 1, JS_ATTR_ALL);
    QBObjectBase* holder = JS_NewObject();
    RValue hv = Keep(Obj(holder));
    holder->AddObject("x", shared, JS_ATTR_ALL);
    holder->AddObject("y", shared, JS_ATTR_ALL);
    EXPECT_EQ(Stringify(hv), "{ \"x\": { \"v\": 1.0 }, \"y\": { \"v\": 1.0 } }");
    // A chain 100,000 objects deep: written down to the depth limit, null below it, without exhausting the stack.
    QBObjectBase* top = JS_NewObject();
    RValue tv = Keep(Obj(top));
    QBObjectBase* at = top;
    for (int i = 0; i < 100000; ++i) {
        QBObjectBase* next = JS_NewObject();
        at->AddObject("c", next, JS_ATTR_ALL);
        at = next;
    }
    const std::string text = Stringify(tv);
    EXPECT_EQ(text.compare(0, 7, "{ \"c\": "), 0);
    EXPECT_NE(text.find("null"), std::string::npos);
    EXPECT_LT(text.size(), 10000u);
}

} // namespace
