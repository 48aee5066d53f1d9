// Tests of the JSON built-ins and the JSON rules under them: the text of each value kind, the 64-bit text form
// both ways, nesting marks of ds_maps and ds_lists, self-holding containers, the wrapping rules of json_decode and
// the errors of json_parse and json_stringify.
#include <cmath>
#include <string>

#include "BuiltinTest.h"
#include "builtins/JsonFamily.h"
#include "ds/DSList.h"
#include "ds/DSPools.h"
#include "ds/Function_DSMap.h"
#include "ds/Json.h"
#include "value/RefArray.h"

#include <json-c/json.h>

namespace {

class JsonBuiltins : public BuiltinTest {
protected:
    void SetUp() override {
        BuiltinTest::SetUp();
        InitDSCoreFunctions();
        InitDSMapFunctions();
        InitDSListFunctions();
        InitJsonFunctions();
    }
    void TearDown() override { DS_DestroyAll(); }

    static std::string Stringify(const RValue& v) {
        json_object* node = JSON_FromRValue(&v);
        std::string text = JSON_NodeText(node);
        json_object_put(node);
        return text;
    }
};

TEST_F(JsonBuiltins, ScalarTexts) {
    const struct {
        RValue v;
        const char* text;
    } cases[] = {
        {RValue_MakeReal(1), "1.0"},
        {RValue_MakeReal(2.5), "2.5"},
        {RValue_MakeReal(0.1), "0.10000000000000000555111512312578"},
        {RValue_MakeReal(-0.0), "-0.0"},
        {RValue_MakeReal(1e21), "1000000000000000000000.0"},
        {RValue_MakeReal(INFINITY), "\"infinity\""},
        {RValue_MakeReal(-INFINITY), "\"-infinity\""},
        {RValue_MakeReal(NAN), "\"nan\""},
        {RValue_MakeInt32(1), "1"},
        {RValue_MakeBool(true), "true"},
        {RValue_MakeInt64(5), "5"},
        {RValue_MakeInt64(2147483647), "2147483647.0"},
        {RValue_MakeInt64(INT64_MAX), "\"@i64@7fffffffffffffff$i64$\""},
        {RValue_MakeInt64(-1), "-1"},
        {RValue_MakeUndefined(), "null"},
        {RValue_MakePtr(nullptr), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(Stringify(c.v), c.text) << c.text;

    Val text("a/b\"c\\d\n\x01\xc3\xa9");
    EXPECT_EQ(Call("json_stringify", {text}).Text(), "\"a\\/b\\\"c\\\\d\\n\\u0001\xc3\xa9\"");
    EXPECT_EQ(CallError("json_stringify", {}), "json_stringify expects a parameter");
}

TEST_F(JsonBuiltins, ArraysStructsAndSelfReference) {
    Val array = MakeArray({1, "x"});
    EXPECT_EQ(Call("json_stringify", {array}).Text(), "[ 1.0, \"x\" ]");
    EXPECT_EQ(Call("json_stringify", {MakeArray({})}).Text(), "[ ]");
    // An array holding itself first: written once, null at the self-reference, the rest intact.
    Val self = MakeArray({0, 7});
    RValue_Copy(self.v.pArray->Element(0), &self.v);
    EXPECT_EQ(Call("json_stringify", {self}).Text(), "[ null, 7.0 ]");
    RValue_Free(self.v.pArray->Element(0)); // break the cycle so the array can go
    *self.v.pArray->Element(0) = RValue_MakeReal(0);

    // A struct read back from JSON writes its members in order with the writer's spacing.
    Val parsed = Call("json_parse", {"{\"x\": 1, \"name\": \"q\"}"});
    ASSERT_EQ(parsed.Kind(), VALUE_OBJECT);
    EXPECT_STREQ(parsed.v.pObj->m_className, "___struct___");
    EXPECT_EQ(Call("json_stringify", {parsed}).Text(), "{ \"x\": 1.0, \"name\": \"q\" }");
}

TEST_F(JsonBuiltins, ParseKindsAndErrors) {
    Val arr = Call("json_parse", {"[true, 4294967296, 2147483647, null, \"@i64@7fffffffffffffff$i64$\"]"});
    ASSERT_EQ(arr.Kind(), VALUE_ARRAY);
    ASSERT_EQ(ArrayLength(arr), 5);
    EXPECT_EQ(ElementOf(arr, 0).Real(), 1.0);
    EXPECT_EQ(ElementOf(arr, 1).Real(), 4294967296.0);
    EXPECT_EQ(ElementOf(arr, 2).Real(), 2147483647.0);
    EXPECT_EQ(ElementOf(arr, 3).Kind(), VALUE_PTR);
    Val big = ElementOf(arr, 4);
    ASSERT_EQ(big.Kind(), VALUE_INT64);
    EXPECT_EQ(big.v.v64, INT64_MAX);
    // Infinity goes out as a quoted word and comes back as that text.
    Val inf = Call("json_parse", {Call("json_stringify", {Val(INFINITY)}).Text()});
    EXPECT_EQ(inf.Text(), "infinity");

    EXPECT_EQ(CallError("json_parse", {"null"}), "JSON parse error");
    EXPECT_EQ(CallError("json_parse", {"{\"a\": "}), "JSON parse error");
    EXPECT_EQ(CallError("json_parse", {3}), "json_parse : expects a string argument");
    // Nesting beyond the parser's depth is a parse error, not a deep recursion.
    EXPECT_EQ(CallError("json_parse", {std::string(100000, '[') + std::string(100000, ']')}), "JSON parse error");
}

TEST_F(JsonBuiltins, DecodeWrapsWhatIsNotOneObject) {
    auto member = [](const Val& map, const char* key) { return Call("ds_map_find_value", {map, key}); };
    Val list = Call("json_decode", {"[1,2]"});
    ASSERT_GE(list.Real(), 0);
    Val nested = member(list, "default");
    EXPECT_TRUE(Call("ds_map_is_list", {list, "default"}).Real() != 0);
    EXPECT_EQ(Call("json_encode", {list}).Text(), "{ \"default\": [ 1.0, 2.0 ] }");

    EXPECT_EQ(member(Call("json_decode", {"42"}), "default").Text(), "42");
    EXPECT_EQ(member(Call("json_decode", {"hello"}), "default").Text(), "hello");
    EXPECT_EQ(member(Call("json_decode", {5}), "default").Text(), "5.00");
    EXPECT_EQ(Call("json_decode", {"{not \"json}"}).Real(), -1);
    EXPECT_EQ(member(Call("json_decode", {"{not json}"}), "default").Text(), "{not json}");
    EXPECT_EQ(Call("json_decode", {""}).Real(), -1);
    Val spaced = Call("json_decode", {"  \xEF\xBB\xBF"});
    EXPECT_GE(spaced.Real(), 0); // a blank text is wrapped as a string member
    Val object = Call("json_decode", {"\xEF\xBB\xBF  {\"a\": null}  "});
    ASSERT_GE(object.Real(), 0);
    EXPECT_EQ(member(object, "a").Kind(), VALUE_PTR);
    EXPECT_EQ(Call("json_encode", {object}).Text(), "{ \"a\": null }");
    // Null inside a list reads as undefined (written null again); nested objects become nested maps.
    EXPECT_EQ(Call("json_encode", {Call("json_decode", {"{\"b\": [null, {\"d\": 3}]}"})}).Text(),
              "{ \"b\": [ null, { \"d\": 3.0 } ] }");
}

TEST_F(JsonBuiltins, EncodeOfMissingMapsAndStaleMarks) {
    Val map = Call("ds_map_create", {});
    Call("ds_map_add", {map, "n", 1});
    EXPECT_EQ(Call("json_encode", {map}).Text(), "{ \"n\": 1.0 }");
    // A member marked as a nested list whose list is gone is written null.
    Val list = Call("ds_list_create", {});
    Call("ds_map_add_list", {map, "gone", list});
    EXPECT_EQ(Call("json_encode", {map}).Text(), "{ \"n\": 1.0, \"gone\": [ ] }");
    Call("ds_list_destroy", {list});
    EXPECT_EQ(Call("json_encode", {map}).Text(), "{ \"n\": 1.0, \"gone\": null }");
    Call("ds_map_destroy", {map});
    EXPECT_EQ(Call("json_encode", {map}).Text(), "");
    EXPECT_EQ(Call("json_encode", {-3}).Text(), "");
}

} // namespace
