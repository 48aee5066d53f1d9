// JSConvert.h: the runtime conversions modelled on the ECMAScript abstract operations (ToNumber, ToInt32, ToString,
// ToPrimitive, ToObject ...), the number grammar and number text, and radix digits.
//
// Status codes of the operations that may run script code: 0 done, 1 no value (not convertible, no primitive),
// 2 a script exception is pending (the caller stops and returns 2 itself). Destinations are fresh or released by the
// caller; the operations overwrite them without releasing.
//
// Every NaN produced here is JS_NaN, the double with the bit pattern 0x7FFFFFFFFFFFFFFF.
#pragma once

#include <cstdint>

#include "value/ObjectBase.h"
#include "value/RValue.h"

class QBObjectBase;

constexpr uint64_t JS_NAN_BITS = 0x7FFFFFFFFFFFFFFFull;
double JS_NaN();
// Whether a double is the canonical NaN bit pattern.
bool JS_IsCanonicalNaN(double d);

// ---- Hooks of the object runtime above ---------------------------------------------------------------------------

// The interpreter's side of the object runtime: one table, filled when the interpreter starts (JS_InstallRuntime,
// vm/JSRuntime.h). Until then (the value layer's own tests) each entry's stand-in applies.
struct ObjectRuntimeServices {
    // Calls a function object with self and other; result preset to undefined. Returns a status (2: exception
    // pending). Stand-in: function objects with a native routine are called directly, others give status 1.
    int (*call)(QBObjectBase* fn, QBObjectBase* self, QBObjectBase* other, RValue* result, int argc,
                RValue* args) = nullptr;
    // Throws the script exception of a class ("RangeError", "TypeError", ...) with a message. Stand-in: the error goes
    // to Runtime_Error as "<class>: <message>".
    void (*throwError)(const char* className, const char* message) = nullptr;
    // The property operations of plain objects (get-own, delete, define; value/Prototypes.h). Stand-in: plain slot
    // lookup.
    GetOwnPropertyHook getOwn = nullptr;
    DeletePropertyHook del = nullptr;
    DefineOwnPropertyHook define = nullptr;
};
extern ObjectRuntimeServices g_ObjectRuntime;

// Calls a function object with self and other (g_ObjectRuntime.call); result preset to undefined. Returns a status (2:
// exception pending).
int JS_CallFunctionObject(QBObjectBase* fn, QBObjectBase* self, QBObjectBase* other, RValue* result, int argc,
                          RValue* args);

// The instance id of a game instance (object kind 1); installed by the world layer. Without it the id is -1.
typedef int (*JSInstanceIdHook)(QBObjectBase* instance);
void JS_SetInstanceIdHook(JSInstanceIdHook hook);

// The wrapper classes ToObject makes of primitives (Number, String, Boolean): the standard library's constructors,
// which it registers as it makes its classes at the game's start and forgets with them. Each writes a struct value
// into dest and returns true, or false when it cannot; a null constructor (no library) makes ToObject fail.
typedef bool (*JSWrapperConstructor)(RValue* dest, const RValue* primitive);
struct JSWrapperClasses {
    JSWrapperConstructor number = nullptr;
    JSWrapperConstructor string = nullptr;
    JSWrapperConstructor boolean = nullptr;
};
// The standard library's wrapper classes (in place: the library sets each entry as it makes that class).
JSWrapperClasses& JS_WrapperClasses();

// [[Get]] along the prototype chain through each object's effective get-own hook (plain slot lookup when no object
// on the chain has a hook); result unset when absent. The result is a new reference (release it).
void JS_GetPropertyForConversion(QBObjectBase* obj, RValue* result, const char* name);

// ---- Conversions -------------------------------------------------------------------------------------------------

int JS_ToNumber(RValue* dest, const RValue* src, bool wantInt64);
int JS_ToInt32(RValue* dest, const RValue* src);
int JS_ToUint32(RValue* dest, const RValue* src);
double JS_ToInteger(const RValue* src);
bool JS_ToBoolean(const RValue* src);
int JS_ToString(RValue* dest, const RValue* src);
int F_JS_ToPrimitive(RValue* dest, const RValue* src, int hint);
int JS_Object_DefaultValue(QBObjectBase* obj, RValue* dest, int hint);
int F_JS_ToObject(RValue* dest, const RValue* src);
int JS_ToObject(RValue* dest, const RValue* src);
int JS_ToObjectChecked(RValue* dest, const RValue* src);

// The number grammar over a text of `len` bytes: sets *out to a number or (hexadecimal, see the grammar) int64
// value. Used by JS_ToNumber for strings.
void JS_StringToNumber(RValue* out, const char* text, int32_t len, bool wantInt64);
// The number text of a double (shortest round-trip digits) into buf (at least 32 bytes); returns the length.
int JS_NumberToText(double d, char* buf);

// ---- Digits and kind tests ---------------------------------------------------------------------------------------

bool JS_IsWhiteSpace(int32_t codepoint);
// Writes the digits of a non-negative whole double in the radix; returns the length. buf must hold 1100 bytes.
int JS_IntegerToRadix(double x, char* buf, int radix);
// Writes the digits of a fraction in [0, 1) in the radix, stopping when `bufSize` - 1 digits were written.
int JS_FractionToRadix(double x, char* buf, int bufSize, int radix);
int JS_DigitValue(char c, int radix);
bool JS_IsRadixDigit(char c, int radix);
bool JS_IsPrimitiveKind(uint32_t kind);
bool JS_KindsDiffer(uint32_t a, uint32_t b);
bool Real_IsInfOrNaN(double d);
// Whether a value is callable (a struct holding a function object).
bool JS_IsCallable(const RValue* v);

// ---- Global functions (built-in signature) ----------------------------------------------------------------------

void isNaN(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void isFinite(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
