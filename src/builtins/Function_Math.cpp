// Function_Math.cpp: the numeric built-ins (rounding, powers, trigonometry, min/max, vectors, angles) and
// InitMathFunctions, the registrar of the whole maths family (numbers, random, strings, arrays, types, methods).
//
// Precision is part of each function's behaviour: the vector and angle functions read floats and compute in single
// precision, `cos` narrows its argument to a float, everything else stays in double.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "builtins/MathFamily.h"
#include "vm/VM.h"
#include "value/Error.h"

// Snaps a trigonometric result to exact 0 below the comparison tolerance.
static inline double Math_Snap(double v) { return std::fabs(v) < VM_CompareEpsilon ? 0.0 : v; }

// Double-precision pi for the degree conversions. They multiply first and divide afterwards;
// folding pi and 180 into one precomputed factor could change the last bit of the results scripts
// see.
static constexpr double MATH_PI = 3.141592653589793;
// Pi as a float, so that dir * MATH_PI_F / 180.0f stays in single precision and picks the float
// overloads of std::cos and std::sin. With MATH_PI in its place the product would be promoted to
// double and the results would shift.
static constexpr float MATH_PI_F = 3.1415927f;

// ---- one-argument functions --------------------------------------------------------------------------------------

void F_Abs(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // std::fabs only clears the sign, so -0.0 becomes 0.0 and minus infinity becomes infinity; NaN
    // stays NaN.
    result = RValue_MakeReal(std::fabs(Arg_GetReal(args, argc, 0)));
}

void F_Round(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const double x = Arg_GetReal(args, argc, 0);
    // The current rounding mode (halves to even); values without a 64-bit integer give 0.
    double r = 0.0;
    // The bounds keep std::llrint inside the range where its result is defined. The upper one is
    // 2^63, the first double past the largest 64-bit integer. With halves to even, 2.5 gives 2,
    // 3.5 gives 4 and -2.5 gives -2.
    if (std::isfinite(x) && x > -9223372036854775808.0 && x < 9223372036854775808.0)
        r = static_cast<double>(std::llrint(x));
    result = RValue_MakeReal(r);
}

void F_Floor(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Rounds toward minus infinity, so -2.5 gives -3. The value does not pass through an integer,
    // so unlike in F_Round a huge number or an infinity comes back as it is.
    result = RValue_MakeReal(std::floor(Arg_GetReal(args, argc, 0)));
}

void F_Ceil(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Rounds toward plus infinity: 2.1 gives 3 and -2.5 gives -2. An input between -1 and 0 gives
    // negative zero, which still compares equal to 0.
    result = RValue_MakeReal(std::ceil(Arg_GetReal(args, argc, 0)));
}

void F_Sign(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const double x = Arg_GetReal(args, argc, 0);
    // The test against 0 is exact and ignores VM_CompareEpsilon, so 1e-20 counts as positive and
    // gives 1.
    result = RValue_MakeReal(x > 0.0 ? 1.0 : (x == 0.0 ? 0.0 : -1.0)); // NaN falls to -1
}

void F_Frac(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    double whole;
    // std::modf truncates toward zero, so the fraction keeps the sign of the argument: -2.75 gives
    // -0.75, where x - floor(x) would give 0.25. The whole part is written only because modf
    // demands a place for it.
    result = RValue_MakeReal(std::modf(Arg_GetReal(args, argc, 0), &whole));
}

void F_Sqrt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const double x = Arg_GetReal(args, argc, 0);
    // Written as a negated >= so that NaN, which fails every comparison, takes the error path
    // together with the negative numbers. The result is set to 0 there so that a script that goes
    // on after the error reads a defined value.
    if (!(x >= 0.0)) {
        Runtime_Error("Cannot apply sqrt to negative number.");
        result = RValue_MakeReal(0.0);
        return;
    }
    result = RValue_MakeReal(std::sqrt(x));
}

void F_Sqr(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const double x = Arg_GetReal(args, argc, 0);
    result = RValue_MakeReal(x * x);
}

