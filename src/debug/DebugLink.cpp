// DebugLink.cpp: the debugger server, the announcement, packet dispatch, pause and resume, the per-tick service,
// the pause loop, the message queue and the console capture.
#include "debug/DebugLink.h"

#include <cstdarg>
#include <cstdio>

#include "debug/DebugInternal.h"
#include "debug/DebugOverlay.h"
#include "foundation/Console.h"
#include "foundation/DebugMessages.h"
#include "foundation/Thread.h"
#include "foundation/Timing.h"
#include "gamedata/Header.h"
#include "graphics/DisplayState.h"
#include "gamedata/Options.h"
#include "input/Dialogs.h"
#include "input/InputState.h"
#include "net/Server.h"
#include "net/Socket.h"
#include "runner/MainLoop.h"
#include "runner/RoomNav.h"
#include "runner/RunState.h"
#include "runner/Startup.h"
#include "vm/Profiler.h"
#include "vm/RuntimeError.h"
#include "vm/Script.h"
#include "vm/VM.h"
#include "world/Instance.h"
#include "world/Room.h"

// The one state of the link, shared by the packet handlers, the per-tick service, the pause loop
// and the link thread. DebugLink_Reset puts it back to its defaults.
DebugLinkState g_DebugLink;

namespace {

constexpr int kServerTries = 5;
constexpr size_t kMaxMessages = 4096;
// Checked against the captured bytes plus the new text, without the text's terminator.
constexpr size_t kCaptureLimit = 32766;
constexpr int64_t kPingInterval = 500000;
constexpr int kSendPatienceMs = 5000;

// Exists only while the game announces itself: opened when the server starts, closed once a
// debugger connects or the server goes away.
qbSocket* s_pingSocket = nullptr;

// The runner's flags follow the link's.
void ApplyRunnerFlags() {
    // The runner reads these copies, not the link's state, so a change of paused or framePacing
    // takes effect only after this has run.
    Run_Paused = g_DebugLink.paused;
    Run_WaitEnabled = g_DebugLink.framePacing;
}

// Sends the whole reply; a client that takes nothing for kSendPatienceMs is given up on (its socket closed, so
// the next poll notices it left).
void SendAll(qbSocket* client, const std::vector<uint8_t>& bytes) {
    size_t sent = 0;
    int waited = 0;
    while (sent < bytes.size()) {
        // A send may take only part of the bytes; the next one continues after those already
        // taken.
        const int n = client->Send(bytes.data() + sent, int(bytes.size() - sent));
        if (n > 0) {
            sent += size_t(n);
            // Progress starts the patience anew, so a slow client is kept as long as it goes on
            // taking something.
            waited = 0;
            continue;
        }
        // Error 10035 and a send that took nothing lead to another try after a short sleep; any
        // other error ends the attempt at once.
        if (n < 0 && PlatSock_LastError() != 10035) break;
        if (waited >= kSendPatienceMs) break;
        Thread_Sleep(1);
        ++waited;
    }
    if (sent < bytes.size()) {
        DebugConsole->Output("Debugger: reply of %zu bytes not delivered (%zu sent), connection closed\n", bytes.size(),
                             sent);
        client->Close();
    }
}

void PollServer() {
    if (!g_DebugLink.server) return;
    SocketLock lock;
    g_DebugLink.server->Process();
}

// ---- the "Debugger Thread" ----

struct LinkThread {
    ThreadRecord record;
    // Guards the stop flag, which one thread sets and the link thread reads.
    Mutex mutex;
    bool stop = false;
};
// Null while no link thread runs, which is how starting twice and stopping without a start are
// recognised.
LinkThread* s_linkThread = nullptr;
thread_local bool t_onLinkThread = false;
constexpr int kLinkThreadPeriodMs = 16;

uint64_t LinkThreadBody(ThreadRecord* record) {
    auto* t = static_cast<LinkThread*>(record->argument);
    t_onLinkThread = true;
    for (;;) {
        // As the per-tick service polls: the requests read, and the breakpoint commands change, the real words.
        Debug_RestoreBreakpoints();
        PollServer();
        Debug_ArmBreakpoints();
        // Copied under the lock and tested after it is released. The test comes after the poll, so
        // the thread serves the server at least once, and a stop may have to wait out one sleep
        // period.
        bool stop;
        {
            MutexLock lock(&t->mutex);
            stop = t->stop;
        }
        if (stop) return 0;
        Thread_Sleep(kLinkThreadPeriodMs);
    }
}

// The rest of the program's messages reach the queue in the newer runtime mode only.
void QueueProgramMessage(int type, const char* format, va_list args) {
    if (g_GameHeader.newerRuntime) Debug_AddMessageV(type, format, args);
}

// The dialogs' hooks.
bool DialogDebuggerConnected() { return Debug_IsConnected(); }

// Starts the link thread so that the debugger is still served while the dialog is open; the
// matching end hook is Debug_StopThread.
void DialogBegin(bool announce) {
    if (announce && g_GameHeader.newerRuntime) Debug_AddMessage(1, "Show modal dialog");
    Debug_StartThread();
}

void DebuggerCreateIPSocket() {
    if (g_Options.debugHost.empty() || s_pingSocket) return;
    ReleaseConsole->Output("DebuggerCreateIPSocket\n");
    s_pingSocket = new qbSocket(kSocketUDP);
    s_pingSocket->CreateSocket();
    g_DebugLink.pingOpen = s_pingSocket->handle != kPlatSocketInvalid;
    // pingSocket is only a status number, 0 for open and -1 for closed; the socket object itself
    // is s_pingSocket.
    g_DebugLink.pingSocket = g_DebugLink.pingOpen ? 0 : -1;
    if (!g_DebugLink.pingOpen) {
        delete s_pingSocket;
        s_pingSocket = nullptr;
    }
}

// May be called with nothing open, in which case only the status fields are reset.
void DebuggerDestroyIPSocket() {
    if (s_pingSocket) {
        ReleaseConsole->Output("DebuggerDestroyIPSocket %d\n", g_DebugLink.pingSocket);
        s_pingSocket->Close();
        delete s_pingSocket;
        s_pingSocket = nullptr;
    }
    g_DebugLink.pingSocket = -1;
    g_DebugLink.pingOpen = false;
}

void Ping() {
    const int64_t now = Timing_Time();
    // A last time of 0 means no ping was sent yet, so the first goes out at once. Later ones wait
    // until more than kPingInterval has passed.
    if (g_DebugLink.lastPing != 0 && now - g_DebugLink.lastPing <= kPingInterval) return;
    g_DebugLink.lastPing = now;
    ReleaseConsole->Output("PingIP %s Port:%d\n", g_Options.debugHost.c_str(), g_Options.debugPort);
    if (s_pingSocket) {
        // The 8 bytes are the text alone, without its terminating zero.
        const int r = s_pingSocket->SendTo(g_Options.debugHost.c_str(), g_Options.debugPort, "QVS:Ping", 8, true);
        ReleaseConsole->Output("---sent= %d\n", r);
    }
}

void TrackMouse() {
    const bool held = IO_MouseButtonDown(1, 0);
    // Acts only when the button changes state, so holding it down does not search the room again
    // on each pass.
    if (held == g_DebugLink.mouseHeld) return;
    g_DebugLink.mouseHeld = held;
    if (!held) return;
    // Cleared before the search, so a click on empty space reports no instance instead of the
    // previous one. Where instances overlap, the first in the room's active list is taken.
    g_DebugLink.mouseInstance = -1;
    if (!Run_Room) return;
    const float x = float(Display_MouseRoomX(0)), y = float(Display_MouseRoomY(0));
    for (CInstance* inst = Run_Room->active.head; inst; inst = inst->roomNext) {
        if (inst->IsDestroyed() || inst->IsDeactivated()) continue;
        if (inst->CollisionPoint(x, y, true)) {
            g_DebugLink.mouseInstance = inst->id;
            return;
        }
    }
}

void SampleFrame() {
    const float rate = DebugOverlay_LastFrameRate();
    // The newer mode keeps single samples and drops further ones once 128 are stored; the older
    // mode keeps a sum and a count, from which an average can be taken.
    if (g_GameHeader.newerRuntime) {
        if (g_DebugLink.frameSamples.size() < 128) g_DebugLink.frameSamples.push_back(rate);
    } else {
        g_DebugLink.frameSum += rate;
        ++g_DebugLink.frameCount;
    }
}

// Clearing paused is also what makes a running Debug_PauseLoop return false.
void Resume() {
    Profiler_SetPaused(false);
    g_DebugLink.paused = false;
    g_DebugLink.stepLine = -1;
    g_DebugLink.stepSource = nullptr;
    ApplyRunnerFlags();
}

void RestartGame() {
    g_DebugLink.breakpointsLifted = true;
    Debug_RestoreBreakpoints();
    Command_Restart();
    if (g_DebugLink.paused) Resume();
}

// Commands answered with one or more sub-command replies.
std::vector<uint8_t> ProcessRequests(uint32_t command, DebugRequest& request) {
    DebugReply reply;
    reply.Header(command);
    // A batch echoes the count and puts each sub-command's number before its answer. Any other
    // command is answered directly after the header.
    if (command == kDbgBatch) {
        const int32_t count = request.S32();
        reply.U32(uint32_t(count));
        // A count larger than the bytes present does no harm, since the first read beyond the end
        // stops the loop. A negative count runs no pass at all.
        for (int32_t i = 0; i < count && !request.Failed(); ++i) {
            const int32_t sub = request.S32();
            if (request.Failed()) break;
            reply.U32(uint32_t(sub));
            Debug_ReadCommand(uint32_t(sub), reply, request);
        }
    } else {
        Debug_ReadCommand(command, reply, request);
    }
    // One short field discards the whole reply, earlier answers of a batch included, so the
    // debugger does not receive a half-filled answer.
    if (request.Failed()) {
        DebugConsole->Output("Debugger: request %u is shorter than its fields, ignored\n", command);
        return {};
    }
    reply.Finish();
    // The explicit move is needed because a member of a local object would otherwise be copied on
    // return.
    return std::move(reply.bytes);
}

// The connection hooks of the debugger's server.
void OnPacket(qbSocket* client, IBuffer* packetBuffer, const uint8_t* bytes, int length) {
    ProcessDebugPacket(client, packetBuffer, bytes, length);
}

void OnConnected(qbSocket* client) {
    DebuggerDestroyIPSocket();
    g_DebugLink.client = client;
    Debug_SetConnected(true);
}

// Lets the game go on without its debugger: the breakpoints are removed, and clearing the pause
// releases a game held in Debug_PauseLoop.
void OnDisconnected(qbSocket* client) {
    if (g_DebugLink.client == client) g_DebugLink.client = nullptr;
    Debug_SetConnected(false);
    Debug_ClearBreakpoints();
    Debug_SetPaused(false);
}

// The start-up wait of script preparation: the first game code runs once the debugger sent its breakpoints.
} // namespace

