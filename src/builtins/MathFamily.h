// MathFamily.h: the built-ins of the maths family (numbers, random, strings, arrays, types, methods, weak
// references), shared between their source files and InitMathFunctions, which registers them all.
#pragma once

#include <cstdint>

#include "builtins/BuiltinSupport.h"

// Registers the 138 names of the family in their fixed order (start-up phase "Math..").
void InitMathFunctions();

// Random: a signed 64-bit draw below |n| with the sign of n (two draws), and the seed mixed from a clock value.
int64_t Random_Int64Mod(int64_t n);
// The 64-bit clock value is reduced to a 32-bit seed, so different times can give the same seed.
uint32_t Random_SeedFromTime(uint64_t t);

#define QV_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

// Numbers
QV_BUILTIN(F_Abs);
QV_BUILTIN(F_Round);
QV_BUILTIN(F_Floor);
QV_BUILTIN(F_Ceil);
QV_BUILTIN(F_Sign);
QV_BUILTIN(F_Frac);
QV_BUILTIN(F_Sqrt);
// Every handler declared here has the same type, whatever number of arguments it works on.
// Registering F_Sqr where F_Sqrt is meant would therefore still compile, so check the pairing of
// name and handler by eye.
QV_BUILTIN(F_Sqr);
QV_BUILTIN(F_Exp);
QV_BUILTIN(F_Ln);
QV_BUILTIN(F_Log2);
QV_BUILTIN(F_Log10);
QV_BUILTIN(F_Logn);
QV_BUILTIN(F_Power);
QV_BUILTIN(F_Sin);
QV_BUILTIN(F_Cos);
QV_BUILTIN(F_Tan);
QV_BUILTIN(F_Arcsin);
QV_BUILTIN(F_Arccos);
QV_BUILTIN(F_Arctan);
QV_BUILTIN(F_Arctan2);
QV_BUILTIN(F_DSin);
QV_BUILTIN(F_DCos);
QV_BUILTIN(F_DTan);
QV_BUILTIN(F_DArcsin);
QV_BUILTIN(F_DArccos);
QV_BUILTIN(F_DArctan);
QV_BUILTIN(F_DArctan2);
QV_BUILTIN(F_DegToRad);
QV_BUILTIN(F_RadToDeg);
QV_BUILTIN(F_Min);
QV_BUILTIN(F_Max);
QV_BUILTIN(F_Mean);
QV_BUILTIN(F_Median);
QV_BUILTIN(F_Clamp);
QV_BUILTIN(F_Lerp);
QV_BUILTIN(F_PointDistance);
QV_BUILTIN(F_PointDistance3D);
QV_BUILTIN(F_PointDirection);
QV_BUILTIN(F_LengthdirX);
QV_BUILTIN(F_LengthdirY);
QV_BUILTIN(F_DotProduct);
QV_BUILTIN(F_DotProduct3D);
QV_BUILTIN(F_DotProductNormalised);
QV_BUILTIN(F_DotProduct3DNormalised);
QV_BUILTIN(F_AngleDifference);
QV_BUILTIN(F_MathGetEpsilon);
QV_BUILTIN(F_MathSetEpsilon);

// Random
QV_BUILTIN(F_Random);
QV_BUILTIN(F_RandomRange);
QV_BUILTIN(F_IRandom);
QV_BUILTIN(F_IRandomRange);
QV_BUILTIN(F_Choose);
QV_BUILTIN(F_RandomSetSeed);
QV_BUILTIN(F_RandomGetSeed);
QV_BUILTIN(F_Randomize);

