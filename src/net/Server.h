// Server.h: a listening endpoint in one socket-table slot: a TCP or WebSocket server that accepts up to its
// maximum of clients, greets them, checks their login answer and reads them, or a UDP server that receives
// datagrams. Network_Process polls each server once a frame without blocking.
//
// The remote debugger's server (a server made with the debugger flag) hands its client's debugger packets to
// g_NetDebuggerHooks; with nothing attached they are dropped.
#pragma once

#include <cstdint>

#include "net/Socket.h"

class IBuffer;

// What the debugger link attaches to its server. Every entry may be null.
struct NetDebuggerHooks {
    // A whole debugger packet from the debugger's client; the client's packet buffer is rewound first.
    void (*processPacket)(qbSocket* client, IBuffer* packetBuffer, const uint8_t* bytes, int length) = nullptr;
    // The debugger's client logged in.
    void (*connected)(qbSocket* client) = nullptr;
    // The debugger's client went away.
    void (*disconnected)(qbSocket* client) = nullptr;
};
extern NetDebuggerHooks g_NetDebuggerHooks;

constexpr int kServerMaxClients = 1014;

// The clients a server polls, the listening socket among them.
struct ClientSet {
    static constexpr int kCapacity = 1024;
    int count = 0; // handles in use
    PlatSocket handles[kCapacity] = {};
    qbSocket* clients[kCapacity] = {};

    void Add(qbSocket* socket);
    // Clears the socket's entry and its handle (keeping the order of the others); false when it is not here.
    bool Remove(qbSocket* socket);
};

class qbServer {
public:
    explicit qbServer(bool raw);
    ~qbServer();
    qbServer(const qbServer&) = delete;
    qbServer& operator=(const qbServer&) = delete;

    int Init(int32_t kind, int port, int maxClients, bool debugger);
    void SetId(int32_t id);
    void AddClient(qbSocket* socket);
    bool RemoveClient(qbSocket* socket);
    void Process();
    void ProcessLogin(qbSocket* client, const uint8_t* bytes, int length);
    void AcceptWebSocket(qbSocket* client, const uint8_t* bytes, int length);

    qbSocket* listening = nullptr;
    ClientSet* clientSet = nullptr;
    ClientSet* pollSet = nullptr;
    std::vector<uint8_t> receive;
    int32_t packetBufferSize = 131072;
    int32_t id = -1;
    bool raw = false;
    int32_t kind = 0;
    int32_t maxClients = kServerMaxClients;
    int32_t clientCount = 0;
    // The address the listening socket binds (0: every interface; the debugger's server binds the loopback).
    uint32_t bindAddress = 0;

private:
    void ProcessTCP();
    void ProcessUDP();
    void AcceptClient();
    void Disconnected(qbSocket* client);
    // Takes a client out of the set and frees it (a failed login or WebSocket upgrade).
    void DropClient(qbSocket* client);
};

// The common body of network_create_server (raw false) and network_create_server_raw: the server's id, or -1.
int Network_CreateServer(int32_t kind, int port, int maxClients, bool raw);
