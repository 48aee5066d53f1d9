// JSException.cpp: error objects, script throws, the try records of try blocks, resuming a run at its catch or
// finally code, the error struct of runtime errors and the script call stack.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/IntRange.h"
#include "value/Collector.h"
#include "value/GC.h"
#include "value/JSConvert.h"
#include "value/Prototypes.h"
#include "value/RefArray.h"
#include "value/ScriptRef.h"
#include "vm/BuiltinFunction.h"
#include "vm/JSRuntime.h"
#include "vm/LineTable.h"
#include "vm/RuntimeError.h"
#include "vm/VM.h"
#include "vm/VMInternal.h"

// The value of the script throw being dispatched. SetException frees the old value before
// replacing it, and CaughtValue compares a caught exception against this value.
RValue JS_CurrentException = RValue_MakeUndefined();
// Set by every throw and cleared on the no-handler path. CaughtValue only trusts
// JS_CurrentException while this flag is set.
bool JS_ExceptionPending = false;

namespace {

// "name: message" (or the one that is not empty) of an error object.
void ErrorToString(RValue* result, QBObjectBase* self, QBObjectBase*, int, RValue*) {
    std::string name = "Error", message;
    RValue v;
    if (self && JS_GetProperty(self, &v, "name") == VALUE_STRING && RValue_StringText(&v)) name = RValue_StringText(&v);
    if (self && JS_GetProperty(self, &v, "message") == VALUE_STRING && RValue_StringText(&v))
        message = RValue_StringText(&v);
    std::string text = name.empty() ? message : message.empty() ? name : name + ": " + message;
    RValue_Free(result);
    RValue_CreateString(result, text.c_str());
}

QBObjectBase* const* s_LibraryErrorPrototypes = nullptr;

// The prototype object of each error class: the standard library's when it has built one, else the runtime's own,
// made on first use and rooted.
QBObjectBase* ErrorPrototype(const char* className) {
    static const char* const kNames[] = {"Error",       "EvalError", "RangeError", "ReferenceError",
                                         "SyntaxError", "TypeError", "URIError"};
    static QBObjectBase* protos[7] = {};
    int i = 0;
    for (; i < 7; ++i)
        if (std::strcmp(kNames[i], className) == 0) break;
    if (i < 7 && s_LibraryErrorPrototypes && s_LibraryErrorPrototypes[i]) return s_LibraryErrorPrototypes[i];
    if (i == 7) i = 0;
    if (!protos[i]) {
        QBObjectBase* p = JS_NewPlainObject();
        p->m_className = kNames[i];
        GC_AddRoot(p);
        GCProtectScope protect(p);
        RValue fn = RValue_MakeObject(JS_NewFunction(ErrorToString, -1, "toString"));
        p->AddRValue("toString", &fn, JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE);
        protos[i] = p;
    }
    return protos[i];
}

void SetException(const RValue* v) {
    RValue_Free(&JS_CurrentException);
    RValue_CopyInto(&JS_CurrentException, v);
    JS_ExceptionPending = true;
}

// The thrown value's text for the no-handler report.
std::string TextOf(const RValue* v) {
    char buf[64];
    switch (RValue_Kind(v)) {
    case VALUE_STRING: {
        const char* t = RValue_StringText(v);
        return t ? t : "";
    }
    case VALUE_REAL:
        if (v->val > -1e15 && v->val < 1e15 && v->val == static_cast<int64_t>(v->val))
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v->val));
        else
            std::snprintf(buf, sizeof buf, "%.17g", v->val);
        return buf;
    case VALUE_INT32: return std::to_string(v->v32);
    case VALUE_INT64: return std::to_string(v->v64);
    case VALUE_BOOL: return v->val != 0 ? "true" : "false";
    case VALUE_UNDEFINED: return "undefined";
    case VALUE_NULL: return "null";
    case VALUE_OBJECT:
        if (v->pObj) {
            RValue fn;
            JS_GetProperty(v->pObj, &fn, "toString");
            if (RValue_Kind(&fn) == VALUE_OBJECT && fn.pObj && fn.pObj->m_kind == OBJECT_KIND_SCRIPTREF) {
                RValue text = RValue_MakeUndefined();
                JS_CallMethod(v->pObj, &text, &fn, 0, nullptr);
                std::string out =
                    RValue_Kind(&text) == VALUE_STRING && RValue_StringText(&text) ? RValue_StringText(&text) : "";
                RValue_Free(&text);
                return out;
            }
            RValue m;
            if (JS_GetProperty(v->pObj, &m, "message") == VALUE_STRING) {
                RValue n;
                std::string name = JS_GetProperty(v->pObj, &n, "name") == VALUE_STRING && RValue_StringText(&n)
                                       ? RValue_StringText(&n)
                                       : "Error";
                return name + ": " + (RValue_StringText(&m) ? RValue_StringText(&m) : "");
            }
        }
        return "[object Object]";
    default: return "";
    }
}

