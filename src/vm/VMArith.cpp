// VMArith.cpp: arithmetic, logical, comparison and conversion instructions, in the typed world and in the
// object runtime's forms that bits 8-11 of the word select.
//
// Operands: the top item is the right operand (type in bits 16-19), the item below it the left (bits 20-23).
// Both are consumed and one result item takes their place: a 16-byte variable when either operand is a
// variable, else an item sized by the result kind (int and bool 4 bytes, double, long and string 8).
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <strings.h>

#include "foundation/Hooks.h"
#include "foundation/IntRange.h"
#include "value/Error.h"
#include "value/JSConvert.h"
#include "vm/VMInternal.h"

// ---- parsers ----------------------------------------------------------------------------------------------------

int64_t VM_TruncI64(double d) { return Int64_FromReal(d); }

static inline int32_t TruncI32(double d) { return static_cast<int32_t>(static_cast<uint64_t>(VM_TruncI64(d))); }

// Accepts any text with a numeric start, since strtod stops at the first character it can't use:
// "12abc" gives 12. Null, empty or non-numeric text fails. On failure *out is left untouched, and
// callers such as Conv rely on the value they put there beforehand.
bool String_ToReal(const char* text, bool report, double* out) {
    char* end = nullptr;
    double d = std::strtod(text ? text : "", &end);
    if (!text || end == text) {
        if (report) Runtime_Error("unable to convert string \"%s\" to float", text ? text : "");
        return false;
    }
    *out = d;
    return true;
}

// Reads the leading decimal digits only, so "1.9" gives 1 and "12abc" gives 12. Text beyond the
// 64-bit range comes back as the nearest limit, because that is what strtoll returns. As in
// String_ToReal, *out is not written on failure.
bool String_ToInt64(const char* text, bool report, int64_t* out) {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text ? text : "", &end, 10);
    if (!text || end == text) {
        if (report) Runtime_Error("unable to convert string \"%s\" to int64", text ? text : "");
        return false;
    }
    *out = v;
    return true;
}

// Tries the text as a number first and takes anything above 0.5 as true, so "0.5" is false and
// "0.6" is true. Only text without a numeric start is compared with the two words, ignoring case.
// Unlike the other two parsers, it also writes *out on failure, as false.
bool String_ToBool(const char* text, bool report, bool* out) {
    double d;
    // Passes false for the report, because failing here is no error yet: the text may still be one
    // of the two words.
    if (String_ToReal(text, false, &d)) {
        *out = d > 0.5;
        return true;
    }
    if (text && strcasecmp(text, "true") == 0) {
        *out = true;
        return true;
    }
    if (text && strcasecmp(text, "false") == 0) {
        *out = false;
        return true;
    }
    *out = false;
    if (report) Runtime_Error("unable to convert string \"%s\" to bool", text ? text : "");
    return false;
}

