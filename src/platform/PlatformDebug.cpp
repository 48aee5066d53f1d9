// Debug-output stream and breakpoint trap over POSIX signals and standard error.
#include "platform/PlatformDebug.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

void Platform_DebugOutput(const char* text) {
    if (text) {
        std::fputs(text, stderr);
        std::fflush(stderr);
    }
}

void Platform_DebugBreak() {
    std::fflush(stdout);
    std::raise(SIGTRAP);
    // Without a debugger SIGTRAP ends the process; with one that ignores it, still stop.
    std::abort();
}

bool Platform_DebuggerAttached() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("TracerPid:", 0) == 0) return std::atoi(line.c_str() + 10) != 0;
    return false;
}

void Platform_DebugTrap() {
    if (!Platform_DebuggerAttached()) return;
    std::fflush(stdout);
    std::raise(SIGTRAP);
}