void F_Exp(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Arguments above roughly 709.78 overflow a double and give infinity; no error is raised.
    result = RValue_MakeReal(std::exp(Arg_GetReal(args, argc, 0)));
}
void F_Ln(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Unlike F_Sqrt this does not check its range: 0 gives minus infinity and a negative number
    // gives NaN, both handed to the script as reals.
    result = RValue_MakeReal(std::log(Arg_GetReal(args, argc, 0)));
}
void F_Log2(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // A quotient of natural logarithms, not std::log2. Rounding can leave it a last bit away from
    // a whole number even for an exact power of 2, so exchanging the formula could change what a
    // script gets after floor.
    result = RValue_MakeReal(std::log(Arg_GetReal(args, argc, 0)) / std::log(2.0));
}
void F_Log10(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(std::log10(Arg_GetReal(args, argc, 0)));
}
void F_Logn(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The base comes first: logn(2, 8) is log(8) / log(2), that is 3. A base of 1 makes the
    // divisor 0, which gives an infinity, or NaN when x is 1 as well.
    const double n = Arg_GetReal(args, argc, 0);
    const double x = Arg_GetReal(args, argc, 1);
    result = RValue_MakeReal(std::log(x) / std::log(n));
}
void F_Power(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const double x = Arg_GetReal(args, argc, 0);
    const double n = Arg_GetReal(args, argc, 1);
    // The edge cases are those of std::pow: a negative x with a fractional n gives NaN without an
    // error, and an exponent of 0 gives 1 even for x = 0.
    result = RValue_MakeReal(std::pow(x, n));
}

// ---- trigonometry -----------------------------------------------------------------------------------------------

void F_Sin(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The argument is in radians. The sine of pi as a double is about 1.2e-16 and not 0; with a
    // tolerance of 1e-11, for instance, the snap turns it into exact 0.
    result = RValue_MakeReal(Math_Snap(std::sin(Arg_GetReal(args, argc, 0))));
}
void F_Cos(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The narrowed argument also selects the float overload of std::cos, so the whole computation
    // is single precision. Half of pi then gives about -4.4e-8, which the snap turns into 0 only
    // when the tolerance is larger than that; F_DCos, in double, gets about 6e-17 for 90 degrees.
    const float x = static_cast<float>(Arg_GetReal(args, argc, 0));
    result = RValue_MakeReal(Math_Snap(static_cast<double>(std::cos(x))));
}
void F_Tan(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Only results near 0 are snapped. Near half of pi the tangent comes out as a very large
    // finite number, not as an error or an infinity.
    result = RValue_MakeReal(Math_Snap(std::tan(Arg_GetReal(args, argc, 0))));
}

// Range check of the inverse sine and cosine: x within the tolerance of -1..1 is clamped, anything else (NaN
// included) is an error and leaves the result 0.
static bool Math_InverseArgument(double x, const char* message, double* clamped) {
    // The tolerance lets through values that rounding has pushed just past the ends, such as a
    // normalised dot product of 1.0000001 when the tolerance is 1e-5. Negating the whole condition
    // is what sends NaN to the error.
    if (!(x >= -1.0 - VM_CompareEpsilon && x <= 1.0 + VM_CompareEpsilon)) {
        Runtime_Error("%s", message);
        return false;
    }
    *clamped = std::clamp(x, -1.0, 1.0);
    // True promises that *clamped was written. On false it is left untouched, so callers must read
    // it only after a true return.
    return true;
}

void F_Arcsin(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    double x;
    // Set before the check, so the failing path needs no branch of its own; the same pattern
    // serves the other inverse sines and cosines.
    result = RValue_MakeReal(0.0);
    // The argument is read as a float and then widened, while F_DArcsin and both arccosines read a
    // double. An input such as 0.1 therefore gives slightly different angles in arcsin and
    // darcsin, even after conversion. The std::asin call itself runs in double.
    if (Math_InverseArgument(static_cast<double>(Arg_GetFloat(args, argc, 0)), "Error in function arcsin().", &x))
        result = RValue_MakeReal(Math_Snap(std::asin(x)));
}
void F_Arccos(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    double x;
    result = RValue_MakeReal(0.0);
    if (Math_InverseArgument(Arg_GetReal(args, argc, 0), "Error in function arccos().", &x))
        result = RValue_MakeReal(Math_Snap(std::acos(x)));
}
void F_Arctan(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Needs no range check, as the arctangent is defined for every real; the result lies between
    // -pi/2 and pi/2.
    result = RValue_MakeReal(Math_Snap(std::atan(Arg_GetReal(args, argc, 0))));
}
void F_Arctan2(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The y component comes first, as in std::atan2. The signs of both select the quadrant, giving
    // -pi to pi, and x = 0 needs no special case because no division is done here.
    const double y = Arg_GetReal(args, argc, 0);
    const double x = Arg_GetReal(args, argc, 1);
    result = RValue_MakeReal(Math_Snap(std::atan2(y, x)));
}

