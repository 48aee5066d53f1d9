// JSGlobal.cpp: the global object's own properties (undefined, NaN, Infinity, isNaN, isFinite, parseInt, parseFloat,
// the URI functions, `qv`, "global") and the built-in namespace object `qv`: one function object per registered
// built-in function, a copy of every named constant and accessors for the global built-in variables.
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <string>

#include "script/StdLib.h"
#include "value/GC.h"
#include "value/Prototypes.h"
#include "value/RefArray.h"
#include "value/VariableNames.h"
#include "vm/BuiltinFunction.h"
#include "vm/Constants.h"
#include "world/BuiltinVariables.h"

namespace {

bool IsSkippedSpace(char c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

// The argument's text for parseInt/parseFloat; false when it cannot be converted.
bool ArgText(const RValue* v, std::string* out) {
    RValue text = RValue_MakeUndefined();
    const int status = JS_ToString(&text, v);
    if (status == 0) {
        const RefString* r = text.pRefString;
        out->assign(r && r->text ? r->text : "", r && r->text ? static_cast<size_t>(r->length) : 0);
    }
    RValue_Free(&text);
    return status == 0;
}

// strtod in the C locale (the program never changes the global locale, but a decimal point must not depend on it).
double StrtodC(const char* s, char** end) {
    static locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    if (!cLocale) return std::strtod(s, end);
    return strtod_l(s, end, cLocale);
}

void ParseFloat(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    if (argc < 1) {
        JS_SetResultNumber(result, JS_NaN());
        return;
    }
    std::string text;
    if (!ArgText(&args[0], &text)) JS_ThrowTypeError("parseFloat expects a string as the first argument");
    const char* p = text.c_str(); // stops at an embedded zero byte, as the C conversion does
    while (IsSkippedSpace(*p)) ++p;
    // The C conversion would skip a vertical tab as well: that text is not a number here.
    if (*p == '\v') {
        JS_SetResultNumber(result, JS_NaN());
        return;
    }
    char* end = nullptr;
    errno = 0;
    const double d = StrtodC(p, &end);
    const bool overflow = errno == ERANGE && std::isinf(d);
    JS_SetResultNumber(result, (end == p || overflow) ? JS_NaN() : d);
}

int DigitOf(char c, int radix) {
    static const char kLower[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    static const char kUpper[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (int i = 0; i < radix; ++i)
        if (kLower[i] == c || kUpper[i] == c) return i;
    return -1;
}

void ParseInt(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    if (argc < 1) {
        JS_SetResultNumber(result, JS_NaN());
        return;
    }
    std::string text;
    if (!ArgText(&args[0], &text)) JS_ThrowTypeError("parseInt expects a string as the first argument");
    const char* p = text.c_str();
    while (IsSkippedSpace(*p)) ++p;
    int sign = 1;
    if (*p == '-') {
        sign = -1;
        ++p;
    } else if (*p == '+') {
        ++p;
    }
    RValue r32 = RValue_MakeUndefined();
    int32_t radix = 0;
    if (JS_ToInt32(&r32, JS_Arg(argc, args, 1)) == 0) radix = static_cast<int32_t>(r32.val); // a whole real
    RValue_Free(&r32);
    const bool hexPrefix = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    if (radix == 0) {
        radix = 10;
        if (hexPrefix) {
            p += 2;
            radix = 16;
        }
    } else if (radix < 2 || radix > 36) {
        JS_SetResultNumber(result, JS_NaN());
        return;
    } else if (radix == 16 && hexPrefix) {
        p += 2;
    }
    if (DigitOf(*p, radix) < 0) {
        JS_SetResultNumber(result, JS_NaN());
        return;
    }
    uint32_t value = 0; // accumulated modulo 2^32, read as signed at the end
    for (int d; *p && (d = DigitOf(*p, radix)) >= 0; ++p)
        value = value * static_cast<uint32_t>(radix) + static_cast<uint32_t>(d);
    JS_SetResultNumber(result, static_cast<double>(static_cast<int32_t>(value)) * sign);
}

// The bool answers of isNaN and isFinite (the runtime's routines, which write their result without releasing it).
void IsNaN(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args) {
    RValue r = RValue_MakeUndefined();
    isNaN(&r, self, other, argc, args);
    JS_SetResult(result, r);
}
void IsFinite(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args) {
    RValue r = RValue_MakeUndefined();
    isFinite(&r, self, other, argc, args);
    JS_SetResult(result, r);
}

// Fills the namespace object: built-in functions, named constants, accessors of the global built-in variables.
void FillNamespace(QBObjectBase* ns) {
    GCProtectScope protect(ns);
    const uint32_t kEnumerable = JS_ATTR_ENUMERABLE;
    for (int i = 0, n = Function_Count(); i < n; ++i) {
        BuiltinFunction* rec = Function_GetRecord(i);
        if (!rec || !rec->routine || !rec->name[0]) continue;
        // A call runs the table's routine for the index (method_get_index, method give the same function value): the
        // routine is called with its own type, never through the native routine's pointer type.
        CScriptRef* fn = JS_CreateFunctionObject(nullptr, rec->argCount, false);
        // Named by the interned copy of the name: the table's records move when it grows.
        fn->m_name = Code_Variable_Name(Code_Variable_GetSlotId(rec->name));
        fn->m_builtin = i;
        ns->AddObject(rec->name, fn, kEnumerable);
    }
    for (int i = 0, n = Code_Constant_Count(); i < n; ++i) {
        const char* name = Code_Constant_Name(i);
        const RValue* value = Code_Constant_Value(i);
        if (!name || !value || std::strcmp(name, "global") == 0) continue;
        JS_AddValue(ns, name, *value, kEnumerable);
    }
    for (int id = 0, n = Variable_BuiltIn_Count(); id < n; ++id) {
        const BuiltinVariable* v = Variable_BuiltIn_Entry(id);
        if (!v || !v->name || !JS_IsGlobalVariableName(v->name)) continue;
        QBObjectBase* pair = JS_CreateBuiltinAccessor(v->getter, v->hasSetter ? v->setter : nullptr);
        ns->AddObject(v->name, pair, kEnumerable);
    }
}

} // namespace

void JS_Global_Init() {
    QBObjectBase* global = g_GlobalObject;
    if (!global) return;
    GCProtectScope protect(global);
    global->m_className = "Object";
    global->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    Object_ApplyDefaultHooks(global);
    global->m_prototype = g_JSObjectPrototype; // none yet: Object.prototype is made after this step
    if (global->m_prototype) GC_WriteBarrier(global, global->m_prototype);

    JS_AddValue(global, "undefined", RValue_MakeUndefined(), 0);
    JS_AddNumber(global, "NaN", JS_NaN(), 0);
    JS_AddNumber(global, "Infinity", std::numeric_limits<double>::infinity(), 0);
    static const JSMethod kFunctions[] = {{"isNaN", IsNaN, 0},
                                          {"isFinite", IsFinite, 0},
                                          {"parseInt", ParseInt, 0},
                                          {"parseFloat", ParseFloat, 0},
                                          {"decodeURI", JS_Unimplemented, 0},
                                          {"decodeURIComponent", JS_Unimplemented, 0},
                                          {"encodeURI", JS_Unimplemented, 0},
                                          {"encodeURIComponent", JS_Unimplemented, 0}};
    JS_AddMethods(global, kFunctions);

    QBObjectBase* ns = JS_NewObjectOfClass("Object", nullptr);
    JS_SetRoot(g_JSNamespaceObject, ns);
    FillNamespace(ns);
    global->AddObject("qv", ns, JS_ATTR_ENUMERABLE);
    global->AddObject("global", global, JS_ATTR_ENUMERABLE);
    global->SetScopeLink(ns);
    ns->SetScopeLink(nullptr);
}
