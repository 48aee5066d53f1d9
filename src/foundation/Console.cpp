// The three console objects and their output path (stdout, capture, debug stream, log file).
#include "foundation/Console.h"

#include "foundation/DebugMessages.h"
#include "foundation/Immortal.h"
#include "platform/PlatformDebug.h"

#include <cstdio>
#include <cstring>

// Pulls the global operator new/delete of MemoryOperators.cpp into every program using this.
extern "C" const char QV_MemoryOperatorsAnchor;
[[maybe_unused, gnu::used]] static const char* volatile s_consoleOperatorsAnchor = &QV_MemoryOperatorsAnchor;

namespace {

// The consoles are never destroyed, so worker threads and exit-time destructors can still
// print after main has returned.
constinit Immortal<TConsole> g_debugConsole{uint8_t(1)};
constinit Immortal<TConsole> g_releaseConsole{uint8_t(0)};
constinit Immortal<DummyConsole> g_silentConsole{};
// What SilentConsole points at once a debug log file is named.
constinit Immortal<TConsole> g_silentLive{uint8_t(1)};

constexpr int kPathMax = 4096;
bool g_newerMode = false;
bool g_debugStream = false;
char g_releaseLog[kPathMax] = "";
char g_debugLog[kPathMax] = "";

void AppendToLog(const char* path, const char* text, size_t length) {
    if (!path[0]) return;
    if (FILE* f = std::fopen(path, "a+")) {
        std::fwrite(text, 1, length, f);
        std::fclose(f);
    }
}

// Standard output in the newer mode: CR LF and LF CR pairs become a single LF.
void WriteNormalisedLines(const char* text, size_t length) {
    char out[kConsoleLineMax + 1];
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if ((c == '\r' && i + 1 < length && text[i + 1] == '\n') ||
            (c == '\n' && i + 1 < length && text[i + 1] == '\r')) {
            out[n++] = '\n';
            ++i;
        } else {
            out[n++] = c;
        }
    }
    std::fwrite(out, 1, n, stdout);
}

bool CopyName(char* dst, const char* src) {
    if (!src) {
        dst[0] = 0;
        return true;
    }
    size_t len = std::strlen(src);
    if (len >= size_t(kPathMax)) return false;
    std::memcpy(dst, src, len + 1);
    return true;
}

} // namespace

tagIConsole* ReleaseConsole = &g_releaseConsole.object;
tagIConsole* DebugConsole = &g_debugConsole.object;
tagIConsole* SilentConsole = &g_silentConsole.object;

void TConsole::OutputV(const char* format, va_list args) {
    if (!format) return;
    if (!g_newerMode) {
        va_list raw;
        va_copy(raw, args);
        std::vfprintf(stdout, format, raw);
        va_end(raw);
    }
    char text[kConsoleLineMax + 1];
    int written = std::vsnprintf(text, sizeof text, format, args);
    if (written < 0) {
        text[0] = 0;
        written = 0;
    }
    size_t length = size_t(written) < sizeof text ? size_t(written) : size_t(kConsoleLineMax);

    if (ConsoleCaptureFn capture = g_DebugLinkServices.captureConsole) capture(text);
    if (g_debugStream) Platform_DebugOutput(text);
    AppendToLog(debug ? g_debugLog : g_releaseLog, text, length);
    if (g_newerMode) WriteNormalisedLines(text, length);
    std::fflush(stdout);
}

void Console_SetNewerRuntimeMode(bool newer) { g_newerMode = newer; }

bool Console_IsNewerRuntimeMode() { return g_newerMode; }

void Console_SetCapture(ConsoleCaptureFn capture) { g_DebugLinkServices.captureConsole = capture; }

void Console_SetDebugStream(bool on) { g_debugStream = on; }

bool Console_SetReleaseLogFile(const char* path) { return CopyName(g_releaseLog, path); }

bool Console_SetDebugLogFile(const char* path) {
    if (!CopyName(g_debugLog, path)) return false;
    SilentConsole = g_debugLog[0] ? static_cast<tagIConsole*>(&g_silentLive.object)
                                  : static_cast<tagIConsole*>(&g_silentConsole.object);
    return true;
}

const char* Console_GetReleaseLogFile() { return g_releaseLog; }

const char* Console_GetDebugLogFile() { return g_debugLog; }