void Debug_WaitForDebugger() {
    if (!g_DebugLink.server) return;
    ReleaseConsole->Output("Waiting for debugger to connect...\n");
    // Ends once a debugger has connected and its breakpoints have arrived. The server is tested on
    // each pass because Debug_Update may destroy it after a quit command.
    while (g_DebugLink.server && (g_DebugLink.waitingForDebugger || !g_DebugLink.breakpointsReceived)) {
        Platform_ProcessMessages();
        Debug_Update();
        if (g_RunState.quit) break;
        Thread_Sleep(2);
    }
}

// A runtime error shown while a debugger is connected halts the game for it instead of opening the dialog; the
// text goes with the next full state.
bool Debug_ShowError(const char* text) {
    if (!g_DebugLink.connected) return false;
    g_DebugLink.pendingError = text;
    g_DebugLink.hasPendingError = true;
    // A step still pending would make the pause loop below return at once.
    g_DebugLink.stepMode = -1;
    // The pause loop polls without lifting the breakpoints itself, so the real instruction words
    // have to be back before it starts; they are armed again afterwards.
    Debug_RestoreBreakpoints();
    Debug_PauseLoop();
    Debug_ArmBreakpoints();
    // Whether the debugger stepped or resumed, the step is dropped and the pause cleared, so the
    // game does not halt again right after the error.
    g_DebugLink.stepMode = -1;
    Debug_SetPaused(false);
    return true;
}

