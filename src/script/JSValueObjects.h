// JSValueObjects.h: the script runtime's Boolean and Number objects, the seven error classes and Math.
//
// Wrappers keep their primitive in the own property "[[PrimitiveValue]]"; methods have the built-in calling form
// (result, self, other, argument count, arguments) with the receiver as self, and throw through the runtime's
// TypeError and RangeError throwers (the result then stays as the caller preset it).
#pragma once

#include "value/ObjectBase.h"
#include "value/RValue.h"
#include "value/ScriptRef.h"

// ---- Boolean -------------------------------------------------------------------------------------------------------
// Builds Boolean.prototype (the prototype of every Boolean wrapper), "toString", "valueOf", the constructor and the
// global "Boolean".
void JS_Boolean_Init();
QBObjectBase* JS_BooleanPrototype();
void JS_Boolean_prototype_toString(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Boolean_prototype_valueOf(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);

// ---- the error classes ---------------------------------------------------------------------------------------------
// Builds one error class: its prototype (class "[[Error]]", "name", "message", "toString", "constructor", prototype
// `parent`), stored in *prototypeRoot and given to the runtime's error throwers, and its constructor (returned).
// `constructor` runs when the constructor is called as a function, `construct` under new.
QBObjectBase* JS_Error_InitClass(const char* className, PFUNC_NATIVE constructor, ScriptRefConstructHook construct,
                                 QBObjectBase** prototypeRoot, QBObjectBase* parent);
// Error (under Object.prototype), then EvalError, RangeError, ReferenceError, SyntaxError, TypeError and URIError
// (under Error.prototype), then the seven globals in that order.
void JS_Error_Init();
// The prototype of an error class once JS_Error_Init ran (null before, or for another name).
QBObjectBase* JS_ErrorClassPrototype(const char* className);
// The toString shared by the error prototypes: "name: message" of an error object (class "Error").
void JS_Error_prototype_toString(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);

// ---- Math ----------------------------------------------------------------------------------------------------------
// Builds the Math object with its eight constants and eighteen functions and adds the global "Math".
void JS_Math_Init();
// The functions, in the object's order.
void JS_Math_abs(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Math_acos(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Math_asin(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Math_atan(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Math_atan2(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Math_ceil(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Math_cos(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Math_exp(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Math_floor(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Math_log(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Math_max(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Math_min(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Math_pow(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Math_random(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Math_round(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Math_sin(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Math_sqrt(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Math_tan(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
// pow's rules over two doubles (exponent rules first; an integral exponent beyond 32 bits counts as not integral).
double JS_MathPow(double x, double y);

// ---- Number --------------------------------------------------------------------------------------------------------
// Builds Number.prototype (the prototype of every Number wrapper), its methods, the constructor with its constants
// and the global "Number"; Number wrappers made by ToObject come from here from then on.
void JS_Number_Init();
QBObjectBase* JS_NumberPrototype();
// Number(value): +0 without an argument, else the argument as a number (TypeError "Could not convert to a number").
void JS_Number_Call(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
// new Number(value): a new wrapper holding the argument as a number (+0 without one).
void JS_Number_Construct(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Number_prototype_toString(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Number_prototype_toLocaleString(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc,
                                        RValue* args);
void JS_Number_prototype_valueOf(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Number_prototype_toFixed(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Number_prototype_toExponential(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void JS_Number_prototype_toPrecision(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
