// RuntimeError.cpp: composing, showing and ending on runtime errors.
#include "vm/RuntimeError.h"

#include "foundation/Hooks.h"
#include "vm/Code.h"
#include "vm/ErrStreamConsole.h"
#include "vm/VM.h"

#include "foundation/Console.h"
#include "value/JSConvert.h"
#include "value/RefArray.h"
#include "vm/JSRuntime.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns a script error into a report with its event, code line and call stack, throws it as a
// QBQVLException, and shows or prints it when no script catches it. Runtime_Error, through the
// installed ErrorHandler, and VM_Error both end in Code_Error_Compose. That stores the report in
// s_LastReport before it throws, so VM_UnhandledReport can find the long text again from the
// thrown string alone. In capture mode both entries raise g_ErrorRaised and return instead, so the
// code that sets the mode has to clear the flag first and test it afterwards.
bool g_ErrorCaptureMode = false;
bool g_ErrorRaised = false;
bool g_ErrorEnding = false;
bool g_ErrorDisplay = true;
bool g_ErrorNoDialogs = false;
bool g_ErrorAbortOnError = false;
bool g_ErrorHeadless = false;
bool g_ErrorBreakOnError = false;
std::string g_ErrorLast;
bool g_ErrorOccurred = false;
ErrorContext g_ErrorContext;

VMRunServices g_VMRunServices;

QV_HOOKS(QV_HOOK(g_VMRunServices));

namespace {
ErrorReport s_LastReport;

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
    // A longer result loses its end, so a huge message also drops whatever the format puts after
    // it, such as the final line break.
    char buf[32768];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap); // at most 32,767 characters kept
    va_end(ap);
    return buf;
}

// The name hooks may be unset or give null, and a null must not reach a %s.
const char* OrUndefined(const char* s) { return s ? s : "<undefined>"; }

// In capture mode this returns, so the code that called Runtime_Error runs on and needs its own
// failure path, as in Script_Prepare. Otherwise control leaves by the exception.
void ErrorHandler(const char* message) {
    if (g_ErrorCaptureMode) {
        g_ErrorRaised = true;
        return;
    }
    Code_Error_Compose(message);
}
} // namespace

void RuntimeError_Install() { Runtime_SetErrorHandler(ErrorHandler); }
const ErrorReport& RuntimeError_LastReport() { return s_LastReport; }

ErrorReport Code_Error_BuildReport(const char* messageArg) {
    const char* message = messageArg ? messageArg : "";
    ErrorLocation where;
    std::vector<std::string> stack;
    VM_WalkErrorContext(&where, &stack);

    const ErrorContext& c = g_ErrorContext;
    std::string header;
    // The marker types -2, -1 and 100000 are tested first, because the last branch passes the type
    // to eventName as a real event and the index to objectName as a real object.
    if (c.eventType == -2) {
        const char* room = g_VMRunServices.roomName ? g_VMRunServices.roomName(c.room) : nullptr;
        header = Format("%sFATAL ERROR in Room Creation Code for room %s\n\n\n%s\n", "", OrUndefined(room), message);
    } else if (c.eventType == -1) {
        const char* prefix = c.fragment ? "FATAL ERROR in Fragment Shader compilation\n\nShaderName: "
                                        : "FATAL ERROR in Vertex Shader compilation\n\nShaderName: ";
        header = Format("%s%s\n\n\n%s\n", prefix, c.shaderName.c_str(), message);
    } else if (c.eventType == 100000) {
        const char* tl = g_VMRunServices.timelineName ? g_VMRunServices.timelineName(c.objectIndex) : nullptr;
        header = Format("%sERROR in\naction number %d\nat time step%d\nof time line %s:\n\n\n%s", "",
                        where.actionNumber, c.eventSubtype, OrUndefined(tl), message);
    } else {
        const char* ev = g_VMRunServices.eventName ? g_VMRunServices.eventName(c.eventType, c.eventSubtype) : nullptr;
        const char* obj = g_VMRunServices.objectName ? g_VMRunServices.objectName(c.objectIndex) : nullptr;
        header = Format("%sERROR in\naction number %d\nof %s\nfor object %s:\n\n\n%s", "", where.actionNumber,
                        OrUndefined(ev), OrUndefined(obj), message);
    }

    ErrorReport r;
    r.message = message;
    r.longMessage = header;
    if (where.hasRun) {
        r.longMessage += "\n";
        if (where.hasDebugInfo)
            r.longMessage +=
                Format(" at %s (line %d) - %s\n", where.codeName.c_str(), where.line, where.sourceLine.c_str());
        else
            r.longMessage += Format("at %s\n", where.codeName.c_str());
    }
    r.script = where.hasRun && !where.codeName.empty() ? where.codeName : "unknown";
    r.line = where.line;
    r.stacktrace = stack;
    return r;
}

void Code_Error_Compose(const char* message) {
    // Stored before the throw: the exception carries only the short message, and the unhandled
    // path takes the long text and the stack from here.
    s_LastReport = Code_Error_BuildReport(message);
    RValue v = RValue_MakeUndefined();
    // Uses the report's copy of the message, in which a null has already become an empty string.
    RValue_CreateString(&v, s_LastReport.message.c_str());
    QBQVLException e(v);
    // Freed by hand ahead of the throw, since a statement after it would not run.
    RValue_Free(&v);
    throw e;
}