namespace {

// The console's lines while the server runs (for a game of the older runtime mode).
void CaptureHook(const char* text) {
    if (g_DebugLink.captureOn) Debug_CaptureOutput(text);
}

} // namespace

bool DbgServer_Start(int port) {
    if (g_DebugLink.server) return true;
    auto* server = new qbServer(false);
    // Listens on the loopback address, so only a debugger on the same machine can connect.
    server->bindAddress = kPlatLoopback;
    bool ok = false;
    // Each failed try moves on to the next port, so a start at port p tries p to p + 4. The port
    // in use is kept in g_DebugLink.port.
    for (int i = 0; i < kServerTries; ++i) {
        ReleaseConsole->Output("Creating Debugger server port:%d\n", port);
        {
            SocketLock lock;
            ok = server->Init(kSocketTCP, port, 1, true) == 0;
        }
        if (ok) {
            ReleaseConsole->Output("[DbgServer]%d\n", port);
            break;
        }
        ++port;
    }
    if (!ok) {
        delete server;
        return false;
    }
    // Stored only after it listens, since the rest of the link takes a non-null server as a
    // running one.
    g_DebugLink.server = server;
    g_DebugLink.port = port;
    g_NetDebuggerHooks.processPacket = OnPacket;
    g_NetDebuggerHooks.connected = OnConnected;
    g_NetDebuggerHooks.disconnected = OnDisconnected;
    // The older mode hands console lines to the debugger through the capture buffer; the newer one
    // uses the message queue.
    g_DebugLink.captureOn = !g_GameHeader.newerRuntime;
    DebuggerCreateIPSocket();
    g_DebugLink.waitingForDebugger = true;
    return true;
}

