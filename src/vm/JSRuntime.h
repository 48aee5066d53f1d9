// JSRuntime.h: the object runtime that compiled scripts reach through the interpreter: property access with the
// three property hooks, function objects (calls, construction, instanceof), error objects, script exceptions
// with try/catch/finally, the compiler-support built-ins ("@@...@@") and the script call stack.
//
// Script exceptions travel as the native QBQVLException. A script throw records the value in JS_CurrentException
// and throws; the interpreter loop of each run catches what passes through it and, when a frame of that run has a
// try record, unwinds the run's script calls down to that frame and resumes at its catch (or finally) code with
// the thrown value pushed where the try block began. A run without a handler lets the exception pass on to the
// native code that started it, and so on out to the next run: native callers in between unwind by the ordinary
// C++ rules, so none of them can carry on after an exception by mistake.
//
// Main thread only, like the interpreter.
#pragma once

#include <cstdint>
#include <memory>

#include "value/Error.h"
#include "value/ObjectBase.h"
#include "value/RValue.h"

struct VMExec;
class CScriptRef;

// ---- property attributes (flags word of a property's value) -------------------------------------------------
constexpr uint32_t JS_ATTR_ENUMERABLE = 1;
constexpr uint32_t JS_ATTR_CONFIGURABLE = 2;
constexpr uint32_t JS_ATTR_WRITABLE = 4;
constexpr uint32_t JS_ATTR_ALL = 7;

// ---- properties -----------------------------------------------------------------------------------------------

// The own-property query: the first get-own hook on the chain from `obj`, asked for `obj` (unset when absent).
void JS_GetOwnPropertyQuery(QBObjectBase* obj, RValue* result, const char* name);
// Whether a write of the name may proceed: an own data property's writable attribute; an own accessor only with a
// setter; otherwise what the prototype chain holds (a data property's writable attribute; nothing, undefined or an
// accessor: the object's extensible flag).
bool JS_CanPut(QBObjectBase* obj, const char* name);
// Default get-own hook: a borrowed bit copy of the own slot (unset when absent). Interns the name.
void JS_Object_GetOwnProperty(QBObjectBase* obj, RValue* result, const char* name);
// [[Get]]: the first set value along the prototype chain through each object's effective get-own hook; returns
// the result's kind (VALUE_UNSET when absent). The result is borrowed.
uint32_t JS_GetProperty(QBObjectBase* obj, RValue* result, const char* name);
// [[Get]] with getters called on `self`: the result is then a new reference the caller releases; a plain value
// stays borrowed (see JS_GetPropertyOwned for a form that always hands over a reference).
void JS_GetPropertyWithAccessor(QBObjectBase* self, RValue* result, const char* name);
// [[Get]] with getters, always a new reference in *result (release it).
void JS_GetPropertyOwned(QBObjectBase* self, RValue* result, const char* name);
// Defines an own property; value->flags carry the attributes. 1 defined, 0 refused, 2 refused with throwFlag.
int JS_DefineOwnProperty(QBObjectBase* obj, const char* name, RValue* value, bool throwFlag);
// Deletes an own property; *result becomes a bool.
void JS_DeleteProperty(QBObjectBase* obj, RValue* result, const char* name, bool strict);
// The effective hooks (own, else the nearest prototype's, else the defaults above).
GetOwnPropertyHook JS_EffectiveGetOwn(QBObjectBase* obj);
DeletePropertyHook JS_EffectiveDelete(QBObjectBase* obj);
DefineOwnPropertyHook JS_EffectiveDefine(QBObjectBase* obj);
// get-own hook of "Arguments" objects and their write path.
void JS_Arguments_GetOwnProperty(QBObjectBase* obj, RValue* result, const char* name);
void JS_PutNamed(QBObjectBase* obj, RValue* value, const char* name);
// Write with setters and writability: an accessor property calls its setter; a non-writable one is refused
// (TypeError "NoMessage" when `strict`); otherwise the property is defined (new ones with all attributes).
void JS_PutProperty(QBObjectBase* obj, const char* name, const RValue* value, bool strict);

// A new plain object: class "Object", extensible, default hooks, Object.prototype (JS_PlainObjectPrototype) once
// the standard library made it, else the shared struct prototype.
QBObjectBase* JS_NewPlainObject();
extern QBObjectBase* JS_PlainObjectPrototype;
// A new accessor pair (object kind 2) with getter and setter function objects (null for none).
QBObjectBase* JS_NewAccessorPair(QBObjectBase* getter, QBObjectBase* setter);
// Whether a value is a struct referring to an accessor pair.
bool JS_IsAccessorValue(const RValue* v);
// Same kind and the same value (the test of whether a redefinition changes a property): numbers and bools by value
// (never NaN), texts by their bytes, references by identity.
bool JS_EqualSameKind(const RValue* a, const RValue* b);
// Whether the object or its prototype chain has the property (a set value).
bool JS_HasProperty(QBObjectBase* obj, const char* name);