namespace {

// ---- operands ---------------------------------------------------------------------------------------------------

enum ET : uint8_t { ET_D, ET_I, ET_L, ET_S, ET_B, ET_U, ET_BAD };

// One operand after decoding, whether it came from a typed item or from a variable. The field t
// tells which of the others may be read; the rest can hold leftovers.
struct Opnd {
    ET t;
    // Filled for ints, longs and bools as well as for reals, so an operation with one real operand
    // can read d on both sides without looking at the types.
    double d;
    // Not set when t is ET_D, so integer code that may meet a real has to read it through AsI64.
    int64_t l;    // int and long (int in the low 32 bits, sign-extended)
    RefString* s; // string operands (owned by the stack item or variable)
};

// The values index kOpName, so a new operation needs its name at the same position there.
enum Op { OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_REM, OP_MOD, OP_AND, OP_OR, OP_XOR, OP_SHL, OP_SHR };

const char* const kOpName[] = {"DoAdd", "DoSub", "DoMul", "DoDiv", "DoRem", "DoMod",
                               "DoAnd", "DoOr",  "DoXor", "DoShl", "DoShr"};

// Error text for an unusable variable operand. `side` 1 right, 2 left.
void VarKindError(VMExec* run, Op op, int side, const char* what) {
    // The usual form is name, side and cause: an array as the left operand of a subtraction gives
    // "DoSub :2: illegal array use". Multiplication and the right operand of a left shift have
    // wordings of their own below.
    const char* name = kOpName[op];
    if (op == OP_MUL) {
        VM_RaiseError(run, "%s",
                      (side == 2 && std::strcmp(what, "illegal array use") == 0) ? "Variable is malformed"
                      : std::strcmp(what, "Malformed variable") == 0             ? "Variable is malformed"
                                                                                 : what);
    } else if (op == OP_SHL && side == 1) {
        VM_RaiseError(run, "DoShl :: %s", what);
    } else {
        VM_RaiseError(run, "%s :%d: %s", name, side, what);
    }
}

// Reads a typed item; false after an error was raised.
bool ReadOpnd(VMExec* run, Op op, int side, unsigned type, const uint8_t* p, Opnd* o) {
    // Only the string cases set s, so it starts as null for the numeric ones.
    o->s = nullptr;
    switch (type) {
    case VM_T_DOUBLE:
        o->t = ET_D;
        o->d = VM_Load<double>(p);
        return true;
    case VM_T_FLOAT:
        o->t = ET_D;
        o->d = VM_Load<float>(p);
        return true;
    case VM_T_INT:
        o->t = ET_I;
        o->l = VM_Load<int32_t>(p);
        // Every int32 fits a double exactly, so this copy loses nothing. For the long case below,
        // values beyond 53 bits are rounded, which is why long pairs are computed on l and not on
        // d.
        o->d = static_cast<double>(o->l);
        return true;
    case VM_T_LONG:
        o->t = ET_L;
        o->l = VM_Load<int64_t>(p);
        o->d = static_cast<double>(o->l);
        return true;
    case VM_T_BOOL:
        // Typed bools keep their own type so that Compute can tell a pair of bools, which gives a
        // logical result, from a pair of ints, which gives a bitwise one.
        o->t = ET_B;
        o->l = VM_Load<int32_t>(p);
        o->d = static_cast<double>(o->l);
        return true;
    case VM_T_STRING:
        o->t = ET_S;
        // Borrowed: no reference is taken, so the stack item must stay unreleased until the
        // operation has finished with the text.
        o->s = VM_Load<RefString*>(p);
        return true;
    case VM_T_VAR: {
        const RValue* v = reinterpret_cast<const RValue*>(p);
        switch (v->kind) { // compared whole
        case VALUE_REAL:
        // A bool held in a variable stores its truth in val and is read as a real. It therefore
        // never takes the bool,bool path in Compute, and its logical operations give a real
        // result.
        case VALUE_BOOL:
            o->t = ET_D;
            o->d = v->val;
            return true;
        case VALUE_STRING:
            o->t = ET_S;
            o->s = v->pRefString;
            return true;
        case VALUE_INT32:
            o->t = ET_I;
            o->l = v->v32;
            o->d = v->v32;
            return true;
        case VALUE_INT64:
            o->t = ET_L;
            o->l = v->v64;
            o->d = static_cast<double>(v->v64);
            return true;
        case VALUE_ARRAY: VarKindError(run, op, side, "illegal array use"); return false;
        case VALUE_PTR: VarKindError(run, op, side, "illegal pointer use"); return false;
        case VALUE_UNDEFINED: VarKindError(run, op, side, "undefined value"); return false;
        // Kinds without a case above, objects among them, end here.
        default: VarKindError(run, op, side, "Malformed variable"); return false;
        }
    }
    // Reached for a type code without a case, such as one that has a slot size but no arithmetic
    // meaning.
    default: VM_RaiseError(run, "%s :: Execution Error", kOpName[op]); return false;
    }
}

// Parses a string operand to a double for the handlers that treat strings as numbers.
bool StringToNumber(VMExec* run, Op op, Opnd* o) {
    // On success the operand turns into a real, while the stack item keeps owning the string.
    // ReleaseOperandStrings goes by the item and not by the Opnd, so the reference is still
    // dropped at the end.
    double d;
    if (!String_ToReal(RefString::Text(o->s), true, &d)) {
        VM_RaiseError(run, "%s :: Execution Engine - Cannot operate on string type", kOpName[op]);
        return false;
    }
    o->t = ET_D;
    o->d = d;
    return true;
}

// Integer view of a number operand: reals are converted, and the others already have l. It must
// not be given a string operand, whose l was never set.
inline int64_t AsI64(const Opnd& o) { return o.t == ET_D ? VM_TruncI64(o.d) : o.l; }

// Result of an operation: kind and payload.
struct Res {
    // Decides which payload field is valid and, in Place, how wide the result item is.
    uint32_t kind; // VALUE_REAL, VALUE_INT32, VALUE_INT64, VALUE_STRING, VALUE_BOOL
    // Payload for VALUE_REAL and also for VALUE_BOOL, which is stored as 1.0 or 0.0 just as in a
    // variable.
    double d;
    int64_t l;
    // Carries a reference of its own, which Place hands to the stack item without counting it up
    // again.
    RefString* s;
};

inline Res Real(double d) { return Res{VALUE_REAL, d, 0, nullptr}; }
// Cuts to 32 bits and sign-extends back, so l always holds a proper int32 value: 2147483648
// becomes -2147483648.
inline Res I32(int64_t v) { return Res{VALUE_INT32, 0, static_cast<int32_t>(static_cast<uint32_t>(v)), nullptr}; }
inline Res I64(int64_t v) { return Res{VALUE_INT64, 0, v, nullptr}; }

// Wrapping integer arithmetic (script integers wrap; C++ signed overflow must not happen).
inline int64_t WAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t WSub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
inline int64_t WMul(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
// The divisor -1 is handled apart because dividing the smallest int64 by -1 overflows, which is
// undefined and traps on common processors. The wrapping subtraction returns that smallest value
// again. Callers must have ruled out zero before.
inline int64_t WDiv(int64_t a, int64_t b) { return (b == -1) ? WSub(0, a) : a / b; }
// Any remainder by -1 is 0, and answering it directly avoids the same overflow as in WDiv. Zero
// divisors have to be refused by the caller.
inline int64_t WRem(int64_t a, int64_t b) { return (b == -1) ? 0 : a % b; }
inline int32_t W32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// Integer result typed by the pair: int64 when a long is involved, else int32.
inline Res IntRes(const Opnd& l, const Opnd& r, int64_t v) {
    // The sum or product was formed in 64 bits and is cut only here, so two ints wrap at 32 bits:
    // 2147483647 + 1 gives -2147483648. If one side is a long, the same sum stays 2147483648.
    return (l.t == ET_L || r.t == ET_L) ? I64(v) : I32(W32(v));
}

// Computes op(left, right); false after an error was raised.
bool Compute(VMExec* run, Op op, uint32_t word, Opnd& L, Opnd& R, Res* out) {
    // Typed bool items count as ints outside the logical bool,bool pairs.
    if (!((op == OP_AND || op == OP_OR || op == OP_XOR) && L.t == ET_B && R.t == ET_B)) {
        if (L.t == ET_B) L.t = ET_I;
        if (R.t == ET_B) R.t = ET_I;
    }
    // Addition treats strings by side. Two strings are joined, a number on the left has the right
    // string parsed and added to it, and a string on the left of a number is an error. The other
    // cases fall through to the numeric switch.
    if (op == OP_ADD) {
        if (L.t == ET_S && R.t == ET_S) {
            const char* a = RefString::Text(L.s);
            const char* b = RefString::Text(R.s);
            // Lengths come from the string headers, not from a search for the terminator, and a
            // null string counts as empty.
            size_t la = L.s ? static_cast<size_t>(L.s->length) : 0, lb = R.s ? static_cast<size_t>(R.s->length) : 0;
            // The terminator is written at index la + lb, so RefString_AllocText has to supply
            // room for one character more than the length passed to it.
            char* t = RefString_AllocText(la + lb);
            std::memcpy(t, a, la);
            std::memcpy(t + la, b, lb);
            t[la + lb] = 0;
            *out = Res{VALUE_STRING, 0, 0, RefString_Adopt(t, la + lb)};
            return true;
        }
        if (R.t == ET_S) {
            const char* txt = RefString::Text(R.s);
            // With a real on the left, the text is parsed as a real and then reduced to an int32
            // before the addition, so 1.5 + "2" gives 3.5.
            if (L.t == ET_D) {
                double d;
                if (!String_ToReal(txt, true, &d)) {
                    VM_RaiseError(run, "DoAdd :: Execution Error");
                    return false;
                }
                *out = Real(L.d + TruncI32(d));
                return true;
            }
            // For an int or long on the left, the text is parsed as a whole number, and the left
            // operand decides the result: 5 + "7" is the int 12, while a long 5 gives the long 12.
            int64_t v;
            if (!String_ToInt64(txt, true, &v)) {
                VM_RaiseError(run, "DoAdd :: Execution Error");
                return false;
            }
            if (L.t == ET_I) {
                *out = I32(W32(L.l) + static_cast<int64_t>(W32(v)));
                out->l = W32(out->l);
                return true;
            }
            if (L.t == ET_L) {
                *out = I64(WAdd(L.l, v));
                return true;
            }
            VM_RaiseError(run, "DoAdd :: Execution Error");
            return false;
        }
        if (L.t == ET_S) {
            VM_RaiseError(run, "DoAdd :: Execution Error");
            return false;
        }
    } else if (op == OP_MUL) {
        // A number on the left repeats the string on the right: 3 * "ab" gives "ababab". A long on
        // the left isn't accepted, nor is a string on the left; both reach the error below.
        if (R.t == ET_S && (L.t == ET_D || L.t == ET_I)) {
            int64_t times = L.t == ET_D ? VM_TruncI64(L.d) : L.l;
            // A negative count gives an empty string. It also has to be removed before the cast to
            // an unsigned type in the next check, where it would look enormous.
            if (times < 0) times = 0;
            size_t len = R.s ? static_cast<size_t>(R.s->length) : 0;
            // Limits the result to 2^31 characters by dividing rather than multiplying, so the
            // test itself can't overflow. With a length of 4 the largest count is 536870912. The
            // test on len also prevents a division by zero for empty strings.
            if (len && static_cast<uint64_t>(times) > (size_t(1) << 31) / len) {
                Runtime_Error("DoMul :: string repetition too long");
                times = 0;
            }
            size_t total = len * static_cast<size_t>(times);
            char* t = RefString_AllocText(total);
            for (int64_t i = 0; i < times; ++i) std::memcpy(t + i * len, RefString::Text(R.s), len);
            t[total] = 0;
            *out = Res{VALUE_STRING, 0, 0, RefString_Adopt(t, total)};
            return true;
        }
        if (R.t == ET_S || L.t == ET_S) {
            VM_RaiseError(run, "DoMul :: Execution Error");
            return false;
        }
    } else {
        // The other operations read a string on either side as a number, so "7" - 2 gives the real
        // 5. Both operands are numbers once these two lines have passed.
        if (L.t == ET_S && !StringToNumber(run, op, &L)) return false;
        if (R.t == ET_S && !StringToNumber(run, op, &R)) return false;
    }

    // One real operand makes the whole operation real. Both sides then have a valid d, while l may
    // be unset on the real side.
    bool anyD = L.t == ET_D || R.t == ET_D;
    switch (op) {
    case OP_ADD: *out = anyD ? Real(L.d + R.d) : IntRes(L, R, WAdd(L.l, R.l)); return true;
    case OP_SUB: *out = anyD ? Real(L.d - R.d) : IntRes(L, R, WSub(L.l, R.l)); return true;
    case OP_MUL: *out = anyD ? Real(L.d * R.d) : IntRes(L, R, WMul(L.l, R.l)); return true;
    case OP_DIV:
        // Real division has no zero check and follows floating-point rules, so 1.0 / 0 gives
        // infinity. Only the integer pair below raises an error for zero.
        if (anyD) {
            *out = Real(L.d / R.d);
            return true;
        }
        // Integer pairs divide as integers and drop the fraction: 7 / 2 gives 3 and -7 / 2 gives
        // -3.
        if (R.l == 0) {
            VM_RaiseError(run, "DoDiv :: Divide by zero");
            return false;
        }
        *out = (L.t == ET_L || R.t == ET_L) ? I64(WDiv(L.l, R.l)) : I32(W32(WDiv(W32(L.l), W32(R.l))));
        return true;
    case OP_REM: {
        // Despite the handler's name, the result is the whole-number quotient: 7 and 2 give 3.
        // Both operands become integers first, so the zero test looks at the converted divisor.
        int64_t a = AsI64(L), b = AsI64(R);
        if (b == 0) {
            VM_RaiseError(run, "DoRem :: Divide by zero");
            return false;
        }
        int64_t q = WDiv(a, b);
        // The right operand picks the result kind: a long gives a long, and a real gives a real.
        // An int gives a real if the left operand is real, else an int.
        if (R.t == ET_L)
            *out = I64(q);
        else if (R.t == ET_I)
            *out = (L.t == ET_D) ? Real(static_cast<double>(q)) : I32(W32(q));
        else
            *out = Real(static_cast<double>(q));
        return true;
    }
    case OP_MOD:
        if (anyD) {
            // A real divisor closer to zero than 1e-10 counts as zero, whereas an int or long
            // divisor next to a real left operand has to be exactly 0.
            if ((R.t == ET_D && std::fabs(R.d) < 1e-10) || (R.t != ET_D && R.l == 0)) {
                VM_RaiseError(run, "DoMod :: Divide by zero");
                return false;
            }
            *out = Real(VM_RealMod(L.d, R.d));
            return true;
        }
        // For integer pairs the remainder takes the sign of the left operand, as C++ defines it:
        // -7 and 3 give -1.
        if (R.l == 0) {
            VM_RaiseError(run, "DoMod :: Divide by zero");
            return false;
        }
        *out = (L.t == ET_L || R.t == ET_L) ? I64(WRem(L.l, R.l)) : I32(WRem(W32(L.l), W32(R.l)));
        return true;
    case OP_AND:
    case OP_OR:
    case OP_XOR: {
        // Only two typed bools get here with ET_B on both sides, because a mixed pair was turned
        // into ints at the top of the function. The result is a bool, and no bits are combined.
        if (L.t == ET_B && R.t == ET_B) {
            bool a = L.l != 0, b = R.l != 0;
            bool v = op == OP_AND ? (a && b) : op == OP_OR ? (a || b) : (a != b);
            *out = Res{VALUE_BOOL, v ? 1.0 : 0.0, 0, nullptr};
            return true;
        }
        // Everything else is bitwise on 64-bit integers, even for reals, whose result is converted
        // back: 6.0 & 3 gives 2.0.
        int64_t a = AsI64(L), b = AsI64(R);
        int64_t v = op == OP_AND ? (a & b) : op == OP_OR ? (a | b) : (a ^ b);
        *out = anyD ? Real(static_cast<double>(v)) : IntRes(L, R, v);
        return true;
    }
    case OP_SHL:
    case OP_SHR: {
        int64_t a = AsI64(L), b = AsI64(R);
        // A real operand forces the 64-bit form, since its integer value may not fit 32 bits. Only
        // two ints shift in 32 bits.
        bool wide = anyD || L.t == ET_L || R.t == ET_L;
        bool logical = (word & 0x8000) != 0;
        if (wide) {
            // The count is masked because C++ leaves shifts by the full width or more undefined. A
            // count of 65 therefore shifts by 1, and a negative count uses its low six bits.
            unsigned n = static_cast<unsigned>(b) & 63;
            int64_t v;
            if (op == OP_SHL)
                v = static_cast<int64_t>(static_cast<uint64_t>(a) << n);
            else
                v = a >> n;
            if (op == OP_SHR && logical) v &= 0x7FFFFFFFFFFFFFFFLL;
            if (anyD)
                *out = Real(static_cast<double>(v));
            else
                *out = I64(v);
        } else {
            // In the 32-bit form five bits of the count are used, so 33 shifts by 1. The left
            // shift below works on the unsigned value, which lets bits leave the top without
            // signed overflow.
            unsigned n = static_cast<unsigned>(b) & 31;
            int32_t x = W32(a);
            int32_t v;
            if (op == OP_SHL)
                v = static_cast<int32_t>(static_cast<uint32_t>(x) << n);
            else
                v = x >> n;
            if (op == OP_SHR && logical) v &= 0x7FFFFFFF;
            *out = I32(v);
        }
        return true;
    }
    }
    return false;
}

// Releases the string operands the operation consumed.
inline void ReleaseOperandStrings(unsigned t, const uint8_t* p) {
    // Must run after Compute, which reads the texts through these same references. Numbers need no
    // release, and the remaining reference kinds were already refused by ReadOpnd.
    if (t == VM_T_STRING)
        RefString_ReleaseToNull(VM_Load<RefString*>(p));
    else if (t == VM_T_VAR) {
        const RValue* v = reinterpret_cast<const RValue*>(p);
        if (v->kind == VALUE_STRING) RefString_ReleaseToNull(v->pRefString);
    }
}

// Writes the result over the consumed operands; `end` is the address above them.
uint8_t* Place(uint8_t* end, bool asVar, const Res& r) {
    // The result ends where the lower operand ended, so the stack shrinks towards `end` whatever
    // the widths. It overwrites operand memory without freeing anything, so the strings must be
    // released before this call.
    if (asVar) {
        uint8_t* p = end - 16;
        RValue* v = VM_Var(p);
        switch (r.kind) {
        case VALUE_REAL:
        case VALUE_BOOL: v->val = r.d; break;
        case VALUE_INT32:
            // Clears all 64 bits first, because v32 covers only half of the payload and the other
            // half would keep bytes of the old operand.
            v->v64 = 0;
            v->v32 = static_cast<int32_t>(r.l);
            break;
        case VALUE_INT64: v->v64 = r.l; break;
        case VALUE_STRING: v->pRefString = r.s; break;
        }
        v->kind = r.kind; // the flags word is left as it was
        return p;
    }
    switch (r.kind) {
    case VALUE_INT32: VM_Store<int32_t>(end - VM_SLOT4, static_cast<int32_t>(r.l)); return end - VM_SLOT4;
    case VALUE_BOOL: VM_Store<int32_t>(end - VM_SLOT4, r.d != 0.0); return end - VM_SLOT4;
    case VALUE_INT64: VM_Store<int64_t>(end - 8, r.l); return end - 8;
    case VALUE_STRING: VM_Store<RefString*>(end - 8, r.s); return end - 8;
    default: VM_Store<double>(end - 8, r.d); return end - 8;
    }
}

} // namespace

// ---- the script-object forms ------------------------------------------------------------------------------------
//
// Bits 8-11 of the word select the language's object-runtime rules instead of the typed ones: both operands are read
// as values, an absent (unset) operand is a ReferenceError, the conversions are those of the object runtime and the
// result is a 16-byte value. The operand items are released whether the operation succeeds or throws.

namespace {

// An absent operand: a name the code read that exists nowhere.
inline bool Absent(const RValue* v) { return RValue_Kind(v) == VALUE_UNSET; }

// Reads the outcome of a conversion whatever number kind the runtime chose to store it in. Other
// kinds give NaN.
inline double NumberOf(const RValue* v) {
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return v->val;
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: return static_cast<double>(v->v64);
    default: return JS_NaN();
    }
}

// Holds an intermediate value and frees it when the scope ends. That includes leaving through a
// script error, so a conversion that yields a string or an object isn't leaked when the next one
// throws. It starts as undefined so the destructor has a valid value even if nothing was stored.
struct Temp {
    RValue v = RValue_MakeUndefined();
    ~Temp() { RValue_Free(&v); }
};

// A nonzero return from the conversion becomes a TypeError with the operator's own text. The other
// two helpers below work the same way for 32-bit integers.
double ToNumberOr(const RValue* v, const char* failure) {
    Temp n;
    n.v = RValue_MakeReal(JS_NaN());
    if (JS_ToNumber(&n.v, v, false) != 0) VM_ThrowScriptError("TypeError", "%s", failure);
    return NumberOf(&n.v);
}

int32_t ToInt32Or(const RValue* v, const char* failure) {
    Temp n;
    if (JS_ToInt32(&n.v, v) != 0) VM_ThrowScriptError("TypeError", "%s", failure);
    return static_cast<int32_t>(NumberOf(&n.v));
}

uint32_t ToUint32Or(const RValue* v, const char* failure) {
    Temp n;
    if (JS_ToUint32(&n.v, v) != 0) VM_ThrowScriptError("TypeError", "%s", failure);
    return static_cast<uint32_t>(NumberOf(&n.v));
}

// Called before any conversion, so an absent right operand is reported before the left one is
// converted. If both are absent, the left one is named.
void NeedBoth(const RValue* left, const RValue* right, const char* before, const char* after) {
    if (Absent(left)) VM_ThrowScriptError("ReferenceError", "%s", before);
    if (Absent(right)) VM_ThrowScriptError("ReferenceError", "%s", after);
}

// The texts of one operator: absent left, absent right, left and right not convertible.
struct ScriptOpTexts {
    const char *before, *after, *leftFails, *rightFails;
};

void ScriptAdd(unsigned mode, const RValue* left, const RValue* right, RValue* out) {
    // Mode 2 adds as numbers and never joins texts: "1" + "2" gives 3 here, but "12" in the other
    // mode.
    if (mode == 2) {
        NeedBoth(left, right, "could not find variable before '+'", "could not find variable after '+'");
        double a = ToNumberOr(left, "Could not convert left-hand-side of add operator to a number # 2");
        double b = ToNumberOr(right, "Could not convert right-hand-side of add operator to a number # 2");
        *out = RValue_MakeReal(a + b);
        return;
    }
    NeedBoth(left, right, "could not find variable before '+' operator", "could not find variable after '+' operator");
    // Both sides must be primitives before the choice between joining and adding can be made,
    // because an object may turn into a string. One string among the two is enough to join: 1 +
    // "2" gives "12".
    Temp lp, rp;
    if (F_JS_ToPrimitive(&lp.v, left, -1) != 0)
        VM_ThrowScriptError("TypeError", "Could not convert left-hand-side of add operator to a primitive");
    if (F_JS_ToPrimitive(&rp.v, right, -1) != 0)
        VM_ThrowScriptError("TypeError", "Could not convert right-hand-side of add operator to a primitive");
    if (RValue_Kind(&lp.v) == VALUE_STRING || RValue_Kind(&rp.v) == VALUE_STRING) {
        Temp ls, rs;
        JS_ToString(&ls.v, &lp.v);
        JS_ToString(&rs.v, &rp.v);
        const RefString* a = ls.v.pRefString;
        const RefString* b = rs.v.pRefString;
        // Copies by length, so zero characters inside a text survive, and a null string counts as
        // empty.
        const size_t la = a ? a->length : 0, lb = b ? b->length : 0;
        std::string joined;
        joined.reserve(la + lb);
        if (a) joined.append(a->text, la);
        if (b) joined.append(b->text, lb);
        // The joined buffer disappears on return, so the created string has to hold a copy of its
        // own.
        RValue_CreateStringLen(out, joined.data(), joined.size());
        return;
    }
    // Converts the primitives, not the original operands, so an object isn't asked for its
    // primitive value a second time.
    double a = ToNumberOr(&lp.v, "Could not convert left-hand-side of add operator to a number");
    double b = ToNumberOr(&rp.v, "Could not convert right-hand-side of add operator to a number");
    *out = RValue_MakeReal(a + b);
}

// Handles each script operator except addition. Within a group the operators differ only in their
// texts and in the final expression, so they share one path: check both for absence, convert left,
// convert right, compute. Every result is stored as a real.
void ScriptArith(Op op, uint32_t word, const RValue* left, const RValue* right, RValue* out) {
    switch (op) {
    case OP_SUB:
    case OP_MUL:
    case OP_DIV:
    case OP_MOD: {
        static const ScriptOpTexts kTexts[] = {
            {"could not find variable before '-'", "could not find variable after '-'",
             "Could not convert left-hand-side of subtraction operator to a number",
             "Could not convert right-hand-side of subtraction operator to a number"},
            {"could not find lhs variable on multiply", "could not find lhs variable on multiply",
             "Could not convert left-hand-side of '*' operator to a number",
             "Could not convert right-hand-side of '*' operator to a number"},
            {"could not find lhs variable on div", "could not find lhs variable on div",
             "Could not convert left-hand-side of '*' operator to a number",
             "Could not convert right-hand-side of '*' operator to a number"},
            {"could not find lhs variable on mod", "could not find lhs variable on mod",
             "Could not convert left-hand-side of '%' operator to a number",
             "Could not convert right-hand-side of '%' operator to a number"},
        };
        // The index follows the order of the rows above, so rows and this chain have to be changed
        // together.
        const ScriptOpTexts& t = kTexts[op == OP_SUB ? 0 : op == OP_MUL ? 1 : op == OP_DIV ? 2 : 3];
        NeedBoth(left, right, t.before, t.after);
        double a = ToNumberOr(left, t.leftFails);
        double b = ToNumberOr(right, t.rightFails);
        double r = op == OP_SUB ? a - b : op == OP_MUL ? a * b : op == OP_DIV ? a / b : VM_RealMod(a, b);
        *out = RValue_MakeReal(r);
        return;
    }
    case OP_AND:
    case OP_OR:
    case OP_XOR:
    case OP_SHL: {
        static const ScriptOpTexts kTexts[] = {
            {"could not find variable before '&'", "could not find variable after '&'",
             "DoAdd - could not convert lhs expr to a number", "DoAdd - could not convert rhs expr to a number"},
            {"could not find variable before '|'", "could not find variable after '|'",
             "DoOr - could not convert lhs expr to a number", "DoOr - could not convert rhs expr to a number"},
            {"could not find variable before '^'", "could not find variable after '^'",
             "DoXor - could not convert lhs expr to a number", "DoXor - could not convert rhs expr to a number"},
            {"could not find variable before '<<'", "could not find variable after '<<'",
             "DoOr - could not convert lhs expr to a number", "DoOr - could not convert rhs expr to a number"},
        };
        const ScriptOpTexts& t = kTexts[op == OP_AND ? 0 : op == OP_OR ? 1 : op == OP_XOR ? 2 : 3];
        NeedBoth(left, right, t.before, t.after);
        // These operators work on 32-bit integers even though the result is a real. The shift
        // count uses its low five bits, so 1 << 33 gives 2.
        int32_t a = ToInt32Or(left, t.leftFails);
        int32_t b = ToInt32Or(right, t.rightFails);
        int32_t r = op == OP_AND   ? (a & b)
                    : op == OP_OR  ? (a | b)
                    : op == OP_XOR ? (a ^ b)
                                   : static_cast<int32_t>(static_cast<uint32_t>(a) << (static_cast<uint32_t>(b) & 31));
        *out = RValue_MakeReal(r);
        return;
    }
    case OP_SHR: {
        NeedBoth(left, right, "could not find variable before '>>'", "could not find variable after '>>'");
        const bool logical = (word & 0x8000) != 0;
        // Bit 0x8000 of the word selects the unsigned shift, which reads the left operand as
        // uint32: -8 shifted by 1 gives 2147483644. The signed form keeps the sign and gives -4.
        if (logical) {
            uint32_t a = ToUint32Or(left, "DoOr - could not convert lhs expr to a number #1");
            uint32_t n = ToUint32Or(right, "DoOr - could not convert rhs expr to a number #1") & 31;
            *out = RValue_MakeReal(static_cast<double>((a >> n) & (0xFFFFFFFFu >> n)));
        } else {
            int32_t a = ToInt32Or(left, "DoOr - could not convert lhs expr to a number #2");
            uint32_t n = ToUint32Or(right, "DoOr - could not convert rhs expr to a number #2") & 31;
            *out = RValue_MakeReal(a >> n);
        }
        return;
    }
    default: break;
    }
}

// Whether the handler of `op` has a script-object form for the mode; an unknown mode runs the typed form.
bool HasScriptForm(Op op, unsigned mode) {
    // Mode 0 is the typed form. The bitwise and shift operators accept any nonzero mode, while the
    // arithmetic ones accept just the modes listed.
    if (mode == 0) return false;
    switch (op) {
    case OP_ADD: return mode == 1 || mode == 2;
    case OP_SUB:
    case OP_MUL:
    case OP_DIV:
    case OP_MOD: return mode == 1;
    case OP_REM: return false;
    default: return true;
    }
}

// Works on borrowed copies of both items and releases the items once the result exists. The order
// matters, because releasing an operand earlier could free a string or an object that the
// conversion still reads.
uint8_t* ScriptBinary(Op op, unsigned mode, uint32_t word, uint8_t* sp) {
    unsigned tr = VM_WordType1(word), tl = VM_WordType2(word);
    uint32_t sr = VM_SlotSize(tr), sl = VM_SlotSize(tl);
    RValue right, left;
    VM_ReadTypedItem(&right, tr, sp); // borrowed: the items still hold them
    VM_ReadTypedItem(&left, tl, sp + sr);
    // Starts as undefined so that the catch block can free it even if the operator threw before
    // storing anything.
    RValue result = RValue_MakeUndefined();
    try {
        if (op == OP_ADD)
            ScriptAdd(mode, &left, &right, &result);
        else
            ScriptArith(op, word, &left, &right, &result);
    } catch (...) {
        RValue_Free(&result);
        VM_ReleaseItem(tr, sp);
        VM_ReleaseItem(tl, sp + sr);
        throw;
    }
    VM_ReleaseItem(tr, sp);
    VM_ReleaseItem(tl, sp + sr);
    uint8_t* p = sp + sr + sl - 16; // two items take at least 16 bytes
    *VM_Var(p) = result;
    return p;
}

// Replaces the top item (of `type`) by a 16-byte value.
uint8_t* PlaceValue(uint8_t* sp, unsigned type, const RValue& v) {
    // Keeps the upper end of the item fixed: an 8-byte item at sp becomes a value at sp - 8. The
    // old item must have been released already, as its bytes are overwritten here.
    uint8_t* p = sp + VM_SlotSize(type) - 16;
    *VM_Var(p) = v;
    return p;
}

// Replaces the top item (of `type`) by a 4-byte bool.
uint8_t* PlaceBool(uint8_t* sp, unsigned type, bool b) {
    uint8_t* p = sp + VM_SlotSize(type) - VM_SLOT4;
    VM_Store<int32_t>(p, b ? 1 : 0);
    return p;
}

// The unary script-object forms: 'n' neg, '!' not, 'c' conv. The item is read, released and replaced.
uint8_t* ScriptUnary(char which, unsigned mode, uint32_t word, uint8_t* sp) {
    const unsigned t = VM_WordType1(word);
    // Null tells the caller that nothing was read or released, so it can go on to the typed form,
    // which raises the error for such a type.
    if (VM_SlotSize(t) == 0) return nullptr;
    RValue v;
    VM_ReadTypedItem(&v, t, sp); // borrowed
    RValue result = RValue_MakeUndefined();
    // Bool answers leave as a 4-byte item and everything else as a 16-byte value, so the two are
    // kept apart until the operand has been released.
    bool asBool = false, boolValue = false;
    try {
        switch (which) {
        case 'n': {
            if (Absent(&v))
                VM_ThrowScriptError("ReferenceError", "%s",
                                    mode == 2 ? "could not find lhs variable in unary - #2"
                                              : "could not find lhs variable in unary-");
            double x = ToNumberOr(&v, "Unary - could not convert expr to a number");
            // Mode 2 is the unary plus: the operand is only converted to a number, so "5" gives 5.
            // Mode 1 gives -5.
            if (mode == 2) {
                result = RValue_MakeReal(x);
            } else {
                double r = -x;
                // Negating a NaN can flip its sign bit, so any NaN is replaced by the runtime's
                // own.
                result = RValue_MakeReal(r != r ? JS_NaN() : r);
            }
            break;
        }
        case '!':
            // Mode 2 is the bitwise complement on a 32-bit integer, so 5 gives -6. The other mode
            // is the logical not, which gives a bool item.
            if (mode == 2) {
                if (Absent(&v)) VM_ThrowScriptError("ReferenceError", "could not find lhs variable in binary not");
                result = RValue_MakeReal(~ToInt32Or(&v, "Unary ~ could not convert expr to a number"));
            } else {
                if (Absent(&v)) VM_ThrowScriptError("ReferenceError", "could not find lhs variable in logical not");
                asBool = true;
                boolValue = !JS_ToBoolean(&v);
            }
            break;
        default: // conv: 0x100 to a bool, 0x200 to a number
            if (Absent(&v)) VM_ThrowScriptError("ReferenceError", "could not find lhs variable on conv");
            // The bool bit is tested first, so it wins if both mode bits are set.
            if (mode & 1) {
                asBool = true;
                boolValue = JS_ToBoolean(&v);
            } else {
                result = RValue_MakeReal(ToNumberOr(&v, "DoConv - could not convert expr to a number"));
            }
            break;
        }
    } catch (...) {
        RValue_Free(&result);
        VM_ReleaseItem(t, sp);
        throw;
    }
    VM_ReleaseItem(t, sp);
    return asBool ? PlaceBool(sp, t, boolValue) : PlaceValue(sp, t, result);
}

} // namespace