void DbgServer_Destroy() {
    if (!g_DebugLink.server) return;
    // Comes first because the link thread polls the server that is about to be deleted.
    Debug_StopThread();
    {
        SocketLock lock;
        if (qbSocket* client = g_DebugLink.client) {
            // The client is taken out of the server before it is deleted, so the server's
            // destructor does not meet a dangling pointer.
            g_DebugLink.server->RemoveClient(client);
            client->Close();
            delete client;
        }
        g_DebugLink.client = nullptr;
        delete g_DebugLink.server;
        g_DebugLink.server = nullptr;
    }
    Debug_ClearBreakpoints();
    DebuggerDestroyIPSocket();
    g_DebugLink.captureOn = false;
    g_DebugLink.connected = false;
    VM_DebugLoop = false;
    g_DebugLink.paused = false;
    g_DebugLink.framePacing = true;
    ApplyRunnerFlags();
}

// The per-tick service while the game runs. Requests are handled inside the poll, so what they
// change is acted on in the steps after it, and the runner's flags are copied last.
void Debug_Update() {
    if (!g_DebugLink.server) return;
    g_DebugLink.lastUpdate = Timing_Time();
    Debug_RestoreBreakpoints();
    PollServer();
    Debug_ArmBreakpoints();
    if (g_DebugLink.waitingForDebugger && !g_DebugLink.paused && g_DebugLink.connected) {
        g_DebugLink.waitingForDebugger = false;
        g_DebugLink.paused = false;
    }
    if (g_DebugLink.pingOpen) Ping();
    if (g_DebugLink.paused)
        TrackMouse();
    else
        SampleFrame();
    // The quit command only sets a flag, and the server is destroyed here once the debugger has
    // left. Doing it while handling the packet would delete the server in the middle of its own
    // poll.
    if (!g_DebugLink.connected && g_DebugLink.quitRequested) {
        ReleaseConsole->Output("Killing debug server\n");
        g_DebugLink.quitRequested = false;
        DbgServer_Destroy();
    }
    ApplyRunnerFlags();
}

