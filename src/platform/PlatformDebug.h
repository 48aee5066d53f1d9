// Debugger-facing helpers: the debug-output stream and the breakpoint trap.
#pragma once

// Sends text to the debug-output stream (standard error on this system).
void Platform_DebugOutput(const char* text);

// Stops the process at a breakpoint trap (SIGTRAP); a debugger may continue past it.
[[noreturn]] void Platform_DebugBreak();

// True when a debugger traces the process.
bool Platform_DebuggerAttached();
// A breakpoint trap for an attached debugger, which may continue past it; without one nothing happens (the trap
// would end the process).
void Platform_DebugTrap();
