// Server.cpp: servers: the listening socket and its client set, accepting and refusing clients, the login check,
// reading the clients and noticing them leave, UDP servers' datagrams, and network_create_server's body.
#include "net/Server.h"

#include <algorithm>
#include <cstring>

#include "foundation/Buffer.h"
#include "foundation/Console.h"
#include "foundation/Hooks.h"
#include "net/Network.h"
#include "value/Error.h"

// These hooks may be empty, so each call below is guarded by QV_HOOK_READY.
NetDebuggerHooks g_NetDebuggerHooks;
QV_HOOKS(QV_HOOK(g_NetDebuggerHooks,
                 Hook_MayStayEmpty("filled while the debugger server runs (a game built for the debugger)")));

namespace {

// Six characters without a terminating zero, so sizeof is exactly the number of bytes to send.
constexpr char kRefusal[6] = {'Q', 'V', ':', 'B', 'Y', 'E'};

// Takes ownership of the client and deletes it. It must be called before the client enters the
// socket table or the client set, as neither is cleaned up here.
void Refuse(qbSocket* client) {
    client->GetPeer();
    ReleaseConsole->Output("Client Refused: %s\n", client->ip);
    if (client->Send(kRefusal, int(sizeof kRefusal)) < int(sizeof kRefusal)) ReleaseConsole->Output("send error");
    client->Close();
    delete client;
}

} // namespace

// Two arrays with different layouts: clients keeps each pointer at a fixed index and may have
// gaps, while handles is packed for polling. An index in one therefore says nothing about the
// other.
void ClientSet::Add(qbSocket* socket) {
    for (qbSocket*& entry : clients) {
        if (!entry) {
            entry = socket;
            break;
        }
    }
    if (count >= kCapacity) return;
    for (int i = 0; i < count; ++i)
        if (handles[i] == socket->handle) return;
    handles[count++] = socket->handle;
}

// Finds the handle by its value, so callers remove a socket before closing it. Taking 7 out of the
// handles 5, 7, 9 moves 9 down and leaves a count of 2.
bool ClientSet::Remove(qbSocket* socket) {
    qbSocket** entry = std::find(std::begin(clients), std::end(clients), socket);
    if (entry == std::end(clients)) return false;
    *entry = nullptr;
    for (int i = 0; i < count; ++i) {
        if (handles[i] == socket->handle) {
            std::copy(handles + i + 1, handles + count, handles + i);
            --count;
            break;
        }
    }
    return true;
}

qbServer::qbServer(bool isRaw) : raw(isRaw) {
    receive.resize(65536);
    Socket_EnsureStarted();
}

qbServer::~qbServer() {
    delete listening;
    delete clientSet;
    delete pollSet;
}

// Creates, binds and, for stream kinds, listens, in that order. Returns 0 on success; any other
// result means the local socket has already been deleted and the server has no listening socket.
int qbServer::Init(int32_t serverKind, int serverPort, int maximum, bool debugger) {
    maxClients = maximum;
    kind = serverKind;
    if (serverKind == kSocketBluetooth || serverKind < 0 || serverKind > 6) return -1;
    auto* socket = new qbSocket(serverKind);
    socket->debugger = debugger;
    if (socket->CreateServerSocket() != 0 || socket->handle == kPlatSocketInvalid) {
        if (socket->handle == kPlatSocketInvalid) ReleaseConsole->Output("Error: Can't open main server socket\n");
        delete socket;
        return -1;
    }
    int r = socket->Bind(uint16_t(serverPort), bindAddress);
    if (r != 0) {
        ReleaseConsole->Output("cannot bind port ");
        delete socket;
        return r;
    }
    if (Socket_IsStreamKind(serverKind)) {
        r = socket->Listen(5);
        if (r != 0) {
            ReleaseConsole->Output("cannot listen on selected port");
            delete socket;
            return r;
        }
    } else {
        // A datagram server has no accepted clients: this one socket receives from every sender,
        // so it gets the packet buffer itself.
        socket->packetBuffer = new Buffer_Standard(packetBufferSize, buffer_grow, 1);
    }
    // Stored only after every step has succeeded, so the destructor cannot delete a socket that a
    // failed path above already deleted.
    listening = socket;
    listening->port = serverPort;
    clientSet = new ClientSet;
    // The listening socket sits in the set with the clients, so one poll reports new connections
    // and client data alike. It is not counted in clientCount.
    clientSet->Add(listening);
    pollSet = new ClientSet;
    return 0;
}