// Property descriptors: object -> descriptor value (0 done, 1 not a descriptor), descriptor -> new object.
int JS_ToPropertyDescriptor(RValue* descriptor, const RValue* source);
void JS_FromPropertyDescriptor(RValue* result, const RValue* descriptor);

// The list in which Object.defineProperties collects (name, descriptor) pairs before defining them.
struct RValuePairNode {
    RValue first;
    RValue second;
    RValuePairNode* next;
};
struct RValuePairList {
    RValuePairNode* head = nullptr;
    int64_t count = 0; // bookkeeping, cleared with the list
    int64_t reserved = 0;
    int freeMode = 1; // 0 forget the nodes; 1 release values and delete nodes; 2 free nodes only; 3 both
    ~RValuePairList() { Clear(); }
    // Prepends a pair (copies of the values, references counted).
    void Add(const RValue* a, const RValue* b);
    // Empties the list by the free mode.
    void Clear();
};

// The property iterator behind for-in.
struct JS_PropertyIterator {
    QBObjectBase* object = nullptr;
    int32_t mode = 0; // 0 named properties, 1 elements, 2 finished
    int32_t position = 0;
    uint32_t mask = 1;
    bool walkPrototypes = false;
    bool includeInternal = false;
    QBObjectBase* origin = nullptr;
    JS_PropertyIterator* sub = nullptr;
    ~JS_PropertyIterator();
};
JS_PropertyIterator* JS_PropertyIterator_Init(QBObjectBase* obj);
JS_PropertyIterator* JS_PropertyIterator_InitMask(QBObjectBase* obj, uint32_t mask);
// The next name as a new string value in *name; false when the walk is over.
bool JS_PropertyIterator_Next(JS_PropertyIterator* it, RValue* name);

// ---- functions ----------------------------------------------------------------------------------------------

// Calls a function object (bound self replaces self). 0 returned normally. A script exception passes out as
// QBQVLException.
int JS_CallWithArgs(QBObjectBase* self, QBObjectBase* other, RValue* result, QBObjectBase* fn, int argc, RValue* args);
// One function object called many times in a row (a sort's comparator): each Call is JS_CallWithArgs(self, other,
// result, fn, argc, args), but what the calls of a script function share is found once (its code, its bound self, its
// "length") and the run's record and stack block are kept from one call to the next (VMRepeatRun). Functions whose
// code takes an arguments object, and calls that give the code more arguments than it declares, go the general way.
// The function object must stay alive while this is used (the caller holds it).
class VMRepeatRun;
class JSRepeatCall {
public:
    explicit JSRepeatCall(QBObjectBase* fn);
    ~JSRepeatCall();
    JSRepeatCall(const JSRepeatCall&) = delete;
    JSRepeatCall& operator=(const JSRepeatCall&) = delete;
    int Call(QBObjectBase* self, QBObjectBase* other, RValue* result, int argc, RValue* args);
    // The repeated run that makes every Call(self, other, result, argc, ...) of the function (VMRepeatRun::Call), with
    // the self it runs for in *runSelf, or null when the calls go the general way: its ArgumentCells and CallInPlace
    // make such a call with the values written in place.
    VMRepeatRun* RunOf(QBObjectBase* self, int argc, QBObjectBase** runSelf) const {
        if (!m_run || argc > m_declared) return nullptr;
        *runSelf = m_boundSelf ? m_boundSelf : self;
        return m_run.get();
    }

private:
    QBObjectBase* m_fn;
    QBObjectBase* m_boundSelf = nullptr;
    int m_declared = 0;                 // the arguments the code declares
    std::unique_ptr<VMRepeatRun> m_run; // null: every call goes through JS_CallWithArgs
};
// 1 when the value is not a struct referring to a function object, else JS_CallWithArgs(self, self, ...).
int JS_CallMethod(QBObjectBase* self, RValue* result, const RValue* fnValue, int argc, RValue* args);
void JS_CallGetter(QBObjectBase* self, RValue* result, const RValue* accessor);
// Routines of the built-in variable form: (object, array index, result) and (object, array index, value); the
// answer (false after a refused write) is not used by accessor calls, which pass array index 0.
typedef bool (*JS_BuiltinVarGetter)(QBObjectBase* self, int index, RValue* result);
typedef bool (*JS_BuiltinVarSetter)(QBObjectBase* self, int index, const RValue* value);
// A built-in call wrapper: a function object without prototype, class name or hooks whose own property
// "[[Call_Cpp_Builtin]]" (kind ptr) holds the routine, with "length" = `length`. Accessor calls recognise it.
CScriptRef* JS_WrapBuiltinRoutine(void* routine, int length);
// A new accessor pair whose halves are built-in call wrappers of the routines (getter "length" 0, setter 1); a
// null routine leaves its half unset (a getter-only pair drops writes).
QBObjectBase* JS_CreateBuiltinAccessor(JS_BuiltinVarGetter getter, JS_BuiltinVarSetter setter);
void JS_CallSetter(QBObjectBase* self, const RValue* value, const RValue* accessor);
void JS_CreateArgumentsObject(RValue* result, QBObjectBase* fn, int argc, const RValue* args);
int JS_ScriptFunction_Construct(QBObjectBase* fn, RValue* result, int argc, RValue* args);
// 0 no, 1 yes, 2 the function's prototype is not an object.
int JS_Function_HasInstance(QBObjectBase* fn, const RValue* value);
// A new function object around a native routine or a script (one of them null); its prototype is Function.prototype
// (JS_FunctionObjectPrototype) once the standard library made it.
CScriptRef* JS_NewFunction(PFUNC_NATIVE native, int scriptIndex, const char* name);
extern QBObjectBase* JS_FunctionObjectPrototype;
// Calls a function value: a function object, or a number naming a built-in or a script. The result is released and
// preset to undefined first. Anything else is the runtime error "argument is not a method, unable to call" (an
// unknown index: "attempting to call invalid function with script index %d"); 1 when such an error returned
// (error-capture mode).
int Method_Call(QBObjectBase* self, QBObjectBase* other, RValue* result, const RValue* fnValue, int argc, RValue* args);
// A "Locals" object with the given slot count (unset slots).
QBObjectBase* VM_CreateLocals(int slotCount);
// The value becomes a struct referring to a new plain object / a new function object (its flags are kept).
void RValue_CreateStruct(RValue* v);
void RValue_CreateScriptRef(RValue* v);

