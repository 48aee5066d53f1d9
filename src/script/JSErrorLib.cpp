// JSErrorLib.cpp: the seven error classes of the script runtime: their prototypes, constructors and the shared
// toString. The error objects themselves and the constructor routines are the object runtime's
// (JS_CreateErrorObject and JS_*Error_Construct in vm/JSRuntime.h); the prototypes built here are the ones the
// runtime's error throwers give their objects from then on.
#include <cstring>
#include <string>

#include "script/JSLibValue.h"
#include "script/StdLib.h"
#include "script/JSValueObjects.h"
#include "value/JSConvert.h"
#include "vm/JSRuntime.h"

namespace {

// A property's text for toString: read with its getter, converted by ToString (absent reads as undefined).
std::string PropertyText(QBObjectBase* self, const char* name) {
    JSHeldValue v;
    RValue got;
    JS_GetPropertyOwned(self, &got, name);
    v.Adopt(RValue_Kind(&got) == VALUE_UNSET ? RValue_MakeUndefined() : got);
    JSHeldValue text;
    if (JS_ToString(&text.v, &v.v) != 0) JS_ThrowTypeError("NoMessage");
    const char* t = RValue_StringText(&text);
    return t ? std::string(t, text.v.pRefString->length) : std::string();
}

} // namespace

void JS_Error_prototype_toString(RValue* result, QBObjectBase* self, QBObjectBase*, int, RValue*) {
    if (!self || !self->m_className || std::strcmp(self->m_className, "Error") != 0) JS_ThrowTypeError("NoMessage");
    const std::string name = PropertyText(self, "name");
    const std::string message = PropertyText(self, "message");
    std::string text = name.empty() ? message : message.empty() ? name : name + ": " + message;
    RValue s;
    RValue_CreateStringLen(&s, text.data(), text.size());
    JS_SetResult(result, s);
}

namespace {
struct ErrorClass {
    const char* name;
    PFUNC_NATIVE construct;
    ScriptRefConstructHook hook;
};
// In set-up order, indexed like g_JSErrorPrototypes (the interpreter's order of the error classes).
const ErrorClass kClasses[JS_ERROR_CLASS_COUNT] = {
    {"Error", JS_Error_Construct, JS_ConstructWith<JS_Error_Construct>},
    {"EvalError", JS_EvalError_Construct, JS_ConstructWith<JS_EvalError_Construct>},
    {"RangeError", JS_RangeError_Construct, JS_ConstructWith<JS_RangeError_Construct>},
    {"ReferenceError", JS_ReferenceError_Construct, JS_ConstructWith<JS_ReferenceError_Construct>},
    {"SyntaxError", JS_SyntaxError_Construct, JS_ConstructWith<JS_SyntaxError_Construct>},
    {"TypeError", JS_TypeError_Construct, JS_ConstructWith<JS_TypeError_Construct>},
    {"URIError", JS_URIError_Construct, JS_ConstructWith<JS_URIError_Construct>},
};
} // namespace

QBObjectBase* JS_ErrorClassPrototype(const char* className) {
    if (!className) return nullptr;
    for (int i = 0; i < JS_ERROR_CLASS_COUNT; ++i)
        if (std::strcmp(kClasses[i].name, className) == 0) return g_JSErrorPrototypes[i];
    return nullptr;
}

QBObjectBase* JS_Error_InitClass(const char* className, PFUNC_NATIVE constructor, ScriptRefConstructHook construct,
                                 QBObjectBase** prototypeRoot, QBObjectBase* parent) {
    QBObjectBase* proto = JS_NewObjectOfClass("[[Error]]", parent);
    JS_SetRoot(*prototypeRoot, proto);
    JS_AddString(proto, "name", className, JS_ATTR_METHOD);
    JS_AddString(proto, "message", "", JS_ATTR_METHOD);
    JS_AddMethod(proto, "toString", JS_Error_prototype_toString, 0);
    CScriptRef* ctor = JS_NewConstructor(constructor, construct, 0, proto);
    JS_AddObjectValue(proto, "constructor", ctor, 0);
    return ctor;
}

void JS_Error_Init() {
    CScriptRef* ctors[JS_ERROR_CLASS_COUNT] = {};
    for (int i = 0; i < JS_ERROR_CLASS_COUNT; ++i) {
        QBObjectBase* parent = i == JS_ERROR ? g_JSObjectPrototype : g_JSErrorPrototypes[JS_ERROR];
        ctors[i] = static_cast<CScriptRef*>(JS_Error_InitClass(kClasses[i].name, kClasses[i].construct,
                                                               kClasses[i].hook, &g_JSErrorPrototypes[i], parent));
    }
    for (int i = 0; i < JS_ERROR_CLASS_COUNT; ++i) JS_AddGlobal(kClasses[i].name, ctors[i]);
    // Errors the runtime raises (TypeError, RangeError, ...) are instances of these classes from now on.
    JS_UseErrorPrototypes(g_JSErrorPrototypes);
}
