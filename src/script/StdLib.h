// StdLib.h: the script standard library: the standard objects (Object, Function, Array, String, Boolean, Number,
// Math, Date, the Error family, RegExp, JSON), the global object's own properties, the built-in namespace object
// `qv` and the "resource" object, with the shared helpers every standard object is built with.
//
// None of it is in the built-in function table: JS_Init installs everything as properties of the global object when
// a game header with the object-semantics flag (bit 15 of the option flags) is read. Without that flag none of these
// objects exist.
//
// How a standard object is built (each initialiser follows these steps):
//   1. the prototype:   QBObjectBase* proto = JS_NewPrototype("[[String]]");      (prototype Object.prototype)
//   2./3. its methods:  JS_AddMethods(proto, kMethods);    each a function object, "length" from the table,
//                                                          attributes 6 (configurable, writable)
//   4. the constructor: CScriptRef* ctor = JS_NewConstructor(StringCall, JS_ConstructWith<StringNew>, 1, proto);
//                       (slot 0 = proto with attributes 6, proto.constructor = ctor with attributes 6)
//                       static functions: JS_AddMethods(ctor, kStatics);
//   5. publish it:      JS_AddGlobal("String", ctor);                             (attributes 0)
//   and keep the prototype in its root below: JS_SetRoot(g_JSStringPrototype, proto);
//
// Native routines use the built-in calling form (result, self, other, argument count, arguments); self is the
// receiver. Read arguments through JS_Arg (undefined beyond the count). Errors are script exceptions thrown with
// JS_ThrowTypeError / JS_ThrowRangeError / ... (vm/JSRuntime.h).
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "value/JSArray.h"
#include "value/JSConvert.h"
#include "value/ObjectBase.h"
#include "value/RValue.h"
#include "value/ScriptRef.h"
#include "vm/JSRuntime.h"

// ---- set-up ---------------------------------------------------------------------------------------------------

// The initialisers, in the order JS_Init runs them (each may use what the ones before it made).
void JS_Function_Init(); // Function.prototype and the Function constructor
void JS_Global_Init();   // the global object's own properties and the namespace object `qv`
void JS_Object_Init();   // Object.prototype and the Object constructor
void JS_Array_Init();
void JS_String_Init();
void JS_Math_Init();
void JS_Boolean_Init();
void JS_Error_Init(); // Error, EvalError, RangeError, ReferenceError, SyntaxError, TypeError, URIError
void JS_Number_Init();
void JS_Date_Init();
void JS_RegExp_Init();
void JS_JSON_Init();

// Builds the standard objects: the initialisers above in their order. Called by the header reader when the
// header's object-semantics flag is set, after the global object exists.
void JS_Init();
// Builds the global "resource" object (asset name -> index over every asset kind); run once the game data is
// read, only with the object-semantics flag.
void JS_CreateResourceObject();
// The asset kinds of the resource object, in the order they are added (a later kind wins a shared name), and how
// each is read. Every kind but the fonts is set here; the font family sets the fonts; a kind without one adds
// nothing. An exists test that accepts nothing (sounds under "-noaudio") hides the kind.
enum JSResourceKindSlot {
    JS_RESOURCE_OBJECTS,
    JS_RESOURCE_SPRITES,
    JS_RESOURCE_SOUNDS,
    JS_RESOURCE_BACKGROUNDS,
    JS_RESOURCE_PATHS,
    JS_RESOURCE_FONTS,
    JS_RESOURCE_TIMELINES,
    JS_RESOURCE_SCRIPTS,
    JS_RESOURCE_ROOMS,
    JS_RESOURCE_SHADERS,
    JS_RESOURCE_KIND_COUNT
};
struct JSResourceKind {
    int (*count)(); // table size
    bool (*exists)(int index);
    const char* (*name)(int index);
};
void JS_SetResourceKind(JSResourceKindSlot slot, const JSResourceKind& kind);
// Plugs the library into the runner (header hook, resource hook, reset of the roots at each load). Called once
// from main.
void Script_InstallStdLib();

// ---- roots: the prototypes the object runtime and the other initialisers read ------------------------------------
// Null until their initialiser ran; emptied at the start of every game load. Each initialiser stores its prototype
// here (the objects are also reachable from the global object, which keeps them alive).