// Try-record heights and argument positions are byte distances measured down from this end of the
// stack block.
uint8_t* StackTop(VMExec* run) { return run->stackBase + run->stackSize; }

// The innermost frame of `run` that carries a try record with somewhere to go, and how many script calls lie
// above it; null when none.
VMFrame* HandlerFrame(VMExec* run, uint32_t* callsAbove) {
    VMFrame* f = run->frame;
    uint32_t depth = 0;
    while (f) {
        if (f->marker != VM_FRAME_MARKER) {
            std::fprintf(stderr, "VM: corrupt call frame during exception dispatch\n");
            std::abort();
        }
        auto* rec = static_cast<JS_TryRecord*>(f->tryRecord);
        if (rec && (rec->catchPc != -1 || rec->finallyPc != -1)) {
            *callsAbove = depth;
            return f;
        }
        if (depth >= run->callDepth || !f->callerCode) break;
        f = f->prevFrame;
        ++depth;
    }
    return nullptr;
}

} // namespace

// ---- error objects -----------------------------------------------------------------------------------------------

void JS_UseErrorPrototypes(QBObjectBase* const* prototypes) { s_LibraryErrorPrototypes = prototypes; }

void JS_CreateErrorObject(const char* className, RValue* result, const char* message) {
    QBObjectBase* err = JS_NewPlainObject();
    RValue_Free(result);
    *result = RValue_MakeObject(err);
    GCProtectScope protect(err);
    err->m_prototype = ErrorPrototype(className);
    GC_WriteBarrier(err, err->m_prototype);
    err->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    err->m_className = "Error";
    err->AddString("message", message ? message : "", 0);
    err->AddString("name", className, 0);
    char* stack = VM_GetCallstackString();
    err->AddString("callstack", stack, 0);
    std::free(stack);
    QBObjectBase* companion = JS_NewPlainObject();
    {
        GCProtectScope protectCompanion(companion);
        RValue ctor = RValue_MakeObject(err);
        companion->AddRValue("constructor", &ctor, JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE);
    }
    RValue* s0 = err->SlotCell(0);
    RValue_Free(s0);
    *s0 = RValue_MakeObject(companion);
    s0->flags = JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE;
    GC_WriteBarrier(err, companion);
}

namespace {
// The call and construct routines of the error classes: the message is argument 0 as text, else empty.
void ErrorConstruct(const char* className, RValue* result, int argc, RValue* args) {
    const char* message = "";
    RValue text = RValue_MakeUndefined();
    if (argc > 0) {
        if (RValue_Kind(&args[0]) == VALUE_STRING)
            message = RValue_StringText(&args[0]);
        else if (JS_ToString(&text, &args[0]) == 0)
            message = RValue_StringText(&text);
    }
    JS_CreateErrorObject(className, result, message ? message : "");
    RValue_Free(&text);
}
} // namespace

