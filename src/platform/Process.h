// Process.h: starting other programs without a shell (POSIX back end).
//
// Programs are started with posix_spawn from an argument vector, so no text that a game
// passes is ever interpreted by a shell.
#pragma once

#include <string>
#include <vector>

// Starts argv[0] (searched on PATH when it has no '/') with the given arguments, in the given
// working directory ("" keeps ours). Returns the process id, or -1 when it could not start.
long PlatformProcess_Spawn(const std::vector<std::string>& argv, const std::string& workingDirectory);

enum class PlatformProcessState { Running, Exited, Failed };
// Non-blocking check on a child started by PlatformProcess_Spawn; on Exited the child is
// reaped and its exit code stored.
PlatformProcessState PlatformProcess_Poll(long pid, int* exitCode);

// Marks a child nobody will wait for, so it is reaped later instead of lingering as a zombie.
void PlatformProcess_Detach(long pid);

// Asks a child started by PlatformProcess_Spawn to end (the terminate request a session sends); false when it
// could not be asked.
bool PlatformProcess_RequestQuit(long pid);

// Sleeps the calling thread.
void PlatformProcess_SleepMilliseconds(int ms);