extern QBObjectBase* g_JSObjectPrototype;
extern QBObjectBase* g_JSFunctionPrototype;
extern QBObjectBase* g_JSArrayPrototype;
extern QBObjectBase* g_JSStringPrototype;
extern QBObjectBase* g_JSBooleanPrototype;
extern QBObjectBase* g_JSNumberPrototype;
extern QBObjectBase* g_JSDatePrototype;
extern QBObjectBase* g_JSRegExpPrototype;
// The Error family, indexed by JSErrorClass.
enum JSErrorClass {
    JS_ERROR,
    JS_EVAL_ERROR,
    JS_RANGE_ERROR,
    JS_REFERENCE_ERROR,
    JS_SYNTAX_ERROR,
    JS_TYPE_ERROR,
    JS_URI_ERROR,
    JS_ERROR_CLASS_COUNT
};
extern QBObjectBase* g_JSErrorPrototypes[JS_ERROR_CLASS_COUNT];
// The namespace object `qv` (the global object's scope successor).
extern QBObjectBase* g_JSNamespaceObject;
// Stores a root: the old object leaves the collector's root set, the new one joins it (null clears the root).
void JS_SetRoot(QBObjectBase*& root, QBObjectBase* obj);

// ---- building blocks --------------------------------------------------------------------------------------------

constexpr uint32_t JS_ATTR_METHOD = JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE; // 6

// Step 1: a new prototype object: plain struct, extensible, the standard property hooks, the class name, prototype
// Object.prototype (none while Object.prototype does not exist yet).
QBObjectBase* JS_NewPrototype(const char* className);
// A new plain object: class "Object", extensible, standard hooks, prototype Object.prototype.
QBObjectBase* JS_NewObject();
// A new object of a class (extensible, standard hooks) whose prototype is `prototype` (may be null).
QBObjectBase* JS_NewObjectOfClass(const char* className, QBObjectBase* prototype);

// Step 2: a function object around a native routine: class "Function", prototype Function.prototype, extensible,
// standard hooks, the standard instanceof hook, own "length" (attributes 0) = `length`; with `construct`, the
// construct hook JS_ConstructPlainObject (new gives an empty plain object).
CScriptRef* JS_CreateFunctionObject(PFUNC_NATIVE routine, int length, bool construct);
// The default construct hook: *result becomes a new plain object; the function is not called.
int JS_ConstructPlainObject(QBObjectBase* fn, RValue* result, int argc, RValue* args);
// An accessor pair whose getter and setter are JS_CreateFunctionObject objects ("length" 0, no construct hook); a
// null routine leaves its half unset.
QBObjectBase* JS_CreateFunctionAccessor(PFUNC_NATIVE getter, PFUNC_NATIVE setter);

// Step 3: methods and values on a prototype, a constructor or any object. A later property of the same name
// replaces an earlier one.
struct JSMethod {
    const char* name;
    PFUNC_NATIVE routine;
    int length;
};
CScriptRef* JS_AddMethod(QBObjectBase* target, const char* name, PFUNC_NATIVE routine, int length,
                         uint32_t attrs = JS_ATTR_METHOD);
void JS_AddMethods(QBObjectBase* target, const JSMethod* table, size_t count, uint32_t attrs = JS_ATTR_METHOD);
template <size_t N>
inline void JS_AddMethods(QBObjectBase* target, const JSMethod (&table)[N], uint32_t attrs = JS_ATTR_METHOD) {
    JS_AddMethods(target, table, N, attrs);
}
// A copy of the value (references counted) with the attributes.
void JS_AddValue(QBObjectBase* target, const char* name, const RValue& value, uint32_t attrs);
void JS_AddNumber(QBObjectBase* target, const char* name, double value, uint32_t attrs);
void JS_AddString(QBObjectBase* target, const char* name, const char* text, uint32_t attrs);
void JS_AddObjectValue(QBObjectBase* target, const char* name, QBObjectBase* obj, uint32_t attrs);
// An accessor property over two native routines (JS_CreateFunctionAccessor).
void JS_AddAccessor(QBObjectBase* target, const char* name, PFUNC_NATIVE getter, PFUNC_NATIVE setter, uint32_t attrs);

