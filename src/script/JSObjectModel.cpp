// JSObjectModel.cpp: ECMAScript-style operations on values and objects: the own-property query and the define
// operation through the hooks, property existence, the writability test, abstract, strict and same-value equality,
// the relational comparison and the kind predicates.
#include <cmath>
#include <cstring>

#include "script/StdLib.h"
#include "vm/Instruction.h"
#include "vm/VM.h"

namespace {

// The hint of a conversion to a primitive without a preferred type (Date objects then try toString first).
constexpr int kNoHint = -1;

// Bool is counted as numeric, so JS_StrictEquals compares a bool with a number by value: true and
// 1 are equal there.
bool IsNumericKind(uint32_t k) { return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL; }

// Meant for numeric kinds only, as the default branch reads val whatever the kind; reals and bools
// keep their number there. A 64-bit integer beyond 2^53 may be rounded: 9007199254740993 becomes
// 9007199254740992.
double AsDouble(const RValue* v) {
    switch (RValue_Kind(v)) {
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: return static_cast<double>(v->v64);
    default: return v->val;
    }
}

// Compares by length and bytes, so a zero byte inside a string does not end the comparison. A null
// string or null text counts as empty and equals another empty string.
bool TextEquals(const RValue* a, const RValue* b) {
    const RefString* ra = a->pRefString;
    const RefString* rb = b->pRefString;
    const char* ta = ra && ra->text ? ra->text : "";
    const char* tb = rb && rb->text ? rb->text : "";
    const size_t la = ra && ra->text ? static_cast<size_t>(ra->length) : 0;
    const size_t lb = rb && rb->text ? static_cast<size_t>(rb->length) : 0;
    return la == lb && std::memcmp(ta, tb, la) == 0;
}

// Released on every path out of a comparison.
struct Temp {
    // Starts as undefined so that the destructor has a valid value to free even when a conversion
    // fails before writing anything.
    RValue v = RValue_MakeUndefined();
    ~Temp() { RValue_Free(&v); }
};

// Decodes one UTF-8 code point at *p (a malformed byte counts as itself).
uint32_t NextCodePoint(const unsigned char*& p, const unsigned char* end) {
    const uint32_t c = *p++;
    // The lead byte tells how many bytes follow. Plain ASCII and a stray continuation byte (0x80
    // to 0xBF) both give 0 and are returned as they are, as is a lead byte whose sequence is cut
    // off by the end.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra == 0 || end - p < extra) return c;
    // The mask keeps the payload bits of the lead byte. For E2 82 AC extra is 2 and the mask 0x0F,
    // which leaves 2; adding the six bits of each following byte gives 0x82 and then 0x20AC.
    uint32_t cp = c & (0x3F >> extra);
    for (int i = 0; i < extra; ++i) {
        // Here p has moved past the lead byte only, so the bytes after a broken lead are decoded
        // afresh by the next call.
        if ((p[i] & 0xC0) != 0x80) return c;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    p += extra;
    return cp;
}

} // namespace

// The work is done by whichever define function is in effect for the object, and its status is
// passed through unchanged. The Object functions treat 2 as a refusal.
int JS_DefineOwnPropertyQuery(QBObjectBase* obj, const char* name, RValue* value, bool throwFlag) {
    return JS_EffectiveDefine(obj)(obj, name, value, throwFlag);
}

int JS_Equals(double* result, const RValue* x, const RValue* y) {
    *result = 0;
    // The answer goes to *result as 0 or 1, while the return value is a status: 0 when decided, 2
    // when a conversion reported 2. Other conversion failures throw, except in the integer branch.
    // Mixed kinds are converted one side at a time and compared again by recursion until a rule
    // decides.
    const uint32_t kx = RValue_Kind(x), ky = RValue_Kind(y);
    if (kx == ky) {
        switch (kx) {
        // NaN is unequal to everything, itself included.
        case VALUE_REAL: *result = (std::isnan(x->val) || std::isnan(y->val)) ? 0 : x->val == y->val; break;
        case VALUE_STRING: *result = TextEquals(x, y); break;
        case VALUE_UNDEFINED:
        case VALUE_NULL: *result = 1; break;
        // Two objects are equal only when they are the same object; their contents are not looked
        // at.
        case VALUE_OBJECT: *result = x->pObj == y->pObj; break;
        case VALUE_BOOL: *result = x->val == y->val; break;
        // Integers of the same kind compare by value.
        case VALUE_INT32: *result = x->v32 == y->v32; break;
        case VALUE_INT64: *result = x->v64 == y->v64; break;
        default: *result = 0; break;
        }
        return 0;
    }
    // Integers against the other numeric kinds and strings: compared as numbers (as === compares them).
    const bool xi = kx == VALUE_INT32 || kx == VALUE_INT64, yi = ky == VALUE_INT32 || ky == VALUE_INT64;
    // Must come before the rules below, which name only real, string and bool, so an integer would
    // match none of them as a number.
    if (xi || yi) {
        const uint32_t other = xi ? ky : kx;
        // An integer is unequal to undefined, null and objects without any conversion being tried.
        if (!IsNumericKind(other) && other != VALUE_STRING) return 0;
        Temp nx, ny;
        // Unlike the branches below, a failed conversion here means "not equal" and does not
        // throw.
        if (JS_ToNumber(&nx.v, x, false) != 0 || JS_ToNumber(&ny.v, y, false) != 0) return 0;
        const double a = AsDouble(&nx.v), b = AsDouble(&ny.v);
        *result = (std::isnan(a) || std::isnan(b)) ? 0 : a == b;
        return 0;
    }
    Temp t;
    if (kx == VALUE_REAL && ky == VALUE_STRING) {
        // The pattern of all the conversions below: status 2 is handed back to the caller, and any
        // other failure throws.
        if (int s = JS_ToNumber(&t.v, y, false)) {
            if (s == 2) return 2;
            JS_ThrowTypeError("Failed to convert right-hand-side of == to a number.");
        }
        return JS_Equals(result, x, &t.v);
    }
    // A bool on the left becomes a number first, whatever the right side is. For true == "1" the
    // left side becomes 1, the recursion then converts "1" to 1, and the result is 1. For true ==
    // "true" the text becomes NaN and the result is 0.
    if ((kx == VALUE_STRING && ky == VALUE_REAL) || kx == VALUE_BOOL) {
        if (int s = JS_ToNumber(&t.v, x, false)) {
            if (s == 2) return 2;
            JS_ThrowTypeError("Failed to convert left-hand-side of == to a number.");
        }
        return JS_Equals(result, &t.v, y);
    }
    // Null and undefined equal each other, but neither equals 0 or an empty string; such pairs
    // match no rule and end at the final return.
    if ((kx == VALUE_UNDEFINED && ky == VALUE_NULL) || (kx == VALUE_NULL && ky == VALUE_UNDEFINED)) {
        *result = 1;
        return 0;
    }
    if (ky == VALUE_BOOL) {
        if (int s = JS_ToNumber(&t.v, y, false)) {
            if (s == 2) return 2;
            JS_ThrowTypeError("Failed to convert right-hand-side of == to a number.");
        }
        return JS_Equals(result, x, &t.v);
    }
    // Only the object is converted here. If its primitive is of another kind than x, the recursion
    // applies the number and string rules to the pair.
    if ((kx == VALUE_REAL || kx == VALUE_STRING) && ky == VALUE_OBJECT) {
        if (int s = F_JS_ToPrimitive(&t.v, y, kNoHint)) {
            if (s == 2) return 2;
            JS_ThrowTypeError("Failed to convert right-hand-side of == to a primitive.");
        }
        return JS_Equals(result, x, &t.v);
    }
    if (kx == VALUE_OBJECT && (ky == VALUE_REAL || ky == VALUE_STRING)) {
        if (int s = F_JS_ToPrimitive(&t.v, x, kNoHint)) {
            if (s == 2) return 2;
            JS_ThrowTypeError("Failed to convert left-hand-side of == to a primitive.");
        }
        return JS_Equals(result, &t.v, y);
    }
    // Pairs without a rule, such as null against a real, are unequal, with *result still 0 from
    // the start.
    return 0;
}

int JS_RelationalCompare(RValue* result, const RValue* x, const RValue* y, bool leftFirst) {
    // The old content is released first, so the caller must pass an initialised value, and one
    // that is neither x nor y. Afterwards it holds 1 when x is less than y, 0 when not, or
    // undefined when NaN is involved.
    RValue_Free(result);
    *result = RValue_MakeReal(0);
    Temp px, py;
    // leftFirst changes only the order of the two conversions, which a script can notice when they
    // run its own functions. Each converted value still lands on its own side, so px belongs to x
    // and py to y either way.
    const RValue* first = leftFirst ? x : y;
    RValue* firstOut = leftFirst ? &px.v : &py.v;
    const RValue* second = leftFirst ? y : x;
    RValue* secondOut = leftFirst ? &py.v : &px.v;
    for (int i = 0; i < 2; ++i) {
        const int s = F_JS_ToPrimitive(i == 0 ? firstOut : secondOut, i == 0 ? first : second, kNoHint);
        if (s == 2) return 2;
        if (s != 0) JS_ThrowTypeError("Comparison failed to convert left argument to primitive value.");
    }
    // Text order applies only when both sides are strings. "10" against "9" compares text and
    // gives 1, while "10" against 9 compares 10 with 9 and gives 0.
    if (RValue_Kind(&px.v) == VALUE_STRING && RValue_Kind(&py.v) == VALUE_STRING) {
        const RefString* rx = px.v.pRefString;
        const RefString* ry = py.v.pRefString;
        const auto* a = reinterpret_cast<const unsigned char*>(rx && rx->text ? rx->text : "");
        const auto* b = reinterpret_cast<const unsigned char*>(ry && ry->text ? ry->text : "");
        const size_t la = rx && rx->text ? static_cast<size_t>(rx->length) : 0;
        const size_t lb = ry && ry->text ? static_cast<size_t>(ry->length) : 0;
        // Equal strings also end here and give 0, since each is a prefix of the other.
        if (lb <= la && std::memcmp(a, b, lb) == 0) { // y is a prefix of x
            result->val = 0;
            return 0;
        }
        if (la <= lb && std::memcmp(a, b, la) == 0) { // x is a prefix of y
            result->val = 1;
            return 0;
        }
        // Neither string is a prefix of the other now, so they differ at some byte. Decoding both
        // in step compares by code point, and the first difference decides.
        const unsigned char *pa = a, *pb = b;
        while (pa < a + la && pb < b + lb) {
            const uint32_t ca = NextCodePoint(pa, a + la), cb = NextCodePoint(pb, b + lb);
            if (ca != cb) {
                result->val = ca < cb ? 1 : 0;
                return 0;
            }
        }
        result->val = la < lb ? 1 : 0;
        return 0;
    }
    Temp nx, ny;
    if (JS_ToNumber(&nx.v, &px.v, false) != 0 || JS_ToNumber(&ny.v, &py.v, false) != 0) {
        JS_ThrowTypeError("Comparison failed to convert left argument to primitive value.");
    }
    const double a = AsDouble(&nx.v), b = AsDouble(&ny.v);
    // An undefined result is distinct from 0. Relational needs it, since otherwise a <= b with NaN
    // would come out true as the negation of b < a.
    if (std::isnan(a) || std::isnan(b)) {
        *result = RValue_MakeUndefined();
        return 0;
    }
    // Equality is tested first, so infinity against itself gives 0. Past the infinity cases the
    // plain comparison decides.
    result->val = (a == b || a == INFINITY || b == -INFINITY) ? 0 : (b == INFINITY || a == -INFINITY) ? 1 : a < b;
    return 0;
}

bool JS_StrictEquals(const RValue* x, const RValue* y) {
    const uint32_t kx = RValue_Kind(x), ky = RValue_Kind(y);
    // No conversion takes place: different kinds are unequal unless both are numeric, so 1 as an
    // integer equals 1.0 but not "1".
    if (kx != ky && !(IsNumericKind(kx) && IsNumericKind(ky))) return false;
    if (kx == VALUE_UNDEFINED || kx == VALUE_NULL) return true;
    if (IsNumericKind(kx)) {
        const double a = AsDouble(x), b = AsDouble(y);
        return !std::isnan(a) && !std::isnan(b) && a == b;
    }
    if (kx == VALUE_STRING) return TextEquals(x, y);
    if (kx == VALUE_OBJECT) return x->pObj == y->pObj;
    // The remaining kinds, unset among them, do not even equal themselves.
    return false;
}

bool JS_IsFunctionObject(const QBObjectBase* obj) { return obj && obj->m_kind == OBJECT_KIND_SCRIPTREF; }

// An accessor is present but is not data, and an unset value is neither.
bool JS_IsDataValue(const RValue* v) { return RValue_Kind(v) != VALUE_UNSET && !JS_IsAccessorValue(v); }

// Absent means unset. A variable or property that holds undefined is present.
bool JS_IsAbsent(const RValue* v) { return RValue_Kind(v) == VALUE_UNSET; }

bool JS_CanDelete(QBObjectBase* obj, const char* name, bool throwFlag) {
    RValue own;
    JS_GetOwnPropertyQuery(obj, &own, name);
    const uint32_t k = RValue_Kind(&own);
    // A property that is missing or holds undefined can be deleted whatever its flags say;
    // otherwise the configurable attribute decides. With throwFlag a refusal throws instead of
    // returning false.
    if (k == VALUE_UNSET || k == VALUE_UNDEFINED || (own.flags & JS_ATTR_CONFIGURABLE)) return true;
    if (throwFlag) JS_ThrowTypeError("NoMessage");
    return false;
}

// ---- the interpreter's script-object comparisons ------------------------------------------------------------------

namespace {

// Relational kinds: (first, second) are compared first < second; `whenTrue` says which answer makes the result
// true (an undefined answer never does).
bool Relational(const RValue* first, const RValue* second, bool leftFirst, bool whenTrue) {
    if (JS_IsAbsent(first) || JS_IsAbsent(second)) JS_ThrowReferenceError("could not find lhs variable on assignment");
    RValue r = RValue_MakeUndefined();
    JS_RelationalCompare(&r, first, second, leftFirst);
    // With NaN the comparison yields undefined, so all four relational operators give false, the
    // negated ones included.
    if (RValue_Kind(&r) != VALUE_REAL) return false;
    return (r.val != 0) == whenTrue;
}

bool In(const RValue* left, const RValue* right) {
    // Unset operands are reported as reference errors before the kind of the right side is
    // examined, so a missing variable is not mistaken for a non-object.
    if (JS_IsAbsent(left)) JS_ThrowReferenceError("could not find variable before 'in'");
    if (JS_IsAbsent(right)) JS_ThrowReferenceError("could not find variable after 'in'");
    if (RValue_Kind(right) != VALUE_OBJECT || !right->pObj)
        JS_ThrowTypeError("right-hand side of in operator must be an object");
    Temp name;
    // Property names are text, so a number on the left is looked up by its string form.
    if (JS_ToString(&name.v, left) != 0)
        JS_ThrowTypeError("could not convert left-hand side of in operator to a string");
    const char* text = RValue_StringText(&name.v);
    RValue found;
    // The returned kind is tested rather than the value, so a property that holds undefined is
    // still found.
    return JS_GetProperty(right->pObj, &found, text ? text : "") != VALUE_UNSET;
}

bool ObjectComparison(int how, const RValue* left, const RValue* right) {
    switch (how) {
    case VM_CMP_JS_LT: return Relational(left, right, true, true);
    // a > b is evaluated as b < a. The operands are swapped, and leftFirst is false so that the
    // script's left operand is still converted first.
    case VM_CMP_JS_GT: return Relational(right, left, false, true);
    // a <= b is the negation of b < a. For 3 <= 3 the comparison 3 < 3 gives 0, which matches
    // whenTrue false, so the result is true.
    case VM_CMP_JS_LE: return Relational(right, left, false, false);
    case VM_CMP_JS_GE: return Relational(left, right, true, false);
    case VM_CMP_IN: return In(left, right);
    case VM_CMP_JS_EQ:
    case VM_CMP_JS_NE: {
        if (JS_IsAbsent(left)) JS_ThrowReferenceError("could not find variable before comparison");
        if (JS_IsAbsent(right)) JS_ThrowReferenceError("could not find variable after comparison");
        double equal = 0;
        JS_Equals(&equal, left, right);
        // One expression serves both operators: for equality it returns the answer, for inequality
        // its opposite.
        return (equal != 0) == (how == VM_CMP_JS_EQ);
    }
    case VM_CMP_STRICT_EQ:
    case VM_CMP_STRICT_NE: {
        const bool eq = how == VM_CMP_STRICT_EQ;
        if (JS_IsAbsent(left))
            JS_ThrowReferenceError(eq ? "could not find variable before '==='"
                                      : "could not find variable before '!=='");
        if (JS_IsAbsent(right))
            JS_ThrowReferenceError(eq ? "could not find variable after '==='" : "could not find variable after '!=='");
        // The strict operators need no conversion and share a case in the same way, with eq also
        // choosing the error text.
        return JS_StrictEquals(left, right) == eq;
    }
    default: return false;
    }
}

} // namespace

// ObjectComparison is local to its namespace, so the VM reaches it through this function pointer.
void JS_InstallObjectComparison() { VM_ObjectComparison = ObjectComparison; }
