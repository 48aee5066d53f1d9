// Crash.h: the crash handler: on a fatal signal it prints the script call stack, writes a crash report file and
// ends the process with exit code 1.
//
// Installed only when crash reports are wanted (the runner's -minidump, -fullminidump, -headless); otherwise the
// system's default handling applies. The handler runs on its own signal stack, so a stack overflow is reported
// too. What it prints, in this order, on standard output:
//   "\nException detected during headless!\n", "QVL stack frame is!\n", the script call stack (through the stack
//   writer the interpreter side installs), the report file lines when reports are on, then
//   "Exception happened code=%08x address=%p\n" with the signal number and the fault address.
// The report file is named by a new random UUID with the extension ".dmp" and holds a text report: the signal,
// the fault address, the native stack, the script call stack and, for a full report, the process's memory map.
#pragma once

#include <string>

// Writes the script call stack through the given text sink, one line per call (each text ending in "\n").
using Crash_TextSink = void (*)(const char* text);
using Crash_StackWriter = void (*)(Crash_TextSink sink);

// Installs the handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT (again is harmless).
void Crash_Install();
// True once Crash_Install ran.
bool Crash_IsInstalled();
// Report files on or off; full adds the memory map.
void Crash_SetReportEnabled(bool on, bool full);
// The folder the report goes to (made when missing). The text is copied; an empty folder means the current one.
void Crash_SetReportFolder(const std::string& folder);
// Installs the script call-stack writer (null: none).
void Crash_SetStackWriter(Crash_StackWriter writer);

// The report file path for a UUID text: the folder, one "/" (none added when the folder already ends in "/" or
// "\"), the UUID and ".dmp".
std::string Crash_ReportPath(const std::string& folder, const std::string& uuid);
// A new random UUID in its 36-character text form.
std::string Crash_NewUuid();
