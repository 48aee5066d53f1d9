// JSArray.h: the object runtime's "Array" objects (as opposed to the script language's own arrays of RefArray.h),
// the small call and construct routines of Object, Boolean and String, and the comparators of Array sorting.
//
// An "Array" object keeps its elements in an element store held in its slot 1: an object of kind 1 whose slot array
// holds the elements; its slot count is the array's length and its slot capacity the element cells allocated.
// Element cells beyond the length are unset; holes left inside the length are undefined. Slot 0 holds a companion
// plain object whose "constructor" is the array. "length" is an accessor property over JS_Array_GetLength and
// JS_Array_SetLength.
//
// Lengths and capacities are bounded to 2147483647 (the element store counts in signed 32-bit fields).
#pragma once

#include <cstdint>

#include "value/ObjectBase.h"

// What the standard library gives the Array and Boolean classes: their prototypes, Object.prototype for the
// companion objects, and the Array class's own property hooks. Until it is installed the objects are plain objects
// (the "[[Object]]" prototype and the default hooks).
struct JSArrayClass {
    QBObjectBase* arrayPrototype = nullptr;
    QBObjectBase* objectPrototype = nullptr;
    QBObjectBase* booleanPrototype = nullptr;
    GetOwnPropertyHook getOwn = nullptr;
    DefineOwnPropertyHook define = nullptr;
    DeletePropertyHook del = nullptr;
};
void JS_SetArrayClass(const JSArrayClass& cls);

// The script exceptions these routines raise (RangeError and TypeError with a message) are thrown through
// g_ObjectRuntime.throwError (value/JSConvert.h).

// `result` (released first) becomes a new empty "Array" with element cells for `capacity` elements.
void JS_CreateArray(RValue* result, int32_t capacity);
// The element store of an "Array" object, or null.
QBObjectBase* JS_ArrayElementStore(QBObjectBase* array);
// Stores an element (attributes 6), growing the store: capacity x 3 / 2, or index + 1 when that is not more. Unset
// cells skipped over inside the new length become undefined. False (after a runtime error) for an index beyond the
// bound.
bool JS_ArrayStore(QBObjectBase* store, uint64_t index, const RValue* value);
// Element or named property read. False when the object value is not a struct, or a named property is missing.
bool JS_GetIndexed(const RValue* object, const RValue* key, RValue* result);
// Element store into an "Array" for a whole number key in 0 .. 2147483647; otherwise a store under the key's text
// as a named property. Returns 1 when stored, 0 when not.
int JS_PutIndexed(const RValue* object, const RValue* key, const RValue* value);

// Accessor and built-in calling form (result, self, other, argument count, arguments).
void JS_Array_GetLength(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Array_SetLength(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Array_IsArray(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
// The Array constructor, called or constructed: one number is the length (a whole number, else RangeError
// "NoMessage"); any other single argument or any other count of arguments are the elements.
void JS_NewArrayFromArgs(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Object_Call(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Object_Construct(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Boolean_Call(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Boolean_Construct(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_String_Call(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);

// Sort comparators: -1, 0 or 1; -5 when a conversion or call gave no value; -4 when an exception is pending.
// Text order puts undefined values last and compares the UTF-8 bytes of both texts.
int JS_SortCompareText(const RValue* context, const RValue* a, const RValue* b);
int JS_SortCompareWithFunction(const RValue* comparator, const RValue* a, const RValue* b);