// Needs to run after Init, because the listening socket must exist to receive the id too.
void qbServer::SetId(int32_t serverId) {
    id = serverId;
    if (listening) listening->id = serverId;
}

void qbServer::AddClient(qbSocket* socket) { clientSet->Add(socket); }

// The count drops only if the socket was really in the set, so a second removal does not lower it
// again.
bool qbServer::RemoveClient(qbSocket* socket) {
    if (!clientSet || !clientSet->Remove(socket)) return false;
    --clientCount;
    return true;
}

void qbServer::Process() {
    if (!listening) return;
    if (Socket_IsStreamKind(kind))
        ProcessTCP();
    else
        ProcessUDP();
}

// Polls a copy of the client set once, then handles each ready entry: the listening socket accepts
// one connection, the others read their stream and are freed if they were dropped or have ended.
void qbServer::ProcessTCP() {
    *pollSet = *clientSet;
    std::vector<uint8_t> readable(size_t(pollSet->count));
    const int ready = PlatSock_PollReadable(pollSet->handles, pollSet->count, readable.data());
    if (ready < 0) qbSocket_ReportError();
    if (ready <= 0) return;
    std::vector<PlatSocket> marked;
    for (int i = 0; i < pollSet->count; ++i)
        if (readable[size_t(i)]) marked.push_back(pollSet->handles[i]);
    // Handles and clients are not index-aligned, so readiness is looked up by handle value;
    // sorting makes the binary search below possible.
    std::sort(marked.begin(), marked.end());
    // The entries as they were when polled: a client accepted or dropped during this pass is not looked at.
    for (int i = 0; i < ClientSet::kCapacity; ++i) {
        // The pointer is compared with the live set before anything is read through it, since a
        // client removed earlier in this pass may already be deleted.
        qbSocket* client = pollSet->clients[i];
        if (!client || clientSet->clients[i] != client ||
            !std::binary_search(marked.begin(), marked.end(), client->handle))
            continue;
        if (client == listening) {
            AcceptClient();
            continue;
        }
        const bool more = client->ReadStream(this);
        // DropClient has already removed and closed this client and only left the flag, so the
        // object still exists when ReadStream returns. Debugger clients have no table slot and are
        // deleted directly; the others go through FreeSocket.
        if (client->dropped) {
            if (client->debugger)
                delete client;
            else
                FreeSocket(client);
        } else if (!more) {
            Disconnected(client);
        }
    }
}

