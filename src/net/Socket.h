// Socket.h: the socket object (qbSocket), the process-wide socket table of 1,024 slots that gives scripts their
// socket ids, and the once-a-frame processing of every live endpoint.
//
// A slot holds either a socket or a server (net/Server.h). Every operation on the table, a socket or a server runs
// with "SocketMutex" held (re-entrant: the synchronous handshake waits service the servers while they hold it).
// The socket talks to the operating system through platform/Sockets.h; this file's methods are spread over
// SocketIO.cpp (the system calls and their logs), NetPacket.cpp (framing, reassembly, the handshake), Rely.cpp
// (datagrams and reliable UDP) and WebSocket.cpp (the upgrade and the frames).
//
// A peer is outside input: every length it announces is checked against the bytes present and against
// kNetMaxPacket before anything is read or allocated; a peer that announces more is cut off (its handle closed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Sockets.h"

class IBuffer;
class qbServer;

// Socket kinds a script passes.
enum : int32_t { kSocketTCP = 0, kSocketUDP = 1, kSocketBluetooth = 2, kSocketWebSocket = 6 };
inline bool Socket_IsStreamKind(int32_t kind) { return kind == 0 || kind == 3 || kind == 6; }
inline bool Socket_IsDatagramKind(int32_t kind) { return kind == 1 || kind == 4 || kind == 5; }

// Socket states.
enum : int32_t {
    kSocketNew = 0,
    kSocketAwaitLogin = 1,
    kSocketConnected = 2,
    kSocketClosed = 3,
    kSocketAwaitUpgrade = 4
};

// Handshake results and client steps.
enum : int32_t { kHandshakeFailed = 0, kHandshakePending = 1, kHandshakeComplete = 2 };
enum : int32_t { kStepNone = 0, kStepGreeting = 1, kStepConfirmation = 3, kStepUpgrade = 4 };

constexpr int kSocketTableSize = 1024;
constexpr uint32_t kNetPacketMagic = 0xDEADC0DE;
constexpr uint32_t kDebugPacketMagic = 0xBE11C0DE;
constexpr uint32_t kDebugPacketHeaderWord = 44;
constexpr int kNetHeaderSize = 12;
// The largest packet, WebSocket frame or message (header included) a peer may announce: 64 MiB.
constexpr int64_t kNetMaxPacket = 64 * 1024 * 1024;

// The handshake's messages.
extern const char kNetGreeting[18]; // "QV:Studio-Connect" and its zero
constexpr uint32_t kClientProofA = 0x51564331, kClientProofB = 0x4E45544C;
constexpr uint32_t kServerProofA = 0x51565331, kServerProofB = 0x4E455453;

class qbSocket {
public:
    explicit qbSocket(int32_t kind);
    // An accepted client: takes the handle and gets a 4,096-byte receive buffer.
    qbSocket(int32_t kind, PlatSocket accepted);
    ~qbSocket();
    qbSocket(const qbSocket&) = delete;
    qbSocket& operator=(const qbSocket&) = delete;

    // ---- the system layer (SocketIO.cpp) ----
    void CreateSocket();
    int CreateServerSocket();
    int SetTimeouts(int readMs, int writeMs);
    int AvoidTimeWait();
    // Binds the port on the address (0: every interface).
    int Bind(uint16_t port, uint32_t ip = 0);
    int Listen(int backlog);
    PlatSocket Accept();
    void Close();
    int Available() const;
    int Recv(void* buffer, int size);
    int RecvFrom(void* buffer, int size, std::string* host, int* port);
    int Send(const void* bytes, int length);
    // 0 sent whole, -2 failure, -3 partial, or the negated lookup error when the host cannot be resolved.
    int SendToHost(const char* host, int port, const void* bytes, int length);
    int Broadcast(int port, const void* bytes, int length);
    int GetPeer();

    // ---- framing and the handshake (NetPacket.cpp) ----
    int WritePacket(const void* bytes, int length);
    int ReadAvailable(int wanted);
    // Reads everything available and hands each packet on (to the server's login/data entry when one is given).
    // False when nothing could be read, or when the peer broke the framing and was cut off.
    bool ReadStream(qbServer* server);
    // Cuts received bytes (one read, or one WebSocket message) into packets, keeping an unfinished one for the next
    // bytes, and hands each on; false when a packet announced more than kNetMaxPacket and the peer was cut off.
    bool HandOnPackets(const uint8_t* bytes, int length, qbServer* server);
    void DeliverData(const uint8_t* bytes, int length);
    // The blocking read of the synchronous handshake: the bytes read (empty after the time-out).
    std::vector<uint8_t> SyncRead(int timeoutMs, int wanted);
    bool HandshakeData1(int timeoutMs, const uint8_t* data, int length);
    bool HandshakeData2(int timeoutMs);
    int ProcessHandshake();
    void Poll();

