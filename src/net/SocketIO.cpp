// SocketIO.cpp: the socket object's life and its system calls (creation, options, bind, listen, accept, connect,
// receive and send), name resolution, the error log lines and the -networkdebug hex dump.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "foundation/Buffer.h"
#include "foundation/Console.h"
#include "foundation/Timing.h"
#include "net/Socket.h"

// Puts the PlatSock_* calls behind qbSocket, turns their results into the codes callers test, and
// writes failures to the release console. A server goes through CreateServerSocket, Bind and
// Listen, after which Accept hands out client handles; an outgoing stream goes through
// qbSocket_Connect, which resolves the host and then either waits for the connection or leaves it
// pending. An invalid handle marks a closed socket. g_SocketLastResult is shared by all sockets:
// constructing one clears it, and a failed lookup or connect leaves its code there.
bool g_SocketStarted = false;
int32_t g_SocketLastResult = 0;

// The receive buffer starts empty, and Network_Process reads no socket until that buffer has a
// size.
qbSocket::qbSocket(int32_t socketKind) : kind(socketKind) { g_SocketLastResult = 0; }

qbSocket::qbSocket(int32_t socketKind, PlatSocket accepted) : handle(accepted), kind(socketKind) {
    g_SocketLastResult = 0;
    receive.resize(4096);
}

qbSocket::~qbSocket() {
    delete packetBuffer;
    Close();
    // Close deals with the main handle alone, so the one Broadcast opened has to be closed here.
    PlatSock_Close(broadcastHandle);
}

int qbSocket_Startup() {
    // Nothing to start on this system; the flag keeps the once-only order of the callers.
    return 0;
}

void Socket_EnsureStarted() {
    if (!g_SocketStarted) {
        qbSocket_Startup();
        g_SocketStarted = true;
    }
}

std::string Net_AddressText(uint32_t ip) {
    char text[20];
    snprintf(text, sizeof text, "%d.%d.%d.%d", int(ip >> 24 & 0xFF), int(ip >> 16 & 0xFF), int(ip >> 8 & 0xFF),
             int(ip & 0xFF));
    return text;
}

void qbSocket::CreateSocket() { handle = PlatSock_Open(kind == kSocketUDP); }

// Returns 0 when the handle is ready for Bind. An already open handle is kept and only has its
// options set. After a failed option the handle stays open, and the owner's Close or destructor
// releases it.
int qbSocket::CreateServerSocket() {
    if (kind != kSocketTCP && kind != kSocketUDP && kind != kSocketWebSocket) return -1;
    if (handle == kPlatSocketInvalid) {
        handle = PlatSock_Open(kind == kSocketUDP);
        if (handle == kPlatSocketInvalid) {
            ReleaseConsole->Output("Error: Can't create socket\n");
            return -1;
        }
    }
    if (kind != kSocketUDP) {
        int r = PlatSock_SetNoDelay(handle, true);
        if (r != 0) {
            ReleaseConsole->Output("Error (0x%8x): Could not set socket option\n", PlatSock_LastError());
            return r;
        }
        // Linger switched on with a time of 0 makes a close reset the connection, so the port is
        // not held in TIME_WAIT. Here only a socket with the debugger flag gets it.
        r = PlatSock_SetLinger(handle, debugger, 0);
        if (r != 0) {
            ReleaseConsole->Output("Error (0x%08x): Could not set socket option\n", PlatSock_LastError());
            return r;
        }
    }
    if (PlatSock_SetNonBlocking(handle, true) != 0) ReleaseConsole->Output("Error: Can't put socket into ASYNC mode\n");
    return SetTimeouts(readTimeout, writeTimeout);
}

// The values are stored even without a handle, and CreateServerSocket applies them once it has
// opened one.
int qbSocket::SetTimeouts(int readMs, int writeMs) {
    readTimeout = readMs;
    writeTimeout = writeMs;
    if (handle == kPlatSocketInvalid) return 0;
    return PlatSock_SetTimeouts(handle, readMs, writeMs) == 0 ? 0 : PlatSock_LastError();
}

int qbSocket::AvoidTimeWait() {
    if (PlatSock_SetLinger(handle, true, 0) == 0) return 0;
    const int error = PlatSock_LastError();
    ReleaseConsole->Output("Error (0x%08x): Could not set socket option\n", error);
    // A failure whose error code reads 0 becomes -1, so that 0 means success alone.
    return error != 0 ? error : -1;
}

// The first attempt leaves SO_REUSEADDR off; the option is set only after a refusal, and the
// second attempt's result is then the answer.
int qbSocket::Bind(uint16_t bindPort, uint32_t ip) {
    int r = PlatSock_Bind(handle, bindPort, ip);
    if (r == 0) return 0;
    ReleaseConsole->Output("Error (0x%8x): Can't bind port\n", PlatSock_LastError());
    ReleaseConsole->Output("Setting SO_REUSEADDR and retrying...");
    PlatSock_SetReuseAddress(handle, true);
    r = PlatSock_Bind(handle, bindPort, ip);
    if (r != 0) ReleaseConsole->Output("Error (0x%8x): Can't bind port even with SO_REUSEADDR\n", PlatSock_LastError());
    return r;
}

