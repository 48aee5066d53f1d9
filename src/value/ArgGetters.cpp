// ArgGetters.cpp: typed argument getters of built-ins.
#include "value/ArgGetters.h"

#include <cstring>

#include "value/Convert.h"
#include "value/DisplayText.h"
#include "value/Error.h"
#include "value/JSConvert.h"

namespace {

// Converts script arguments to the C++ types that built-ins ask for. A getter fetches its argument
// through Arg_Value, switches on the kind and reads the value directly; the numeric getters that
// take objects and digit-start strings pass those through NumberOf. A kind the getter does not
// accept ends in WrongKind, which reports it with a 1-based argument number, and the getter
// returns its fallback if the report comes back. The accepted kinds differ from getter to getter,
// so swapping one for another changes which scripts raise errors.
void WrongKind(const RValue* v, int index, const char* expecting) {
    Runtime_Error("%s argument %d incorrect type (%s) expecting a %s", Runtime_CurrentBuiltinName(), index + 1,
                  RValue_KindName(v), expecting);
}

bool IsDigitStart(const RValue* v) {
    // Only the first character is tested: "12abc" passes and is left to the converter, while "-5",
    // ".5" and " 5" do not.
    const char* t = RValue_StringText(v);
    return t && *t >= '0' && *t <= '9';
}

// The runtime's number conversion of a digit-start string or a struct.
RValue NumberOf(const RValue* v, bool wantInt64) {
    RValue n = RValue_MakeUnset();
    // Zeroes the payload so that it is defined even if the converter stores nothing.
    n.v64 = 0;
    JS_ToNumber(&n, v, wantInt64);
    // A conversion that leaves the value unset counts as 0.0, so callers need to handle only int64
    // and values held in val.
    if (RValue_Kind(&n) == VALUE_UNSET) n = RValue_MakeReal(0.0);
    return n;
}

// An int64 beyond 2^53 may lose its low digits here: 9007199254740993 becomes 9007199254740992.
double RealOfNumber(const RValue* n) { return RValue_Kind(n) == VALUE_INT64 ? static_cast<double>(n->v64) : n->val; }

} // namespace

const RValue* Arg_Value(const RValue* args, int argc, int index) {
    static const RValue missing = RValue_MakeUndefined();
    // A null array, a negative index and an index past the count all give the same static
    // undefined value, so the returned pointer is never null.
    return (args && index >= 0 && index < argc) ? &args[index] : &missing;
}

bool Arg_GetBool(const RValue* args, int argc, int index) {
    const RValue* v = Arg_Value(args, argc, index);
    switch (RValue_Kind(v)) {
    // A real is true only above 0.5: 0.5 and -1 are false, 0.6 is true. The integer kinds below
    // likewise need a positive value, whereas a bool only has to be nonzero.
    case VALUE_REAL: return v->val > 0.5;
    case VALUE_BOOL: return v->val != 0.0;
    case VALUE_INT32: return v->v32 > 0;
    case VALUE_INT64: return v->v64 > 0;
    case VALUE_OBJECT: return v->pObj != nullptr;
    // Makes a missing argument read as false without a report. Strings have no case, so even "1"
    // is reported.
    case VALUE_UNDEFINED: return false;
    default: WrongKind(v, index, "Boolean (QBGB)"); return false;
    }
}

double Arg_GetRealAny(const RValue* args, int argc, int index) {
    const RValue* v = Arg_Value(args, argc, index);
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return v->val;
    case VALUE_INT32: return static_cast<double>(v->v32);
    case VALUE_INT64: return static_cast<double>(v->v64);
    case VALUE_OBJECT: {
        RValue n = NumberOf(v, false);
        return RealOfNumber(&n);
    }
    case VALUE_STRING:
        if (IsDigitStart(v)) {
            RValue n = NumberOf(v, false);
            return RealOfNumber(&n);
        }
        // A string that does not start with a digit gets the same report as any other wrong kind.
        [[fallthrough]];
    default: WrongKind(v, index, "Number (QBGR)"); return 0.0;
    }
}

float Arg_GetFloat(const RValue* args, int argc, int index) {
    const RValue* v = Arg_Value(args, argc, index);
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return static_cast<float>(v->val);
    case VALUE_INT32: return static_cast<float>(v->v32);
    case VALUE_INT64: return static_cast<float>(v->v64);
    case VALUE_OBJECT: {
        RValue n = NumberOf(v, false);
        return static_cast<float>(RealOfNumber(&n));
    }
    case VALUE_STRING: {
        const char* t = RValue_StringText(v);
        // Unlike the other numeric getters, this one also takes a minus sign directly followed by
        // a digit: "-5" converts, but "-.5" and a lone "-" are reported.
        if (IsDigitStart(v) || (t[0] == '-' && t[1] >= '0' && t[1] <= '9')) {
            RValue n = NumberOf(v, false);
            return static_cast<float>(RealOfNumber(&n));
        }
        [[fallthrough]];
    }
    default: WrongKind(v, index, "Number (QBGF)"); return 0.0f;
    }
}

// The int32 getter's conversion of a converted number: its low 32 bits of the 64-bit truncation.
static int32_t Int32OfNumber(const RValue* n) {
    if (RValue_Kind(n) == VALUE_INT64) return static_cast<int32_t>(n->v64);
    // Values outside the 32-bit range wrap instead of clamping: 3000000000 becomes -1294967296.
    return static_cast<int32_t>(Real_TruncToInt64(n->val));
}

