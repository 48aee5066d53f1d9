// Tests of the type tests, conversions, methods and weak references through the built-in function table.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "BuiltinTest.h"
#include "value/ObjectBase.h"
#include "value/RefArray.h"
#include "value/ScriptRef.h"
#include "value/WeakRef.h"
#include "vm/BuiltinFunction.h"
#include "vm/JSRuntime.h"

namespace {

// Calls the built-ins by their script names and checks the kind, number or text that comes back,
// or the error text from CallError. Small makers wrap raw runtime values in Val, so cases can be
// written as braced lists mixing literals, arrays, structs and functions. Function objects and
// weak references made by one built-in are handed to others, which ties the results of typeof,
// instanceof and the getters together. A few tests reach past the built-ins and set object fields
// or g_GlobalObject directly to get a state they need.
class TypeBuiltins : public BuiltinTest {};

// A bare literal such as 1 turns into a real Val, as the is_real case shows, so an int64 has to be
// made explicitly.
Val Int64(int64_t i) { return Val::Adopt(RValue_MakeInt64(i)); }
Val Bool(bool b) { return Val::Adopt(RValue_MakeBool(b)); }
// The class name is written straight into the object, so instanceof can be tried with names that
// no script defines; null is the unnamed case.
Val Struct(const char* className = nullptr) {
    QBObjectBase* o = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    o->m_className = className;
    return Val::Adopt(RValue_MakeObject(o));
}
// A function object with no script behind it: enough for the kind tests, and the input for which
// method must give undefined.
Val Function() { return Val::Adopt(RValue_MakeObject(new CScriptRef(0, VALUE_UNSET))); }

TEST_F(TypeBuiltins, KindTests) {
    struct KindCase {
        const char* name;
        Val value;
        double expected;
    };
    // One extra bit above the kind makes is_real answer 0 while is_numeric still answers 1 for the
    // same value.
    Val highBits(1.0);
    highBits.v.kind |= 0x01000000u; // the single-kind tests compare the whole kind word
    std::vector<Val> sixteen(16, Val(1));
    // Sixteen elements with real and int64 mixed still form a matrix; the next array has the same
    // length but ends in the text "16", which does not count as a number.
    Val matrix = MakeArray({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, Int64(16)});
    Val notMatrix = MakeArray({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, "16"});
    // Neighbouring cases differ in one property. A bool is numeric but the text "1" is not, and a
    // function object is an object value that is_struct must still reject.
    const std::vector<KindCase> cases = {
        {"is_real", 1, 1},
        {"is_real", Int64(1), 0},
        {"is_numeric", Int64(1), 1},
        {"is_numeric", Bool(true), 1},
        {"is_numeric", "1", 0},
        {"is_real", highBits, 0},
        {"is_numeric", highBits, 1},
        {"is_bool", Bool(false), 1},
        {"is_string", "", 1},
        {"is_undefined", Val(), 1},
        {"is_int64", Int64(3), 1},
        {"is_array", MakeArray({}), 1},
        {"is_struct", Struct(), 1},
        {"is_struct", Function(), 0},
        {"is_struct", 5, 0},
        {"is_method", Function(), 1},
        {"is_method", Struct(), 0},
        {"is_matrix", matrix, 1},
        {"is_matrix", notMatrix, 0},
        {"is_matrix", MakeArray({1, 2, 3}), 0},
        {"is_nan", std::numeric_limits<double>::quiet_NaN(), 1},
        {"is_nan", "abc", 0},
        {"is_nan", 3, 0},
        {"is_infinity", -std::numeric_limits<double>::infinity(), 1},
        {"is_infinity", "abc", 0},
        {"is_infinity", MakeArray({}), 0},
    };
    for (const KindCase& c : cases) {
        const Val r = Call(c.name, {c.value});
        // The answer is a real 1 or 0, not a bool, so the kind is asserted before the number is
        // compared.
        ASSERT_EQ(r.Kind(), VALUE_REAL);
        EXPECT_EQ(r.Real(), c.expected) << c.name << " of kind " << c.value.Kind();
    }
}

// is_nan reads only tryingly: no error escapes and the error state is as before.
TEST_F(TypeBuiltins, IsNanReportsNothing) {
    // Neither input can be read as a number: one is text without digits, the other undefined.
    EXPECT_EQ(CallError("is_nan", {"not a number"}), "");
    EXPECT_EQ(CallError("is_infinity", {Val()}), "");
}

TEST_F(TypeBuiltins, TypeofNamesKinds) {
    struct NameCase {
        Val value;
        const char* name;
    };
    // Struct() and Function() are both wrapped by RValue_MakeObject, so typeof must look beyond
    // the value kind to name them apart.
    const std::vector<NameCase> cases = {
        {1, "number"},       {"s", "string"},      {MakeArray({}), "array"}, {Val(), "undefined"},
        {Int64(1), "int64"}, {Bool(true), "bool"}, {Struct(), "struct"},     {Function(), "method"},
    };
    for (const NameCase& c : cases) EXPECT_EQ(Call("typeof", {c.value}).Text(), c.name);
}

TEST_F(TypeBuiltins, InstanceofNamesClasses) {
    // The script prefix is dropped from the name, so "qvl_Script_Vec" reads "Vec", while the
    // anonymous struct name below collapses to plain "struct".
    EXPECT_EQ(Call("instanceof", {Struct("qvl_Script_Vec")}).Text(), "Vec");
    EXPECT_EQ(Call("instanceof", {Struct("___struct___anon_1")}).Text(), "struct");
    EXPECT_EQ(Call("instanceof", {Struct(nullptr)}).Text(), "<unknown>");
    EXPECT_EQ(Call("instanceof", {Function()}).Text(), "function");
    // A value that is not an object gives undefined without an error; only the argument count
    // raises one here.
    EXPECT_EQ(Call("instanceof", {5}).Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(Call("instanceof", {MakeArray({})}).Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(CallError("instanceof", {1, 2}), "too many arguments to instanceof");
    // This struct has no class name, so it would read "<unknown>" as above; being the object
    // g_GlobalObject points at takes precedence.
    const Val global = Struct(nullptr);
    QBObjectBase* saved = g_GlobalObject;
    g_GlobalObject = global.v.pObj;
    EXPECT_EQ(Call("instanceof", {global}).Text(), "global");
    // Put back before the local struct goes out of scope, so that later tests do not see a pointer
    // to it. The check above is an EXPECT, so a mismatch still reaches this line.
    g_GlobalObject = saved;
}

TEST_F(TypeBuiltins, Conversions) {
    EXPECT_EQ(Call("real", {"12.5"}).Real(), 12.5);
    EXPECT_EQ(Call("real", {Int64(7)}).Real(), 7.0);
    EXPECT_EQ(Call("bool", {0.7}).Kind(), VALUE_BOOL);
    // A fraction above zero is not enough for true: 0.4 becomes false.
    EXPECT_EQ(Call("bool", {0.4}).Real(), 0.0);
    EXPECT_EQ(Call("string", {3}).Text(), "3");
    // A whole number prints without decimals, a fraction with two: 3 gives "3" and 2.5 gives
    // "2.50".
    EXPECT_EQ(Call("string", {2.5}).Text(), "2.50");
    EXPECT_EQ(Call("string", {MakeArray({1, "a"})}).Text(), "[ 1,\"a\" ]");
    // The fraction is cut off, not rounded: 3.9 becomes 3. The integer is then read straight from
    // the 64-bit field.
    const Val i = Call("int64", {3.9});
    EXPECT_EQ(i.Kind(), VALUE_INT64);
    EXPECT_EQ(i.v.v64, 3);
    EXPECT_EQ(Call("ptr", {255}).Kind(), VALUE_PTR);
    EXPECT_EQ(CallError("ptr", {MakeArray({})}), "PTR argument is array");
    EXPECT_EQ(Call("qbAsm", {"anything"}).Kind(), VALUE_UNDEFINED);
}

TEST_F(TypeBuiltins, MethodOfAFunctionWithoutScriptStaysUndefined) {
    EXPECT_EQ(Call("method", {Val(), Function()}).Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(Call("method", {Val(), -1}).Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(Call("method", {Val(), 0x1000000 | 100005}).Kind(), VALUE_UNDEFINED); // the marked bit, no built-in
    EXPECT_EQ(Call("method_get_self", {5}).Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(Call("method_get_index", {Struct()}).Kind(), VALUE_UNDEFINED);
    // A number as first argument is looked up as an instance id, and a miss is an error rather
    // than an undefined result.
    EXPECT_EQ(CallError("method", {123456, 100000}), "Unable to find instance for id 123456");
}

// method() of a built-in's index makes a function object around that built-in (the context is not applied), which
// calls it with the arguments as given, however many; method_get_index gives the index back.
TEST_F(TypeBuiltins, MethodOfABuiltinIndexCallsTheBuiltin) {
    struct CallCase {
        const char* name;
        std::vector<Val> args;
        std::string expected; // display text of the result
    };
    // The cases cover one, several and no arguments. In the last, "b" stands at positions 2 and 4
    // of "abcb", counted from 1; a start of 2 gives 4, so the start position itself is not a
    // match.
    const std::vector<CallCase> cases = {
        {"string_upper", {"ab"}, "AB"},
        {"max", {3, 9, 4, 1}, "9"},
        {"max", {}, "0"},
        {"array_create", {2, "v"}, "[ \"v\",\"v\" ]"},
        {"string_pos_ext", {"b", "abcb", 2}, "4"},
    };
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int index = Function_FindBuiltin(c.name);
        ASSERT_GE(index, 0);
        const Val fn = Call("method", {Struct(), index});
        ASSERT_EQ(fn.Kind(), VALUE_OBJECT);
        EXPECT_EQ(Call("typeof", {fn}).Text(), "method");
        EXPECT_EQ(Call("is_method", {fn}).Real(), 1.0);
        EXPECT_EQ(Call("method_get_self", {fn}).Kind(), VALUE_UNDEFINED); // the struct given is not bound
        const double back = Call("method_get_index", {fn}).Real();
        // The two indices are compared through the routine each one resolves to, not as numbers.
        EXPECT_EQ(Function_GetRecord(static_cast<int>(back))->routine, Function_GetRecord(index)->routine);
        std::vector<Val> args = c.args;
        // raw holds the bare values in the form JS_CallWithArgs takes; args stays in scope beyond
        // the call, so the values remain held while it runs. With no arguments the count is 0 and
        // the array pointer may be null.
        std::vector<RValue> raw;
        for (Val& a : args) raw.push_back(a.v);
        Val result;
        EXPECT_EQ(JS_CallWithArgs(nullptr, nullptr, &result.v, fn.v.pObj, static_cast<int>(raw.size()), raw.data()), 0);
        // Passing the result through string lets numbers, texts and arrays be compared in one way.
        EXPECT_EQ(Call("string", {result}).Text(), c.expected);
    }
}

TEST_F(TypeBuiltins, MethodGetSelfOfABoundFunction) {
    // Declared before fn and therefore destroyed after it, so the bound object outlives the
    // function that refers to it.
    const Val target = Struct();
    const Val fn = Function();
    static_cast<CScriptRef*>(fn.v.pObj)->m_boundSelf = RValue_MakeObject(target.v.pObj);
    const Val self = Call("method_get_self", {fn});
    ASSERT_EQ(self.Kind(), VALUE_OBJECT);
    // The getter must return the very object that was bound, so the pointers are compared, not the
    // contents.
    EXPECT_EQ(self.v.pObj, target.v.pObj);
}

TEST_F(TypeBuiltins, WeakReferences) {
    const Val s = Struct();
    const Val w = Call("weak_ref_create", {s});
    ASSERT_EQ(w.Kind(), VALUE_OBJECT);
    // To typeof a weak reference is an ordinary struct; only instanceof tells it apart.
    EXPECT_EQ(Call("typeof", {w}).Text(), "struct");
    EXPECT_EQ(Call("instanceof", {w}).Text(), "weakref");
    EXPECT_EQ(Call("weak_ref_alive", {w}).Real(), 1.0);
    EXPECT_EQ(Call("weak_ref_alive", {5}).Kind(), VALUE_UNDEFINED);

    const Val dead = Call("weak_ref_create", {Struct()});
    static_cast<CWeakRef*>(dead.v.pObj)->SetTarget(nullptr); // as the collector leaves it
    EXPECT_EQ(Call("weak_ref_alive", {dead}).Real(), 0.0);
    EXPECT_EQ(Call("weak_ref_alive", {dead}).Kind(), VALUE_BOOL);

    // The dead reference comes first, so the plain call must go on to index 1 to find the live
    // one.
    const Val both = MakeArray({dead, w});
    EXPECT_EQ(Call("weak_ref_any_alive", {both}).Real(), 1.0);
    // The answer 0 shows that w at index 1 is not reached; had it been, the result would be 1.
    EXPECT_EQ(Call("weak_ref_any_alive", {both, -1, 2}).Real(), 0.0); // examines only the first
    // A start beyond the one-element array gives undefined, and so does an element that is no weak
    // reference, even after a live one.
    EXPECT_EQ(Call("weak_ref_any_alive", {MakeArray({w}), 5}).Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(Call("weak_ref_any_alive", {MakeArray({w, 5})}).Kind(), VALUE_UNDEFINED);

    EXPECT_EQ(CallError("weak_ref_create", {}), "incorrect number of arguments to weak_ref_create");
    EXPECT_EQ(CallError("weak_ref_create", {5}), "invalid argument passed to weak_ref_create");
    EXPECT_EQ(CallError("weak_ref_alive", {}), "incorrect number of arguments to weak_ref_alive");
    EXPECT_EQ(CallError("weak_ref_any_alive", {}), "incorrect number of arguments to weak_ref_any_alive");
    EXPECT_EQ(CallError("weak_ref_any_alive", {5}), "first argument to weak_ref_any_alive is not an array");
    EXPECT_EQ(CallError("weak_ref_any_alive", {MakeArray({})}), "array passed to weak_ref_any_alive is invalid");
}

} // namespace
