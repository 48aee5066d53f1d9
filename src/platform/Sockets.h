// Sockets.h: IPv4 sockets over POSIX for the networking subsystem (src/net/): creation and options, bind, listen,
// accept, connect, the receive and send calls, readiness polls and name lookups.
//
// Handles are plain integers, kPlatSocketInvalid when none. Failures return -1 (or an invalid handle) and leave
// the reason for PlatSock_LastError, given as the Winsock code of the same condition (10035 would block, 10061
// connection refused and so on), so that the callers' logs and results keep one numbering. Sends never raise
// SIGPIPE (MSG_NOSIGNAL): a peer that went away is a failed send. Addresses and ports cross this interface in host
// order; `PlatSockAddr::ip` is the dotted quad a.b.c.d as (a << 24) | (b << 16) | (c << 8) | d.
#pragma once

#include <cstdint>

using PlatSocket = int;
constexpr PlatSocket kPlatSocketInvalid = -1;

struct PlatSockAddr {
    uint32_t ip = 0;
    uint16_t port = 0;
};

// The Winsock-numbered code of the last failure on this thread (0 when the last call succeeded or set none).
int PlatSock_LastError();

// A new TCP (stream) or UDP (datagram) socket; invalid on failure.
PlatSocket PlatSock_Open(bool datagram);
void PlatSock_Close(PlatSocket s);

// Options: 0 on success, -1 on failure.
int PlatSock_SetNoDelay(PlatSocket s, bool on);
int PlatSock_SetLinger(PlatSocket s, bool on, int seconds);
int PlatSock_SetNonBlocking(PlatSocket s, bool on);
// Receive and send time-outs in milliseconds (0: none).
int PlatSock_SetTimeouts(PlatSocket s, int readMs, int writeMs);
int PlatSock_SetReuseAddress(PlatSocket s, bool on);
int PlatSock_SetBroadcast(PlatSocket s, bool on);
// The pending error of the socket (SO_ERROR) as a Winsock code, 0 when none; -1 when it cannot be read.
int PlatSock_PendingError(PlatSocket s);

// Binds the port on the given address (0: the wildcard address, every interface).
int PlatSock_Bind(PlatSocket s, uint16_t port, uint32_t ip = 0);
// 127.0.0.1, for endpoints offered to this machine only.
constexpr uint32_t kPlatLoopback = 0x7F000001;
int PlatSock_Listen(PlatSocket s, int backlog);
// The accepted handle and its peer; invalid when none was waiting or on failure.
PlatSocket PlatSock_Accept(PlatSocket s, PlatSockAddr* peer);
// 0 when connected or (non-blocking) in progress, the latter with PlatSock_LastError 10035; -1 on failure.
int PlatSock_Connect(PlatSocket s, const PlatSockAddr& to);
// The remote end of a connected socket; -1 on failure.
int PlatSock_GetPeer(PlatSocket s, PlatSockAddr* peer);

// Bytes ready to read (for a datagram socket: the size of the next datagram); 0 when the query fails.
int PlatSock_Available(PlatSocket s);
// Bytes received (0: the peer closed), or -1.
int PlatSock_Recv(PlatSocket s, void* buffer, int size);
int PlatSock_RecvFrom(PlatSocket s, void* buffer, int size, PlatSockAddr* from);
// Bytes accepted, or -1.
int PlatSock_Send(PlatSocket s, const void* bytes, int length);
int PlatSock_SendTo(PlatSocket s, const void* bytes, int length, const PlatSockAddr& to);

// Waits up to timeoutMs for the socket to become readable or writable (a connect's end). 1 ready, 0 not within the
// time, -1 on failure.
int PlatSock_WaitConnected(PlatSocket s, int timeoutMs);
// Whether the socket is writable now (a non-blocking connect that ended).
bool PlatSock_Writable(PlatSocket s);
// Polls the handles for reading without waiting; readable[i] is set to 1 or 0. The number ready, or -1.
int PlatSock_PollReadable(const PlatSocket* handles, int count, uint8_t* readable);

// The dotted-quad text as an address (inet_addr's forms); false when it is not one.
bool PlatSock_ParseAddress(const char* text, uint32_t* ip);
// The first IPv4 address of a name; 0, or the lookup's error as a positive Winsock code (11001 host not found,
// 11002 try again, 11003 no recovery, 11004 no address).
int PlatSock_LookupIPv4(const char* host, uint32_t* ip);