#define JS_ERROR_CONSTRUCT(fn, name)                                                                                   \
    void fn(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {                                    \
        ErrorConstruct(name, result, argc, args);                                                                      \
    }
JS_ERROR_CONSTRUCT(JS_Error_Construct, "Error")
JS_ERROR_CONSTRUCT(JS_EvalError_Construct, "EvalError")
JS_ERROR_CONSTRUCT(JS_RangeError_Construct, "RangeError")
JS_ERROR_CONSTRUCT(JS_ReferenceError_Construct, "ReferenceError")
JS_ERROR_CONSTRUCT(JS_SyntaxError_Construct, "SyntaxError")
JS_ERROR_CONSTRUCT(JS_TypeError_Construct, "TypeError")
JS_ERROR_CONSTRUCT(JS_URIError_Construct, "URIError")
#undef JS_ERROR_CONSTRUCT

void JS_ThrowNoMessage(RValue*, QBObjectBase*, QBObjectBase*, int, RValue*) { JS_ThrowTypeError("NoMessage"); }
// A native that does nothing and leaves result untouched.
void JS_EmptyFunction(RValue*, QBObjectBase*, QBObjectBase*, int, RValue*) {}

namespace {
[[noreturn]] void ThrowError(const char* className, const char* message) {
    RValue err = RValue_MakeUndefined();
    JS_CreateErrorObject(className, &err, message);
    // The exception keeps its own copy; the temporary is released on the way out.
    struct Release {
        RValue* v;
        ~Release() { RValue_Free(v); }
    } release{&err};
    JS_ThrowValue(&err);
}
} // namespace

void JS_ThrowTypeError(const char* message) {
    if (!VM_ObjectSemantics) {
        Runtime_Error("%s", message ? message : "");
        // Error-capture mode returns: the caller still must not go on, so the error travels as a value.
        RValue v = RValue_MakeUndefined();
        RValue_CreateString(&v, message ? message : "");
        QBQVLException e(v);
        RValue_Free(&v);
        throw e;
    }
    ThrowError("TypeError", message);
}
void JS_ThrowRangeError(const char* message) { ThrowError("RangeError", message); }
void JS_ThrowReferenceError(const char* message) { ThrowError("ReferenceError", message); }
void JS_ThrowSyntaxError(const char* message) { ThrowError("SyntaxError", message); }

void JS_ThrowValue(const RValue* value) {
    SetException(value);
    if (!VM_HasScriptHandler()) {
        // Nothing will catch it: it ends as a runtime error naming the value and its call stack.
        JS_ExceptionPending = false;
        std::string text = TextOf(value);
        std::string stack = "NO CALLSTACK";
        if (RValue_Kind(value) == VALUE_OBJECT && value->pObj) {
            RValue cs;
            if (JS_GetProperty(value->pObj, &cs, "callstack") == VALUE_STRING && RValue_StringText(&cs))
                stack = RValue_StringText(&cs);
        }
        Runtime_Error("Unable to find a handler for exception %s\n%s\n", text.c_str(), stack.c_str());
    }
    throw QBQVLException(JS_CurrentException);
}

// ---- resuming at a handler ---------------------------------------------------------------------------------------

namespace {
// A runtime error arrives as its message text: a script catch gets the error struct built from the report.
void CaughtValue(const QBQVLException& e, RValue* out) {
    const RValue& thrown = e.Value();
    if (JS_ExceptionPending && RValue_Kind(&thrown) == RValue_Kind(&JS_CurrentException) &&
        thrown.v64 == JS_CurrentException.v64) {
        RValue_CopyInto(out, &JS_CurrentException);
        return;
    }
    const ErrorReport& r = RuntimeError_LastReport();
    if (RValue_Kind(&thrown) == VALUE_STRING && e.Text() == r.message) {
        std::vector<const char*> entries;
        for (const std::string& s : r.stacktrace) entries.push_back(s.c_str());
        VM_CreateException(out, nullptr, nullptr, r.message.c_str(), r.longMessage.c_str(), r.script.c_str(), r.line,
                           entries.data(), static_cast<int>(entries.size()));
    } else {
        RValue_CopyInto(out, &thrown);
    }
    SetException(out);
}
} // namespace

uint8_t* JS_ResumeInRun(VMExec* run, const QBQVLException& e) {
    if (!run || VM_IsStop(e)) return nullptr;
    uint32_t above = 0;
    VMFrame* target = HandlerFrame(run, &above);
    if (!target) return nullptr;
    // While the code must stop, no try block takes an error either: code that catches its own errors in a loop (a
    // call nested until the stack runs out, caught and made again) would otherwise never reach a branch that stops it.
    if (VM_StopDue()) VM_RaiseStop();
    auto* found = static_cast<JS_TryRecord*>(target->tryRecord);
    size_t size = run->stackSize;
    // A record whose heights do not fit the stack block cannot be resumed: the exception goes on instead.
    if (found->stackPosition < 0 || static_cast<size_t>(found->stackPosition) + 16 > size ||
        (found->argsPosition != INT32_MIN &&
         (found->argsPosition < 0 || static_cast<size_t>(found->argsPosition) > size)))
        return nullptr;
    RValue caught = RValue_MakeUndefined();
    CaughtValue(e, &caught);
    // Leave the script calls above the handler's frame: their locals and arguments are released, and so are the
    // items each had pushed, down to the handler's mark in its own frame.
    uint8_t* mark = StackTop(run) - found->stackPosition;
    VM_ReleaseInnermostItems(run, above == 0 ? mark : VM_ItemsBase(run), above != 0);
    uint8_t* sp = reinterpret_cast<uint8_t*>(run->frame);
    for (uint32_t i = 0; i < above; ++i) {
        sp = VM_ReturnFromCall(sp, run);
        bool handlerFrame = i + 1 == above;
        VM_ReleaseFrameItems(run, run->pc, sp, handlerFrame ? mark : VM_ItemsBase(run), !handlerFrame);
    }
    auto* rec = static_cast<JS_TryRecord*>(target->tryRecord);
    uint32_t pc = static_cast<uint32_t>(rec->catchPc != -1 ? rec->catchPc : rec->finallyPc);
    if (pc > run->length) pc = run->length;
    run->pc = pc;
    VM_Jump(run, pc);
    run->self = rec->self;
    run->other = rec->other;
    g_CurrentArrayOwner = reinterpret_cast<int64_t>(run->self);
    run->argCount = static_cast<uint32_t>(rec->argCount);
    run->args = rec->argsPosition == INT32_MIN ? nullptr : reinterpret_cast<RValue*>(StackTop(run) - rec->argsPosition);
    VM_CurrentArgs = run->args;
    VM_CurrentArgCount = rec->argCount;
    VM_CurrentExec = run;
    sp = StackTop(run) - rec->stackPosition;
    sp -= 16;
    std::memcpy(sp, &caught, 16); // the catch code's first store takes it
    return sp;
}

// ---- the error struct of runtime errors --------------------------------------------------------------------------

namespace {
void StructText(RValue* result, QBObjectBase* self, QBObjectBase*, int, RValue*) {
    std::string text;
    if (self) {
        RValue m;
        if (JS_GetProperty(self, &m, "longMessage") == VALUE_STRING && RValue_StringText(&m))
            text = RValue_StringText(&m);
    }
    RValue_Free(result);
    RValue_CreateString(result, text.c_str());
}
} // namespace

void VM_CreateException(RValue* out, QBObjectBase* self, QBObjectBase* other, const char* message,
                        const char* longMessage, const char* script, int line, const char* const* entries,
                        int entryCount) {
    (void)self;
    (void)other;
    QBObjectBase* err = JS_NewPlainObject();
    RValue_Free(out);
    *out = RValue_MakeObject(err);
    GCProtectScope protect(err);
    err->m_className = "QBQVLException";
    QBObjectBase* proto = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    proto->m_className = "[[QBQVLException]]";
    proto->m_prototype = nullptr;
    proto->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    proto->m_getOwnProperty = JS_Object_GetOwnProperty;
    {
        GCProtectScope protectProto(proto);
        CScriptRef* toString = JS_NewFunction(StructText, -1, "toString");
        RValue fn = RValue_MakeObject(toString);
        proto->AddRValue("toString", &fn, JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE);
    }
    err->m_prototype = proto;
    GC_WriteBarrier(err, proto);
    err->AddString("message", message ? message : "", 0);
    err->AddString("longMessage", longMessage ? longMessage : "", 0);
    err->AddString("script", script ? script : "", 0);
    err->AddReal("line", line, 0);
    RValue arr = RValue_MakeUndefined();
    RValue_CreateArray(&arr, entryCount > 0 ? entryCount : 0);
    for (int i = entryCount - 1; i >= 0; --i) {
        RValue s = RValue_MakeUndefined();
        RValue_CreateString(&s, entries[i] ? entries[i] : "");
        RValue_SetIndexed(&arr, &s, err, i);
        RValue_Free(&s);
    }
    err->AddRValue("stacktrace", &arr, 0);
    RValue_Free(&arr);
}

// ---- call stacks -------------------------------------------------------------------------------------------------

namespace {
struct StackEntry {
    const char* name;
    int line;
    bool hasDebugInfo;
};
StackEntry Entry(const char* name, const void* debugInfo, uint32_t pc, const char* source) {
    StackEntry e{name ? name : "<unknown>", -1, debugInfo != nullptr};
    if (debugInfo) Debug_LineAt(static_cast<const VMBuffer*>(debugInfo), pc, source, &e.line);
    return e;
}
std::vector<StackEntry> CallStack(size_t max) {
    std::vector<StackEntry> out;
    for (VMExec* r = VM_CurrentExec; r && out.size() < max; r = r->older) {
        out.push_back(Entry(VM_RunName(r), VM_RunDebugInfo(r), r->currentPc, VM_RunSource(r)));
        VMFrame* f = r->frame;
        for (uint32_t i = 0; f && i < r->callDepth && f->callerCode && out.size() < max; ++i) {
            out.push_back(
                Entry(VM_FrameCallerName(f), VM_FrameCallerDebugInfo(f), f->callerPc, VM_FrameCallerSource(f)));
            f = f->prevFrame;
        }
    }
    return out;
}
} // namespace

char* VM_GetCallstackString() {
    std::string text;
    if (!VM_CurrentExec) {
        text = "allocated_outside_vm:-1";
    } else {
        for (const StackEntry& e : CallStack(static_cast<size_t>(-1)))
            text += std::string(e.name) + ":" + std::to_string(e.line) + "\n";
    }
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (!out) return nullptr;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

void F_DebugGetCallstack(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    long long max = 100;
    if (argc > 0) {
        const RValue* a = &args[0];
        uint32_t k = RValue_Kind(a);
        max = k == VALUE_INT32                       ? a->v32
              : k == VALUE_INT64                     ? a->v64
              : (k == VALUE_REAL || k == VALUE_BOOL) ? Int32_FromReal(a->val)
                                                     : 0;
    }
    if (max < 0) max = 0;
    if (max > (1 << 24)) max = 1 << 24; // a bound on what one call may allocate
    size_t total = 0;
    for (VMExec* r = VM_CurrentExec; r; r = r->older) total += r->callDepth + 1;
    size_t count = total < static_cast<size_t>(max) ? total : static_cast<size_t>(max);
    RValue_Free(&result);
    RValue_CreateArray(&result, static_cast<int>(count + 1));
    // Every element not filled below (the last one at least) is the number 0.
    RValue zero = RValue_MakeReal(0);
    RValue_SetIndexed(&result, &zero, nullptr, static_cast<int>(count));
    std::vector<StackEntry> stack = CallStack(count);
    for (size_t i = 0; i < stack.size(); ++i) {
        RValue s = RValue_MakeUndefined();
        // "name:line" with debug information, the bare name without.
        std::string text = stack[i].hasDebugInfo ? std::string(stack[i].name) + ":" + std::to_string(stack[i].line)
                                                 : std::string(stack[i].name);
        RValue_CreateString(&s, text.c_str());
        RValue_SetIndexed(&result, &s, nullptr, static_cast<int>(i));
        RValue_Free(&s);
    }
}