// ---- errors and exceptions ----------------------------------------------------------------------------------

extern RValue JS_CurrentException;
extern bool JS_ExceptionPending;

// The try record a try block lays on its call frame. Stack positions are distances from the top of the run's
// stack block (the block can move when it grows; the top keeps its distance).
struct JS_TryRecord {
    JS_TryRecord* previous;
    QBObjectBase* self;
    QBObjectBase* other;
    int32_t stackPosition; // stack height at the try block
    int32_t catchPc;       // -1: none
    int32_t finallyPc;     // -1: none
    int32_t argCount;
    int32_t argsPosition;
};

// The prototypes error objects get from the standard library, one per class in the order Error, EvalError,
// RangeError, ReferenceError, SyntaxError, TypeError, URIError (a null entry: the runtime's own prototype of that
// class); the library hands over its array when it makes its error classes.
void JS_UseErrorPrototypes(QBObjectBase* const* prototypes);
// Builds an error object of a class ("Error", "TypeError", ...) with the message.
void JS_CreateErrorObject(const char* className, RValue* result, const char* message);
// The call and construct routines of the seven error classes (built-in calling form).
void JS_Error_Construct(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_EvalError_Construct(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_RangeError_Construct(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_ReferenceError_Construct(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_SyntaxError_Construct(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_TypeError_Construct(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_URIError_Construct(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
// Native bodies: one that throws TypeError "NoMessage" (restricted accessors) and one that does nothing.
void JS_ThrowNoMessage(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_EmptyFunction(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
// Throw routines: an error object of the class with the message. TypeError without the object-semantics flag is
// a runtime error with the message instead.
[[noreturn]] void JS_ThrowTypeError(const char* message);
[[noreturn]] void JS_ThrowRangeError(const char* message);
[[noreturn]] void JS_ThrowReferenceError(const char* message);
[[noreturn]] void JS_ThrowSyntaxError(const char* message);
// Throws a value: it becomes JS_CurrentException, the pending flag is set, and it travels to the nearest script
// handler; with none anywhere the runtime error "Unable to find a handler for exception ..." is raised instead.
[[noreturn]] void JS_ThrowValue(const RValue* value);

// The interpreter loop's catch: when a frame of `run` has a try record, unwinds the run down to it, points the run
// at the catch (or finally) code, pushes the caught value and returns the new stack pointer; null when the run
// has no handler (the exception must go on).
uint8_t* JS_ResumeInRun(VMExec* run, const QBQVLException& e);

// The error struct of runtime errors (class "QBQVLException").
void VM_CreateException(RValue* out, QBObjectBase* self, QBObjectBase* other, const char* message,
                        const char* longMessage, const char* script, int line, const char* const* entries,
                        int entryCount);
// The call stack as text, one "name:line\n" per entry; "allocated_outside_vm:-1" outside any run. The caller frees
// the result with std::free.
char* VM_GetCallstackString();

// ---- the compiler-support built-ins and start-up ------------------------------------------------------------

// Registers the 32 "@@...@@" and related built-ins, and debug_get_callstack.
void JS_RegisterVMBuiltins();
// Registers debug_get_callstack when no family did: the misc family registers it in its place (after debug_event);
// JS_RegisterVMBuiltins adds it where that family is not part of the program.
void JS_RegisterDebugGetCallstack();
// Installs the property hooks, the call hook and the unhandled-exception handler. Idempotent.
void JS_InstallRuntime();
// Forgets the unhandled-exception handler and the exception state (game restart).
void JS_ResetRuntime();
bool JS_IsGlobalVariableName(const char* name);
// First instance a selector names (self -1, other -2, all -3, object index, instance id), or null.
QBObjectBase* Selector_GetFirstInstance(QBObjectBase* self, QBObjectBase* other, int selector);