// Holds the game while messages and debugger requests are still served. Returns true when a step
// was requested, false when the game was resumed, the server is gone or the game is quitting. The
// caller must have restored the breakpoints, as Debug_ShowError does.
bool Debug_PauseLoop() {
    g_DebugLink.paused = true;
    ApplyRunnerFlags();
    for (;;) {
        TrackMouse();
        g_DebugLink.lastUpdate = Timing_Time();
        Platform_ProcessMessages();
        PollServer();
        // Tested before the pause flag, so a step request counts even if the same poll also ended
        // the pause.
        if (g_DebugLink.stepMode >= 0) return true;
        if (!g_DebugLink.paused || !g_DebugLink.server || g_RunState.quit) return false;
        Thread_Sleep(1);
    }
}

bool Debug_IsConnected() { return g_DebugLink.connected; }

void Debug_StartThread() {
    // The profiler is paused even when no thread is started, and Debug_StopThread likewise resumes
    // it before looking for a thread, so the two calls balance.
    Profiler_SetPaused(true);
    if (s_linkThread || !g_DebugLink.server) return;
    auto* t = new LinkThread;
    Mutex_Create(&t->mutex, "DebuggerThreadMutex");
    if (!Thread_Create(&t->record, LinkThreadBody, t, "Debugger Thread", 1)) {
        DebugConsole->Output("Debugger: the link thread could not start (error %d)\n", int(t->record.lastError));
        Mutex_Destroy(&t->mutex);
        delete t;
        return;
    }
    s_linkThread = t;
}

void Debug_StopThread() {
    Profiler_SetPaused(false);
    LinkThread* t = s_linkThread;
    if (!t) return;
    {
        // The lock has to be released before the join: the thread takes the same mutex to read the
        // flag and could otherwise never finish.
        MutexLock lock(&t->mutex);
        t->stop = true;
    }
    // The thread still uses the record and the mutex until it has ended, so they are destroyed
    // only after this.
    Thread_Join(&t->record);
    Mutex_Destroy(&t->mutex);
    delete t;
    s_linkThread = nullptr;
}

bool Debug_OnLinkThread() { return t_onLinkThread; }

void Debug_SetPaused(bool paused) {
    Profiler_SetPaused(paused);
    g_DebugLink.paused = paused;
    g_DebugLink.stepLine = -1;
    g_DebugLink.stepSource = nullptr;
    ApplyRunnerFlags();
}

void Debug_SetConnected(bool connected) {
    g_DebugLink.connected = connected;
    ReleaseConsole->Output(connected ? "Debugger connected\n" : "Debugger disconnected\n");
    // A debugger's runs take every instruction through the loop's full dispatch (which checks the step state); without
    // one the inline forms run and nothing of the debugger costs anything.
    VM_DebugLoop = connected;
    // Takes back what a debugger may have left behind: profiler streaming, changed frame pacing
    // and a pending step.
    if (!connected) {
        Profiler_SetStreaming(false);
        g_DebugLink.framePacing = true;
        g_DebugLink.stepMode = -1;
        ApplyRunnerFlags();
    }
}

void Debug_AddMessageV(int type, const char* format, va_list args) {
    if (!g_DebugLink.server || g_GameHeader.debuggerDisabled) return;
    // A full queue keeps its older messages and drops the new one; the flag records that something
    // was lost.
    if (g_DebugLink.messages.size() >= kMaxMessages) {
        g_DebugLink.messagesOverflowed = true;
        return;
    }
    // Longer messages are cut to 511 characters plus the terminator.
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    g_DebugLink.messages.push_back({type, text});
}

void Debug_AddMessage(int type, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Debug_AddMessageV(type, format, args);
    va_end(args);
}

void Debug_CaptureOutput(const char* text) {
    if (!text) return;
    const size_t n = strlen(text);
    // A text that does not fit is dropped whole, not cut. With 32760 bytes stored, one of 6
    // characters is still taken and its terminator brings the total to 32767.
    if (g_DebugLink.capture.size() + n > kCaptureLimit) return;
    g_DebugLink.capture.append(text, n);
    g_DebugLink.capture.push_back('\0');
}