namespace {

// Shared body of the two-operand handlers. The right item lies at sp and the left one directly
// above it. The returned pointer is the new stack top. On success the operands are gone, and if an
// error is raised but control still returns, sp and both items stay as they were.
uint8_t* Binary(Op op, uint32_t word, uint8_t* sp, VMExec* run) {
    unsigned tr = VM_WordType1(word), tl = VM_WordType2(word);
    uint32_t sr = VM_SlotSize(tr), sl = VM_SlotSize(tl);
    if (sr == 0 || sl == 0) {
        VM_RaiseError(run, "%s :: Execution Error", kOpName[op]);
        return sp;
    }
    const unsigned mode = VM_WordMode(word);
    // Stays outside the try block below because ScriptBinary releases the operands itself when it
    // throws. Inside, they would be released twice.
    if (HasScriptForm(op, mode)) return ScriptBinary(op, mode, word, sp);
    Opnd R, L;
    Res res;
    try {
        if (!ReadOpnd(run, op, 1, tr, sp, &R)) return sp;
        if (!ReadOpnd(run, op, 2, tl, sp + sr, &L)) return sp;
        if (!Compute(run, op, word, L, R, &res)) return sp;
    } catch (...) {
        // The error leaves the run: the operands go with it.
        VM_ReleaseItem(tr, sp);
        VM_ReleaseItem(tl, sp + sr);
        throw;
    }
    // The result already owns its text, so the operand strings can go now, and they have to go
    // before Place overwrites the items that hold them.
    ReleaseOperandStrings(tr, sp);
    ReleaseOperandStrings(tl, sp + sr);
    // A single variable among the operands makes the result a variable, even if the other one was
    // a plain int.
    return Place(sp + sr + sl, tr == VM_T_VAR || tl == VM_T_VAR, res);
}

} // namespace

