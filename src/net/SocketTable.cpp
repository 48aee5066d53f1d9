// SocketTable.cpp: the socket table, its lock, freeing endpoints, and the once-a-frame processing of every slot.
#include <atomic>

#include "foundation/Console.h"
#include "foundation/Mutex.h"
#include "net/Rely.h"
#include "net/Server.h"
#include "net/Socket.h"

// Holds each endpoint in an array whose index is its id, frees endpoints and drives them once a
// frame. Socket_AllocSlot reserves an empty slot, its caller puts a socket or server there, and
// Network_Process serves it until FreeSocket. A server's clients have slots of their own marked
// serverClient: the frame loop polls them but leaves reading to their server, and they are freed
// with it.
SocketSlot g_SocketTable[kSocketTableSize];

namespace {

std::atomic<Mutex*> s_socketMutex{nullptr};

Mutex* SocketMutex() { return Mutex_GetNamed(s_socketMutex, "SocketMutex"); }

// Frees the endpoint of an in-use slot (the lock held).
void FreeSlot(int id) {
    SocketSlot& slot = g_SocketTable[id];
    if (!slot.inUse) return;
    // Cleared before anything is deleted, so a nested call for the same id returns at the test
    // above.
    slot.inUse = false;
    if (qbServer* server = slot.server) {
        for (SocketSlot& other : g_SocketTable) {
            // RemoveClient both picks out this server's clients and detaches them, so it has to
            // run before the server is deleted.
            if (other.serverClient && other.socket && server->RemoveClient(other.socket)) {
                other.serverClient = false;
                delete other.socket;
                other.socket = nullptr;
                other.inUse = false;
            }
        }
        delete server;
    }
    if (qbSocket* socket = slot.socket) {
        // The socket may be in some server's client set; it is taken out everywhere first, or a
        // later Process would use a deleted socket.
        for (SocketSlot& other : g_SocketTable)
            if (other.inUse && other.server) other.server->RemoveClient(socket);
        socket->Close();
        socket->state = kSocketClosed;
        delete socket;
    }
    slot.socket = nullptr;
    slot.server = nullptr;
    slot.serverClient = false;
}

} // namespace

void SocketMutex_Lock() { Mutex_Lock(SocketMutex()); }
void SocketMutex_Unlock() { Mutex_Unlock(SocketMutex()); }

// Forgets the pointers without deleting what they point to, unlike Network_Shutdown.
void Socket_ClearTable() {
    SocketLock lock;
    for (SocketSlot& slot : g_SocketTable) slot = SocketSlot();
}

// Gives the lowest free index, or -1 when the table is full: with 0, 1 and 3 in use it returns 2.
int Socket_AllocSlot() {
    SocketLock lock;
    for (int i = 0; i < kSocketTableSize; ++i) {
        if (!g_SocketTable[i].inUse) {
            g_SocketTable[i] = SocketSlot();
            g_SocketTable[i].inUse = true;
            return i;
        }
    }
    return -1;
}

void FreeSocket(int id) {
    if (id < 0 || id >= kSocketTableSize) {
        ReleaseConsole->Output("FreeSocket: Specified socket %d invalid\n", id);
        return;
    }
    SocketLock lock;
    FreeSlot(id);
}

int FreeSocket(qbSocket* socket) {
    for (int i = 0; i < kSocketTableSize; ++i) {
        if (g_SocketTable[i].inUse && g_SocketTable[i].socket == socket) {
            FreeSocket(i);
            return i;
        }
    }
    return -1;
}

qbSocket* Socket_Endpoint(int id) {
    if (id < 0 || id >= kSocketTableSize || !g_SocketTable[id].inUse) return nullptr;
    const SocketSlot& slot = g_SocketTable[id];
    if (slot.socket) return slot.socket;
    return slot.server ? slot.server->listening : nullptr;
}

void Network_Process() {
    SocketLock lock;
    for (int i = 0; i < kSocketTableSize; ++i) {
        SocketSlot& slot = g_SocketTable[i];
        if (!slot.inUse) continue;
        if (slot.socket) slot.socket->Poll();
        if (slot.server) {
            slot.server->Process();
            continue;
        }
        // Polling may have posted events but never frees the slot; check again all the same.
        qbSocket* socket = slot.inUse ? slot.socket : nullptr;
        if (!socket || socket->receive.empty() || slot.serverClient || socket->connectPending || socket->handshaking)
            continue;
        if (Socket_IsStreamKind(socket->kind))
            socket->ReadStream(nullptr);
        else if (Socket_IsDatagramKind(socket->kind))
            socket->ReadDatagrams();
    }
    // Runs after the loop, so it sees the datagrams read in this frame, still under the lock.
    Rely_Update();
}

void Network_ProcessServers() {
    SocketLock lock;
    for (SocketSlot& slot : g_SocketTable)
        if (slot.inUse && slot.server) slot.server->Process();
}

void Network_Shutdown() {
    for (int i = 0; i < kSocketTableSize; ++i) {
        // The lock is taken anew for each slot, so another thread waiting for it can get in
        // between two slots.
        SocketLock lock;
        FreeSlot(i);
    }
}
