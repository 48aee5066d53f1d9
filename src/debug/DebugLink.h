// DebugLink.h: the remote debugger link: the one-client debugger server the development environment connects to,
// its UDP announcement, the debugger packets in both directions and their dispatch, pause and resume, the per-tick
// service, the pause loop that holds the game inside the VM, the message queue and the console-output capture.
//
// The server is a net/ server with the debugger flag (greeting and login as for any framed server), listening on the
// loopback address only: the link reads and changes the running game, so it is not offered to other machines (a
// debugger elsewhere reaches it through a tunnel). Its port is the game header's debugger port (6502 by default),
// the next one tried when taken, up to 5 ports.
//
// Packets in: {u32 0xbe11c0de, u32 44, u32 total size, u32 command} and a body; replies out: {u32 0xbe11c0de, u32
// total size, u32 command} and a body, little-endian. A request that is shorter than its fields (a truncated or
// malformed packet) is logged and answered with nothing; it never reads past the packet.
//
// While no debugger is attached nothing here runs inside the interpreter: the VM's fast loop is used and it has no
// check of its own. Once a debugger logs in, runs take every instruction through the loop's full dispatch, which
// consults the step state before each instruction (DebugBreak.cpp).
//
// Main thread only, except the "Debugger Thread": while a modal dialog blocks the main loop (Debug_StartThread to
// Debug_StopThread) it serves the link alone. Requests that need the main thread (a watch, which runs code; a texture
// or surface read from the graphics device) are answered as failed meanwhile.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

class qbSocket;
class IBuffer;
class qbServer;

struct DebugMessage {
    int32_t type;
    std::string text;
};

struct DebugLinkState {
    qbServer* server = nullptr; // null when no debugger server exists
    int32_t port = 0;           // the port the server listens on
    bool connected = false;
    bool paused = false;
    bool waitingForDebugger = false;
    bool breakpointsReceived = false;
    bool quitRequested = false;
    bool breakpointsLifted = false;
    int32_t stepMode = -1; // -1 none, 0 into, 1 over, 2 out
    int32_t stepLine = -1;
    const char* stepSource = nullptr;
    int32_t stepDepth = 0;
    bool captureOn = false;
    std::string capture; // captured console text, lines separated by zeros
    std::vector<DebugMessage> messages;
    bool messagesOverflowed = false;
    int32_t mouseInstance = -1;
    bool mouseHeld = false;
    int32_t pingSocket = -1;
    bool pingOpen = false;
    int64_t lastPing = 0;
    int64_t lastUpdate = 0;
    std::vector<float> frameSamples;
    float frameSum = 0;
    int32_t frameCount = 0;
    std::string pendingError;
    bool hasPendingError = false;
    bool framePacing = true;
    qbSocket* client = nullptr; // the logged-in debugger's socket
};
extern DebugLinkState g_DebugLink;

// Commands.
enum : uint32_t {
    kDbgStatus = 1,
    kDbgGameData = 2,
    kDbgPause = 3,
    kDbgResume = 4,
    kDbgStep = 6,
    kDbgInstances = 7,
    kDbgStructs = 8,
    kDbgBreakpoints = 9,
    kDbgWatches = 10,
    kDbgState = 11,
    kDbgArrays = 12,
    kDbgDataStructures = 13,
    kDbgRestart = 14,
    kDbgMouseInstance = 15,
    kDbgBuffers = 16,
    kDbgSetValue = 17,
    kDbgTextures = 18,
    kDbgBatch = 19,
    kDbgQuit = 20,
    kDbgDebugFile = 21
};

// Plugs the link into the runner (the server start of the start-up sequence, the per-tick service, the re-arm
// on restart), the net layer's debugger hooks and the interpreter's break and step hooks. Called once.
void DebugLink_Install();

// Opens the server (logs "Creating Debugger server port:%d\n" per try and "[DbgServer]%d\n" on success); true
// when it listens. Sets up the announcement and the start-up wait.
bool DbgServer_Start(int port);
// Closes the server and its client; the link goes back to no server.
void DbgServer_Destroy();

// The per-tick service: polls the server between restoring and arming the breakpoints, pings, samples the frame
// rate, ends the server after a quit once the debugger left.
void Debug_Update();
// After a game restart: the breakpoints armed again in the new game's code.
void Debug_RearmBreakpoints();
// Runs while the game is halted inside the VM; true when a step was asked for, false when resumed or quitting.
bool Debug_PauseLoop();
bool Debug_IsConnected();
void Debug_SetPaused(bool paused);
void Debug_SetConnected(bool connected);
// Around a modal dialog while a debugger is connected: the profiler pauses and the "Debugger Thread" polls the
// server (breakpoints restored around each poll) every 16 ms until it is stopped.
void Debug_StartThread();
void Debug_StopThread();
// True on the "Debugger Thread".
bool Debug_OnLinkThread();
// Queues a message (dropped without a server or when the game disables the debugger; at most 4,096 wait).
void Debug_AddMessage(int type, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Debug_AddMessageV(int type, const char* format, va_list args);
void Debug_CaptureOutput(const char* text);

// Handles one whole debugger packet from the logged-in client (the net layer's entry). Replies go to `client`
// (null: built and dropped, for tests of the reader).
void ProcessDebugPacket(qbSocket* client, IBuffer* packetBuffer, const uint8_t* bytes, int length);
// The same with the reply handed back instead of sent (empty when the command has no reply or was malformed).
std::vector<uint8_t> Debug_HandlePacket(const uint8_t* bytes, size_t length);

// Forgets everything (tests): server closed, breakpoints cleared, state back to its start.
void DebugLink_Reset();