int32_t Arg_GetInt32Any(const RValue* args, int argc, int index) {
    const RValue* v = Arg_Value(args, argc, index);
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
    // Arg_GetInt32 sends its out-of-range reals here, as well as NaN, which fails both of its
    // range comparisons. Only the low 32 bits are kept, so 4294967301.0 gives 5.
    case VALUE_BOOL: return static_cast<int32_t>(Real_TruncToInt64(v->val));
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: return static_cast<int32_t>(v->v64);
    case VALUE_OBJECT: {
        RValue n = NumberOf(v, false);
        // The NaN report covers converted objects and strings only; a real argument that is
        // already NaN takes the case above without one. If the report returns, the conversion
        // below still runs.
        if (RValue_Kind(&n) == VALUE_REAL && JS_IsCanonicalNaN(n.val))
            Runtime_Error("%s argument %d unable to convert to integer, result is nan", Runtime_CurrentBuiltinName(),
                          index + 1);
        return Int32OfNumber(&n);
    }
    case VALUE_STRING:
        if (IsDigitStart(v)) {
            RValue n = NumberOf(v, false);
            if (RValue_Kind(&n) == VALUE_REAL && JS_IsCanonicalNaN(n.val))
                Runtime_Error("%s argument %d unable to convert to integer from provided string (%s), result is nan",
                              Runtime_CurrentBuiltinName(), index + 1, RValue_StringText(v));
            return Int32OfNumber(&n);
        }
        [[fallthrough]];
    default: WrongKind(v, index, "Number (QBGI32)"); return 0;
    }
}

uint32_t Arg_GetUint32(const RValue* args, int argc, int index) {
    const RValue* v = Arg_Value(args, argc, index);
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        // Negative reals go through the 32-bit truncation, so -1.0 gives 4294967295. The others
        // take the 64-bit one, so 3000000000.0, too large for an int32, arrives intact.
        if (v->val < 0) return static_cast<uint32_t>(Real_TruncToInt32(v->val));
        return static_cast<uint32_t>(Real_TruncToInt64(v->val));
    case VALUE_INT32: return static_cast<uint32_t>(v->v32);
    case VALUE_INT64: return static_cast<uint32_t>(v->v64);
    case VALUE_OBJECT: {
        RValue n = NumberOf(v, false);
        // The detour through int32 loses nothing: 3000000000 turns into -1294967296 and the cast
        // turns it back.
        return static_cast<uint32_t>(Int32OfNumber(&n));
    }
    case VALUE_STRING:
        if (IsDigitStart(v)) {
            RValue n = NumberOf(v, false);
            return static_cast<uint32_t>(Int32OfNumber(&n));
        }
        [[fallthrough]];
    default: WrongKind(v, index, "Number (QBGU32)"); return 0;
    }
}

int64_t Arg_GetInt64(const RValue* args, int argc, int index) {
    const RValue* v = Arg_Value(args, argc, index);
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return Real_TruncToInt64(v->val);
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: return v->v64;
    case VALUE_OBJECT: {
        // Asking for int64 lets the converter return an exact integer, where a double would round
        // above 2^53. A result that is still a real is truncated.
        RValue n = NumberOf(v, true);
        return RValue_Kind(&n) == VALUE_INT64 ? n.v64 : Real_TruncToInt64(n.val);
    }
    case VALUE_STRING:
        if (IsDigitStart(v)) {
            RValue n = NumberOf(v, true);
            return RValue_Kind(&n) == VALUE_INT64 ? n.v64 : Real_TruncToInt64(n.val);
        }
        [[fallthrough]];
    default: WrongKind(v, index, "Number"); return 0;
    }
}

int64_t Arg_GetPtrOrInt(const RValue* args, int argc, int index) {
    const RValue* v = Arg_Value(args, argc, index);
    switch (RValue_Kind(v)) {
    case VALUE_REAL: return Real_TruncToInt64(v->val);
    // A pointer is handed back as its 64-bit integer value. Bools, strings and objects are not
    // accepted here, and the fallback -1 looks the same as a real argument of -1.
    case VALUE_PTR:
    case VALUE_INT64: return v->v64;
    case VALUE_INT32: return v->v32;
    default: WrongKind(v, index, "Number or Pointer"); return -1;
    }
}

void* Arg_GetPtr(const RValue* args, int argc, int index) {
    const RValue* v = Arg_Value(args, argc, index);
    // No number is accepted as a pointer. A null result can also come from a pointer argument that
    // holds null, which is not reported.
    if (RValue_Kind(v) == VALUE_PTR) return v->ptr;
    WrongKind(v, index, "Pointer");
    return nullptr;
}

const char* Arg_GetString(const RValue* args, int argc, int index) {
    const RValue* v = Arg_Value(args, argc, index);
    switch (RValue_Kind(v)) {
    // Returns the argument's own text without copying, so it is valid only as long as that string
    // is.
    case VALUE_STRING: return RValue_StringText(v);
    case VALUE_REAL:
    case VALUE_BOOL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_OBJECT: {
        TextBuilder b(16);
        RValue_ToString(&b, v);
        // The builder is local to this block, so its text has to move to the scratch arena before
        // returning. The copy takes used + 1 bytes to include the terminator.
        char* out = ScratchString_Alloc(b.capacity);
        // A failed allocation gives "" without a report, so an empty result does not prove the
        // argument was empty.
        if (!out) return "";
        std::memcpy(out, b.Text(), b.used + 1);
        return out;
    }
    default: WrongKind(v, index, "String (QBGS)"); return "";
    }
}
