// Main.h: the runner's program entry: files named with at signs, the in-process restart loop and its decision.
//
// One process runs one game, or a chain of games: a game started with -exit B restarts the runner in place with
// the command line "-game \"B\"" when it ends. The value Runner_Main returns is the process exit code.
#pragma once

#include <string>

// The process entry: unpacks the at-sign files of the current folder, builds the command line from the arguments
// and runs the restart loop.
int Runner_Main(int argc, char** argv);

// The restart loop over a command line (the program path first, as the process gives it). Returns the exit code.
int Runner_Run(const std::string& commandLine);

// The exit step of an error that no script caught (installed by Runner_Main as the runtime error's exit): stores
// the exit code, closes the run and releases every subsystem as the end of a pass does, without the game's end
// events and without a restart; the caller then ends the process with the code. A call made while an earlier one
// is still releasing (an error raised by a release step) returns at once.
void Runner_ReleaseBeforeErrorExit(int code);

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
