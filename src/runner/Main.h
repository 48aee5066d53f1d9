// Main.h: the runner's part of the process (program/Run.h runs it): files named with at signs, each pass's start,
// the restart decision and the error exit's state.
//
// One process runs one game, or a chain of games: a game started with -exit B restarts the runner in place with
// the command line "-game \"B\"" when it ends.
#pragma once

#include <string>

// The start of each pass of the restart loop: the command line parsed ("data.win" beside the executable is the game
// unless it names another), the switches pushed down, the crash handler installed, the game path made absolute.
void Runner_BeginPass();
// The process's handlers: the quit signals (interrupt, terminate) and, in a debug build, the check at exit that no
// thread the run started is still running.
void Runner_InstallProcessHandlers();

// The exit step of an error that no script caught (program/Run.h, Program_ReleaseBeforeErrorExit, installed as the
// runtime error's exit, releases between these two): stores the exit code, clears the run and restart flags and
// silences the consoles (true), or returns false for a call made while an earlier one is still releasing (an error
// raised by a release step); the end puts the consoles back.
bool Runner_BeginErrorExit(int code);
void Runner_EndErrorExit();

// Decides on a restart after a run: with an exit path the next command line is "-game \"<path>\"", the path is
// forgotten (the next run has none) and the save folder and sandbox are taken afresh from the next game.
void Runner_PrepareRestart();

// Moves every plain file of the folder whose name holds '@' to the path it spells, each '@' standing for a folder
// separator ("a@b@c.txt" becomes a/b/c.txt, the folders made first). Directories, hidden files (leading '.'),
// read-only files and anything that is not a regular file are left alone. Returns how many files moved.
int Runner_UnpackAtSignFiles(const std::string& folder);

// Moves one file of the folder to the path its name spells. Refused, with a line on the debug console, when the
// name would leave the folder (an empty part, as a leading '@' makes, or a "." or ".." part), when the new path
// is longer than 2,047 bytes, when a folder on the way is not a real folder (a link could lead anywhere), or when
// something already exists at the new path (it is never overwritten). True when the file moved.
bool Runner_MoveAtSignFile(const std::string& folder, const std::string& name);
