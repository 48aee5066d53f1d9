// JSMath.cpp: the Math object's functions over doubles. Every argument used is converted to a number first (a value
// with no number: TypeError "NoMessage"); results are numbers, NaN always as the runtime's one NaN pattern.
#include <cmath>
#include <limits>

#include "foundation/Random.h"
#include "script/JSLibValue.h"
#include "script/StdLib.h"
#include "script/JSValueObjects.h"
#include "value/JSConvert.h"
#include "vm/JSRuntime.h"

namespace {

// Argument i as a number.
double NumberArg(RValue* args, int i) {
    // The holder frees the converted value on the throw path as well as on return. The index is
    // not checked here, so callers compare argc first.
    JSHeldValue n(RValue_MakeReal(JS_NaN()));
    if (JS_ToNumber(&n.v, &args[i], false) != 0) JS_ThrowTypeError("NoMessage");
    switch (n.Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL: return n.v.val;
    // Both integer kinds are widened to double; an int64 beyond 2^53 in magnitude may be rounded
    // on the way.
    case VALUE_INT32: return n.v.v32;
    case VALUE_INT64: return static_cast<double>(n.v.v64);
    // A conversion that succeeds but leaves a kind without a number counts as NaN instead of
    // raising an error.
    default: return JS_NaN();
    }
}

// Any NaN, whatever its bits, is replaced by the one pattern before it is stored; infinities and
// negative zero pass through unchanged.
void SetNumber(RValue* result, double d) { JS_SetResult(result, RValue_MakeReal(std::isnan(d) ? JS_NaN() : d)); }

// The one-argument functions: NaN without an argument, extra arguments ignored.
template <double (*F)(double)>
void Unary(RValue* result, int argc, RValue* args) {
    // argc is tested before args[0] is read, so a call without arguments converts nothing and
    // cannot throw.
    SetNumber(result, argc < 1 ? JS_NaN() : F(NumberArg(args, 0)));
}

// These wrappers give each operation one plain double(double) signature, which Unary takes as its
// template argument; the std names are overloaded.
double Abs(double x) { return std::fabs(x); }
double Acos(double x) { return std::acos(x); }
double Asin(double x) { return std::asin(x); }
double Atan(double x) { return std::atan(x); }
double Ceil(double x) { return std::ceil(x); }
double Cos(double x) { return std::cos(x); }
double Exp(double x) { return std::exp(x); }
double Floor(double x) { return std::floor(x); }
double Log(double x) { return std::log(x); }
double Sin(double x) { return std::sin(x); }
double Sqrt(double x) { return std::sqrt(x); }
double Tan(double x) { return std::tan(x); }

// Nearest integer, ties to even, as a 32-bit integer: non-finite values, zero and results beyond 32 bits give 0.
double Round(double x) {
    // Returning here for negative zero too means its sign is dropped.
    if (!std::isfinite(x) || x == 0) return 0;
    // Under the default rounding mode 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
    const double r = std::nearbyint(x);
    // The range is tested after rounding and before the cast, because casting an out-of-range
    // double to int32_t is undefined. 2147483647.4 rounds down and is kept, while 2147483647.5
    // rounds to 2147483648 and gives 0.
    if (r < -2147483648.0 || r > 2147483647.0) return 0;
    // Going through the integer also turns a rounded -0.0, as from -0.4, into plain 0.
    return static_cast<double>(static_cast<int32_t>(r));
}

// max and min: a NaN argument makes the running value NaN, and only another NaN replaces it then.
void Extreme(RValue* result, int argc, RValue* args, bool wantMax) {
    const double inf = std::numeric_limits<double>::infinity();
    // The starting value loses to any number, and it is the answer when there are no arguments:
    // -Infinity for max, Infinity for min.
    double running = wantMax ? -inf : inf;
    // The loop does not stop at a NaN, so later arguments are still converted and can still throw.
    for (int i = 0; i < argc; ++i) {
        const double x = NumberArg(args, i);
        if (std::isnan(x))
            running = x;
        else if (!std::isnan(running) && (wantMax ? running < x : running > x))
            running = x;
    }
    SetNumber(result, running);
}

// Whether y counts as an integer (it equals its truncation to 32 bits), and whether that integer is odd.
bool IsInt32(double y) {
    // Written as a negated range test so that NaN fails it too; the cast below is then always
    // defined.
    if (!(y >= -2147483648.0 && y <= 2147483647.0)) return false;
    return static_cast<double>(static_cast<int32_t>(y)) == y;
}
// IsInt32 must come first, since it guards the cast. The low bit also works for negatives: -3 is
// odd.
bool IsOddInt32(double y) { return IsInt32(y) && (static_cast<int32_t>(y) & 1) != 0; }

} // namespace

