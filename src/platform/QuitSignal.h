// QuitSignal.h: termination requests from the terminal or the session (interrupt, terminate, hang-up) turned into
// the run's quit message, so a game stopped from outside ends as when its window is closed: the game's end runs and
// what it saves is written. The code running when the request comes is stopped where it stands (a script that never
// returns included), so the game's end is reached in bounded time.
#pragma once

#include <atomic>
#include <cstdint>

// Installs the handlers once per process. The first request is served as the quit message; any later one ends the
// process at once with the signal's default action (the status a parent sees is that of the signal).
void Platform_InstallQuitSignals();
// A request from inside the program (a quit the user asked for while a dialog of its own was open).
void Platform_RequestQuit();
// True once for each request received since the last call.
bool Platform_TakeQuitRequest();
// Whether a request is waiting, without taking it (a dialog of the program's own gives way to it).
bool Platform_QuitPending();

// A countdown that the first termination request sets to 1, so that code counting it down to 0 (the interpreter's
// branch count) takes its slow path at its next step and finds the request there. Null: none.
void Platform_SetQuitCountdown(uint32_t* counter);

namespace platform_detail {
extern std::atomic<bool> g_stopAsked;
}
// Whether a termination request asks the code that is running to stop: from the first request until the game's end
// begins (Platform_StopServed). One relaxed load, for the places that check it often.
inline bool Platform_StopRequested() { return platform_detail::g_stopAsked.load(std::memory_order_relaxed); }
// The game's end begins: the code it runs is not stopped by a request that came before (a later one ends the
// process).
void Platform_StopServed();
