// Function_Network.cpp: the network_* built-ins, the networking async events (other event 68), the subsystem's
// settings and its place in the runner.
#include "net/Network.h"

#include <string>

#include "ds/DSServices.h"
#include "foundation/Async.h"
#include "foundation/Buffer.h"
#include "foundation/Console.h"
#include "net/Rely.h"
#include "net/Server.h"
#include "net/Socket.h"
#include "runner/CommandLine.h"
#include "runner/Startup.h"
#include "value/ArgGetters.h"
#include "value/Error.h"
#include "vm/BuiltinFunction.h"
#include "vm/BuiltinRegistrars.h"

// Script calls to the network_* functions are turned here into operations on the shared socket
// table, and network happenings into async events for scripts. Most built-ins first write a
// default result, then read their arguments, look up the slot and overwrite the default with the
// outcome, so an early return leaves the default standing. Table access in these functions is done
// under SocketLock, with the socket system started first where a call may be the first to need it.
// The event functions build a ds_map describing what happened and post it as kNetworkEvent.
// Start-up clears the table before it registers the functions.
int32_t g_NetworkConnectTimeout = 50000;
// Changed by option 1 of network_set_config, where a nonzero value means true.
bool g_NetworkAsyncConnect = false;
// Overwritten from the command line when the functions are registered, so this initial value lasts
// only until then.
bool g_NetworkDebug = false;

namespace {

// The ip text and port an event reports for a slot: its socket's, or its server's listening socket's.
void EndpointAddress(int id, std::string* ip, int* port) {
    // An id without an endpoint leaves both outputs as the caller set them, so callers start with
    // an empty text and port 0. The caller must hold SocketLock while the socket's fields are
    // copied.
    if (const qbSocket* s = Socket_Endpoint(id)) {
        *ip = s->ip;
        *port = s->port;
    }
}

// The socket of a slot that holds one (not a server), or null.
qbSocket* SlotSocket(int id) {
    // The range test has to come first, since the id comes from a script and indexes the table
    // directly.
    if (id < 0 || id >= kSocketTableSize || !g_SocketTable[id].inUse) return nullptr;
    return g_SocketTable[id].socket;
}

// The bytes a send may take from a buffer: the size asked for, never past the buffer's end.
int SendSize(const IBuffer* b, int size) { return size < 0 ? 0 : size > b->Size() ? b->Size() : size; }

// Shared by both create functions; ext adds the port argument and the bind. The result stays -1 on
// each failure path and becomes the slot index only at the end.
void CreateSocket(RValue& result, int argc, RValue* args, bool ext) {
    RValue_SetReal(&result, -1);
    const int kind = Arg_GetInt32(args, argc, 0);
    const int port = ext ? Arg_GetInt32(args, argc, 1) : 0;
    // Held from the slot's allocation until the socket is stored and bound, so code that takes the
    // lock never meets a half-filled slot.
    SocketLock lock;
    Socket_EnsureStarted();
    if (kind == kSocketBluetooth) {
        Runtime_Error("Error: Bluetooth not yet implemented");
        return;
    }
    const int slot = Socket_AllocSlot();
    if (slot < 0) {
        Runtime_Error("Cannot allocate any more sockets");
        return;
    }
    auto* socket = new qbSocket(kind);
    socket->id = slot;
    socket->receive.resize(65536);
    g_SocketTable[slot].socket = socket;
    // A stream socket made without a port gets only its table entry here; CreateSocket is called
    // at once for datagram kinds and for the ext form, which needs it before the bind.
    if (ext || Socket_IsDatagramKind(kind)) socket->CreateSocket();
    // A failed bind gives the slot back, so a port that is taken does not use up a table entry.
    // Kind 3 skips the bind, so its port argument has no effect here.
    if (ext && kind != 3 && socket->Bind(uint16_t(port)) != 0) {
        FreeSocket(slot);
        return;
    }
    RValue_SetReal(&result, slot);
}

void F_NetworkCreateSocket(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CreateSocket(result, argc, args, false);
}

void F_NetworkCreateSocketExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CreateSocket(result, argc, args, true);
}

void F_NetworkCreateServer(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, -1);
    RValue_SetReal(&result, Network_CreateServer(Arg_GetInt32(args, argc, 0), Arg_GetInt32(args, argc, 1),
                                                 Arg_GetInt32(args, argc, 2), false));
}