// Accepts one connection and takes it to its first state. Framed clients are greeted and wait for
// login, WebSocket clients wait for their upgrade, and raw clients count as connected at once.
void qbServer::AcceptClient() {
    const PlatSocket handle = listening->Accept();
    if (handle == kPlatSocketInvalid) return;
    PlatSock_SetNonBlocking(handle, true);
    PlatSock_SetNoDelay(handle, true);
    auto* client = new qbSocket(kind, handle);
    client->owner = this;
    client->framedStream = !raw;
    // The connection is accepted even when the server is full, so that the refusal can be sent.
    // With maxClients 2, the third client ends here.
    if (clientCount >= maxClients) {
        Refuse(client);
        return;
    }
    int slot = -1;
    // Debugger clients take no slot in the socket table, so slot stays -1 and serves below to tell
    // the two sorts apart.
    if (listening->debugger) {
        client->debugger = true;
    } else {
        slot = Socket_AllocSlot();
        if (slot < 0) {
            Refuse(client);
            return;
        }
        g_SocketTable[slot].serverClient = true;
        g_SocketTable[slot].socket = client;
        g_SocketTable[slot].server = nullptr;
    }
    // Counted before the greeting, so that RemoveClient on the failure path brings the count back
    // to where it was.
    ++clientCount;
    AddClient(client);
    client->GetPeer();
    ReleaseConsole->Output("Client(%d) Connected: %s\n", slot, client->ip);
    client->port = listening->port;
    if (!raw && kind != kSocketWebSocket) {
        client->state = kSocketAwaitLogin;
        if (client->Send(kNetGreeting, int(sizeof kNetGreeting)) < int(sizeof kNetGreeting)) {
            // Nothing more can be said to this client: it is let go at once.
            ReleaseConsole->Output("send error");
            RemoveClient(client);
            client->Close();
            // Uses the slot number because client->id is not set until further down.
            if (slot >= 0)
                FreeSocket(slot);
            else
                delete client;
            return;
        }
    }
    if (client->debugger) client->packetBuffer = new Buffer_Standard(packetBufferSize, buffer_grow, 1);
    if (slot >= 0) client->id = slot;
    if (kind == kSocketWebSocket) {
        // No connect event yet: for this state and for kSocketAwaitLogin, it is posted by
        // ProcessLogin once the login proof has been checked.
        client->state = kSocketAwaitUpgrade;
    } else if (raw) {
        client->state = kSocketConnected;
        Network_PostConnectEvent(id, client->id, client->port, client->otherPort, client->ip, true);
    }
}

// Handles a client whose stream ended by itself. Whatever the event needs is copied first, because
// the client must not be read after FreeSocket.
void qbServer::Disconnected(qbSocket* client) {
    ReleaseConsole->Output("Client(%d) Disconnected: %s\n", client->id, client->ip);
    const int clientPort = client->port, clientOtherPort = client->otherPort, oldState = client->state;
    char clientIp[64];
    memcpy(clientIp, client->ip, sizeof clientIp);
    clientIp[sizeof clientIp - 1] = '\0';
    // Called before the socket is closed and deleted, so the hook still gets an intact client.
    if (client->debugger && QV_HOOK_READY(g_NetDebuggerHooks.disconnected)) g_NetDebuggerHooks.disconnected(client);
    --clientCount;
    clientSet->Remove(client);
    client->Close();
    client->state = kSocketClosed;
    if (client->debugger) {
        delete client;
        return;
    }
    const int slot = FreeSocket(client);
    // A client still waiting for login was never announced as connected, so no disconnect event is
    // posted for it.
    if (oldState > kSocketAwaitLogin) Network_PostConnectEvent(id, slot, clientPort, clientOtherPort, clientIp, false);
}

// Used on a failed login, while the client is still being read. It therefore only marks the
// object; ProcessTCP frees it afterwards, and no disconnect event follows.
void qbServer::DropClient(qbSocket* client) {
    RemoveClient(client);
    client->Close();
    client->state = kSocketClosed;
    client->dropped = true;
}

// Reads every waiting datagram, not just one, after a first poll has shown that there is something
// to read.
void qbServer::ProcessUDP() {
    uint8_t readable = 0;
    if (PlatSock_PollReadable(&listening->handle, 1, &readable) <= 0 || !readable) return;
    for (;;) {
        const int pending = listening->Available();
        if (pending <= 0) {
            // An empty datagram reads as nothing available, yet would stop every datagram behind it: take it off.
            uint8_t again = 0;
            uint8_t none;
            if (PlatSock_PollReadable(&listening->handle, 1, &again) <= 0 || !again ||
                PlatSock_RecvFrom(listening->handle, &none, 1, nullptr) < 0 || listening->Available() <= 0)
                break;
            continue;
        }
        // The buffer starts at 65536 bytes: if 70000 are pending, it grows by 32768 to 98304,
        // which is enough.
        if (pending > int(receive.size()))
            receive.resize(receive.size() + 32768 > size_t(pending) ? receive.size() + 32768 : size_t(pending));
        std::string host;
        int from = 0;
        const int n = listening->RecvFrom(receive.data(), int(receive.size()), &host, &from);
        if (n < 1) break;
        snprintf(listening->ip, sizeof listening->ip, "%s", host.c_str());
        // From here on the listening socket's port is that of the latest sender, no longer the one
        // it was bound to.
        listening->port = from;
        listening->otherPort = from;
        ProcessLogin(listening, receive.data(), n);
    }
}