int qbSocket::Listen(int backlog) {
    const int r = PlatSock_Listen(handle, backlog);
    if (r != 0) ReleaseConsole->Output("Error: Can't listen to socket\n");
    return r;
}

// The client's address lands in this listening socket's peer field, so the caller must take it
// before the next Accept overwrites it.
PlatSocket qbSocket::Accept() {
    const PlatSocket s = PlatSock_Accept(handle, &peer);
    if (s == kPlatSocketInvalid) qbSocket_ReportError();
    return s;
}

// Resetting the handle lets Close run twice: FreeSlot calls it and then deletes the socket, whose
// destructor calls it again.
void qbSocket::Close() {
    if (handle != kPlatSocketInvalid) {
        PlatSock_Close(handle);
        handle = kPlatSocketInvalid;
    }
}

int qbSocket::Available() const { return handle == kPlatSocketInvalid ? 0 : PlatSock_Available(handle); }

int qbSocket::Recv(void* buffer, int size) { return PlatSock_Recv(handle, buffer, size); }

int qbSocket::RecvFrom(void* buffer, int size, std::string* host, int* fromPort) {
    PlatSockAddr from;
    const int r = PlatSock_RecvFrom(handle, buffer, size, &from);
    // An empty datagram (0 bytes) still has a sender, so the address is filled in for 0 as well;
    // on failure host and port stay untouched.
    if (r >= 0) {
        if (host) *host = Net_AddressText(from.ip);
        if (fromPort) *fromPort = from.port;
    }
    return r;
}

int qbSocket::Send(const void* bytes, int length) {
    if (handle == kPlatSocketInvalid) return -1;
    return PlatSock_Send(handle, bytes, length);
}

int qbSocket::SendToHost(const char* host, int toPort, const void* bytes, int length) {
    PlatSockAddr to;
    if (!qbSocket_Resolve(host, &to)) return -g_SocketLastResult;
    to.port = uint16_t(toPort);
    const int sent = handle == kPlatSocketInvalid ? -1 : PlatSock_SendTo(handle, bytes, length, to);
    if (sent < 0) {
        qbSocket_ReportError();
        return -2;
    }
    // A short send is an error of its own: 60 bytes sent out of 100 give -3.
    return sent < length ? -3 : 0;
}

int qbSocket::Broadcast(int toPort, const void* bytes, int length) {
    // The broadcast handle is opened on first use and kept for later calls, apart from the main
    // handle, which never gets the broadcast option here.
    if (broadcastHandle == kPlatSocketInvalid) {
        broadcastHandle = PlatSock_Open(true);
        if (broadcastHandle == kPlatSocketInvalid) return -1;
        PlatSock_SetBroadcast(broadcastHandle, true);
    }
    PlatSockAddr to;
    to.ip = 0xFFFFFFFF;
    to.port = uint16_t(toPort);
    const int sent = PlatSock_SendTo(broadcastHandle, bytes, length, to);
    if (sent < 0) {
        qbSocket_ReportError();
        return -2;
    }
    return sent < length ? -3 : 0;
}

// Returns the peer's port, or 0 on failure with ip and otherPort left as they were.
int qbSocket::GetPeer() {
    PlatSockAddr a;
    if (PlatSock_GetPeer(handle, &a) != 0) return 0;
    snprintf(ip, 16, "%s", Net_AddressText(a.ip).c_str());
    otherPort = a.port;
    return a.port;
}

// Overwrites the whole of out, so callers set the port after this call. Numeric addresses are
// parsed first and need no lookup; only a failed lookup writes g_SocketLastResult.
bool qbSocket_Resolve(const char* host, PlatSockAddr* out) {
    if (!host) host = "";
    if (strcmp(host, "localhost") == 0) host = "127.0.0.1";
    *out = PlatSockAddr();
    if (PlatSock_ParseAddress(host, &out->ip)) return true;
    const int r = PlatSock_LookupIPv4(host, &out->ip);
    if (r != 0) {
        g_SocketLastResult = r;
        return false;
    }
    return true;
}

std::string qbSocket_ResolveText(const char* host) {
    PlatSockAddr a;
    return qbSocket_Resolve(host, &a) ? Net_AddressText(a.ip) : std::string();
}

