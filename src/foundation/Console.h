// Console output: the three process-wide console objects and their switches.
//
// Everything the runtime prints goes through one of three consoles:
//   ReleaseConsole->Output("...")  what the game prints (show_debug_message, the memory
//                                  report); log file of "-output"
//   DebugConsole->Output("...")    the runtime's own diagnostics; log file of "-debugoutput"
//   SilentConsole->Output("...")   the start-up trace: discarded unless a debug log file is
//                                  set, then it behaves exactly as DebugConsole
// Output is printf-style. Each call formats at most 4,095 bytes (longer text is cut) and
// sends them to standard output, the debugger capture when one is installed, the
// debug-output stream when it is on, and the console's log file when one is named (opened
// in "a+" mode and closed again for every call, so the file is complete at any moment).
// A log file that cannot be opened is skipped; the other destinations still get the text.
//
// The consoles are usable from the first instruction of the process (constant-initialised,
// never destroyed) and never allocate memory, so the memory manager may print through them.
// They take no lock: lines of two threads may interleave. The switches below are meant to be
// set during start-up, before other threads print.
#pragma once
#include <cstdarg>
#include <cstdint>

#if defined(__GNUC__)
#define QV_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define QV_PRINTF_FORMAT(fmt, args)
#endif

// The console interface.
struct tagIConsole {
    constexpr tagIConsole() = default;
    virtual ~tagIConsole() = default;
    virtual bool IsReady() { return true; }
    virtual void OutputV(const char* format, va_list args) = 0;

    // printf-style output; a null format prints nothing.
    void Output(const char* format, ...) QV_PRINTF_FORMAT(2, 3) {
        va_list args;
        va_start(args, format);
        OutputV(format, args);
        va_end(args);
    }
};

// A live console: standard output, capture, debug stream and its log file.
struct TConsole : tagIConsole {
    constexpr explicit TConsole(uint8_t debugFlag) : debug(debugFlag) {}
    void OutputV(const char* format, va_list args) override;
    uint8_t debug; // 1: writes the debug log file; 0: writes the release log file
};

// A console that drops everything.
struct DummyConsole : tagIConsole {
    constexpr DummyConsole() = default;
    void OutputV(const char*, va_list) override {}
};

extern tagIConsole* ReleaseConsole;
extern tagIConsole* DebugConsole;
extern tagIConsole* SilentConsole;

// Largest text one Output call delivers (the buffer is one byte larger for the terminator).
constexpr int kConsoleLineMax = 4095;

// Newer runtime mode (the game header selects it): standard output gets the cut text with
// each CR LF and LF CR pair turned into one LF. In the older mode (the default until a game
// is loaded) standard output gets the full formatted text unchanged.
void Console_SetNewerRuntimeMode(bool newer);
bool Console_IsNewerRuntimeMode();

// Capture: while a capture function is installed every console line is passed to it (after
// the cut): the debugger link's (g_DebugLinkServices.captureConsole), or a test's. Null removes it.
using ConsoleCaptureFn = void (*)(const char* text);
void Console_SetCapture(ConsoleCaptureFn capture);

// The debug-output stream ("-outputdebugstring", debug_event "OutputDebugOn"/"Off").
void Console_SetDebugStream(bool on);

// Log files: "-output <file>" names the release log, "-debugoutput <file>" the debug log;
// naming a debug log also makes SilentConsole live. Null or "" clears the name (and sends
// SilentConsole back to discarding). Returns false when the name is too long (4,095 bytes).
bool Console_SetReleaseLogFile(const char* path);
bool Console_SetDebugLogFile(const char* path);
const char* Console_GetReleaseLogFile(); // "" when none
const char* Console_GetDebugLogFile();   // "" when none
