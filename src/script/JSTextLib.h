// JSTextLib.h: the text and time side of the script standard library: the String object with its text and
// pattern methods, RegExp objects over PCRE, the JSON object over json-c, and the Date object.
//
// Every routine here has the built-in calling form (result, self, other, argument count, arguments); self is the
// receiver. Script exceptions leave through the runtime's throwers (JSRuntime.h).
//
// Units: String "length", index access, charAt, charCodeAt, indexOf, lastIndexOf, slice and substring count
// UTF-16 code units; the pattern methods, RegExp positions and localeCompare work on the bytes of the UTF-8 text;
// the case mappings and trim work on code points.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "script/JSLibValue.h"
#include "script/StdLib.h"
#include "value/ObjectBase.h"
#include "value/RValue.h"

struct json_object;

// ---- text helpers shared by the files of this library --------------------------------------------------------------

// The text of a value by the runtime's to-text conversion: 0 done (*out filled), 1 not convertible, 2 an exception
// is pending. The text ends at its first NUL, as script texts do.
int JS_ValueText(const RValue* value, std::string* out);
// The text of the receiver; false when there is no receiver or it gives no text.
bool JS_ThisText(QBObjectBase* self, std::string* out);
// *result (released first) becomes a new string of the bytes.
void JS_SetResultText(RValue* result, const char* text, size_t length);
// A position argument: the runtime's to-integer conversion, then 32 bits (values beyond them give INT32_MIN).
int32_t JS_PositionArg(const RValue* value);
// A new empty "Array" in *result (released first); returns it.
QBObjectBase* JS_NewArrayResult(RValue* result);
// Appends a value at the array's current length with the given attributes.
void JS_ArrayAppend(QBObjectBase* array, const RValue* value, uint32_t attributes);
// Appends a text of the given bytes.
void JS_ArrayAppendText(QBObjectBase* array, const char* text, size_t length, uint32_t attributes);

// ---- String -------------------------------------------------------------------------------------------------------

void JS_String_Init();
// new String(value): a String object holding the text, its UTF-16 copy, one index property per code unit and
// "length". TypeError "Could not convert argument to a string in new String" when the argument gives no text.
void JS_String_Construct(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
// The get-own hook of String objects: own properties, else the character at an index name.
void JS_String_GetOwnProperty(QBObjectBase* obj, RValue* result, const char* name);
void JS_String_FromCharCode(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_String_ToString(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_String_CharAt(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_String_CharCodeAt(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_String_Concat(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_String_IndexOf(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_String_LastIndexOf(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_String_LocaleCompare(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_String_Slice(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_String_Substring(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_String_ToLowerCase(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_String_ToUpperCase(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_String_Trim(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);

// The pattern methods (positions are byte offsets into the UTF-8 text).
void JS_String_Match(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_String_Replace(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_String_Search(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_String_Split(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);

// ---- RegExp -------------------------------------------------------------------------------------------------------

void JS_RegExp_Init();
// new RegExp(pattern, flags) and RegExp(pattern, flags): a RegExp object with its compiled pattern.
void JS_RegExp_Construct(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_RegExp_Call(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_RegExp_Exec(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_RegExp_Test(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_RegExp_ToString(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
// Whether a value is a struct referring to an object of class "RegExp".
bool JS_IsRegExpValue(const RValue* value);
// The pattern of a value: the value's RegExp object, else a new RegExp made from it without flags (construction
// errors propagate). *holder keeps a new object referenced while it is used.
QBObjectBase* JS_PatternOf(const RValue* value, RValue* holder);
// Runs the compiled pattern once from `start` without touching "lastIndex". Returns the highest group the match
// reported plus 1 (captures filled, sized to the pattern's groups), or -1 when nothing matches (a matching error
// counts as no match).
int JS_RegExp_Run(QBObjectBase* re, const char* subject, int32_t length, int32_t start, std::vector<int>* captures);
// The pattern's group count (0 without a compiled pattern).
int JS_RegExp_GroupCount(QBObjectBase* re);
// The bool of a property read through [[Get]] with getters called.
bool JS_ReadBoolProperty(QBObjectBase* obj, const char* name);

// ---- JSON ---------------------------------------------------------------------------------------------------------

void JS_JSON_Init();
void JS_JSON_Parse(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_JSON_Stringify(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
// json-c node to value for JSON.parse: objects become plain objects, arrays Array objects, scalars as the engine's
// JSON rules read them (*result released first).
void JSON_ValueToRValue(RValue* result, json_object* node);

// ---- Date ---------------------------------------------------------------------------------------------------------

void JS_Date_Init();
void JS_Date_Construct(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Date_Call(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Date_Now(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Date_UTC(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Date_Parse(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Date_ToISOString(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
// *result (released first) becomes a new Date object holding the time value.
void JS_Date_Create(RValue* result, double time);
// Date.parse of a text (milliseconds, not clipped).
double JS_Date_ParseText(const char* text);
