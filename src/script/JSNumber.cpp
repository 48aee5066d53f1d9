// JSNumber.cpp: Number wrappers, the Number constructor and Number.prototype's conversions to text.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "script/JSLibValue.h"
#include "script/StdLib.h"
#include "script/JSValueObjects.h"
#include "value/GC.h"
#include "value/JSConvert.h"
#include "vm/JSRuntime.h"

namespace {

bool IsClass(const QBObjectBase* obj, const char* name) {
    return obj && obj->m_className && std::strcmp(obj->m_className, name) == 0;
}

// A value's number, for the kinds that hold one (false for the others).
bool NumberOf(const RValue* v, double* out) {
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: *out = v->val; return true;
    case VALUE_INT32: *out = v->v32; return true;
    case VALUE_INT64: *out = static_cast<double>(v->v64); return true;
    default: return false;
    }
}

// The receiver's own "[[PrimitiveValue]]" as a number; a receiver without a number there is refused with TypeError
// "NoMessage" (it is no Number wrapper, and there is no value to format).
double PrimitiveValue(QBObjectBase* self) {
    double d = 0;
    RValue own = RValue_MakeUnset();
    if (self) JS_Object_GetOwnProperty(self, &own, "[[PrimitiveValue]]");
    if (!NumberOf(&own, &d)) JS_ThrowTypeError("NoMessage");
    return d;
}

// The class check of toString, toLocaleString and valueOf.
double CheckedPrimitiveValue(QBObjectBase* self, const char* message) {
    if (!IsClass(self, "Number")) JS_ThrowTypeError(message);
    return PrimitiveValue(self);
}

void SetText(RValue* result, const char* text) { JS_SetResultString(result, text); }

// The C library's form of d with `digits` digits ("%.*f" or "%.*e"); at most 20 digits of a number below 1e21 fit.
void SetFormatted(RValue* result, const char* format, int digits, double d) {
    char buf[256] = {};
    std::snprintf(buf, sizeof buf, format, digits, d);
    SetText(result, buf);
}

// The runtime's number text (shortest round-trip digits; "NaN", "Infinity", "-Infinity").
void SetNumberText(RValue* result, double d) {
    char buf[64];
    JS_NumberToText(d, buf);
    SetText(result, buf);
}

// A value as a number for the constructor: +0 without an argument; false when it has no number.
bool ToNumberArg(int argc, RValue* args, double* out) {
    *out = 0;
    if (argc < 1) return true;
    JSHeldValue n(RValue_MakeReal(JS_NaN()));
    if (JS_ToNumber(&n.v, &args[0], false) != 0) return false;
    if (!NumberOf(&n.v, out)) *out = JS_NaN();
    return true;
}

// A digits argument (toFixed, toExponential, toPrecision): ToInteger, infinities kept (and so out of range).
double DigitsArg(RValue* args) { return JS_ToInteger(&args[0]); }

// A new Number wrapper holding `d`.
RValue NewWrapper(double d) {
    QBObjectBase* obj = JS_NewObjectOfClass("Number", g_JSNumberPrototype);
    GCProtectScope protect(obj);
    obj->AddReal("[[PrimitiveValue]]", d, 0);
    return RValue_MakeObject(obj);
}

} // namespace

QBObjectBase* JS_NumberPrototype() { return g_JSNumberPrototype; }

void JS_Number_Call(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    if (argc < 1) {
        JS_SetResult(result, RValue_MakeReal(0));
        return;
    }
    // The conversion's own result, kind included: a hexadecimal text beyond the int32 range is an int64.
    JSHeldValue n(RValue_MakeReal(JS_NaN()));
    if (JS_ToNumber(&n.v, &args[0], false) != 0) JS_ThrowTypeError("Could not convert to a number");
    if (n.Kind() == VALUE_INT64) {
        JS_SetResult(result, n.Release());
        return;
    }
    double d = 0;
    if (!NumberOf(&n.v, &d)) d = JS_NaN();
    JS_SetResult(result, RValue_MakeReal(d));
}

void JS_Number_Construct(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    double d = 0;
    if (!ToNumberArg(argc, args, &d)) d = JS_NaN(); // not reported
    JS_SetResult(result, NewWrapper(d));
}

void JS_Number_prototype_toString(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    const double d =
        CheckedPrimitiveValue(self, "Cannot use Number.prototype.toString on an object which is not of type Number.");
    int radix = 10;
    if (argc == 1 && RValue_Kind(&args[0]) != VALUE_UNDEFINED) {
        const double r = JS_ToInteger(&args[0]);
        radix = (r >= -2147483648.0 && r <= 2147483647.0) ? static_cast<int>(r) : 0;
    }
    if (radix == 10) {
        SetNumberText(result, d);
        return;
    }
    if (radix < 2 || radix > 36)
        JS_ThrowRangeError("Number.prototype.toString radix must be between 2 and 36 inclusive.");
    if (std::isnan(d) || std::isinf(d)) {
        SetNumberText(result, d);
        return;
    }
    // Integer part and fraction in the radix; the fraction's digits stop when it reaches zero or the buffer is
    // full (a double's fraction ends within 1,100 binary digits).
    char integer[1100];
    char fraction[1100];
    const double magnitude = std::fabs(d);
    double whole = std::floor(magnitude);
    const double part = magnitude - whole;
    std::string text = std::signbit(d) && d != 0 ? "-" : "";
    if (whole == 0)
        text += "0";
    else {
        JS_IntegerToRadix(whole, integer, radix);
        text += integer;
    }
    if (part != 0) {
        JS_FractionToRadix(part, fraction, sizeof fraction, radix);
        text += ".";
        text += fraction;
    }
    SetText(result, text.c_str());
}