// Differs from network_create_server only in the last flag given to Network_CreateServer.
void F_NetworkCreateServerRaw(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, -1);
    RValue_SetReal(&result, Network_CreateServer(Arg_GetInt32(args, argc, 0), Arg_GetInt32(args, argc, 1),
                                                 Arg_GetInt32(args, argc, 2), true));
}

// The checks and connect of network_connect and network_connect_async: the connect's result, or -1 for an id that
// names no socket.
bool Connect(int argc, RValue* args, bool raw, int* outcome) {
    if (!raw && argc != 3) {
        Runtime_Error("Illegal argument count");
        // False means a runtime error was raised and the outcome was not set, so the caller keeps
        // its own default. True means the outcome is valid, even when it is -1.
        return false;
    }
    const int id = Arg_GetInt32(args, argc, 0);
    if (id < 0) {
        Runtime_Error("Illegal socket index");
        return false;
    }
    const std::string host = Arg_GetString(args, argc, 1);
    const int port = Arg_GetInt32(args, argc, 2);
    // The arguments are read before the lock is taken. It is then held for the whole connect, so
    // other code wanting the lock waits until the connect call returns.
    SocketLock lock;
    Socket_EnsureStarted();
    qbSocket* socket = SlotSocket(id);
    // A server's id ends here too, because SlotSocket gives only plain sockets. This is reported
    // as -1 without a runtime error, unlike a negative id.
    if (!socket) {
        *outcome = -1;
        return true;
    }
    // The raw form goes straight to qbSocket_Connect, except for a WebSocket, which still passes
    // through ConnectWrap but with the last flag false.
    if (!raw)
        *outcome = ConnectWrap(socket, host.c_str(), port, true);
    else if (socket->kind == kSocketWebSocket)
        *outcome = ConnectWrap(socket, host.c_str(), port, false);
    else
        *outcome = qbSocket_Connect(socket, host.c_str(), port);
    return true;
}

void F_NetworkConnect(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The default is 0 here but -1 in the other connect forms: id -5 raises the error and leaves
    // 0, while an id of 0 or more that names no socket gives -1.
    RValue_SetReal(&result, 0);
    int outcome = 0;
    if (Connect(argc, args, false, &outcome)) RValue_SetReal(&result, outcome);
}

void F_NetworkConnectRaw(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, -1);
    int outcome = 0;
    if (Connect(argc, args, true, &outcome)) RValue_SetReal(&result, outcome);
}

// The connect call is made before this returns. An outcome of 0 or more posts a success event and
// returns the socket id; a negative outcome or a runtime error returns -1 and posts nothing.
void ConnectAsync(RValue& result, int argc, RValue* args, bool raw) {
    RValue_SetReal(&result, -1);
    int outcome = 0;
    if (!Connect(argc, args, raw, &outcome) || outcome < 0) return;
    const int id = Arg_GetInt32(args, argc, 0);
    // Connect has released its lock by now; the post takes it again to read the address.
    Network_PostConnectResult(id, true);
    RValue_SetReal(&result, id);
}

void F_NetworkConnectAsync(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ConnectAsync(result, argc, args, false);
}

void F_NetworkConnectRawAsync(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ConnectAsync(result, argc, args, true);
}

void SendStream(RValue& result, int argc, RValue* args, bool framed) {
    RValue_SetReal(&result, -1);
    const int id = Arg_GetInt32(args, argc, 0);
    const int bufferId = Arg_GetInt32(args, argc, 1);
    const int size = Arg_GetInt32(args, argc, 2);
    SocketLock lock;
    // Unlike SlotSocket, this also accepts a server's id and then gives its listening socket.
    qbSocket* socket = Socket_Endpoint(id);
    IBuffer* b = Buffer_Get(bufferId);
    // A missing socket or buffer gives -1 quietly, whereas network_send_broadcast raises an error
    // for a bad buffer.
    if (!socket || !b) return;
    // With a buffer of 100 bytes, a size of 250 sends 100 and a size of -3 sends 0.
    const int n = SendSize(b, size);
    // WebSockets are tested first because they take the framed flag themselves; other kinds choose
    // between WritePacket and a plain Send.
    if (socket->kind == kSocketWebSocket)
        RValue_SetReal(&result, socket->WebSocketWrite(b->Data(), n, framed));
    else if (framed)
        RValue_SetReal(&result, socket->WritePacket(b->Data(), n));
    else
        RValue_SetReal(&result, socket->Send(b->Data(), n));
}

