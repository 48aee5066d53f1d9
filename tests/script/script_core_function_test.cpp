// Function.prototype (toString, apply, call, bind) and the Function constructor.
#include <cstdio>

#include "script_core_fixture.h"
#include "value/ScriptRef.h"

namespace {

// What the last call of Recorder saw.
struct Seen {
    QBObjectBase* self = nullptr;
    int argc = -1;
    std::vector<RValue> args;
} g_Seen;

void Recorder(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    g_Seen.self = self;
    g_Seen.argc = argc;
    g_Seen.args.assign(args, args + (argc > 0 ? argc : 0));
    RValue_Free(result);
    *result = RValue_MakeReal(argc);
}

class ScriptFunctionTest : public ScriptCoreTest {
protected:
    void SetUp() override {
        ScriptCoreTest::SetUp();
        g_Seen = Seen{};
        recorder_ = JS_CreateFunctionObject(Recorder, 2, false);
        GC_AddRoot(recorder_);
    }
    QBObjectBase* FunctionProto() { return g_JSFunctionPrototype; }
    RValue Invoke(const char* method, QBObjectBase* fn, std::vector<RValue> args) {
        QBObjectBase* m = ObjProp(FunctionProto(), method);
        EXPECT_NE(m, nullptr);
        return CallFn(m, fn, std::move(args));
    }
    CScriptRef* recorder_ = nullptr;
};

TEST_F(ScriptFunctionTest, PrototypeAndConstructorAreBuiltAsTheRuntimeExpects) {
    QBObjectBase* proto = FunctionProto();
    ASSERT_NE(proto, nullptr);
    EXPECT_EQ(proto->m_kind, OBJECT_KIND_SCRIPTREF);
    EXPECT_STREQ(proto->m_className, "[[Function]]");
    EXPECT_EQ(proto->m_prototype, g_JSObjectPrototype); // set by the Object initialiser
    EXPECT_EQ(Attrs(proto, "length"), 0);
    // The runtime's own function objects (script references, error methods) inherit from it.
    CScriptRef* made = JS_NewFunction(Recorder, -1, "made");
    EXPECT_EQ(made->m_prototype, proto);
    for (const char* name : {"toString", "apply", "call", "bind"}) EXPECT_EQ(Attrs(proto, name), JS_ATTR_METHOD);
    EXPECT_EQ(Prop(ObjProp(proto, "apply"), "length").val, 1);
    QBObjectBase* ctor = Global("Function");
    ASSERT_NE(ctor, nullptr);
    EXPECT_EQ(ObjProp(proto, "constructor"), ctor);
    EXPECT_EQ(Attrs(proto, "constructor"), 0);
    RValue* s0 = ctor->FindSlot(0);
    ASSERT_NE(s0, nullptr);
    EXPECT_EQ(s0->pObj, proto);
    // Function.prototype() gives undefined; Function(...) and new Function(...) leave the preset result.
    RValue r = CallFn(proto, g_GlobalObject);
    EXPECT_EQ(RValue_Kind(&r), VALUE_UNDEFINED);
    RValue preset = RValue_MakeReal(-1);
    RValue source = Str("return 1");
    JS_CallWithArgs(g_GlobalObject, g_GlobalObject, &preset, ctor, 1, &source); // nothing is compiled
    EXPECT_EQ(preset.val, -1);
    ASSERT_NE(static_cast<CScriptRef*>(ctor)->m_construct, nullptr);
    RValue built = RValue_MakeReal(-2);
    EXPECT_EQ(static_cast<CScriptRef*>(ctor)->m_construct(ctor, &built, 0, nullptr), 0);
    EXPECT_EQ(built.val, -2);
}

TEST_F(ScriptFunctionTest, ToStringRefusesAnythingButAFunction) {
    EXPECT_EQ(Fails([&] { Invoke("toString", FunctionProto(), {}); }), "TypeError: NoMessage");
    RValue text = Invoke("toString", recorder_, {});
    char expected[64];
    std::snprintf(expected, sizeof expected, "function %p() {}", reinterpret_cast<void*>(Recorder));
    EXPECT_EQ(Text(text), expected);
    QBObjectBase* plain = NewObject();
    EXPECT_EQ(Fails([&] { Invoke("toString", plain, {}); }), "TypeError: NoMessage");
}

TEST_F(ScriptFunctionTest, ApplyTakesArrayLikeObjectsAndNothingElse) {
    QBObjectBase* o = NewObject();
    for (RValue list : {Undef(), RValue_MakeNull()}) {
        EXPECT_EQ(NumberOf(Invoke("apply", recorder_, {Obj(o), list})), 0);
        EXPECT_EQ(g_Seen.self, o);
    }
    EXPECT_EQ(Fails([&] {
                  Invoke("apply", recorder_, {Obj(o), Num(5)});
              }),
              "TypeError: Second argument to Function.prototype.apply is not an object");
    // An array-like object with "length" 2 and only "0": the second argument reads as undefined.
    QBObjectBase* p = NewObject();
    p->AddReal("length", 2, 7);
    p->AddString("0", "first", 7);
    EXPECT_EQ(NumberOf(Invoke("apply", recorder_, {Obj(o), Obj(p)})), 2);
    ASSERT_EQ(g_Seen.argc, 2);
    EXPECT_EQ(Text(g_Seen.args[0]), "first");
    EXPECT_EQ(RValue_Kind(&g_Seen.args[1]), VALUE_UNDEFINED);
    // A negative or missing length is no arguments; a length beyond the bound is refused before any allocation.
    p->AddReal("length", -3, 7);
    EXPECT_EQ(NumberOf(Invoke("apply", recorder_, {Obj(o), Obj(p)})), 0);
    p->AddReal("length", 1e12, 7);
    EXPECT_EQ(Fails([&] {
                  Invoke("apply", recorder_, {Obj(o), Obj(p)});
              }),
              "RangeError: Too many arguments for Function.prototype.apply");
    // On something that is not a function.
    EXPECT_EQ(Fails([&] { Invoke("apply", o, {}); }),
              "TypeError: Using Function.prototype.apply on a non-callable object");
}

TEST_F(ScriptFunctionTest, CallCoercesThisAndPassesTheRest) {
    EXPECT_EQ(NumberOf(Invoke("call", recorder_, {})), 0);
    EXPECT_EQ(g_Seen.self, g_GlobalObject); // no this: the global object
    Invoke("call", recorder_, {RValue_MakeNull(), Num(1)});
    EXPECT_EQ(g_Seen.self, g_GlobalObject);
    QBObjectBase* o = NewObject();
    EXPECT_EQ(NumberOf(Invoke("call", recorder_, {Obj(o), Num(1), Num(2)})), 2);
    EXPECT_EQ(g_Seen.self, o);
    EXPECT_EQ(g_Seen.args[1].val, 2);
    EXPECT_EQ(Fails([&] { Invoke("call", o, {}); }),
              "TypeError: Using Function.prototype.call on a non-callable object");
}

TEST_F(ScriptFunctionTest, BindMakesAFunctionWithBoundThisAndArguments) {
    QBObjectBase* o = NewObject();
    RValue b = Invoke("bind", recorder_, {Obj(o)});
    ASSERT_EQ(RValue_Kind(&b), VALUE_OBJECT);
    QBObjectBase* bound = b.pObj;
    GC_AddRoot(bound);
    EXPECT_STREQ(bound->m_className, "Function");
    EXPECT_EQ(bound->m_prototype, FunctionProto());
    EXPECT_EQ(Prop(bound, "length").val, 2); // the target's
    EXPECT_EQ(Attrs(bound, "length"), 0);
    // Called with another self: the bound this wins.
    QBObjectBase* other = NewObject();
    EXPECT_EQ(NumberOf(CallFn(bound, other, {Num(9)})), 1);
    EXPECT_EQ(g_Seen.self, o);
    EXPECT_EQ(g_Seen.args[0].val, 9);
    // Bound arguments go first; "length" loses them, never below 0.
    RValue b2 = Invoke("bind", recorder_, {Obj(o), Num(5)});
    QBObjectBase* bound2 = b2.pObj;
    GC_AddRoot(bound2);
    EXPECT_EQ(Prop(bound2, "length").val, 1);
    EXPECT_EQ(NumberOf(CallFn(bound2, other, {Num(6)})), 2);
    EXPECT_EQ(g_Seen.args[0].val, 5); // one bound argument 5, not five holes
    EXPECT_EQ(g_Seen.args[1].val, 6);
    RValue b3 = Invoke("bind", recorder_, {Obj(o), Num(1), Num(2), Num(3)});
    EXPECT_EQ(Prop(b3.pObj, "length").val, 0);
    // A bound function of a bound function keeps the first bound this and both argument lists.
    RValue b4 = Invoke("bind", bound2, {Obj(other), Num(7)});
    CallFn(b4.pObj, g_GlobalObject, {Num(8)});
    EXPECT_EQ(g_Seen.self, o);
    ASSERT_EQ(g_Seen.argc, 3);
    EXPECT_EQ(g_Seen.args[0].val, 5);
    EXPECT_EQ(g_Seen.args[1].val, 7);
    EXPECT_EQ(g_Seen.args[2].val, 8);
    // "caller" and "arguments" throw when read or written.
    for (const char* name : {"caller", "arguments"}) {
        EXPECT_EQ(Attrs(bound, name), 0) << name;
        EXPECT_EQ(Fails([&] {
                      RValue v = RValue_MakeUndefined();
                      JS_GetPropertyWithAccessor(bound, &v, name);
                  }),
                  "TypeError: NoMessage")
            << name;
        const RValue one = Num(1);
        EXPECT_EQ(Fails([&] { JS_PutProperty(bound, name, &one, false); }), "TypeError: NoMessage") << name;
    }
    // Internal names stay out of the names a script can list.
    RValue names = Method(Global("Object"), "getOwnPropertyNames", {Obj(bound)});
    for (const std::string& n : Elements(names)) EXPECT_NE(n.rfind("[[", 0), 0u) << n;
    // Not constructible; not on a non-function.
    EXPECT_EQ(static_cast<CScriptRef*>(bound)->m_construct, nullptr);
    EXPECT_EQ(Fails([&] { Invoke("bind", o, {}); }),
              "TypeError: Using Function.prototype.bind on a non-callable object");
}

} // namespace