// Step 4: a constructor: a function object (as JS_CreateFunctionObject) whose native routine `call` runs when it
// is called as a function and whose construct hook `construct` runs under new (null: cannot be constructed);
// "length" = `length`; its prototype slot (slot 0) holds `prototype` (attributes 6) and the prototype gets
// "constructor" = the constructor (attributes 6). `prototype` may be null (Math, JSON have none).
CScriptRef* JS_NewConstructor(PFUNC_NATIVE call, ScriptRefConstructHook construct, int length, QBObjectBase* prototype);
// Adapts a routine of the built-in calling form to a construct hook: it runs with self = the constructor
// (function object) and other = the current self, and its result is what new gives.
QBObjectBase* JS_CurrentOther();
template <PFUNC_NATIVE Routine>
int JS_ConstructWith(QBObjectBase* fn, RValue* result, int argc, RValue* args) {
    Routine(result, fn, JS_CurrentOther(), argc, args);
    return 0;
}

// Step 5: a property of the global object (attributes 0 by default).
void JS_AddGlobal(const char* name, QBObjectBase* obj, uint32_t attrs = 0);
void JS_AddGlobalValue(const char* name, const RValue& value, uint32_t attrs = 0);

// ---- routine helpers --------------------------------------------------------------------------------------------

// Argument i, or undefined when i is at or beyond the count.
const RValue* JS_Arg(int argc, const RValue* args, int i);
// Releases *result and stores v (v is taken over, not copied).
void JS_SetResult(RValue* result, const RValue& v);
void JS_SetResultNumber(RValue* result, double d);
void JS_SetResultBool(RValue* result, bool b);
void JS_SetResultString(RValue* result, const char* text);
void JS_SetResultObject(RValue* result, QBObjectBase* obj);
// The unimplemented-function routine: throws ReferenceError "unimplemented function".
void JS_Unimplemented(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);

// ---- what the object runtime reads from the library --------------------------------------------------------------

// ToObject's wrapper classes: each initialiser sets its own entry of JS_WrapperClasses() (value/JSConvert.h).
// The Array class record (Array.prototype, Boolean.prototype, Object.prototype and the Array hooks): change the
// fields you own, then apply.
JSArrayClass& JS_StdArrayClass();
void JS_ApplyStdArrayClass();

// ---- object-model operations (ECMAScript-style, for the standard objects and compiled code) ----------------------
// Property reads, defines, deletes, the own-property query (JS_GetOwnPropertyQuery), the write test (JS_CanPut), the
// [[Put]] write (JS_PutProperty), the existence test (JS_HasProperty) and the redefinition test (JS_EqualSameKind)
// are those of vm/JSRuntime.h.

// The define-own-property operation: the first define hook on the chain from `obj` (else JS_DefineOwnProperty).
// 2 means refused.
int JS_DefineOwnPropertyQuery(QBObjectBase* obj, const char* name, RValue* value, bool throwFlag);
// Abstract equality (==): *result 1 or 0; returns 0, or the status of a failed conversion (2: exception pending).
int JS_Equals(double* result, const RValue* x, const RValue* y);
// Relational comparison x < y: *result the number 1 or 0, or undefined when NaN is involved; converts x first when
// leftFirst. Returns 0, 1 (a conversion failed; TypeError thrown) or 2.
int JS_RelationalCompare(RValue* result, const RValue* x, const RValue* y, bool leftFirst);
// Strict equality (===): numeric kinds compare as doubles (1 === true).
bool JS_StrictEquals(const RValue* x, const RValue* y);
bool JS_IsFunctionObject(const QBObjectBase* obj);
// False for unset and for a reference to an accessor pair.
bool JS_IsDataValue(const RValue* v);
bool JS_IsAbsent(const RValue* v);
// Whether an own property may be deleted: true when it holds undefined or is configurable; otherwise TypeError
// "NoMessage" with `throwFlag`, else false. A missing property may be deleted.
bool JS_CanDelete(QBObjectBase* obj, const char* name, bool throwFlag);
// Gives the interpreter's comparison instruction its script-object kinds (relational, in, == and ===).
void JS_InstallObjectComparison();
