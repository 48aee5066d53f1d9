// Object.prototype and the Object constructor's reflection functions.
#include "script_core_fixture.h"

namespace {

// These helpers separate functions stored on the constructor from those stored on its prototype
// object, which need a self to act on.
class ScriptObjectTest : public ScriptCoreTest {
protected:
    QBObjectBase* ObjectCtor() { return Global("Object"); }
    RValue Static(const char* name, std::vector<RValue> args) { return Method(ObjectCtor(), name, std::move(args)); }
    // The function is fetched from Object.prototype and not through self, so an own property of
    // the same name on self cannot replace the one under test.
    RValue ProtoCall(const char* name, QBObjectBase* self, std::vector<RValue> args = {}) {
        return CallFn(ObjProp(g_JSObjectPrototype, name), self, std::move(args));
    }
    // A descriptor object {value, writable, enumerable, configurable}.
    QBObjectBase* DataDescriptor(double value, bool writable, bool enumerable, bool configurable) {
        // The 7 gives the descriptor's own fields full attributes. It is unrelated to the three
        // bools, which describe the property to be defined.
        QBObjectBase* d = NewObject();
        d->AddReal("value", value, 7);
        d->AddBool("writable", writable, 7);
        d->AddBool("enumerable", enumerable, 7);
        d->AddBool("configurable", configurable, 7);
        return d;
    }
};

TEST_F(ScriptObjectTest, PrototypeAndConstructorAreLaidOut) {
    QBObjectBase* proto = g_JSObjectPrototype;
    ASSERT_NE(proto, nullptr);
    EXPECT_STREQ(proto->m_className, "[[Object]]");
    EXPECT_EQ(proto->m_prototype, nullptr);
    EXPECT_EQ(ObjProp(proto, "constructor"), ObjectCtor());
    for (const char* name : {"constructor", "toString", "toLocaleString", "valueOf", "hasOwnProperty", "isPrototypeOf",
                             "propertyIsEnumerable"})
        EXPECT_EQ(Attrs(proto, name), JS_ATTR_METHOD) << name;
    EXPECT_EQ(Prop(ObjectCtor(), "length").val, 1);
    EXPECT_EQ(Prop(ObjProp(ObjectCtor(), "defineProperty"), "length").val, 3);
    EXPECT_EQ(Attrs(ObjectCtor(), "keys"), JS_ATTR_METHOD);
    // Slot 0 of the constructor holds the prototype object, the same one whose "constructor"
    // property points back.
    EXPECT_EQ(ObjectCtor()->FindSlot(0)->pObj, proto);
    // Objects the Object routines make inherit from Object.prototype.
    RValue made = CallFn(ObjectCtor(), g_GlobalObject);
    ASSERT_EQ(RValue_Kind(&made), VALUE_OBJECT);
    EXPECT_EQ(made.pObj->m_prototype, proto);
    RValue built = RValue_MakeUndefined();
    // The construct hook is called directly, as new would do, to check it apart from the plain
    // call above.
    static_cast<CScriptRef*>(ObjectCtor())->m_construct(ObjectCtor(), &built, 0, nullptr);
    EXPECT_EQ(built.pObj->m_prototype, proto);
    // The runtime's plain objects (literals, errors, argument objects) inherit from it too.
    QBObjectBase* plain = JS_NewPlainObject();
    EXPECT_EQ(plain->m_prototype, proto);
    EXPECT_STREQ(plain->m_className, "Object");
    // new Object(o) is o.
    QBObjectBase* o = NewObject();
    // The hook takes a pointer to its arguments, so the value needs a named variable.
    RValue arg = Obj(o);
    RValue same = RValue_MakeUndefined();
    static_cast<CScriptRef*>(ObjectCtor())->m_construct(ObjectCtor(), &same, 1, &arg);
    EXPECT_EQ(same.pObj, o);
}

TEST_F(ScriptObjectTest, ToStringNamesTheClass) {
    EXPECT_EQ(Text(ProtoCall("toString", NewObject())), "[object Object]");
    // The class name already has its own brackets, and toString wraps it once more.
    EXPECT_EQ(Text(ProtoCall("toString", g_JSObjectPrototype)), "[object [[Object]]]");
    RValue arr = RValue_MakeUndefined();
    JS_CreateArray(&arr, 2);
    EXPECT_EQ(Text(ProtoCall("toString", arr.pObj)), "[object Array]");
    // toLocaleString calls the object's own toString; without a callable one it is a TypeError.
    QBObjectBase* o = NewObject();
    EXPECT_EQ(Text(ProtoCall("toLocaleString", o)), "[object Object]");
    // An own numeric toString hides the inherited function, so toLocaleString finds something it
    // cannot call. valueOf does not depend on it and still returns the object.
    o->AddReal("toString", 3, 7);
    EXPECT_EQ(Fails([&] { ProtoCall("toLocaleString", o); }), "TypeError: NoMessage");
    EXPECT_EQ(ProtoCall("valueOf", o).pObj, o);
}

TEST_F(ScriptObjectTest, OwnPropertyQuestions) {
    QBObjectBase* parent = NewObject();
    parent->AddReal("inherited", 1, 7);
    QBObjectBase* o = JS_NewObjectOfClass("Object", parent);
    Keep(Obj(o));
    GC_AddRoot(o);
    o->AddReal("own", 2, 7);
    o->AddObject("undef", nullptr, 7);
    RValue* u = o->FindSlotByName("undef");
    *u = RValue_MakeUndefined();
    // The assignment above replaced the whole value, so the attributes are set again. With the
    // enumerable bit present, the 0 expected from propertyIsEnumerable below can come only from
    // the undefined value.
    u->flags = 7;
    RValue r = ProtoCall("hasOwnProperty", o, {Str("own")});
    EXPECT_EQ(RValue_Kind(&r), VALUE_BOOL);
    EXPECT_EQ(r.val, 1);
    EXPECT_EQ(ProtoCall("hasOwnProperty", o, {Str("inherited")}).val, 0);
    // isPrototypeOf: a bool for objects, the number 0 otherwise.
    RValue yes = ProtoCall("isPrototypeOf", parent, {Obj(o)});
    EXPECT_EQ(RValue_Kind(&yes), VALUE_BOOL);
    EXPECT_EQ(yes.val, 1);
    EXPECT_EQ(ProtoCall("isPrototypeOf", o, {Obj(parent)}).val, 0);
    // The kind is checked as well, because false and the number 0 would look alike through val.
    RValue five = ProtoCall("isPrototypeOf", parent, {Num(5)});
    EXPECT_EQ(RValue_Kind(&five), VALUE_REAL);
    EXPECT_EQ(five.val, 0);
    // propertyIsEnumerable: numbers, 0 for an undefined value or a non-enumerable one.
    RValue e = ProtoCall("propertyIsEnumerable", o, {Str("own")});
    EXPECT_EQ(RValue_Kind(&e), VALUE_REAL);
    EXPECT_EQ(e.val, 1);
    EXPECT_EQ(ProtoCall("propertyIsEnumerable", o, {Str("undef")}).val, 0);
    EXPECT_EQ(ProtoCall("propertyIsEnumerable", o, {Str("inherited")}).val, 0);
    // Attribute value 6 is 7 without the enumerable bit, which is 1.
    o->AddReal("hidden", 3, 6);
    EXPECT_EQ(ProtoCall("propertyIsEnumerable", o, {Str("hidden")}).val, 0);
}

TEST_F(ScriptObjectTest, CreateDefinesOnTheNewObjectOnly) {
    QBObjectBase* proto = NewObject();
    QBObjectBase* descriptors = NewObject();
    // The property "a" of the second argument is itself a descriptor, so the new object gets the
    // value 4 and not the descriptor object.
    descriptors->AddObject("a", DataDescriptor(4, true, true, true), 7);
    RValue made = Static("create", {Obj(proto), Obj(descriptors)});
    ASSERT_EQ(RValue_Kind(&made), VALUE_OBJECT);
    EXPECT_EQ(made.pObj->m_prototype, proto);
    EXPECT_EQ(Prop(made.pObj, "a").val, 4);
    EXPECT_EQ(Attrs(made.pObj, "a"), 7);
    EXPECT_EQ(Attrs(proto, "a"), -1);
    EXPECT_EQ(Static("getPrototypeOf", {made}).pObj, proto);
    // A null prototype is allowed and leaves the object without one, and the second argument may
    // be left out. Passing undefined explicitly as the second argument is an error, as checked
    // below.
    RValue bare = Static("create", {RValue_MakeNull()});
    EXPECT_EQ(bare.pObj->m_prototype, nullptr);
    EXPECT_EQ(Fails([&] { Static("create", {Num(5)}); }), "TypeError: NoMessage");
    EXPECT_EQ(Fails([&] { Static("create", {Obj(proto), Undef()}); }), "TypeError: NoMessage");
    EXPECT_EQ(Fails([&] { Static("create", {}); }), "TypeError: NoMessage");
}

TEST_F(ScriptObjectTest, KeysListOnlyEnumerableNames) {
    QBObjectBase* o = NewObject();
    // The call returns the object it was given. The property is writable and configurable but not
    // enumerable, so keys skips it while getOwnPropertyNames lists it.
    RValue r = Static("defineProperty", {Obj(o), Str("x"), Obj(DataDescriptor(1, true, false, true))});
    EXPECT_EQ(r.pObj, o);
    EXPECT_TRUE(Elements(Static("keys", {Obj(o)})).empty());
    EXPECT_EQ(Elements(Static("getOwnPropertyNames", {Obj(o)})), std::vector<std::string>{"x"});
    o->AddReal("y", 2, 7);
    EXPECT_EQ(Elements(Static("keys", {Obj(o)})), std::vector<std::string>{"y"});
    // Only the count is checked, so the test does not depend on the order of the names.
    EXPECT_EQ(Elements(Static("getOwnPropertyNames", {Obj(o)})).size(), 2u);
    // A number is not wrapped into an object by these functions but refused with a TypeError.
    for (const char* fn : {"keys", "getOwnPropertyNames", "getPrototypeOf", "isFrozen", "freeze"})
        EXPECT_EQ(Fails([&] { Static(fn, {Num(1)}); }), "TypeError: NoMessage") << fn;
}

TEST_F(ScriptObjectTest, DescriptorsReadBackAndRefusalsThrow) {
    QBObjectBase* o = NewObject();
    EXPECT_EQ(KindOf(Static("getOwnPropertyDescriptor", {Obj(o), Str("none")})), VALUE_UNDEFINED);
    // The value is 7, and the property is enumerable but neither writable nor configurable. The
    // descriptor read back must show the same four fields.
    Static("defineProperty", {Obj(o), Str("fixed"), Obj(DataDescriptor(7, false, true, false))});
    RValue d = Static("getOwnPropertyDescriptor", {Obj(o), Str("fixed")});
    ASSERT_EQ(RValue_Kind(&d), VALUE_OBJECT);
    EXPECT_EQ(Prop(d.pObj, "value").val, 7);
    EXPECT_EQ(Prop(d.pObj, "writable").val, 0);
    EXPECT_EQ(Prop(d.pObj, "enumerable").val, 1);
    EXPECT_EQ(Prop(d.pObj, "configurable").val, 0);
    // Redefining a non-configurable property as configurable is refused.
    EXPECT_EQ(Fails([&] {
                  Static("defineProperty", {Obj(o), Str("fixed"), Obj(DataDescriptor(8, true, true, true))});
              }),
              "TypeError: NoMessage");
    // The refused call asked for the value 8, so reading 7 shows that nothing was applied before
    // the error was raised.
    EXPECT_EQ(Prop(o, "fixed").val, 7);
    EXPECT_EQ(Fails([&] { Static("defineProperty", {Obj(o), Str("x"), Num(3)}); }), "TypeError: NoMessage");
    // defineProperties converts every descriptor first: one bad descriptor defines nothing.
    QBObjectBase* props = NewObject();
    props->AddObject("p", DataDescriptor(1, true, true, true), 7);
    // The plain number 5 is not a descriptor. "p" is valid, so its absence from o afterwards shows
    // that the conversion of both comes before any definition.
    props->AddReal("q", 5, 7);
    EXPECT_EQ(Fails([&] { Static("defineProperties", {Obj(o), Obj(props)}); }), "TypeError: NoMessage");
    EXPECT_EQ(Attrs(o, "p"), -1);
}

TEST_F(ScriptObjectTest, SealFreezeAndExtensibility) {
    QBObjectBase* o = NewObject();
    o->AddReal("a", 1, 7);
    EXPECT_EQ(Static("isExtensible", {Obj(o)}).val, 1);
    EXPECT_EQ(Static("isSealed", {Obj(o)}).val, 0);
    Static("seal", {Obj(o)});
    // Sealing takes away configurable only, so the property can still be written and the object is
    // sealed but not yet frozen.
    EXPECT_EQ(Attrs(o, "a"), JS_ATTR_ENUMERABLE | JS_ATTR_WRITABLE);
    EXPECT_EQ(Static("isSealed", {Obj(o)}).val, 1);
    EXPECT_EQ(Static("isFrozen", {Obj(o)}).val, 0);
    Static("freeze", {Obj(o)});
    // Freezing also removes writable, leaving enumerable as the only attribute.
    EXPECT_EQ(Attrs(o, "a"), JS_ATTR_ENUMERABLE);
    RValue frozen = Static("isFrozen", {Obj(o)});
    EXPECT_EQ(RValue_Kind(&frozen), VALUE_BOOL);
    EXPECT_EQ(frozen.val, 1);
    EXPECT_EQ(Static("isExtensible", {Obj(o)}).val, 0);
    // A non-extensible object whose only property is hidden, writable and fixed counts as frozen: hidden
    // properties are not examined.
    QBObjectBase* h = NewObject();
    Static("defineProperty", {Obj(h), Str("w"), Obj(DataDescriptor(1, true, false, false))});
    Static("preventExtensions", {Obj(h)});
    EXPECT_EQ(Static("isFrozen", {Obj(h)}).val, 1);
    // Freezing again redefines every property with its own value: a bool counts as the same value.
    QBObjectBase* b = NewObject();
    b->AddBool("flag", true, 7);
    Static("freeze", {Obj(b)});
    // No error is expected, although the property is by now neither writable nor configurable,
    // because the value it is redefined with does not change.
    EXPECT_EQ(Fails([&] { Static("freeze", {Obj(b)}); }), "");
    EXPECT_EQ(Static("isFrozen", {Obj(b)}).val, 1);
    // A frozen object refuses writes.
    const RValue two = Num(2);
    // The object was frozen further up, so its "a" is read-only. With the throw flag set the write
    // raises an error, and the old value 1 stays.
    EXPECT_EQ(Fails([&] { JS_PutProperty(o, "a", &two, true); }), "TypeError: NoMessage");
    EXPECT_EQ(Prop(o, "a").val, 1);
}

} // namespace