// Strings
QV_BUILTIN(F_Chr);
QV_BUILTIN(F_AnsiChar);
QV_BUILTIN(F_Ord);
QV_BUILTIN(F_StringLength);
QV_BUILTIN(F_StringByteLength);
QV_BUILTIN(F_StringByteAt);
QV_BUILTIN(F_StringSetByteAt);
QV_BUILTIN(F_StringCharAt);
QV_BUILTIN(F_StringOrdAt);
QV_BUILTIN(F_StringCopy);
QV_BUILTIN(F_StringDelete);
QV_BUILTIN(F_StringInsert);
QV_BUILTIN(F_StringPos);
QV_BUILTIN(F_StringPosExt);
QV_BUILTIN(F_StringLastPos);
QV_BUILTIN(F_StringLastPosExt);
QV_BUILTIN(F_StringCount);
QV_BUILTIN(F_StringReplace);
QV_BUILTIN(F_StringReplaceAll);
QV_BUILTIN(F_StringRepeat);
QV_BUILTIN(F_StringLower);
QV_BUILTIN(F_StringUpper);
QV_BUILTIN(F_StringLetters);
QV_BUILTIN(F_StringDigits);
QV_BUILTIN(F_StringLettersDigits);
QV_BUILTIN(F_StringHashToNewline);
QV_BUILTIN(F_StringFormat);

// Arrays
QV_BUILTIN(F_ArrayLength);
QV_BUILTIN(F_ArrayLength2D);
QV_BUILTIN(F_ArrayHeight2D);
QV_BUILTIN(F_ArrayGet);
QV_BUILTIN(F_ArraySet);
QV_BUILTIN(F_ArraySetPre);
QV_BUILTIN(F_ArraySetPost);
QV_BUILTIN(F_ArrayGet2D);
QV_BUILTIN(F_ArraySet2D);
QV_BUILTIN(F_ArraySet2DPre);
QV_BUILTIN(F_ArraySet2DPost);
QV_BUILTIN(F_ArrayEquals);
QV_BUILTIN(F_ArrayCreate);
QV_BUILTIN(F_ArrayCopy);
QV_BUILTIN(F_ArrayResize);
QV_BUILTIN(F_ArrayPush);
QV_BUILTIN(F_ArrayPop);
QV_BUILTIN(F_ArrayInsert);
QV_BUILTIN(F_ArrayDelete);
QV_BUILTIN(F_ArraySort);
QV_BUILTIN(F_ArraySetOwner);

// Types, conversions, methods, weak references
QV_BUILTIN(F_IsBool);
QV_BUILTIN(F_IsReal);
QV_BUILTIN(F_IsNumeric);
QV_BUILTIN(F_IsString);
QV_BUILTIN(F_IsArray);
QV_BUILTIN(F_IsUndefined);
QV_BUILTIN(F_IsInt32);
QV_BUILTIN(F_IsInt64);
QV_BUILTIN(F_IsPtr);
QV_BUILTIN(F_IsVec3);
QV_BUILTIN(F_IsVec4);
QV_BUILTIN(F_IsMatrix);
QV_BUILTIN(F_IsStruct);
QV_BUILTIN(F_QbAsm);
QV_BUILTIN(F_Method);
QV_BUILTIN(F_MethodGetIndex);
QV_BUILTIN(F_MethodGetSelf);
QV_BUILTIN(F_IsMethod);
QV_BUILTIN(F_IsNan);
QV_BUILTIN(F_IsInfinity);
QV_BUILTIN(F_Typeof);
QV_BUILTIN(F_Instanceof);
QV_BUILTIN(F_Real);
QV_BUILTIN(F_Bool);
// These handlers are global functions with external linkage. A second definition of the same name
// and parameters in another family's source file would not be caught when either file is compiled,
// only when the program is linked.
QV_BUILTIN(F_String);
QV_BUILTIN(F_Int64);
QV_BUILTIN(F_Ptr);
QV_BUILTIN(F_WeakRefCreate);
QV_BUILTIN(F_WeakRefAlive);
// The five groups declare 48, 8, 27, 21 and 30 handlers, 134 in all, against the 138 names given
// for InitMathFunctions. Names and declarations here are therefore not one to one, and this list
// can't serve as the list of registered names.
QV_BUILTIN(F_WeakRefAnyAlive);