// Returns the bytes to send back; an empty result means that nothing is sent, either because the
// command has no answer or because the packet was rejected.
std::vector<uint8_t> Debug_HandlePacket(const uint8_t* bytes, size_t length) {
    DebugRequest request(bytes, length);
    const uint32_t magic = request.U32(), word = request.U32();
    request.U32(); // the total size: the transport cut the packet by it
    const uint32_t command = request.U32();
    if (request.Failed() || magic != kDebugMagic || word != kDebugRequestWord) {
        DebugConsole->Output("Debugger: packet of %zu bytes without a debugger header, ignored\n", length);
        return {};
    }
    switch (command) {
    case kDbgStatus:
    case kDbgInstances:
    case kDbgStructs:
    case kDbgWatches:
    case kDbgState:
    case kDbgArrays:
    case kDbgDataStructures:
    case kDbgBuffers:
    case kDbgSetValue:
    case kDbgTextures:
    case kDbgBatch: return ProcessRequests(command, request);
    case kDbgGameData: {
        DebugReply reply;
        Debug_SendGameData(reply);
        return std::move(reply.bytes);
    }
    case kDbgPause:
        Profiler_SetPaused(true);
        g_DebugLink.paused = true;
        g_DebugLink.stepLine = -1;
        g_DebugLink.stepSource = nullptr;
        ApplyRunnerFlags();
        return {};
    case kDbgResume: Resume(); return {};
    case kDbgStep: {
        const uint32_t mode = request.U32();
        // Rejects a missing mode as well as one above 2, so Debug_StartStep receives only 0, 1 or
        // 2.
        if (request.Failed() || mode > 2) {
            DebugConsole->Output("Debugger: step request without a mode of 0 to 2, ignored\n");
            return {};
        }
        Debug_StartStep(int(mode));
        return {};
    }
    case kDbgBreakpoints:
        Debug_ReadBreakpoints(request);
        if (request.Failed())
            DebugConsole->Output("Debugger: breakpoint list shorter than its count, the rest ignored\n");
        return {};
    case kDbgRestart: RestartGame(); return {};
    case kDbgMouseInstance: {
        DebugReply reply;
        reply.Header(kDbgMouseInstance);
        // No instance is held as -1 and goes out as all ones.
        reply.U32(uint32_t(g_DebugLink.mouseInstance));
        reply.Finish();
        return std::move(reply.bytes);
    }
    case kDbgQuit:
        ReleaseConsole->Output("Got Debugger quit command\n");
        g_DebugLink.quitRequested = true;
        return {};
    case kDbgDebugFile: {
        DebugReply reply;
        Debug_SendQBDebug(reply);
        return std::move(reply.bytes);
    }
    default: DebugConsole->Output("ProcessDebugPacket called with unknown command %d\n", int(command)); return {};
    }
}

void ProcessDebugPacket(qbSocket* client, IBuffer*, const uint8_t* bytes, int length) {
    // A negative length would turn into a huge size in the conversion below.
    if (length < 0) return;
    const std::vector<uint8_t> reply = Debug_HandlePacket(bytes, size_t(length));
    if (client && !reply.empty()) SendAll(client, reply);
}

void DebugLink_Reset() {
    // Has to run while the state still holds the server and client pointers; overwriting the state
    // first would lose them.
    DbgServer_Destroy();
    g_DebugLink = DebugLinkState();
    ApplyRunnerFlags();
}

void DebugLink_Install() {
    // Connects the link to the dialogs, the message and console services and the interpreter
    // through hooks. No server is started here; that is left to DbgServer_Start.
    g_DialogDebugger.connected = DialogDebuggerConnected;
    g_DialogDebugger.begin = DialogBegin;
    g_DialogDebugger.end = Debug_StopThread;
    g_DebugLinkServices.queueMessage = QueueProgramMessage;
    g_DebugLinkServices.captureConsole = CaptureHook;
    Debug_InstallVMHooks();
}
