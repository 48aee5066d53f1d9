// Debug-output stream and breakpoint trap over POSIX signals and standard error.
#include "platform/PlatformDebug.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

void Platform_DebugOutput(const char* text)
{
    if (text) {
        std::fputs(text, stderr);
        std::fflush(stderr);
    }
}

void Platform_DebugBreak()
{
    std::fflush(stdout);
    std::raise(SIGTRAP);
    // Without a debugger SIGTRAP ends the process; with one that ignores it, still stop.
    std::abort();
}