void F_DSin(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The degrees are turned into radians in double before the sine is taken. 180 gives about
    // 1.2e-16 ahead of the snap.
    result = RValue_MakeReal(Math_Snap(std::sin(Arg_GetReal(args, argc, 0) * MATH_PI / 180.0)));
}
void F_DCos(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(Math_Snap(std::cos(Arg_GetReal(args, argc, 0) * MATH_PI / 180.0)));
}
void F_DTan(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // 90 degrees is not exactly half of pi once converted, so the result is about 1.6e16, far
    // outside what the snap touches.
    result = RValue_MakeReal(Math_Snap(std::tan(Arg_GetReal(args, argc, 0) * MATH_PI / 180.0)));
}
void F_DArcsin(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    double x;
    result = RValue_MakeReal(0.0);
    // The range check works on the raw sine value and comes before the conversion to degrees. The
    // snap comes last and so compares the tolerance with degrees, not radians.
    if (Math_InverseArgument(Arg_GetReal(args, argc, 0), "Error in function arcsin().", &x))
        result = RValue_MakeReal(Math_Snap(std::asin(x) * 180.0 / MATH_PI));
}
void F_DArccos(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    double x;
    result = RValue_MakeReal(0.0);
    if (Math_InverseArgument(Arg_GetReal(args, argc, 0), "Error in function arccos().", &x))
        result = RValue_MakeReal(Math_Snap(std::acos(x) * 180.0 / MATH_PI));
}
void F_DArctan(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(Math_Snap(std::atan(Arg_GetReal(args, argc, 0)) * 180.0 / MATH_PI));
}
void F_DArctan2(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Same argument order as F_Arctan2, with a result from -180 to 180. F_PointDirection measures
    // differently: it takes two points, flips the y axis and counts from 0 up to 360.
    const double y = Arg_GetReal(args, argc, 0);
    const double x = Arg_GetReal(args, argc, 1);
    result = RValue_MakeReal(Math_Snap(std::atan2(y, x) * 180.0 / MATH_PI));
}
void F_DegToRad(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // No snap here or in F_RadToDeg: these are plain conversions, and a small angle must not turn
    // into 0.
    result = RValue_MakeReal(Arg_GetReal(args, argc, 0) * MATH_PI / 180.0);
}
void F_RadToDeg(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(Arg_GetReal(args, argc, 0) * 180.0 / MATH_PI);
}

// ---- over any number of arguments -------------------------------------------------------------------------------

// min and max return the winning argument itself, with its kind (a numeric string stays a string).
static void Math_Extreme(RValue& result, int argc, RValue* args, bool wantMax) {
    // Without this guard the copy at the end would read args[0] although no argument exists.
    if (argc <= 0) {
        result = RValue_MakeReal(0.0);
        return;
    }
    // The index is remembered along with the value because the numeric value alone would lose the
    // original kind of the argument.
    int best = 0;
    double bestValue = Arg_GetReal(args, argc, 0);
    for (int i = 1; i < argc; ++i) {
        const double v = Arg_GetReal(args, argc, i);
        // The strict comparison keeps the first of several equal arguments: min(4, 2, 2) settles
        // on index 1. Comparisons with NaN are false, so a later NaN is passed over, while a NaN
        // in first place stays the winner.
        if (wantMax ? (v > bestValue) : (v < bestValue)) {
            best = i;
            bestValue = v;
        }
    }
    // The result slot is released first, since the winner may be more than a plain number and is
    // copied in as a whole value.
    RValue_Free(&result);
    RValue_CopyInto(&result, &args[best]);
}