    // ---- datagrams (Rely.cpp) ----
    int SendTo(const char* host, int port, const void* bytes, int length, bool framed);
    void ReadDatagrams();

    // ---- WebSocket (WebSocket.cpp) ----
    int WebSocketConnect(const char* host, int port);
    int ReadUpgradeReply(int timeoutMs, bool framed);
    int WebSocketWrite(const void* bytes, int length, bool framed, uint8_t firstByte = 0x82);
    // Appends received bytes to the frame store and takes out every complete message, in order. False when the
    // peer broke the frame layer (an oversized length) and was cut off.
    bool WebSocketRead(const uint8_t* bytes, int length, std::vector<std::vector<uint8_t>>& messages);
    // One complete frame's payload from the start of the bytes, for the handshake's reads; false when the bytes
    // are not one whole data frame.
    bool WebSocketSingleFrame(const uint8_t* bytes, int length, std::vector<uint8_t>& payload);

    PlatSocket handle = kPlatSocketInvalid;
    PlatSocket broadcastHandle = kPlatSocketInvalid;
    int32_t kind = 0;
    int32_t ioFlags = 0;
    PlatSockAddr peer;
    int32_t state = kSocketNew;
    bool debugger = false;
    bool connectPending = false;
    bool handshakeAfterConnect = false;
    bool framedHandshake = false;
    bool handshaking = false;
    bool reliable = false;
    // The connection carries framed packets (a framed connect, or a client of a framed server): an unfinished
    // packet header at the end of a read waits for the rest instead of being handed on.
    bool framedStream = false;
    // A server dropped this client while reading it (a failed login or upgrade): the server frees it once the read
    // is over.
    bool dropped = false;
    int32_t step = kStepNone;
    int64_t stepStart = 0;
    int64_t connectStart = 0;
    IBuffer* packetBuffer = nullptr;
    std::vector<uint8_t> receive; // capacity = size
    std::vector<uint8_t> sendScratch;
    std::vector<uint8_t> deliveryCopy;
    std::vector<uint8_t> packetStore; // an unfinished framed packet
    std::vector<uint8_t> frameStore;  // an unfinished WebSocket frame
    std::vector<uint8_t> message;     // a WebSocket message arriving in several frames
    int32_t id = -1;
    char ip[64] = {};
    int32_t port = 0;
    int32_t otherPort = 0;
    int32_t readTimeout = 120;
    int32_t writeTimeout = 120;
    qbServer* owner = nullptr;
};

// ---- the table (SocketTable.cpp) ----

struct SocketSlot {
    bool inUse = false;
    bool serverClient = false;
    qbSocket* socket = nullptr;
    qbServer* server = nullptr;
};
extern SocketSlot g_SocketTable[kSocketTableSize];
extern bool g_SocketStarted;
extern int32_t g_SocketLastResult;

void SocketMutex_Lock();
void SocketMutex_Unlock();
class SocketLock {
public:
    SocketLock() { SocketMutex_Lock(); }
    ~SocketLock() { SocketMutex_Unlock(); }
    SocketLock(const SocketLock&) = delete;
    SocketLock& operator=(const SocketLock&) = delete;
};

void Socket_ClearTable();
int Socket_AllocSlot();
void FreeSocket(int id);
int FreeSocket(qbSocket* socket);
// The slot's socket, or for a server's slot its listening socket; null for an id outside the table or a free slot.
qbSocket* Socket_Endpoint(int id);
void Network_Process();
void Network_ProcessServers();
void Network_Shutdown();

// ---- the system layer's free functions (SocketIO.cpp) ----

int qbSocket_Startup();
// Starts the layer once (the started flag).
void Socket_EnsureStarted();
// The host as an address ("localhost" is 127.0.0.1); false when it cannot be resolved (the lookup's error in
// g_SocketLastResult).
bool qbSocket_Resolve(const char* host, PlatSockAddr* out);
// The dotted-quad text of the host's address; empty when it cannot be resolved.
std::string qbSocket_ResolveText(const char* host);
int qbSocket_Connect(qbSocket* socket, const char* host, int port);
void qbSocket_ReportError();
void Network_HexDump(const uint8_t* bytes, int length);
// "%d.%d.%d.%d" of an address.
std::string Net_AddressText(uint32_t ip);

// The Sec-WebSocket-Accept value of a request's key (WebSocket.cpp).
std::string WebSocket_AcceptValue(const char* key);

// ---- settings (Function_Network.cpp) ----

extern int32_t g_NetworkConnectTimeout; // network_set_config 0, milliseconds
extern bool g_NetworkAsyncConnect;      // network_set_config 1
extern bool g_NetworkDebug;             // -networkdebug

// ---- framing helpers (NetPacket.cpp) ----

int ConnectWrap(qbSocket* socket, const char* host, int port, bool framed);
inline uint32_t Net_ReadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void Net_WriteU32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
