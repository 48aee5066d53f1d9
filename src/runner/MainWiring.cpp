// MainWiring.cpp: the runner's built-ins and the switches pushed down to the console layer.
#include "runner/MainWiring.h"

#include "foundation/Console.h"
#include "foundation/Crc32.h"
#include "foundation/Hooks.h"
#include "foundation/IntRange.h"
#include "foundation/MemoryManager.h"
#include "foundation/MessageBox.h"
#include "foundation/Path.h"
#include "foundation/Timing.h"
#include "platform/Crash.h"
#include "platform/PlatformDebug.h"
#include "platform/PlatformDialog.h"
#include "platform/QuitSignal.h"
#include "gamedata/ChunkCode.h"
#include "runner/CommandLine.h"
#include "runner/FrameStep.h"
#include "runner/Main.h"
#include "runner/MainLoop.h"
#include "runner/PerformEvent.h"
#include "gamedata/GameData.h"
#include "gamedata/Options.h"
#include "runner/RoomLife.h"
#include "runner/RunState.h"
#include "runner/Startup.h"
#include "runner/Timeline.h"
#include "value/Error.h"
#include "value/Collector.h"
#include "value/GC.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"
#include "vm/Code.h"
#include "vm/JSRuntime.h"
#include "vm/Profiler.h"
#include "vm/RuntimeError.h"
#include "vm/Script.h"
#include "vm/VM.h"
#include "world/GlobalVariables.h"
#include "world/ObjectDef.h"
#include "world/Room.h"
#include "world/World.h"

#include <cmath>

namespace {

// parameter_count (): the number of command-line tokens.
void F_ParameterCount(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeReal(static_cast<double>(CommandLine_ParameterCount()));
}

// The argument as a whole number; other kinds are a script error.
bool ArgumentIndex(const RValue& arg, double& out) {
    switch (RValue_Kind(&arg)) {
    case VALUE_REAL:
    case VALUE_BOOL: out = arg.val; return true;
    case VALUE_INT32: out = arg.v32; return true;
    case VALUE_INT64: out = static_cast<double>(arg.v64); return true;
    default: return false;
    }
}

// parameter_string (n): the text of token n, or a string made from no text outside the list.
void F_ParameterString(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    double n = -1;
    if (argc < 1 || !ArgumentIndex(args[0], n)) {
        Runtime_Error("%s argument %d incorrect type (%s) expecting a Number (QBGI32)", "parameter_string", 1,
                      argc < 1 ? "undefined" : "not a number");
        return;
    }
    const std::optional<std::string> text =
        std::isfinite(n) ? CommandLine_ParameterString(Int32_FromReal(n)) : std::nullopt;
    RValue_SetString(&result, text ? text->c_str() : nullptr);
}

} // namespace

void Runner_RegisterCommandLineFunctions() {
    if (Function_FindBuiltin("parameter_count") < 0) Function_Add("parameter_count", F_ParameterCount, 0, false);
    if (Function_FindBuiltin("parameter_string") < 0) Function_Add("parameter_string", F_ParameterString, 1, false);
}

namespace {

// The memory manager reports an allocation it cannot serve as a runtime error.
void Runner_ErrorCallback(const char* text, bool) { Runtime_Error("%s", text ? text : ""); }

// The crash report's script part: the call stack as the error report names it, then the innermost run.
void WriteScriptCallStack(Crash_TextSink sink) {
    const ErrorReport report = Code_Error_BuildReport("");
    for (const std::string& entry : report.stacktrace) {
        sink(entry.c_str());
        sink("\n");
    }
    if (VM_CurrentExec && VM_RunName(VM_CurrentExec)) {
        sink("Failing function is\n");
        sink(VM_RunName(VM_CurrentExec));
        sink("\n");
    }
}

// Flags of the layers below the runner that the command line sets.
void ApplyLowerLayerSwitches() {
    if (g_CommandLine.sleepMarginSupplied) Timing_SetSleepMargin(g_CommandLine.sleepMargin);
    g_ErrorDisplay = g_CommandLine.showErrors;
    g_ErrorNoDialogs = !g_CommandLine.showErrors;
    MessageBox_SetUnattended(!g_CommandLine.showErrors);
    g_ErrorHeadless = g_CommandLine.headless;
    g_Code_OldExec = !g_CommandLine.codeExecution;
    if (g_CommandLine.trace) VM_Trace = true;
    // A headless run collects only when the game asks for it (gc_enable), and never collects everything at once.
    if (g_CommandLine.headless) {
        g_GCCollectionAllowed = false;
        g_GCHeadless = true;
    }
}

// The error dialog "Code Error" (Abort, Copy, Clear, and Ignore when the error allows going on): true when the user
// chose Abort. It counts as a modal dialog (MessageBox_BeforeModal); with debug_event("BreakOnError") a debugger that
// is attached stops the program just before; the window messages are pumped twice a tenth of a second apart, so the
// game's window shows its last frame under the dialog. Without a display the text goes to standard error, nothing
// blocks, and an error that allows going on goes on. Never called when headless.
bool ErrorDialog(const char* dialogText, bool allowIgnore) {
    MessageBox_BeforeModal();
    if (g_ErrorBreakOnError) Platform_DebugTrap();
    for (int i = 0; i < 2; ++i) {
        Timing_Sleep(100000);
        Platform_ProcessMessages();
    }
    const int answer = Platform_ErrorDialog(dialogText, allowIgnore);
    return answer == 1 || (answer < 0 && !allowIgnore);
}

// An error that ends the game leaves the room loop at its next check.
void ErrorEndsGame() { PendingRoom = ROOM_PENDING_ABORT; }

// What the interpreter asks of the run, in one place.
void InstallVMRunServices() {
    g_VMRunServices.processMessages = Platform_ProcessMessages;
    g_VMRunServices.objectName = Object_GetName;
    g_VMRunServices.eventName = Event_GetName;
    g_VMRunServices.roomName = Room_GetName;
    g_VMRunServices.timelineName = TimeLine_Name;
    g_VMRunServices.dialog = ErrorDialog;
    g_VMRunServices.endGame = ErrorEndsGame;
}

} // namespace

void Runner_InstallCoreWiring() {
    GameData_InstallRunnerHooks();
    Runner_AddRegistrar(RegistrationPhase::Misc, Runner_RegisterCommandLineFunctions);
    Runner_AddRegistrar(RegistrationPhase::Quib, JS_RegisterVMBuiltins); // compiler-support built-ins, last
    RuntimeError_Install();
    InstallVMRunServices();
    MemoryManager_SetErrorCallback(Runner_ErrorCallback);
    Crash_SetStackWriter(WriteScriptCallStack);
    // A termination request reaches a script that loops at its next branch.
    Platform_SetQuitCountdown(&VM_BranchesLeft);
    Timing_SetMessagePump(Platform_ProcessMessages);
}

void Runner_ApplySwitches() {
    Console_SetReleaseLogFile(g_CommandLine.outputFile ? g_CommandLine.outputFile->c_str() : nullptr);
    Console_SetDebugLogFile(g_CommandLine.debugOutputFile ? g_CommandLine.debugOutputFile->c_str() : nullptr);
    Console_SetDebugStream(g_CommandLine.outputDebugString);
    g_OptionsCommandLineSet.vertexBufferMethod = g_CommandLine.vertexBufferMethodSupplied;
    g_OptionsCommandLineSet.alternateSync = g_CommandLine.manualVsync;
    g_OptionsCommandLineSet.sleepMargin = g_CommandLine.sleepMarginSupplied;
    ApplyLowerLayerSwitches();
}