// Raises the flag in both modes, while ErrorHandler does so only in capture mode. There the run is
// ended and control returns to the opcode handler, which must not carry on as if the operation had
// worked.
void VM_Error(VMExec* run, const char* fmt, ...) {
    g_ErrorRaised = true;
    if (g_ErrorCaptureMode) {
        VM_EndRun(run);
        return;
    }
    char message[RUNTIME_ERROR_MESSAGE_SIZE];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    Code_Error_Compose(message);
}

std::string Code_Error_DialogText(const char* textArg) {
    const char* text = textArg ? textArg : "";
    const std::string rule(43, '_');
    std::string out = "\r\n" + rule + "\r\n";
    std::string line;
    for (const char* p = text; *p; ++p) {
        char ch = *p;
        if (ch == '\t') {
            line += "       ";
        } else if (ch == '\r' || ch == '\n') {
            out += line;
            out += "\r\n";
            line.clear();
            // Breaks are consumed in pairs: "a\n\nb" gives two adjacent lines, and "a\n\n\nb"
            // gives one blank line between them, as the third character counts alone.
            if (p[1] == '\r' || p[1] == '\n') ++p; // CR LF, LF CR, CR CR and LF LF are one break each
        } else {
            line += ch;
        }
    }
    out += line;
    return out;
}

void Code_Error_Show(const char* textArg, bool abort) {
    if (g_ErrorEnding) return;
    const char* text = textArg ? textArg : "";
    // Comes before the dialog, so that the dialog is told there is no choice and its answer is
    // ignored below.
    if (g_ErrorAbortOnError) abort = true;
    if (!g_ErrorCaptureMode && QV_HOOK_READY(g_VMDebugger.showError) && g_VMDebugger.showError(text)) {
        // The debugger was shown the error.
    } else if (!g_ErrorHeadless && g_ErrorDisplay && g_VMRunServices.dialog) {
        bool chose = g_VMRunServices.dialog(Code_Error_DialogText(text).c_str(), !abort);
        if (!abort) abort = chose;
    }
    if (g_VMRunServices.clearInput) g_VMRunServices.clearInput();
    g_ErrorLast = text;
    if (!g_ErrorCaptureMode) {
        ReleaseConsole->Output("ERROR!!! :: %s\n", text);
        std::fflush(stdout);
    }
    g_ErrorOccurred = true;
    if (abort) {
        // Set before endGame, so an error raised while the game is ending returns at the top of
        // this function instead of starting a second end.
        g_ErrorEnding = true;
        if (g_VMRunServices.endGame) g_VMRunServices.endGame();
    }
}

std::string VM_UnhandledReport(const QBQVLException& e) {
    const RValue& v = e.Value();
    const std::string rule(92, '#');
    TErrStreamConsole report;
    if (RValue_Kind(&v) == VALUE_OBJECT && v.pObj && v.pObj->m_className &&
        std::strcmp(v.pObj->m_className, "QBQVLException") == 0) {
        // An error struct: its long message between rules, then its stack entries; missing members print empty.
        RValue m;
        report.Output("%s\n", rule.c_str());
        if (JS_GetProperty(v.pObj, &m, "longMessage") == VALUE_STRING && RValue_StringText(&m))
            report.Output("%s", RValue_StringText(&m));
        report.Output("%s\n", rule.c_str());
        RValue st;
        if (JS_GetProperty(v.pObj, &st, "stacktrace") == VALUE_ARRAY && st.pArray) {
            for (int32_t i = 0; i < st.pArray->m_length; ++i) {
                const RValue* entry = &st.pArray->m_elements[i];
                // An entry that is not a string still takes a line, an empty one, so the printed
                // lines match the array's positions.
                const char* t = RValue_Kind(entry) == VALUE_STRING ? RValue_StringText(entry) : nullptr;
                report.Output("%s\n", t ? t : "");
            }
        }
        return report.Text();
    }
    if (RValue_Kind(&v) != VALUE_STRING) {
        RValue text = RValue_MakeUndefined();
        const char* t = JS_ToString(&text, &v) == 0 ? RValue_StringText(&text) : nullptr;
        report.Output("%s\n", t ? t : "");
        RValue_Free(&text);
        return report.Text();
    }
    const char* text = e.Text();
    // The match is by text, not identity. A thrown string that differs from the last composed
    // message is printed alone, without rules or stack.
    if (s_LastReport.message == text) {
        report.Output("%s\n%s%s\n", rule.c_str(), s_LastReport.longMessage.c_str(), rule.c_str());
        for (const std::string& entry : s_LastReport.stacktrace) report.Output("%s\n", entry.c_str());
        return report.Text();
    }
    report.Output("%s\n", text);
    return report.Text();
}

void VM_UnhandledException(const QBQVLException& e) {
    // The stop on a termination request: it goes on through every run still in progress, and the engine code that
    // started the outermost one goes on as after an event; the game ends as on the quit message.
    if (VM_IsStop(e)) {
        if (VM_CurrentExec) throw e;
        return;
    }
    // A native catch between two runs (an event performed from inside a script) is not the top: when a run still in
    // progress has a try block, the exception goes on to it.
    if (VM_HasScriptHandler()) throw e;
    int code = 1;
    if (JS_CallUnhandledHandler(e, &code)) {
        g_ErrorCaptureMode = true; // nothing may interrupt the exit now
    } else {
        // Resets the code in case the call wrote to it before returning false.
        code = 1;
        // Passing true makes this set g_ErrorEnding and call endGame before the process exit
        // below.
        Code_Error_Show(VM_UnhandledReport(e).c_str(), true);
    }
    std::fflush(stdout);
    if (g_VMRunServices.exit) g_VMRunServices.exit(code);
    // Reached when the exit hook is unset or returns, so the caller does not get control back from
    // here.
    std::exit(code);
}
