// Native threads with names and priorities, thread-local slots and thread identity.
//
// A thin layer over the system's threads; the foundation's ThreadRecord builds on it.
// Priority classes: 0 below normal, 1 normal, 2 time-critical; any other value keeps the
// default. Raising a priority may be refused by the system for unprivileged users; the
// thread then runs at the default priority.
#pragma once
#include <cstdint>

struct PlatformThread; // opaque

using PlatformThreadFn = void* (*)(void* arg);

// Starts a thread at once on fn(arg); name (may be null) is cut to what the system keeps
// (15 bytes). Returns null on failure and stores the system error in *error when given.
PlatformThread* Platform_ThreadStart(PlatformThreadFn fn, void* arg, const char* name, int priority, int* error);
// Waits for the thread to end and releases the handle; returns the function's result. Every thread started here
// is joined by its owner: none may run on (or be ending) while the process exits.
void* Platform_ThreadJoin(PlatformThread* thread);
// The threads started and not yet joined: their count, and their names in `out` (when given), each in double quotes,
// separated by ", " and cut to `size` bytes with the zero byte. The exit check of a debug build reports them.
int Platform_UnjoinedThreads(char* out, int size);

// The calling thread's name as the system reports it ("" when unknown).
void Platform_ThreadGetName(char* out, int size);
// The calling thread's scheduling niceness (higher is lower priority).
int Platform_ThreadGetNice();
// The calling thread's scheduling policy is a real-time one.
bool Platform_ThreadIsRealtime();
// A number that identifies the calling thread while it runs.
uint64_t Platform_ThreadId();

// Thread-local slots: Alloc returns a slot index or -1.
int Platform_TlsAlloc();
bool Platform_TlsFree(int index);
void* Platform_TlsGetValue(int index);
bool Platform_TlsSetValue(int index, void* value);