// The names word, sp and run are the parameters that VM_HANDLER declares.
#define VM_BINARY(name, op)                                                                                            \
    VM_HANDLER(name) { return Binary(op, word, sp, run); }
VM_BINARY(DoAdd, OP_ADD)
VM_BINARY(DoSub, OP_SUB)
VM_BINARY(DoMul, OP_MUL)
VM_BINARY(DoDiv, OP_DIV)
VM_BINARY(DoRem, OP_REM)
VM_BINARY(DoMod, OP_MOD)
VM_BINARY(DoAnd, OP_AND)
VM_BINARY(DoOr, OP_OR)
VM_BINARY(DoXor, OP_XOR)
VM_BINARY(DoShl, OP_SHL)
VM_BINARY(DoShr, OP_SHR)
#undef VM_BINARY

// ---- unary ------------------------------------------------------------------------------------------------------

namespace {
// Result and operand have the same type, so the item is rewritten in place and sp doesn't move. A
// string is negated only inside a variable; a typed string item ends in the error at the bottom.
uint8_t* Neg(uint32_t word, uint8_t* sp, VMExec* run) {
    unsigned t = VM_WordType1(word);
    switch (t) {
    case VM_T_DOUBLE: VM_Store<double>(sp, -VM_Load<double>(sp)); return sp;
    case VM_T_FLOAT: VM_Store<float>(sp, -VM_Load<float>(sp)); return sp;
    case VM_T_INT:
    // The wrapping subtraction is needed for the smallest int, which has no positive counterpart
    // and stays -2147483648.
    case VM_T_BOOL: VM_Store<int32_t>(sp, W32(WSub(0, VM_Load<int32_t>(sp)))); return sp;
    case VM_T_LONG: VM_Store<int64_t>(sp, WSub(0, VM_Load<int64_t>(sp))); return sp;
    case VM_T_VAR: {
        RValue* v = VM_Var(sp);
        switch (v->kind) {
        case VALUE_REAL:
        case VALUE_BOOL: v->val = -v->val; return sp;
        case VALUE_INT32: v->v32 = W32(WSub(0, v->v32)); return sp;
        case VALUE_INT64: v->v64 = WSub(0, v->v64); return sp;
        case VALUE_STRING: {
            double d;
            if (!String_ToReal(RValue_StringText(v), true, &d)) {
                VM_RaiseError(run, "DoNeg :: Execution Engine - Cannot operate on string type");
                return sp;
            }
            // The string is freed only after it has been parsed. Had the parse raised an error,
            // the caller's catch block would still find the item whole and release it.
            RValue_Free(v);
            *v = RValue_MakeReal(-d);
            return sp;
        }
        case VALUE_ARRAY: VM_RaiseError(run, "DoNeg :1: illegal array use"); return sp;
        case VALUE_PTR: VM_RaiseError(run, "DoNeg :1: illegal pointer use"); return sp;
        case VALUE_UNDEFINED: VM_RaiseError(run, "DoNeg :1: undefined value"); return sp;
        default: VM_RaiseError(run, "DoNeg :1: Malformed variable"); return sp;
        }
    }
    default: VM_RaiseError(run, "DoNeg :: Execution Error"); return sp;
    }
}

// Bitwise complement for numbers and logical not for typed bools. Reals go through an integer and
// back, so 5.0 gives -6.0.
uint8_t* Not(uint32_t word, uint8_t* sp, VMExec* run) {
    unsigned t = VM_WordType1(word);
    switch (t) {
    case VM_T_DOUBLE: VM_Store<double>(sp, static_cast<double>(~VM_TruncI64(VM_Load<double>(sp)))); return sp;
    // Uses 32 bits here, unlike the double case above with 64.
    case VM_T_FLOAT: VM_Store<float>(sp, static_cast<float>(~TruncI32(VM_Load<float>(sp)))); return sp;
    case VM_T_INT: VM_Store<int32_t>(sp, ~VM_Load<int32_t>(sp)); return sp;
    case VM_T_LONG: VM_Store<int64_t>(sp, ~VM_Load<int64_t>(sp)); return sp;
    case VM_T_BOOL: VM_Store<int32_t>(sp, VM_Load<int32_t>(sp) == 0 ? 1 : 0); return sp;
    case VM_T_STRING: {
        RefString* s = VM_Load<RefString*>(sp);
        double d;
        if (!String_ToReal(RefString::Text(s), true, &d)) {
            VM_RaiseError(run, "DoNot :: Execution Engine - Cannot operate on string type");
            return sp;
        }
        // Only reached once the text has parsed, so an error before this point leaves the
        // reference to the catch block in Unary.
        RefString_ReleaseToNull(s);
        // The result is wider than the 8-byte string item, so the stack grows by 8. The code that
        // follows has to treat the item as a variable.
        sp -= 8; // the string item becomes a 16-byte number
        *VM_Var(sp) = RValue_MakeReal(static_cast<double>(~VM_TruncI64(d)));
        return sp;
    }
    case VM_T_VAR: {
        RValue* v = VM_Var(sp);
        switch (v->kind) {
        case VALUE_REAL:
        case VALUE_BOOL: v->val = static_cast<double>(~VM_TruncI64(v->val)); return sp;
        case VALUE_INT32: v->v32 = ~v->v32; return sp;
        case VALUE_INT64: v->v64 = ~v->v64; return sp;
        case VALUE_STRING: {
            double d;
            if (!String_ToReal(RValue_StringText(v), true, &d)) {
                VM_RaiseError(run, "DoNot :: Execution Engine - Cannot operate on string type");
                return sp;
            }
            RValue_Free(v);
            *v = RValue_MakeReal(static_cast<double>(~VM_TruncI64(d)));
            return sp;
        }
        case VALUE_ARRAY: VM_RaiseError(run, "DoNot :: illegal array use"); return sp;
        default: VM_RaiseError(run, "DoNot :: Malformed variable"); return sp;
        }
    }
    default: VM_RaiseError(run, "DoNot :: Execution Error"); return sp;
    }
}

// The unary handlers work in place; an error (a string that reads as no number, an array) leaves the run, and the
// operand goes with it. Modes 1 and 2 ask for the object-runtime form `which` first.
template <uint8_t* (*Typed)(uint32_t, uint8_t*, VMExec*)>
uint8_t* Unary(char which, uint32_t word, uint8_t* sp, VMExec* run) {
    const unsigned mode = VM_WordMode(word);
    if (mode == 1 || mode == 2) {
        // Kept out of the try block because ScriptUnary releases the item itself before it throws
        // on. A null return means that it left the item alone, so the typed form can take over.
        if (uint8_t* p = ScriptUnary(which, mode, word, sp)) return p;
    }
    try {
        return Typed(word, sp, run);
    } catch (...) {
        VM_ReleaseItem(VM_WordType1(word), sp);
        throw;
    }
}
} // namespace