// Returns 0 for a connection that is made or still pending. When the lookup fails it returns -1,
// while g_SocketLastResult holds the lookup's own code.
int qbSocket_Connect(qbSocket* socket, const char* host, int connectPort) {
    PlatSockAddr to;
    if (!qbSocket_Resolve(host, &to)) return -1;
    to.port = uint16_t(connectPort);
    snprintf(socket->ip, 16, "%s", Net_AddressText(to.ip).c_str());
    socket->port = connectPort;
    if (socket->handle == kPlatSocketInvalid) socket->handle = PlatSock_Open(false);
    PlatSock_SetNoDelay(socket->handle, true);
    socket->AvoidTimeWait();
    // This must come before the connect: a blocking connect would hold the caller for as long as
    // the system likes, and g_NetworkConnectTimeout could not limit the wait.
    if (PlatSock_SetNonBlocking(socket->handle, true) != 0)
        ReleaseConsole->Output("ioctlsocket failed with error: %ld\n", long(PlatSock_LastError()));
    g_SocketLastResult = PlatSock_Connect(socket->handle, to);
    if (g_SocketLastResult != 0) {
        // 10035 is "would block", the normal answer of a connect that has only been started, so it
        // is cleared below and not treated as a failure.
        if (PlatSock_LastError() != 10035) {
            socket->Close();
            return g_SocketLastResult;
        }
        g_SocketLastResult = 0;
    }
    if (g_NetworkAsyncConnect) {
        // While this flag is set Network_Process does not read the socket. The handle stays
        // non-blocking on this path.
        socket->connectPending = true;
        socket->connectStart = Timing_Time();
        return 0;
    }
    if (PlatSock_WaitConnected(socket->handle, g_NetworkConnectTimeout) == 1) {
        // The handle is reported once the connect ended either way; a refused connect is a failure here.
        const int error = PlatSock_PendingError(socket->handle);
        if (error == 0) {
            // Only a connection that was waited for goes back to blocking mode.
            PlatSock_SetNonBlocking(socket->handle, false);
        } else {
            socket->Close();
            g_SocketLastResult = -1;
        }
    } else {
        ReleaseConsole->Output("Socket timeout connecting\n");
        socket->Close();
        g_SocketLastResult = -1;
    }
    return g_SocketLastResult;
}

// Call it straight after the failed operation, before another socket call can replace the last
// error. Codes outside the list print nothing.
void qbSocket_ReportError() {
    const char* text = nullptr;
    switch (PlatSock_LastError()) {
    case 10004: text = "Error (WSAEINTR): interrupted system call\n"; break;
    case 10009: text = "Error (WSAEBADF): bad file number\n"; break;
    case 10013: text = "Error (WSAEACCES): permission denied\n"; break;
    case 10014: text = "Error (WSAEFAULT): bad address\n"; break;
    case 10022: text = "Error (WSAEINVAL): invalid argument\n"; break;
    case 10024: text = "Error (WSAEMFILE): too many open files\n"; break;
    case 10035: text = "Error (WSAEWOULDBLOCK): operation would block\n"; break;
    case 10036: text = "Error (WSAEINPROGRESS): operation now in progress\n"; break;
    case 10037: text = "Error (WSAEALREADY): operation already in progress\n"; break;
    case 10038: text = "Error (WSAENOTSOCK): socket operation on non-socket\n"; break;
    case 10039: text = "Error (WSAEDESTADDRREQ): destination address required\n"; break;
    case 10040: text = "Error (WSAEMSGSIZE): message too long\n"; break;
    case 10041: text = "Error (WSAEPROTOTYPE): protocol wrong type for socket\n"; break;
    case 10042: text = "Error (WSAENOPROTOOPT): bad protocol option / protocol not available\n"; break;
    case 10043: text = "Error (WSAEPROTONOSUPPORT): protocol not suppported\n"; break;
    case 10045: text = "Error (WSAEOPNOTSUPP): operation not supported on socket\n"; break;
    case 10060: text = "Error (WSAETIMEDOUT): Connection timed out.\n"; break;
    case 10061: text = "Error (WSAECONNREFUSED): Connection refused.\n"; break;
    case 10108: text = "Error (WSASERVICE_NOT_FOUND): (Winsock2)\n"; break;
    default: break;
    }
    if (text) ReleaseConsole->Output("%s", text);
}

// Prints 16 bytes a row, each row starting with its offset in hex: 20 bytes give rows 00000000 and
// 00000010, the second with 4 bytes. A full row takes 94 characters, well within the 160 of text.
void Network_HexDump(const uint8_t* bytes, int length) {
    for (int line = 0; line < length; line += 16) {
        char text[160];
        int n = snprintf(text, sizeof text, "%08x :: ", line);
        const int end = line + 16 < length ? line + 16 : length;
        for (int i = line; i < end; ++i) n += snprintf(text + n, sizeof text - n, " %02x", bytes[i]);
        n += snprintf(text + n, sizeof text - n, "\t");
        for (int i = line; i < end; ++i)
            n += snprintf(text + n, sizeof text - n, " %c", isalnum(bytes[i]) ? bytes[i] : '.');
        snprintf(text + n, sizeof text - n, "\n");
        ReleaseConsole->Output("%s", text);
    }
}