void JS_Number_prototype_toLocaleString(RValue* result, QBObjectBase* self, QBObjectBase*, int, RValue*) {
    SetNumberText(result, CheckedPrimitiveValue(self, "NoMessage"));
}

void JS_Number_prototype_valueOf(RValue* result, QBObjectBase* self, QBObjectBase*, int, RValue*) {
    JS_SetResult(result, RValue_MakeReal(CheckedPrimitiveValue(self, "NoMessage")));
}

void JS_Number_prototype_toFixed(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    const double digits = argc > 0 ? DigitsArg(args) : 0;
    if (!(digits >= 0 && digits <= 20))
        JS_ThrowRangeError("Number.prototype.toFixed fraction digits should be >= 1 and <= 20");
    const double d = PrimitiveValue(self);
    if (std::isnan(d) || std::fabs(d) >= 1e21)
        SetNumberText(result, d); // "NaN", or the number's own text
    else
        SetFormatted(result, "%.*f", static_cast<int>(digits), d);
}

void JS_Number_prototype_toExponential(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    const double digits = argc > 0 && RValue_Kind(&args[0]) != VALUE_UNDEFINED ? DigitsArg(args) : 5;
    if (!(digits >= 0 && digits <= 20))
        JS_ThrowRangeError("Number.prototype.toExponential fraction digits should be >= 1 and <= 20");
    const double d = PrimitiveValue(self);
    // "NaN", "Infinity", "-Infinity" (the C library would write "inf").
    if (std::isnan(d) || std::isinf(d))
        SetNumberText(result, d);
    else
        SetFormatted(result, "%.*e", static_cast<int>(digits), d);
}

void JS_Number_prototype_toPrecision(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    if (argc < 1 || RValue_Kind(&args[0]) == VALUE_UNDEFINED) {
        SetNumberText(result, PrimitiveValue(self));
        return;
    }
    const double precision = DigitsArg(args);
    if (!(precision >= 1 && precision <= 20))
        JS_ThrowRangeError("Number.prototype.toPrecision fraction digits should be > 1 and <= 20");
    const double d = PrimitiveValue(self);
    if (std::isnan(d) || std::isinf(d)) {
        SetNumberText(result, d);
        return;
    }
    const int p = static_cast<int>(precision);
    char buf[256] = {};
    std::snprintf(buf, sizeof buf, "%.*g", p, d);
    const int length = static_cast<int>(std::strlen(buf));
    if (length < p && !std::strchr(buf, '.')) std::snprintf(buf, sizeof buf, "%.*f", p - length, d);
    SetText(result, buf);
}

namespace {
// ToObject of a number: a Number wrapper holding it.
bool NumberWrapper(RValue* dest, const RValue* primitive) {
    double d = JS_NaN();
    NumberOf(primitive, &d);
    *dest = NewWrapper(d);
    return true;
}
} // namespace

void JS_Number_Init() {
    static const JSMethod kMethods[] = {
        {"toString", JS_Number_prototype_toString, 0},
        {"toLocaleString", JS_Number_prototype_toLocaleString, 0},
        {"valueOf", JS_Number_prototype_valueOf, 0},
        {"toFixed", JS_Number_prototype_toFixed, 1},
        {"toExponential", JS_Number_prototype_toExponential, 1},
        {"toPrecision", JS_Number_prototype_toPrecision, 1},
    };
    QBObjectBase* proto = JS_NewPrototype("Number");
    JS_SetRoot(g_JSNumberPrototype, proto);
    JS_AddMethods(proto, kMethods);
    JS_AddNumber(proto, "[[PrimitiveValue]]", 0.0, 0);
    CScriptRef* ctor = JS_NewConstructor(JS_Number_Call, JS_ConstructWith<JS_Number_Construct>, 0, proto);
    // The constructor's own prototype is Object.prototype, not Function.prototype.
    ctor->m_prototype = g_JSObjectPrototype;
    if (g_JSObjectPrototype) GC_WriteBarrier(ctor, g_JSObjectPrototype);
    JS_AddObjectValue(proto, "constructor", ctor, 0);
    JS_AddNumber(ctor, "MAX_VALUE", std::numeric_limits<double>::max(), 0);
    JS_AddNumber(ctor, "MIN_VALUE", std::numeric_limits<double>::denorm_min(), 0);
    JS_AddNumber(ctor, "NaN", JS_NaN(), 0);
    JS_AddNumber(ctor, "NEGATIVE_INFINITY", -std::numeric_limits<double>::infinity(), 0);
    JS_AddNumber(ctor, "POSITIVE_INFINITY", std::numeric_limits<double>::infinity(), 0);
    JS_AddGlobal("Number", ctor);
    JS_WrapperClasses().number = NumberWrapper;
}