VM_HANDLER(DoNeg) { return Unary<Neg>('n', word, sp, run); }
VM_HANDLER(DoNot) { return Unary<Not>('!', word, sp, run); }

// ---- conv -------------------------------------------------------------------------------------------------------

namespace {
RefString* Text(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
RefString* Text(const char* fmt, ...) {
    // 64 characters are enough for the formats used in this code: a 64-bit integer needs at most
    // 20, and %g prints six significant digits.
    char buf[64];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return RefString_Create(buf);
}
} // namespace

static uint8_t* Conv(uint32_t word, uint8_t* sp, VMExec* run);

VM_HANDLER(DoConv) {
    // Mode bit 0x100: the value's truth as a bool; 0x200: the value as a number (the object runtime's conversions).
    const unsigned mode = VM_WordMode(word) & 3;
    // As in Unary, the script form runs outside the try block, since it releases the operand on
    // its own errors.
    if (mode != 0) {
        if (uint8_t* p = ScriptUnary('c', mode, word, sp)) return p;
    }
    try {
        return Conv(word, sp, run);
    } catch (...) {
        VM_ReleaseItem(VM_WordType1(word), sp); // the error leaves the run: the operand goes with it
        throw;
    }
}

// Works in two steps. The source is first reduced to an effective type with its value in d, l or
// s, which removes the difference between typed items and variables. The target then picks the
// conversion, and the result is written so that it ends where the source item ended.
static uint8_t* Conv(uint32_t word, uint8_t* sp, VMExec* run) {
    unsigned from = VM_WordType1(word), to = VM_WordType2(word);
    uint32_t fromSize = VM_SlotSize(from);
    if (fromSize == 0 || (VM_SlotSize(to) == 0 && to != VM_T_BOOL)) {
        VM_RaiseError(run, "DoConv :: Execution Error");
        return sp;
    }
    // The value to convert, as a typed quantity.
    unsigned eff = from;
    // d is for real sources, l for integers, bools and object addresses, and s for strings. The
    // zeros also serve as the result when a string can't be parsed.
    double d = 0;
    int64_t l = 0;
    RefString* s = nullptr;
    bool isVar = from == VM_T_VAR;
    RValue var;
    if (isVar) {
        // A local copy is taken because the result is written over the same memory.
        std::memcpy(&var, sp, 16);
        switch (var.kind) {
        case VALUE_REAL:
            eff = VM_T_DOUBLE;
            d = var.val;
            break;
        case VALUE_BOOL:
            eff = VM_T_DOUBLE;
            d = var.val;
            break;
        case VALUE_STRING:
            eff = VM_T_STRING;
            s = var.pRefString;
            break;
        case VALUE_INT32:
            eff = VM_T_INT;
            l = var.v32;
            break;
        case VALUE_INT64:
            eff = VM_T_LONG;
            l = var.v64;
            break;
        case VALUE_OBJECT:
            eff = VM_T_LONG;
            l = static_cast<int64_t>(reinterpret_cast<intptr_t>(var.pObj));
            break;
        case VALUE_UNDEFINED:
        case VALUE_NULL:
            // Undefined and null convert to false and to nothing else.
            if (to != VM_T_BOOL) {
                VM_RaiseError(run, "DoConv :1: illegal undefined/null use");
                return sp;
            }
            // Moves up to the last slot of the 16-byte item, so the item shrinks without touching
            // what lies above it.
            sp += 16 - VM_SLOT4;
            VM_Store<int32_t>(sp, 0);
            return sp;
        case VALUE_ARRAY: VM_RaiseError(run, "DoConv :1: illegal array use"); return sp;
        case VALUE_PTR: VM_RaiseError(run, "DoConv :1: illegal pointer use"); return sp;
        case VALUE_UNSET: VM_RaiseError(run, "DoConv :1: Could not find variable"); return sp;
        default: VM_RaiseError(run, "DoConv :1: Malformed variable"); return sp;
        }
        // A variable is never converted to a variable. The test comes after the switch, so an
        // unusable kind is reported with its own message first.
        if (to == VM_T_VAR) {
            VM_RaiseError(run, "DoConv :: Execution Error");
            return sp;
        }
    } else {
        switch (from) {
        case VM_T_DOUBLE: d = VM_Load<double>(sp); break;
        case VM_T_FLOAT: d = VM_Load<float>(sp); break;
        case VM_T_INT:
        case VM_T_BOOL: l = VM_Load<int32_t>(sp); break;
        case VM_T_LONG: l = VM_Load<int64_t>(sp); break;
        case VM_T_STRING: s = VM_Load<RefString*>(sp); break;
        default: VM_RaiseError(run, "DoConv :: Execution Error"); return sp;
        }
    }
    uint8_t* end = sp + fromSize;

    // Parse a string source first; the source string is released once parsed.
    if (eff == VM_T_STRING && to != VM_T_STRING && to != VM_T_VAR) {
        const char* txt = RefString::Text(s);
        // The outcome isn't tested later. A failed parse has been reported by the parser, and if
        // that report returns, the conversion goes on with 0 or false.
        bool ok;
        if (to == VM_T_DOUBLE || to == VM_T_FLOAT)
            ok = String_ToReal(txt, true, &d);
        else if (to == VM_T_BOOL) {
            bool b;
            ok = String_ToBool(txt, true, &b);
            l = b;
        } else
            ok = String_ToInt64(txt, true, &l);
        (void)ok;
        // Done after the parse, because txt points into this string, and before the store, which
        // overwrites the item that held the reference.
        if (isVar)
            RValue_Free(&var);
        else
            RefString_ReleaseToNull(s);
        switch (to) {
        case VM_T_DOUBLE: VM_Store<double>(end - 8, d); return end - 8;
        case VM_T_FLOAT: VM_Store<float>(end - VM_SLOT4, static_cast<float>(d)); return end - VM_SLOT4;
        case VM_T_INT: VM_Store<int32_t>(end - VM_SLOT4, W32(l)); return end - VM_SLOT4;
        case VM_T_LONG: VM_Store<int64_t>(end - 8, l); return end - 8;
        case VM_T_BOOL: VM_Store<int32_t>(end - VM_SLOT4, l ? 1 : 0); return end - VM_SLOT4;
        default: break;
        }
        VM_RaiseError(run, "DoConv :: Execution Error");
        return sp;
    }

    switch (to) {
    case VM_T_DOUBLE: {
        double r = eff == VM_T_DOUBLE ? d : eff == VM_T_FLOAT ? std::trunc(d) : static_cast<double>(l);
        if (from == VM_T_FLOAT) r = d; // a float widens with its fraction
        VM_Store<double>(end - 8, r);
        return end - 8;
    }
    case VM_T_FLOAT: {
        float r = (eff == VM_T_DOUBLE || eff == VM_T_FLOAT) ? static_cast<float>(d) : static_cast<float>(l);
        VM_Store<float>(end - VM_SLOT4, r);
        return end - VM_SLOT4;
    }
    case VM_T_INT: {
        // Both branches keep the low 32 bits, so a long of 4294967298 becomes 2.
        int32_t r = (eff == VM_T_DOUBLE || eff == VM_T_FLOAT) ? TruncI32(d) : W32(l);
        VM_Store<int32_t>(end - VM_SLOT4, r);
        return end - VM_SLOT4;
    }
    case VM_T_LONG: {
        int64_t r = (eff == VM_T_DOUBLE || eff == VM_T_FLOAT) ? VM_TruncI64(d) : l;
        VM_Store<int64_t>(end - 8, r);
        return end - 8;
    }
    case VM_T_BOOL: {
        // The threshold depends on the source: reals need more than 0.5, bools need to be nonzero,
        // and ints and longs need to be positive, so -1 converts to false.
        bool b = (eff == VM_T_DOUBLE || eff == VM_T_FLOAT) ? d > 0.5 : (eff == VM_T_BOOL ? l != 0 : l > 0);
        // Objects were carried as a long made from their address, where a test for positive
        // numbers has no meaning. The pointer is tested instead.
        if (isVar && var.kind == VALUE_OBJECT) b = var.pObj != nullptr;
        // A bool in a variable was read as a real, and this line applies the nonzero test to it
        // instead of the 0.5 threshold.
        if (isVar && var.kind == VALUE_BOOL) b = var.val != 0.0;
        VM_Store<int32_t>(end - VM_SLOT4, b ? 1 : 0);
        return end - VM_SLOT4;
    }
    case VM_T_VAR: {
        RValue* v = VM_Var(end - 16); // only the value and the kind word are written
        switch (eff) {
        case VM_T_DOUBLE:
        case VM_T_FLOAT:
            v->val = d;
            v->kind = VALUE_REAL;
            break;
        case VM_T_INT:
            // Ints become reals inside a variable, so 3 turns into 3.0, while longs keep their
            // integer kind because a double can't hold all of them.
            v->val = static_cast<double>(l);
            v->kind = VALUE_REAL;
            break;
        case VM_T_LONG:
            v->v64 = l;
            v->kind = VALUE_INT64;
            break;
        case VM_T_BOOL:
            v->val = l ? 1.0 : 0.0;
            v->kind = VALUE_BOOL;
            break;
        case VM_T_STRING:
            // The reference moves from the typed item into the variable, so the count stays the
            // same.
            v->pRefString = s;
            v->kind = VALUE_STRING;
            break;
        }
        return end - 16;
    }
    case VM_T_STRING: {
        RefString* r = nullptr;
        switch (eff) {
        case VM_T_DOUBLE:
        // Six significant digits, so 0.5 gives "0.5" and 1234567.0 gives "1.23457e+06".
        case VM_T_FLOAT: r = Text("%g", d); break;
        case VM_T_INT: r = Text("%d", static_cast<int>(l)); break;
        case VM_T_LONG: r = Text("%lld", static_cast<long long>(l)); break;
        case VM_T_BOOL: r = RefString_Create(l ? "true" : "false"); break;
        case VM_T_STRING:
            if (isVar) {
                RValue_Free(&var);
                r = s ? (RefString_IncRef(s), s) : nullptr;
            } else
                return sp; // string to string: a copy of itself
            break;
        }
        if (isVar && eff != VM_T_STRING) RValue_Free(&var);
        VM_Store<RefString*>(end - 8, r);
        return end - 8;
    }
    default: VM_RaiseError(run, "DoConv :: Execution Error"); return sp;
    }
}

// Shortcut for the commonest conversion, from an int item to a real variable. It doesn't look at
// the type bits, so the top item must be a 4-byte int.
VM_HANDLER(DoConvFast) {
    // Has to be read before sp moves and the variable is written, because the two overlap.
    int32_t i = VM_Load<int32_t>(sp);
    sp -= 16 - VM_SLOT4;
    RValue* v = VM_Var(sp);
    v->val = i;
    v->kind = VALUE_REAL;
    return sp;
}

// ---- set (comparisons) ------------------------------------------------------------------------------------------

namespace {
bool CmpNumeric(int how, double d) { return VM_CompareDifference(how, d); }
// Turns a three-way result, negative, zero or positive, into the answer for one comparison kind.
// Unknown kinds answer false.
bool CmpOrder(int how, int c) {
    switch (how) {
    case VM_CMP_LT: return c < 0;
    case VM_CMP_LE: return c <= 0;
    case VM_CMP_EQ: return c == 0;
    case VM_CMP_NE: return c != 0;
    case VM_CMP_GE: return c >= 0;
    case VM_CMP_GT: return c > 0;
    }
    return false;
}

// Effective comparison type of an item; false after an error was raised.
bool CmpOpnd(VMExec* run, int side, int how, unsigned type, const uint8_t* p, Opnd* o) {
    // Close to ReadOpnd, but more kinds can be compared than calculated with: undefined gets a
    // type of its own, and pointers, objects and arrays become ints taken from their address.
    o->s = nullptr;
    if (type != VM_T_VAR) {
        switch (type) {
        case VM_T_DOUBLE:
            o->t = ET_D;
            o->d = VM_Load<double>(p);
            return true;
        case VM_T_FLOAT:
            o->t = ET_D;
            o->d = VM_Load<float>(p);
            return true;
        case VM_T_INT:
            o->t = ET_I;
            o->l = VM_Load<int32_t>(p);
            o->d = static_cast<double>(o->l);
            return true;
        case VM_T_BOOL:
            o->t = ET_B;
            o->l = VM_Load<int32_t>(p);
            o->d = static_cast<double>(o->l);
            return true;
        case VM_T_LONG:
            o->t = ET_L;
            o->l = VM_Load<int64_t>(p);
            o->d = static_cast<double>(o->l);
            return true;
        case VM_T_STRING:
            o->t = ET_S;
            o->s = VM_Load<RefString*>(p);
            return true;
        default: VM_RaiseError(run, "DoSet :: Execution Error"); return false;
        }
    }
    const RValue* v = reinterpret_cast<const RValue*>(p);
    switch (v->kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        o->t = ET_D;
        o->d = v->val;
        return true;
    case VALUE_STRING:
        o->t = ET_S;
        o->s = v->pRefString;
        return true;
    case VALUE_INT32:
        o->t = ET_I;
        o->l = v->v32;
        o->d = v->v32;
        return true;
    case VALUE_PTR:
    case VALUE_OBJECT:
        o->t = ET_I;
        o->l = W32(static_cast<int64_t>(reinterpret_cast<intptr_t>(v->ptr)));
        o->d = static_cast<double>(o->l);
        return true;
    case VALUE_ARRAY:
        // Arrays can be tested for being the same or not, but they have no order, so the
        // relational kinds raise an error.
        if (how != VM_CMP_EQ && how != VM_CMP_NE) {
            VM_RaiseError(run, "illegal array use");
            return false;
        }
        o->t = ET_I;
        o->l = W32(static_cast<int64_t>(reinterpret_cast<intptr_t>(v->ptr)));
        o->d = static_cast<double>(o->l);
        return true;
    // Neither d nor l is set here, so DoSet has to deal with ET_U without reading them.
    case VALUE_UNDEFINED: o->t = ET_U; return true;
    case VALUE_INT64:
        o->t = ET_L;
        o->l = v->v64;
        o->d = static_cast<double>(v->v64);
        return true;
    default:
        VM_RaiseError(run, side == 1 ? "DoSet :1: Malformed variable" : "DoSet :2: Malformed variable");
        return false;
    }
}

// Compares a string operand with a number operand; `strLeft` says which side the string is on.
bool CmpStringNumber(int how, const Opnd& str, const Opnd& num, bool strLeft, bool* ok) {
    const char* txt = RefString::Text(str.s);
    double sv;
    bool parsed;
    // The number's type decides how the text is parsed. Against the int 3, "3.7" is read as 3 and
    // is equal; against the real 3.0 it is read as 3.7 and isn't.
    if (num.t == ET_B) {
        bool b;
        parsed = String_ToBool(txt, false, &b);
        sv = b;
    } else if (num.t == ET_I || num.t == ET_L) {
        int64_t x;
        parsed = String_ToInt64(txt, false, &x);
        sv = static_cast<double>(x);
    } else
        parsed = String_ToReal(txt, false, &sv);
    *ok = parsed;
    // Text that isn't a number differs from every number, so only "not equal" is true. The caller
    // uses *ok to report the relational kinds.
    if (!parsed) return how == VM_CMP_NE;
    // The difference is always left minus right, whichever side the string is on, because its sign
    // decides the relational kinds.
    double d = strLeft ? sv - num.d : num.d - sv;
    return CmpNumeric(how, d);
}
} // namespace

VM_HANDLER(DoSet) {
    unsigned tr = VM_WordType1(word), tl = VM_WordType2(word);
    uint32_t sr = VM_SlotSize(tr), sl = VM_SlotSize(tl);
    // Bits 8-11, which hold the script mode in the arithmetic handlers, hold the comparison kind
    // here. Zero is no valid kind.
    int how = static_cast<int>((word >> 8) & 0xF);
    if (sr == 0 || sl == 0 || how == 0) {
        VM_RaiseError(run, "DoSet :: Execution Error");
        return sp;
    }
    if (how > VM_CMP_GT) {
        // The script-object comparisons (relational, in, equality) belong to the object runtime.
        if (!QV_HOOK_READY(VM_ObjectComparison)) {
            VM_RaiseError(run, "DoSet :: comparison kind %d is not supported", how);
            return sp;
        }
        RValue right, left;
        VM_ReadTypedItem(&right, tr, sp); // borrowed: the items are released below
        VM_ReadTypedItem(&left, tl, sp + sr);
        bool answer = false;
        try {
            answer = VM_ObjectComparison(how, &left, &right);
        } catch (...) {
            VM_ReleaseItem(tr, sp);
            VM_ReleaseItem(tl, sp + sr);
            throw;
        }
        VM_ReleaseItem(tr, sp);
        VM_ReleaseItem(tl, sp + sr);
        uint8_t* end = sp + sr + sl;
        VM_Store<int32_t>(end - VM_SLOT4, answer ? 1 : 0);
        return end - VM_SLOT4;
    }
    Opnd R, L;
    bool result = false;
    try {
        if (!CmpOpnd(run, 1, how, tr, sp, &R)) return sp;
        if (!CmpOpnd(run, 2, how, tl, sp + sr, &L)) return sp;
        // The pair is sorted into numbers, strings, string against number, two undefined values,
        // and the rest. ET_B counts as a number, so a typed bool compares with an int by value.
        bool numL = L.t == ET_D || L.t == ET_I || L.t == ET_L || L.t == ET_B;
        bool numR = R.t == ET_D || R.t == ET_I || R.t == ET_L || R.t == ET_B;
        if (numL && numR) {
            double d;
            if (L.t == ET_B && R.t == ET_B)
                d = static_cast<double>(W32(L.l - R.l));
            else if ((L.t == ET_I || L.t == ET_L) &&
                     (R.t == ET_I || R.t == ET_L)) // the exact difference, beyond 53 bits too
                d = static_cast<double>(static_cast<__int128>(L.l) - static_cast<__int128>(R.l));
            else
                d = L.d - R.d;
            // Infinity minus the same infinity is NaN, which would make a value differ from
            // itself, so the difference is set to 0. A real NaN operand isn't infinite and keeps
            // its NaN.
            if (d != d && std::isinf(L.d) && std::isinf(R.d)) d = 0;
            result = CmpNumeric(how, d);
        } else if (L.t == ET_S && R.t == ET_S) {
            int c = std::strcmp(RefString::Text(L.s), RefString::Text(R.s)); // strcmp compares as unsigned bytes
            result = CmpOrder(how, c);
        } else if ((L.t == ET_S && numR) || (R.t == ET_S && numL)) {
            bool ok;
            result = L.t == ET_S ? CmpStringNumber(how, L, R, true, &ok) : CmpStringNumber(how, R, L, false, &ok);
            // Equality tests answer quietly when the text isn't a number, while the relational
            // kinds also report it and then give false.
            if (!ok && how != VM_CMP_EQ && how != VM_CMP_NE) {
                Runtime_Error("unable to convert string \"%s\" to float", RefString::Text(L.t == ET_S ? L.s : R.s));
                result = false;
            }
        } else if (L.t == ET_U && R.t == ET_U) {
            // Two undefined values are equal, so the kinds that include equality are true.
            result = how == VM_CMP_EQ || how == VM_CMP_LE || how == VM_CMP_GE;
        } else {
            // Undefined against anything else, numbers and strings alike, is unequal and has no
            // order.
            result = how == VM_CMP_NE;
        }
    } catch (...) {
        VM_ReleaseItem(tr, sp);
        VM_ReleaseItem(tl, sp + sr);
        throw;
    }
    // Releases whole items rather than just strings, since arrays and objects can be compared too.
    // The texts were last read above, so nothing needs the operands any more.
    VM_ReleaseItem(tr, sp);
    VM_ReleaseItem(tl, sp + sr);
    uint8_t* end = sp + sr + sl;
    VM_Store<int32_t>(end - VM_SLOT4, result ? 1 : 0);
    return end - VM_SLOT4;
}