void F_NetworkSendPacket(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SendStream(result, argc, args, true);
}

void F_NetworkSendRaw(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SendStream(result, argc, args, false);
}

void F_NetworkSendBroadcast(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, -1);
    const int id = Arg_GetInt32(args, argc, 0);
    const int port = Arg_GetInt32(args, argc, 1);
    const int bufferId = Arg_GetInt32(args, argc, 2);
    const int size = Arg_GetInt32(args, argc, 3);
    IBuffer* b = Buffer_Get(bufferId);
    if (!b) {
        Runtime_Error("Illegal Buffer ID");
        return;
    }
    SocketLock lock;
    Socket_EnsureStarted();
    qbSocket* socket = Socket_Endpoint(id);
    if (!socket) return;
    const int n = SendSize(b, size);
    const int r = socket->Broadcast(port, b->Data(), n);
    // Success reports the clamped payload size, not Broadcast's own return value; a negative value
    // is passed on as the error.
    RValue_SetReal(&result, r >= 0 ? n : r);
}

void SendUDP(RValue& result, int argc, RValue* args, bool framed) {
    RValue_SetReal(&result, -1);
    const int id = Arg_GetInt32(args, argc, 0);
    const std::string host = Arg_GetString(args, argc, 1);
    const int port = Arg_GetInt32(args, argc, 2);
    const int bufferId = Arg_GetInt32(args, argc, 3);
    const int size = Arg_GetInt32(args, argc, 4);
    Socket_EnsureStarted();
    // The buffer goes on as an id and the size as the script gave it, without the SendSize limit
    // used by the other sends.
    RValue_SetReal(&result, Network_SendUDP(id, host.c_str(), port, bufferId, size, framed));
}

void F_NetworkSendUDP(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SendUDP(result, argc, args, true);
}

void F_NetworkSendUDPRaw(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SendUDP(result, argc, args, false);
}

void F_NetworkResolve(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const std::string host = Arg_GetString(args, argc, 0);
    // Declared outside the block so that the lock covers only the lookup and is released before
    // the script string is built.
    std::string text;
    {
        SocketLock lock;
        Socket_EnsureStarted();
        text = qbSocket_ResolveText(host.c_str());
    }
    // Whatever the result held is released before the string replaces it.
    RValue_Free(&result);
    RValue_CreateStringLen(&result, text.data(), text.size());
    result.flags = 0;
}

void F_NetworkDestroy(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FreeSocket(Arg_GetInt32(args, argc, 0));
}

void F_NetworkSetTimeout(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, 0);
    const int id = Arg_GetInt32(args, argc, 0);
    const int readMs = Arg_GetInt32(args, argc, 1);
    const int writeMs = Arg_GetInt32(args, argc, 2);
    SocketLock lock;
    // The result stays 0 when the id names no endpoint.
    if (qbSocket* socket = Socket_Endpoint(id)) RValue_SetReal(&result, socket->SetTimeouts(readMs, writeMs));
}

// Options 0 and 1 take a setting as their value; options 2, 3 and 4 take a socket id. The result
// is 0 except for option 4, which returns AvoidTimeWait's value, and an unknown option, which
// gives -1.
void F_NetworkSetConfig(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, 0);
    const int option = Arg_GetInt32(args, argc, 0);
    const int value = Arg_GetInt32(args, argc, 1);
    SocketLock lock;
    switch (option) {
    case 0: g_NetworkConnectTimeout = value; break;
    case 1: g_NetworkAsyncConnect = value != 0; break;
    case 2:
    case 3:
        if (value < 0 || value >= kSocketTableSize || !g_SocketTable[value].inUse) break;
        // The reliable flag belongs to a single socket, so a server is refused with an error; the
        // result is still 0.
        if (g_SocketTable[value].server) {
            Runtime_Error(option == 2 ? "unable to enable reliable UDP on a server it must be a socket"
                                      : "unable to disable reliable UDP on a server it must be a socket");
            break;
        }
        // Option 2 turns the flag on and option 3 turns it off.
        if (g_SocketTable[value].socket) g_SocketTable[value].socket->reliable = option == 2;
        break;
    case 4:
        if (qbSocket* socket = Socket_Endpoint(value)) RValue_SetReal(&result, socket->AvoidTimeWait());
        break;
    default:
        Runtime_Error("network_set_config : unknown parameter");
        RValue_SetReal(&result, -1);
        break;
    }
}

} // namespace