// Special cases are peeled off in order, and each test relies on the earlier ones having returned.
// Only a finite, nonzero base with a finite, nonzero exponent reaches std::pow.
double JS_MathPow(double x, double y) {
    const double inf = std::numeric_limits<double>::infinity();
    if (std::isnan(y)) return JS_NaN();
    // Tested before the NaN base, so NaN to the power 0 is 1.
    if (y == 0) return 1;
    if (std::isnan(x)) return JS_NaN();
    if (std::isinf(y)) {
        const double ax = std::fabs(x);
        if (ax > 1) return y > 0 ? inf : 0.0;
        // The C library's pow gives 1 for a base of 1 or -1 with an infinite exponent; here the
        // answer is NaN.
        if (ax == 1) return JS_NaN();
        return y > 0 ? 0.0 : inf;
    }
    if (x == inf) return y > 0 ? inf : 0.0;
    if (x == -inf) {
        if (y > 0) return IsOddInt32(y) ? -inf : inf;
        // A negative odd exponent keeps the sign on the zero: -Infinity to the power -3 is -0.0,
        // to the power -2 it is 0.0.
        return IsOddInt32(y) ? -0.0 : 0.0;
    }
    // This comparison matches both zeros, so signbit tells them apart: -0.0 to the power -3 gives
    // -Infinity, 0.0 gives Infinity.
    if (x == 0) {
        if (!std::signbit(x)) return y > 0 ? 0.0 : inf;
        if (y > 0) return IsOddInt32(y) ? -0.0 : 0.0;
        return IsOddInt32(y) ? -inf : inf;
    }
    if (x < 0 && !IsInt32(y)) return JS_NaN();
    return std::pow(x, y);
}

void JS_Math_abs(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    Unary<Abs>(result, argc, args);
}
void JS_Math_acos(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    Unary<Acos>(result, argc, args);
}
void JS_Math_asin(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    Unary<Asin>(result, argc, args);
}
void JS_Math_atan(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    Unary<Atan>(result, argc, args);
}
void JS_Math_ceil(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    Unary<Ceil>(result, argc, args);
}
void JS_Math_cos(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    Unary<Cos>(result, argc, args);
}
void JS_Math_exp(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    Unary<Exp>(result, argc, args);
}
void JS_Math_floor(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    Unary<Floor>(result, argc, args);
}
void JS_Math_log(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    Unary<Log>(result, argc, args);
}
// Without an argument the result is NaN, from Unary; an argument that converts to NaN gives 0,
// from Round.
void JS_Math_round(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    Unary<Round>(result, argc, args);
}
void JS_Math_sin(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    Unary<Sin>(result, argc, args);
}
void JS_Math_sqrt(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    Unary<Sqrt>(result, argc, args);
}
void JS_Math_tan(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    Unary<Tan>(result, argc, args);
}

void JS_Math_atan2(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    if (argc < 2) {
        SetNumber(result, JS_NaN());
        return;
    }
    // The first script argument is y, the second x, and they are converted in that order.
    const double y = NumberArg(args, 0);
    const double x = NumberArg(args, 1);
    SetNumber(result, std::atan2(y, x));
}

void JS_Math_max(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    Extreme(result, argc, args, true);
}
void JS_Math_min(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    Extreme(result, argc, args, false);
}

void JS_Math_pow(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    if (argc < 2) {
        SetNumber(result, JS_NaN());
        return;
    }
    // If both conversions would fail, the exponent's error is therefore the one thrown.
    const double y = NumberArg(args, 1); // the exponent is converted first
    const double x = NumberArg(args, 0);
    SetNumber(result, JS_MathPow(x, y));
}

void JS_Math_random(RValue* result, QBObjectBase*, QBObjectBase*, int, RValue*) {
    // The generator the random built-ins share, so seeding it there seeds this too: [0, 32767).
    SetNumber(result, Random_Real(32767.0));
}

void JS_Math_Init() {
    static const JSMethod kFunctions[] = {
        {"abs", JS_Math_abs, 0},   {"acos", JS_Math_acos, 0},     {"asin", JS_Math_asin, 0},
        {"atan", JS_Math_atan, 0}, {"atan2", JS_Math_atan2, 0},   {"ceil", JS_Math_ceil, 0},
        {"cos", JS_Math_cos, 0},   {"exp", JS_Math_exp, 0},       {"floor", JS_Math_floor, 0},
        {"log", JS_Math_log, 0},   {"max", JS_Math_max, 0},       {"min", JS_Math_min, 0},
        {"pow", JS_Math_pow, 0},   {"random", JS_Math_random, 0}, {"round", JS_Math_round, 0},
        {"sin", JS_Math_sin, 0},   {"sqrt", JS_Math_sqrt, 0},     {"tan", JS_Math_tan, 0},
    };
    QBObjectBase* math = JS_NewPrototype("Math");
    // The constants are added with attribute 0, so without the enumerable flag.
    JS_AddNumber(math, "E", 2.718281828459045, 0);
    JS_AddNumber(math, "LN10", 2.302585092994046, 0);
    JS_AddNumber(math, "LN2", 0.6931471805599453, 0);
    JS_AddNumber(math, "LOG2E", 1.4426950408889634, 0);
    JS_AddNumber(math, "LOG10E", 0.4342944819032518, 0);
    JS_AddNumber(math, "PI", 3.141592653589793, 0);
    JS_AddNumber(math, "SQRT1_2", 0.7071067811865476, 0);
    JS_AddNumber(math, "SQRT2", 1.4142135623730951, 0);
    // The count is taken from the table itself, so a new function needs only a new row.
    JS_AddMethods(math, kFunctions, sizeof kFunctions / sizeof kFunctions[0], 0);
    JS_AddGlobal("Math", math);
}