// Sends received bytes where the client's state requires: WebSocket upgrade, login check, debugger
// packet or data for the game. Datagram kinds have no login and skip the first two. Bytes arriving
// in any other state are ignored.
void qbServer::ProcessLogin(qbSocket* client, const uint8_t* bytes, int length) {
    if (client->state == kSocketAwaitUpgrade && !Socket_IsDatagramKind(kind)) {
        AcceptWebSocket(client, bytes, length);
        return;
    }
    if (client->state == kSocketAwaitLogin && !Socket_IsDatagramKind(kind)) {
        // The length is tested first, so the three words are read only if all 12 bytes are there.
        // One wrong word drops the client.
        if (length < 12 || Net_ReadU32(bytes) != kClientProofA || Net_ReadU32(bytes + 4) != kClientProofB ||
            Net_ReadU32(bytes + 8) != 16) {
            ReleaseConsole->Output("ERROR: login failed\n");
            DropClient(client);
            return;
        }
        uint8_t confirmation[12];
        Net_WriteU32(confirmation, kServerProofA);
        Net_WriteU32(confirmation + 4, kServerProofB);
        Net_WriteU32(confirmation + 8, 12);
        if (kind == kSocketWebSocket)
            client->WebSocketWrite(confirmation, 12, false);
        else
            client->Send(confirmation, 12);
        if (client->debugger) {
            if (QV_HOOK_READY(g_NetDebuggerHooks.connected)) g_NetDebuggerHooks.connected(client);
        } else {
            Network_PostConnectEvent(id, client->id, client->port, client->otherPort, client->ip, true);
        }
        client->state = kSocketConnected;
        return;
    }
    if (client->state == kSocketConnected || Socket_IsDatagramKind(kind)) {
        // Debugger packets are recognised by their first two words and go no further than the
        // hook, even if it is empty; other bytes from a debugger client are delivered as data.
        if (client->debugger && length >= 8 && Net_ReadU32(bytes) == kDebugPacketMagic &&
            Net_ReadU32(bytes + 4) == kDebugPacketHeaderWord) {
            if (client->packetBuffer) client->packetBuffer->Seek(0, 0);
            if (QV_HOOK_READY(g_NetDebuggerHooks.processPacket))
                g_NetDebuggerHooks.processPacket(client, client->packetBuffer, bytes, length);
            return;
        }
        client->DeliverData(bytes, length);
    }
}

// Returns the table slot, which is also the server's id, or -1. All arguments checked here are
// rejected before a slot is taken, so those errors have nothing to undo.
int Network_CreateServer(int32_t kind, int port, int maxClients, bool raw) {
    SocketLock lock;
    Socket_EnsureStarted();
    // kServerMaxClients itself is still accepted.
    if (maxClients > kServerMaxClients) {
        Runtime_Error("Maximum number of clients for server must be less than %d on this platform", kServerMaxClients);
        return -1;
    }
    if (maxClients < 1) {
        Runtime_Error("Maximum number of clients for server cannot be less than 1");
        return -1;
    }
    if (kind == kSocketBluetooth) {
        Runtime_Error("Error: Bluetooth not yet implemented");
        return -1;
    }
    const int slot = Socket_AllocSlot();
    if (slot < 0) {
        Runtime_Error("Cannot allocate anymore sockets");
        return -1;
    }
    auto* server = new qbServer(raw);
    g_SocketTable[slot].server = server;
    // On failure the slot is given back by clearing both its server pointer and inUse; otherwise
    // the table would keep a pointer to a deleted server.
    if (server->Init(kind, port, maxClients, false) != 0) {
        delete server;
        g_SocketTable[slot].server = nullptr;
        g_SocketTable[slot].inUse = false;
        return -1;
    }
    server->SetId(slot);
    return slot;
}
