// JSBoolean.cpp: Boolean.prototype's toString and valueOf, and the Boolean initialiser. The Boolean wrappers and
// the constructor's call and construct routines are value/JSArray.h's (JS_Boolean_Call, JS_Boolean_Construct).
#include <cstring>

#include "script/JSLibValue.h"
#include "script/StdLib.h"
#include "script/JSValueObjects.h"
#include "vm/JSRuntime.h"

namespace {

// The receiver's own "[[PrimitiveValue]]" after the class check (a borrowed copy in *out); false when it has none.
bool CheckedPrimitive(QBObjectBase* self, const char* message, RValue* out) {
    if (!self || !self->m_className || std::strcmp(self->m_className, "Boolean") != 0) JS_ThrowTypeError(message);
    JS_Object_GetOwnProperty(self, out, "[[PrimitiveValue]]");
    return RValue_Kind(out) != VALUE_UNSET;
}

} // namespace

QBObjectBase* JS_BooleanPrototype() { return g_JSBooleanPrototype; }

void JS_Boolean_prototype_toString(RValue* result, QBObjectBase* self, QBObjectBase*, int, RValue*) {
    RValue own;
    const RValue* value = &own;
    const char* text = "unknown-bool";
    if (CheckedPrimitive(self, "Boolean.toString : object is not a Boolean", &own)) {
        const uint32_t k = RValue_Kind(value);
        bool truth;
        if (k == VALUE_INT32)
            truth = value->v32 != 0;
        else if (k == VALUE_INT64)
            truth = value->v64 != 0;
        else
            truth = value->val != 0; // NaN counts as not zero
        text = truth ? "true" : "false";
    }
    JS_SetResultString(result, text);
}

void JS_Boolean_prototype_valueOf(RValue* result, QBObjectBase* self, QBObjectBase*, int, RValue*) {
    RValue own;
    if (!CheckedPrimitive(self, "Boolean.valueOf : object is not a Boolean", &own)) return;
    const RValue* value = &own;
    const bool truth = RValue_Kind(value) == VALUE_INT32 ? value->v32 != 0 : value->v64 != 0;
    JS_SetResult(result, RValue_MakeBool(truth));
}

namespace {
// ToObject of a bool, int32 or int64: a Boolean wrapper of the value's truth.
bool BooleanWrapper(RValue* dest, const RValue* primitive) {
    RValue arg = *primitive; // read only
    *dest = RValue_MakeUndefined();
    JS_Boolean_Construct(dest, nullptr, nullptr, 1, &arg);
    return RValue_Kind(dest) == VALUE_OBJECT;
}
} // namespace

void JS_Boolean_Init() {
    QBObjectBase* proto = JS_NewPrototype("Boolean");
    JS_SetRoot(g_JSBooleanPrototype, proto);
    JS_AddValue(proto, "[[PrimitiveValue]]", RValue_MakeBool(false), 0);
    JS_AddMethod(proto, "toString", JS_Boolean_prototype_toString, 0, 0);
    JS_AddMethod(proto, "valueOf", JS_Boolean_prototype_valueOf, 0, 0);
    CScriptRef* ctor = JS_NewConstructor(JS_Boolean_Call, JS_ConstructWith<JS_Boolean_Construct>, 0, proto);
    JS_AddObjectValue(proto, "constructor", ctor, 0);
    JS_AddGlobal("Boolean", ctor);
    JS_StdArrayClass().booleanPrototype = proto; // the prototype of every Boolean wrapper from now on
    JS_ApplyStdArrayClass();
    JS_WrapperClasses().boolean = BooleanWrapper;
}
