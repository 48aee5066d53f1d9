// JSRegExp.cpp: RegExp objects over PCRE: construction with the flags g, i and m, exec, test and toString.
//
// Patterns and subjects are byte strings: the UTF-8 text of a script string goes to PCRE unchanged (no UTF-8 mode),
// so a dot matches one byte and every position is a byte offset. A RegExp object keeps its compiled pattern and
// study data in the object's pattern blocks (system heap, freed with the object).
#include <pcre.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "script/JSTextLib.h"
#include "value/ArgGetters.h"
#include "value/Convert.h"
#include "value/GC.h"
#include "value/JSArray.h"
#include "value/JSConvert.h"
#include "value/JSString.h"
#include "vm/JSRuntime.h"

namespace {

constexpr int kPcreJavaScriptCompat = 0x2000000; // PCRE_JAVASCRIPT_COMPAT

// PCRE's matcher recurses on the C stack: a pattern such as (a|b)* over a long subject would recurse once per
// repetition. The recursion limit keeps a match within this much stack; a match that needs more fails as an error
// (and so as no match) instead of overflowing the stack.
constexpr long kMatchStackBudget = 2L * 1024 * 1024;

unsigned long RecursionLimit() {
    static unsigned long limit = [] {
        // PCRE's documented query: the size of one recursion frame of the matcher, as a negative number.
        int frame = -pcre_exec(nullptr, nullptr, nullptr, -999, -999, 0, nullptr, 0);
        if (frame <= 0) frame = 1024;
        unsigned long n = static_cast<unsigned long>(kMatchStackBudget / frame);
        return n < 100 ? 100ul : n;
    }();
    return limit;
}

bool IsRegExpObject(QBObjectBase* obj) {
    return obj && obj->m_className && std::strcmp(obj->m_className, "RegExp") == 0;
}

// "lastIndex" writes of the pattern search go through [[Put]].
void PutLastIndex(QBObjectBase* re, double value, bool throwFlag) {
    const RValue v = RValue_MakeReal(value);
    JS_PutProperty(re, "lastIndex", &v, throwFlag);
}
void KeepLastIndex(QBObjectBase*, double, bool) {}

// While it lives, pattern searches leave "lastIndex" alone.
struct LastIndexUntouched {
    LastIndexUntouched() { JS_SetLastIndexHook(KeepLastIndex); }
    ~LastIndexUntouched() { JS_SetLastIndexHook(PutLastIndex); }
};

// The value of a property through [[Get]] with getters called (a new reference in *out).
void ReadProperty(QBObjectBase* obj, const char* name, RValue* out) {
    JS_GetPropertyOwned(obj, out, name);
    if (RValue_Kind(out) == VALUE_UNSET) *out = RValue_MakeUndefined();
}

// The text of a value for the constructor; `message` is the TypeError when it gives none.
std::string ConstructorText(const RValue* v, const char* message) {
    std::string s;
    if (RValue_Kind(v) == VALUE_UNDEFINED || RValue_Kind(v) == VALUE_UNSET) return s;
    if (JS_ValueText(v, &s) != 0) JS_ThrowTypeError(message);
    return s;
}

} // namespace

bool JS_ReadBoolProperty(QBObjectBase* obj, const char* name) {
    JSHeldValue g;
    ReadProperty(obj, name, &g.v);
    return JS_ToBoolean(&g.v);
}

bool JS_IsRegExpValue(const RValue* value) { return RValue_Kind(value) == VALUE_OBJECT && IsRegExpObject(value->pObj); }

int JS_RegExp_GroupCount(QBObjectBase* re) {
    int groups = 0;
    if (!re || !re->GetPattern() ||
        pcre_fullinfo(static_cast<const pcre*>(re->GetPattern()), static_cast<const pcre_extra*>(re->GetPatternExtra()),
                      PCRE_INFO_CAPTURECOUNT, &groups) != 0 ||
        groups < 0)
        return 0;
    return groups;
}

