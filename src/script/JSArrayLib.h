// JSArrayLib.h: the script runtime's Array object: Array.prototype and its methods, the Array constructor with
// isArray, the two property hooks that make the decimal names of an "Array" object reach its element store, and the
// define-by-name operations other parts of the library store through.
//
// The "Array" objects themselves (element store, "length" accessor, JS_ArrayStore, the constructor routine and the
// sort comparators) are value/JSArray.h's. Methods have the built-in calling form (result, self, other, argument
// count, arguments) with the receiver as self; a method that throws leaves the result as the caller preset it.
#pragma once

#include <cstdint>

#include "value/ObjectBase.h"
#include "value/RValue.h"

// Builds Array.prototype (kept as the prototype of every new "Array"), its methods, the constructor with "isArray",
// and the global "Array"; installs the Array hooks below on the Array class.
void JS_Array_Init();
// Array.prototype, once JS_Array_Init ran (null before).
QBObjectBase* JS_ArrayPrototype();

// Whether a property name is an element name (only the digits 0-9; the empty name counts as element 0), and its
// index (the decimal value, clamped to 2147483647).
bool JS_IsElementName(const char* name, uint32_t* index);

// The get-own hook of "Array" objects: an element name below the length gives the element as stored (a hole comes
// back unset, so the lookup goes on along the prototype chain), one at or beyond the length gives undefined (with
// every attribute: a write there is allowed and grows the array); any other name is an ordinary own property. The
// result is a borrowed bit copy, as every get-own hook gives.
void JS_Array_GetOwnHook(QBObjectBase* array, RValue* result, const char* name);
// The define hook of "Array" objects: an element name is stored into the element store (1); any other name goes to
// the ordinary define operation with the throw flag.
int JS_Array_DefineHook(QBObjectBase* array, const char* name, RValue* value, bool throwFlag);
// Stores a property by name on any object: an element name through JS_PutIndexed with its index, any other name
// through the define hook of the object or its nearest ancestor (throw flag off), else the ordinary define.
void JS_DefineNamed(QBObjectBase* obj, const RValue* value, const char* name);

// ---- Array.prototype methods that work through property reads and writes ----------------------------------------
void JS_Array_prototype_toString(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Array_prototype_toLocaleString(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Array_prototype_concat(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Array_prototype_join(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Array_prototype_pop(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Array_prototype_push(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Array_prototype_reverse(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Array_prototype_shift(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Array_prototype_slice(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Array_prototype_splice(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);

// ---- methods on the receiver's element store (the receiver must be an "Array": TypeError "NoMessage" else) -------
void JS_Array_prototype_unshift(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Array_prototype_indexOf(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Array_prototype_lastIndexOf(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Array_prototype_every(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Array_prototype_some(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Array_prototype_forEach(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Array_prototype_map(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Array_prototype_filter(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Array_prototype_reduce(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Array_prototype_reduceRight(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Array_prototype_sort(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);

// The receiver's element store for the store methods; throws TypeError "NoMessage" when self is not an "Array".
QBObjectBase* JS_Array_RequireStore(QBObjectBase* self);
