// QuitSignal.h: termination requests from the terminal or the session (interrupt, terminate, hang-up) turned into
// the run's quit message, so a game stopped from outside ends as when its window is closed: the current frame
// finishes, the game's end runs and what it saves is written.
#pragma once

// Installs the handlers once per process. A second request, while the first is still being served, ends the
// process at once with the signal's default action.
void Platform_InstallQuitSignals();
// A request from inside the program (a quit the user asked for while a dialog of its own was open).
void Platform_RequestQuit();
// True once for each request received since the last call.
bool Platform_TakeQuitRequest();
// Whether a request is waiting, without taking it (a dialog of the program's own gives way to it).
bool Platform_QuitPending();