void Network_PostConnectEvent(int serverId, int socketId, int port, int otherPort, const char* ip, bool connected) {
    // Each map entry is a key, a number and a string; a null string marks a numeric entry, and the
    // count must match the number of entries. A null ip therefore becomes an empty text, which
    // keeps the entry a string.
    const int map = DS_MapCreateFromPairs(6, "type", connected ? 1.0 : 2.0, nullptr, "id", double(serverId), nullptr,
                                          "socket", double(socketId), nullptr, "port", double(port), nullptr,
                                          "other_port", double(otherPort), nullptr, "ip", 0.0, ip ? ip : "");
    Async_PostEvent(map, kNetworkEvent);
}

// The lock protects the endpoint while its address is copied. If the slot has gone, the event
// still goes out, with an empty ip and port 0.
void Network_PostDataEvent(int socketId, int bufferId, int size) {
    SocketLock lock;
    std::string ip;
    int port = 0;
    EndpointAddress(socketId, &ip, &port);
    const int map = DS_MapCreateFromPairs(6, "type", 3.0, nullptr, "id", double(socketId), nullptr, "buffer",
                                          double(bufferId), nullptr, "size", double(size), nullptr, "ip", 0.0,
                                          ip.c_str(), "port", double(port), nullptr);
    // The buffer id is given twice: in the map for the script to read, and to the post call
    // itself.
    Async_PostEventWithBuffer(map, kNetworkEvent, bufferId);
}

void Network_PostConnectResult(int socketId, bool succeeded) {
    SocketLock lock;
    std::string ip;
    int port = 0;
    EndpointAddress(socketId, &ip, &port);
    // The socket's id is stored under both "socket" and "id", so a handler can read either key.
    const int map = DS_MapCreateFromPairs(6, "type", 4.0, nullptr, "socket", double(socketId), nullptr, "id",
                                          double(socketId), nullptr, "succeeded", succeeded ? 1.0 : 0.0, nullptr, "ip",
                                          0.0, ip.c_str(), "port", double(port), nullptr);
    Async_PostEvent(map, kNetworkEvent);
}

void InitNetworkingFunctions() {
    // The command line must have been read before this registration runs.
    g_NetworkDebug = g_CommandLine.networkDebug;
    Socket_ClearTable();
    Function_Add("network_create_socket", F_NetworkCreateSocket, 1, false);
    Function_Add("network_create_socket_ext", F_NetworkCreateSocketExt, 2, false);
    Function_Add("network_create_server", F_NetworkCreateServer, 3, false);
    Function_Add("network_create_server_raw", F_NetworkCreateServerRaw, 3, false);
    Function_Add("network_connect", F_NetworkConnect, 3, false);
    Function_Add("network_connect_raw", F_NetworkConnectRaw, 3, false);
    Function_Add("network_connect_async", F_NetworkConnectAsync, 3, false);
    Function_Add("network_connect_raw_async", F_NetworkConnectRawAsync, 3, false);
    Function_Add("network_send_packet", F_NetworkSendPacket, 3, false);
    Function_Add("network_send_raw", F_NetworkSendRaw, 3, false);
    Function_Add("network_send_broadcast", F_NetworkSendBroadcast, 4, false);
    Function_Add("network_send_udp", F_NetworkSendUDP, 5, false);
    Function_Add("network_send_udp_raw", F_NetworkSendUDPRaw, 5, false);
    Function_Add("network_resolve", F_NetworkResolve, 1, false);
    Function_Add("network_destroy", F_NetworkDestroy, 1, false);
    Function_Add("network_set_timeout", F_NetworkSetTimeout, 3, false);
    Function_Add("network_set_config", F_NetworkSetConfig, 2, false);
}

// Nothing is registered or cleared yet; that happens when the runner reaches the networking phase,
// so this call must come before it.
void Network_Install() { Runner_AddRegistrar(RegistrationPhase::Networking, InitNetworkingFunctions); }