int JS_RegExp_Run(QBObjectBase* re, const char* subject, int32_t length, int32_t start, std::vector<int>* captures) {
    LastIndexUntouched keep;
    int count = 0;
    return JS_RegExpExec(re, subject, length, captures, &count, start) < 0 ? -1 : count;
}

void JS_RegExp_Construct(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    const RValue* pattern = JS_Arg(argc, args, 0);
    const RValue* flagsArg = JS_Arg(argc, args, 1);
    std::string source, flags;
    if (JS_IsRegExpValue(pattern)) {
        if (RValue_Kind(flagsArg) != VALUE_UNDEFINED && RValue_Kind(flagsArg) != VALUE_UNSET)
            JS_ThrowTypeError("flags is not undefined at RegExp construction");
        QBObjectBase* from = pattern->pObj;
        JSHeldValue src;
        ReadProperty(from, "source", &src.v);
        if (JS_ValueText(&src.v, &source) != 0) source.clear();
        if (JS_ReadBoolProperty(from, "global")) flags += 'g';
        if (JS_ReadBoolProperty(from, "ignoreCase")) flags += 'i';
        if (JS_ReadBoolProperty(from, "multiline")) flags += 'm';
    } else {
        source = ConstructorText(pattern, "Could not convert pattern argument to a string in new RegExp");
        flags = ConstructorText(flagsArg, "Could not convert flags argument to a string in new RegExp");
    }
    bool global = false, ignoreCase = false, multiline = false;
    for (char c : flags) {
        bool* flag = c == 'g' ? &global : c == 'i' ? &ignoreCase : c == 'm' ? &multiline : nullptr;
        if (!flag || *flag) JS_ThrowSyntaxError("malformed flags in RegExp");
        *flag = true;
    }
    int options = kPcreJavaScriptCompat;
    if (ignoreCase) options |= PCRE_CASELESS;
    if (multiline) options |= PCRE_MULTILINE;
    const char* error = nullptr;
    int errorOffset = 0;
    pcre* code = pcre_compile(source.c_str(), options, &error, &errorOffset, nullptr);
    if (!code) JS_ThrowSyntaxError(error ? error : "malformed RegExp");
    const char* studyError = nullptr;
    pcre_extra* extra = pcre_study(code, 0, &studyError);
    if (!extra) {
        // No study data: a block of our own carries the recursion limit (freed like study data).
        extra = static_cast<pcre_extra*>(std::calloc(1, sizeof(pcre_extra)));
    }
    if (extra) {
        extra->flags |= PCRE_EXTRA_MATCH_LIMIT_RECURSION;
        extra->match_limit_recursion = RecursionLimit();
    }

    QBObjectBase* obj = JS_NewObjectOfClass("RegExp", g_JSRegExpPrototype);
    GCProtectScope protect(obj);
    obj->SetPattern(code, extra);
    obj->AddString("source", source.c_str(), 0);
    obj->AddBool("global", global, 0);
    obj->AddBool("ignoreCase", ignoreCase, 0);
    obj->AddBool("multiline", multiline, 0);
    obj->AddReal("lastIndex", 0, JS_ATTR_WRITABLE);
    RValue_Free(result);
    *result = RValue_MakeObject(obj);
}

void JS_RegExp_Call(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args) {
    JS_RegExp_Construct(result, self, other, argc, args);
}

QBObjectBase* JS_PatternOf(const RValue* value, RValue* holder) {
    if (JS_IsRegExpValue(value)) return value->pObj;
    RValue arg = RValue_MakeUndefined();
    if (value) RValue_CopyInto(&arg, value);
    struct Release {
        RValue* v;
        ~Release() { RValue_Free(v); }
    } release{&arg};
    JS_RegExp_Construct(holder, nullptr, nullptr, 1, &arg);
    return RValue_Kind(holder) == VALUE_OBJECT ? holder->pObj : nullptr;
}