void F_Min(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { Math_Extreme(result, argc, args, false); }
void F_Max(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { Math_Extreme(result, argc, args, true); }

void F_Mean(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Guards the division by argc below; a call without arguments gives 0 rather than NaN.
    if (argc <= 0) {
        result = RValue_MakeReal(0.0);
        return;
    }
    double sum = 0.0;
    // The sum is a double, so dividing by the integer argc does not truncate: mean(1, 2) is 3 / 2
    // = 1.5.
    for (int i = 0; i < argc; ++i) sum += Arg_GetReal(args, argc, i);
    result = RValue_MakeReal(sum / argc);
}

// Exact comparison by the sign of the difference (a NaN difference answers 1).
static int Math_CompareReals(const void* a, const void* b) {
    // qsort wants an int, and returning the difference itself would truncate it: 0.25 - 0.5 would
    // become 0 and count as equal. Hence the three-way answer.
    const double d = *static_cast<const double*>(a) - *static_cast<const double*>(b);
    if (d < 0.0) return -1;
    if (d == 0.0) return 0;
    return 1;
}

void F_Median(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc <= 0) {
        result = RValue_MakeReal(0.0);
        return;
    }
    // The numbers are copied out so that sorting leaves the caller's arguments in their order.
    std::vector<double> values(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) values[static_cast<size_t>(i)] = Arg_GetReal(args, argc, i);
    // Once sorted, the middle is at index argc / 2: 9, 1, 5 becomes 1, 5, 9 and index 1 gives 5,
    // while 1, 2, 3, 4 has index 2 and gives 3.
    std::qsort(values.data(), values.size(), sizeof(double), Math_CompareReals);
    // An even count gives the upper of the two middle values.
    result = RValue_MakeReal(values[static_cast<size_t>(argc / 2)]);
}

void F_Clamp(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const double x = Arg_GetReal(args, argc, 0);
    const double lo = Arg_GetReal(args, argc, 1);
    const double hi = Arg_GetReal(args, argc, 2);
    // The lower bound is applied first and the upper one to its outcome: x = 5 with bounds 10 and
    // 0 goes to 10 and then to 0. std::clamp is no substitute, since it is undefined for reversed
    // bounds. A NaN x passes through both steps.
    const double m = lo > x ? lo : x;
    result = RValue_MakeReal(hi < m ? hi : m); // reversed bounds: the upper one wins
}

void F_Lerp(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const double a = Arg_GetReal(args, argc, 0);
    const double b = Arg_GetReal(args, argc, 1);
    const double t = Arg_GetReal(args, argc, 2);
    // t is not limited to 0..1, so values outside it extrapolate: a = 10, b = 20, t = 1.5 gives
    // 1.5 * 10 + 10 = 25.
    result = RValue_MakeReal(t * (b - a) + a);
}

// ---- points, vectors, angles (single precision) -----------------------------------------------------------------

void F_PointDistance(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const float x1 = Arg_GetFloat(args, argc, 0), y1 = Arg_GetFloat(args, argc, 1);
    const float x2 = Arg_GetFloat(args, argc, 2), y2 = Arg_GetFloat(args, argc, 3);
    // Differences, squares and root all stay in float, as std::sqrt has a float overload; the
    // widening at the end adds no precision. A float holds consecutive whole numbers only up to
    // 16777216, so small distances between very large coordinates are lost.
    const float dx = x2 - x1, dy = y2 - y1;
    result = RValue_MakeReal(static_cast<double>(std::sqrt(dx * dx + dy * dy)));
}

void F_PointDistance3D(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The arguments are two complete points, x1, y1, z1 and then x2, y2, z2, not pairs per axis.
    const float x1 = Arg_GetFloat(args, argc, 0), y1 = Arg_GetFloat(args, argc, 1), z1 = Arg_GetFloat(args, argc, 2);
    const float x2 = Arg_GetFloat(args, argc, 3), y2 = Arg_GetFloat(args, argc, 4), z2 = Arg_GetFloat(args, argc, 5);
    const float dx = x2 - x1, dy = y2 - y1, dz = z2 - z1;
    result = RValue_MakeReal(static_cast<double>(std::sqrt(dx * dx + dy * dy + dz * dz)));
}

// Direction in degrees, counter-clockwise on a screen whose y axis points down.
static float Math_PointDirection(float x1, float y1, float x2, float y2) {
    const float dx = x2 - x1, dy = y2 - y1;
    // Vertical directions are answered exactly instead of through atan2 and its rounding. Downward
    // on the screen is 270, upward is 90, and two identical points give 0.
    if (dx == 0.0f) {
        if (dy > 0.0f) return 270.0f;
        if (dy < 0.0f) return 90.0f;
        return 0.0f;
    }
    // atan2 measures from the positive x axis with y growing downward, so a point below gives a
    // positive d and a point above a negative one.
    const float d = std::atan2(dy, dx) * 180.0f / MATH_PI_F;
    // Flips the sense of rotation and brings the angle into positive degrees. From (0, 0) to (10,
    // 10), d is 45 and the result 315; to (10, -10), d is -45 and the result 45.
    return d <= 0.0f ? -d : 360.0f - d;
}

void F_PointDirection(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const float x1 = Arg_GetFloat(args, argc, 0), y1 = Arg_GetFloat(args, argc, 1);
    const float x2 = Arg_GetFloat(args, argc, 2), y2 = Arg_GetFloat(args, argc, 3);
    result = RValue_MakeReal(static_cast<double>(Math_PointDirection(x1, y1, x2, y2)));
}

// A value within 0.0001 of a whole number becomes that number, so lengthdir_x(10, 90) is exactly 0.
static double Math_SnapToWhole(float v) {
    float whole;
    // std::modf truncates toward zero, so the fraction is the distance past the whole number
    // nearer to 0, and its magnitude is tested. 5.00005 becomes 5, whereas 4.99995 has a fraction
    // of 0.99995 and is passed on unchanged.
    const float fraction = std::modf(v, &whole);
    return static_cast<double>(std::fabs(fraction) < 0.0001f ? whole : v);
}

void F_LengthdirX(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The direction is in degrees, in the same sense as the result of Math_PointDirection.
    const float len = Arg_GetFloat(args, argc, 0), dir = Arg_GetFloat(args, argc, 1);
    result = RValue_MakeReal(Math_SnapToWhole(len * std::cos(dir * MATH_PI_F / 180.0f)));
}

void F_LengthdirY(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const float len = Arg_GetFloat(args, argc, 0), dir = Arg_GetFloat(args, argc, 1);
    // The minus sign turns the counter-clockwise angle into a downward y axis: length 10 at
    // direction 90 gives -10, a step up the screen. It must match the flip in Math_PointDirection,
    // or a step along a measured direction would lead away from the target.
    result = RValue_MakeReal(Math_SnapToWhole(-(len * std::sin(dir * MATH_PI_F / 180.0f))));
}

void F_DotProduct(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Read and computed in double, as in F_DotProduct3D; only the normalised variants below work
    // in float.
    const double x1 = Arg_GetReal(args, argc, 0), y1 = Arg_GetReal(args, argc, 1);
    const double x2 = Arg_GetReal(args, argc, 2), y2 = Arg_GetReal(args, argc, 3);
    result = RValue_MakeReal(x1 * x2 + y1 * y2);
}

void F_DotProduct3D(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const double x1 = Arg_GetReal(args, argc, 0), y1 = Arg_GetReal(args, argc, 1), z1 = Arg_GetReal(args, argc, 2);
    const double x2 = Arg_GetReal(args, argc, 3), y2 = Arg_GetReal(args, argc, 4), z2 = Arg_GetReal(args, argc, 5);
    result = RValue_MakeReal(x1 * x2 + y1 * y2 + z1 * z2);
}

void F_DotProductNormalised(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const float x1 = Arg_GetFloat(args, argc, 0), y1 = Arg_GetFloat(args, argc, 1);
    const float x2 = Arg_GetFloat(args, argc, 2), y2 = Arg_GetFloat(args, argc, 3);
    // Dividing by the product of both lengths leaves the cosine of the angle between the vectors:
    // (3, 4) and (4, 3) give 24 / (5 * 5) = 0.96. A vector of length 0 makes this 0 / 0, which is
    // NaN.
    const float len = std::sqrt(x1 * x1 + y1 * y1) * std::sqrt(x2 * x2 + y2 * y2);
    result = RValue_MakeReal(static_cast<double>((x1 * x2 + y1 * y2) / len));
}

void F_DotProduct3DNormalised(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const float x1 = Arg_GetFloat(args, argc, 0), y1 = Arg_GetFloat(args, argc, 1), z1 = Arg_GetFloat(args, argc, 2);
    const float x2 = Arg_GetFloat(args, argc, 3), y2 = Arg_GetFloat(args, argc, 4), z2 = Arg_GetFloat(args, argc, 5);
    const float len = std::sqrt(x1 * x1 + y1 * y1 + z1 * z1) * std::sqrt(x2 * x2 + y2 * y2 + z2 * z2);
    // Rounding can put the quotient slightly outside -1..1 for parallel vectors, so code that
    // relies on the limits has to allow for that.
    result = RValue_MakeReal(static_cast<double>((x1 * x2 + y1 * y2 + z1 * z2) / len));
}

void F_AngleDifference(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const float a = Arg_GetFloat(args, argc, 0), b = Arg_GetFloat(args, argc, 1);
    // The signed turn from b to a, from -180 up to but not including 180. The inner fmod leaves a
    // value between -360 and 360, and adding 540 makes it positive so that the outer one cannot
    // return a negative remainder. For a = 10 and b = 350: -340, then 200, then 20. A difference
    // of exactly 180 gives -180.
    result = RValue_MakeReal(static_cast<double>(std::fmod(std::fmod(a - b, 360.0f) + 540.0f, 360.0f) - 180.0f));
}

// ---- the tolerance ----------------------------------------------------------------------------------------------

void F_MathGetEpsilon(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // The same global that Math_Snap and Math_InverseArgument use, so a script reads the tolerance
    // in force right now.
    result = RValue_MakeReal(VM_CompareEpsilon);
}

void F_MathSetEpsilon(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const double e = Arg_GetReal(args, argc, 0);
    if (!(e >= 0.0 && e < 1.0)) return; // negative, 1 and above, NaN: unchanged
    // 0 is replaced by a tiny positive tolerance, which a later math_get_epsilon then reports as
    // 1e-11. Math_Snap compares with a strict <, so a tolerance of 0 would switch the snapping off
    // altogether. The change is global and reaches the trigonometric functions at once.
    VM_CompareEpsilon = (e == 0.0) ? 1e-11 : e;
}

// ---- registrar --------------------------------------------------------------------------------------------------

void InitMathFunctions() {
    // Type tests and methods
    Function_Add("is_bool", F_IsBool, 1, true);
    Function_Add("is_real", F_IsReal, 1, true);
    Function_Add("is_numeric", F_IsNumeric, 1, true);
    Function_Add("is_string", F_IsString, 1, true);
    Function_Add("is_array", F_IsArray, 1, true);
    Function_Add("is_undefined", F_IsUndefined, 1, true);
    Function_Add("is_int32", F_IsInt32, 1, true);
    Function_Add("is_int64", F_IsInt64, 1, true);
    Function_Add("is_ptr", F_IsPtr, 1, true);
    Function_Add("is_vec3", F_IsVec3, 1, true);
    Function_Add("is_vec4", F_IsVec4, 1, true);
    Function_Add("is_matrix", F_IsMatrix, 1, true);
    Function_Add("is_struct", F_IsStruct, 1, true);
    Function_Add("qbAsm", F_QbAsm, 1, true);
    Function_Add("method", F_Method, 2, true);
    Function_Add("method_get_index", F_MethodGetIndex, 1, true);
    Function_Add("method_get_self", F_MethodGetSelf, 1, true);
    Function_Add("is_method", F_IsMethod, 1, true);
    Function_Add("is_nan", F_IsNan, 1, true);
    Function_Add("is_infinity", F_IsInfinity, 1, true);
    Function_Add("typeof", F_Typeof, 1, true);
    Function_Add("instanceof", F_Instanceof, 1, true);
    // Arrays
    Function_Add("array_length", F_ArrayLength, 1, true);
    // The older name shares the implementation of array_length, so a change to F_ArrayLength
    // affects both.
    Function_Add("array_length_1d", F_ArrayLength, 1, true);
    Function_Add("array_length_2d", F_ArrayLength2D, 2, true);
    Function_Add("array_height_2d", F_ArrayHeight2D, 1, true);
    Function_Add("array_get", F_ArrayGet, 2, true);
    Function_Add("array_set", F_ArraySet, 3, true);
    Function_Add("array_set_pre", F_ArraySetPre, 3, true);
    Function_Add("array_set_post", F_ArraySetPost, 3, true);
    Function_Add("array_get_2D", F_ArrayGet2D, 2, true);
    Function_Add("array_set_2D", F_ArraySet2D, 3, true);
    Function_Add("array_set_2D_pre", F_ArraySet2DPre, 3, true);
    Function_Add("array_set_2D_post", F_ArraySet2DPost, 3, true);
    Function_Add("array_equals", F_ArrayEquals, 2, true);
    Function_Add("array_create", F_ArrayCreate, -1, true);
    Function_Add("array_copy", F_ArrayCopy, 5, true);
    Function_Add("array_resize", F_ArrayResize, 2, true);
    Function_Add("array_push", F_ArrayPush, -1, true);
    Function_Add("array_pop", F_ArrayPop, 1, true);
    Function_Add("array_insert", F_ArrayInsert, -1, true);
    Function_Add("array_delete", F_ArrayDelete, 3, true);
    Function_Add("array_sort", F_ArraySort, 2, true);
    Function_Add("@@array_set_owner@@", F_ArraySetOwner, 1, true);
    // Random
    Function_Add("random", F_Random, 1, true);
    Function_Add("random_range", F_RandomRange, 2, true);
    Function_Add("irandom", F_IRandom, 1, true);
    Function_Add("irandom_range", F_IRandomRange, 2, true);
    Function_Add("random_set_seed", F_RandomSetSeed, 1, true);
    Function_Add("random_get_seed", F_RandomGetSeed, 0, true);
    Function_Add("randomize", F_Randomize, 0, true);
    // Both spellings lead to one function and must stay in step, like the normalised and
    // normalized pairs further down.
    Function_Add("randomise", F_Randomize, 0, true);
    // Numbers
    Function_Add("abs", F_Abs, 1, true);
    Function_Add("round", F_Round, 1, true);
    Function_Add("floor", F_Floor, 1, true);
    Function_Add("ceil", F_Ceil, 1, true);
    Function_Add("sign", F_Sign, 1, true);
    Function_Add("frac", F_Frac, 1, true);
    Function_Add("sqrt", F_Sqrt, 1, true);
    Function_Add("sqr", F_Sqr, 1, true);
    Function_Add("exp", F_Exp, 1, true);
    Function_Add("ln", F_Ln, 1, true);
    Function_Add("log2", F_Log2, 1, true);
    Function_Add("log10", F_Log10, 1, true);
    Function_Add("sin", F_Sin, 1, true);
    Function_Add("cos", F_Cos, 1, true);
    Function_Add("tan", F_Tan, 1, true);
    Function_Add("arcsin", F_Arcsin, 1, true);
    Function_Add("arccos", F_Arccos, 1, true);
    Function_Add("arctan", F_Arctan, 1, true);
    Function_Add("arctan2", F_Arctan2, 2, true);
    Function_Add("dsin", F_DSin, 1, true);
    Function_Add("dcos", F_DCos, 1, true);
    Function_Add("dtan", F_DTan, 1, true);
    Function_Add("darcsin", F_DArcsin, 1, true);
    Function_Add("darccos", F_DArccos, 1, true);
    Function_Add("darctan", F_DArctan, 1, true);
    Function_Add("darctan2", F_DArctan2, 2, true);
    Function_Add("degtorad", F_DegToRad, 1, true);
    Function_Add("radtodeg", F_RadToDeg, 1, true);
    Function_Add("power", F_Power, 2, true);
    Function_Add("logn", F_Logn, 2, true);
    // -1 stands where a fixed count would be: these functions go by argc and handle an empty call
    // themselves.
    Function_Add("min", F_Min, -1, true);
    Function_Add("max", F_Max, -1, true);
    Function_Add("mean", F_Mean, -1, true);
    Function_Add("median", F_Median, -1, true);
    Function_Add("choose", F_Choose, -1, true);
    Function_Add("clamp", F_Clamp, 3, true);
    Function_Add("lerp", F_Lerp, 3, true);
    // Conversions
    Function_Add("real", F_Real, 1, true);
    Function_Add("bool", F_Bool, 1, true);
    Function_Add("string", F_String, 1, true);
    Function_Add("int64", F_Int64, 1, true);
    Function_Add("ptr", F_Ptr, 1, true);
    // Strings
    Function_Add("string_format", F_StringFormat, 3, true);
    Function_Add("chr", F_Chr, 1, true);
    Function_Add("ansi_char", F_AnsiChar, 1, true);
    Function_Add("ord", F_Ord, 1, true);
    Function_Add("string_length", F_StringLength, 1, true);
    Function_Add("string_pos", F_StringPos, 2, true);
    Function_Add("string_pos_ext", F_StringPosExt, 3, true);
    Function_Add("string_last_pos", F_StringLastPos, 2, true);
    Function_Add("string_last_pos_ext", F_StringLastPosExt, 3, true);
    Function_Add("string_copy", F_StringCopy, 3, true);
    Function_Add("string_char_at", F_StringCharAt, 2, true);
    Function_Add("string_ord_at", F_StringOrdAt, 2, true);
    Function_Add("string_byte_length", F_StringByteLength, 1, true);
    Function_Add("string_byte_at", F_StringByteAt, 2, true);
    Function_Add("string_set_byte_at", F_StringSetByteAt, 3, true);
    Function_Add("string_delete", F_StringDelete, 3, true);
    Function_Add("string_insert", F_StringInsert, 3, true);
    Function_Add("string_lower", F_StringLower, 1, true);
    Function_Add("string_upper", F_StringUpper, 1, true);
    Function_Add("string_repeat", F_StringRepeat, 2, true);
    Function_Add("string_letters", F_StringLetters, 1, true);
    Function_Add("string_digits", F_StringDigits, 1, true);
    Function_Add("string_lettersdigits", F_StringLettersDigits, 1, true);
    Function_Add("string_replace", F_StringReplace, 3, true);
    Function_Add("string_replace_all", F_StringReplaceAll, 3, true);
    Function_Add("string_count", F_StringCount, 2, true);
    Function_Add("string_hash_to_newline", F_StringHashToNewline, 1, true);
    // Points and vectors
    Function_Add("point_distance", F_PointDistance, 4, true);
    Function_Add("point_direction", F_PointDirection, 4, true);
    Function_Add("lengthdir_x", F_LengthdirX, 2, true);
    Function_Add("lengthdir_y", F_LengthdirY, 2, true);
    // The count 6 matches the indices 0 to 5 that F_PointDistance3D reads; change the two
    // together.
    Function_Add("point_distance_3d", F_PointDistance3D, 6, true);
    Function_Add("dot_product", F_DotProduct, 4, true);
    Function_Add("dot_product_normalised", F_DotProductNormalised, 4, true);
    Function_Add("dot_product_normalized", F_DotProductNormalised, 4, true);
    Function_Add("dot_product_3d", F_DotProduct3D, 6, true);
    Function_Add("dot_product_3d_normalised", F_DotProduct3DNormalised, 6, true);
    Function_Add("dot_product_3d_normalized", F_DotProduct3DNormalised, 6, true);
    // Tolerance and angles
    Function_Add("math_set_epsilon", F_MathSetEpsilon, 1, true);
    Function_Add("math_get_epsilon", F_MathGetEpsilon, 0, true);
    Function_Add("angle_difference", F_AngleDifference, 1, true);
    // Weak references
    Function_Add("weak_ref_create", F_WeakRefCreate, 1, true);
    Function_Add("weak_ref_alive", F_WeakRefAlive, 1, true);
    Function_Add("weak_ref_any_alive", F_WeakRefAnyAlive, -1, true);
}
