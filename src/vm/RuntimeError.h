// RuntimeError.h: runtime errors of scripts: the report with its context, error-capture mode, the error
// dialog and the unhandled-error exit.
//
// Runtime_Error (value/Error.h) formats the message and calls the handler that RuntimeError_Install
// puts in place: in error-capture mode it only raises a flag and returns; otherwise Code_Error_Compose
// adds the object, event, script and line context and one entry per active script frame, and throws
// QBQVLException. A script try block may catch it; otherwise the top-level catch hands it to
// VM_UnhandledException, which shows the report (dialog when a display exists and "-noerrors" is not
// given, always "ERROR!!! :: %s\n" on the console) and ends the process with exit code 1.
//
// The interpreter knows its runs and frames; its context walker (VM_WalkErrorContext) lets the report name the code,
// line and call stack. Object, event, room and timeline names come
// from the run above (g_VMRunServices, vm/VM.h).
#pragma once

#include "value/Error.h"

#include <string>
#include <vector>

struct VMExec;

// ---- process-wide error state ----
extern bool g_ErrorCaptureMode;  // while set, errors only raise g_ErrorRaised
extern bool g_ErrorRaised;       // raised in capture mode and by every VM_Error; cleared by the attempt's owner
extern bool g_ErrorEnding;       // an error decided to end the game: further errors are not shown
extern bool g_ErrorDisplay;      // false with "-noerrors": no dialog (the report and the end stay)
extern bool g_ErrorNoDialogs;    // "-noerrors" on the command line: the options reset at each load keeps
                                 // g_ErrorDisplay off, so no error dialog waits for an answer in the whole run
extern bool g_ErrorAbortOnError; // options flag bit 21: every shown error ends the game
extern bool g_ErrorBreakOnError; // debug_event("BreakOnError"): an attached debugger stops before the dialog
extern bool g_ErrorHeadless;     // "-headless": never a dialog
extern std::string g_ErrorLast;  // error_last
extern bool g_ErrorOccurred;     // error_occurred

inline void Runtime_ClearErrorRaised() { g_ErrorRaised = false; }

// Error context set by the event dispatcher, the timeline runner (type 100000, subtype = time step,
// object = timeline index), room creation code (type -2) and the shader compiler (type -1).
struct ErrorContext {
    int eventType = 0;
    int eventSubtype = 0;
    int objectIndex = -1;
    int room = -1;
    std::string shaderName;
    bool fragment = false;
};
extern ErrorContext g_ErrorContext;

// Where the innermost run stands and the stack entries (innermost first) in the report's forms
// ("%s (line %d)" for a run, "%s (line %d) - %s" or "%s" for a frame). hasRun is false when no VM run
// is current.
struct ErrorLocation {
    bool hasRun = false;
    bool hasDebugInfo = false;
    std::string codeName; // from the line lookup, else the run's name
    int line = -1;
    std::string sourceLine; // text of the source line (with debug information)
    int actionNumber = 1;   // from a "qvl_Object..." code name's trailing digits
};
// Fills both from the interpreter's current run (VM_CurrentExec) and the runs and frames below it (vm/VMExec.cpp).
void VM_WalkErrorContext(ErrorLocation* where, std::vector<std::string>* stack);

// The report's names (object, event, room, timeline), the dialog, the input's clearing after an error and the game's
// end are the run's (g_VMRunServices, vm/VM.h).
// A connected debugger takes shown errors in place of the dialog (g_VMDebugger.showError, vm/VM.h): the game halts
// there until the debugger lets it go, with or without a display.

// Ends a run in capture mode (pc := length, callDepth := 0).
void VM_EndRun(VMExec* run);
// Calls the game's unhandled-exception handler (exception_unhandled_handler): returns true and the exit code when a
// callable handler is set (vm/JSBuiltins.cpp).
bool JS_CallUnhandledHandler(const QBQVLException& e, int* exitCode);

// Installs the VM's Runtime_Error handler.
void RuntimeError_Install();

// The last composed report, kept beside the thrown value so the unhandled path can print it whole.
struct ErrorReport {
    std::string message;
    std::string longMessage;
    std::string script;
    int line = -1;
    std::vector<std::string> stacktrace;
};
const ErrorReport& RuntimeError_LastReport();

// Builds the report for a message and throws it as QBQVLException (the message is the thrown string).
[[noreturn]] void Code_Error_Compose(const char* message);
// The report without throwing (header, long text, stack), for tests and the unhandled path.
ErrorReport Code_Error_BuildReport(const char* message);
// VM_Error: the opcode handlers' report; in capture mode it ends the run and returns.
void VM_Error(VMExec* run, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Shows an error: dialog (unless headless or -noerrors), "ERROR!!! :: %s\n" on the console, error_last;
// with abort (forced by abort-on-error) the game ends.
void Code_Error_Show(const char* text, bool abort);
// The dialog's text: a rule of 43 underscores around the text, every line break (CR, LF, CR LF, LF CR,
// CR CR, LF LF) as one CR LF, tabs as seven blanks.
std::string Code_Error_DialogText(const char* text);
// The text of an unhandled error: 92 '#' rule, long message, rule, one line per stack entry.
std::string VM_UnhandledReport(const QBQVLException& e);
// Reports an error that no script caught and ends the process (exit code 1, or the game's handler's). The stop on a
// termination request (VM_IsStop) is no error: it is thrown on while a run is in progress, else this returns and the
// caller goes on as after the event.
void VM_UnhandledException(const QBQVLException& e);
// (Its exit step is g_VMRunServices.exit, vm/VM.h.)