namespace {

// exec and test: this, the subject, and where the search starts.
struct ExecSetup {
    std::string subject;
    int32_t start = 0;
};
ExecSetup PrepareExec(QBObjectBase* self, int argc, RValue* args) {
    if (!IsRegExpObject(self)) JS_ThrowTypeError("NoMessage");
    ExecSetup s;
    if (JS_ValueText(JS_Arg(argc, args, 0), &s.subject) != 0)
        JS_ThrowTypeError("Could not convert pattern argument to a string in new RegExp");
    JSHeldValue lastIndex, global;
    ReadProperty(self, "lastIndex", &lastIndex.v);
    ReadProperty(self, "global", &global.v);
    const int32_t last = Arg_GetInt32(&lastIndex.v, 1, 0);
    s.start = Arg_GetBool(&global.v, 1, 0) ? last : 0;
    return s;
}

} // namespace

void JS_RegExp_Exec(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    const ExecSetup s = PrepareExec(self, argc, args);
    const auto length = static_cast<int32_t>(s.subject.size());
    std::vector<int> captures;
    int count = 0;
    // Sets "lastIndex" to the match end (or to 0 when nothing matches).
    if (JS_RegExpExec(self, s.subject.c_str(), length, &captures, &count, s.start) < 0) {
        RValue_Free(result);
        *result = RValue_MakeNull();
        return;
    }
    const int groups = JS_RegExp_GroupCount(self);
    JSHeldValue made;
    QBObjectBase* array = JS_NewArrayResult(&made.v);
    if (!array) return;
    GCProtectScope protect(array);
    const RValue index = RValue_MakeReal(captures[0]);
    array->AddRValue("index", &index, JS_ATTR_ALL);
    array->AddString("input", s.subject.c_str(), JS_ATTR_ALL);
    for (int j = 0; j <= groups; ++j) {
        if (j < count) {
            const int from = captures[2 * j], to = captures[2 * j + 1];
            if (from >= 0 && to >= from)
                JS_ArrayAppendText(array, s.subject.data() + from, static_cast<size_t>(to - from), JS_ATTR_ALL);
            else
                JS_ArrayAppendText(array, "", 0, JS_ATTR_ALL);
        } else {
            const RValue undef = RValue_MakeUndefined();
            JS_ArrayAppend(array, &undef, JS_ATTR_ALL);
        }
    }
    JS_SetResult(result, made.Release());
}

void JS_RegExp_Test(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    const ExecSetup s = PrepareExec(self, argc, args);
    std::vector<int> captures;
    const bool found =
        JS_RegExp_Run(self, s.subject.c_str(), static_cast<int32_t>(s.subject.size()), s.start, &captures) >= 0;
    RValue_Free(result);
    *result = RValue_MakeBool(found);
}

void JS_RegExp_ToString(RValue* result, QBObjectBase* self, QBObjectBase*, int, RValue*) {
    if (!IsRegExpObject(self)) JS_ThrowTypeError("NoMessage");
    JSHeldValue src;
    ReadProperty(self, "source", &src.v);
    std::string source;
    if (JS_ValueText(&src.v, &source) != 0) source.clear();
    std::string text = "/" + source + "/";
    if (JS_ReadBoolProperty(self, "global")) text += 'g';
    if (JS_ReadBoolProperty(self, "ignoreCase")) text += 'i';
    if (JS_ReadBoolProperty(self, "multiline")) text += 'm';
    JS_SetResultText(result, text.data(), text.size());
}

void JS_RegExp_Init() {
    static const JSMethod kMethods[] = {
        {"toString", JS_RegExp_ToString, 0}, {"exec", JS_RegExp_Exec, 1}, {"test", JS_RegExp_Test, 1}};
    QBObjectBase* proto = JS_NewPrototype("RegExp");
    JS_SetRoot(g_JSRegExpPrototype, proto);
    JS_AddMethods(proto, kMethods);
    CScriptRef* ctor = JS_NewConstructor(JS_RegExp_Call, JS_ConstructWith<JS_RegExp_Construct>, 2, proto);
    JS_AddObjectValue(proto, "constructor", ctor, 0);
    JS_AddGlobal("RegExp", ctor);
    JS_SetLastIndexHook(PutLastIndex);
}
