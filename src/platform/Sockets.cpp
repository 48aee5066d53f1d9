// Sockets.cpp: the POSIX implementation of the IPv4 socket layer (Sockets.h).
#include "platform/Sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Wraps the POSIX IPv4 socket calls and turns their errors into Winsock numbers. Fail, often
// reached through Done, reads errno after a failed call and stores its code in t_lastError, one
// per thread, for PlatSock_LastError. Addresses go to the kernel through ToSockAddr and come back
// through FromSockAddr, so network byte order stays inside this code. A non-blocking connect is
// started with PlatSock_Connect, waited for with PlatSock_WaitConnected and judged by
// PlatSock_PendingError. Name lookups return their error directly and leave t_lastError alone.
thread_local int t_lastError = 0;

// The Winsock number of an errno value; values without one are passed on unchanged.
int WinsockCode(int e) {
    switch (e) {
    case 0: return 0;
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE:
    case ENFILE: return 10024;
    case EAGAIN:
    case EINPROGRESS: return 10035;
#if EWOULDBLOCK != EAGAIN
    // Two case labels of the same value do not compile, so this one exists only where the
    // constants differ.
    case EWOULDBLOCK: return 10035;
#endif
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case EOPNOTSUPP: return 10045;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ECONNABORTED: return 10053;
    case ECONNRESET: return 10054;
    case ENOBUFS: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case EPIPE: return 10058;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case EHOSTUNREACH: return 10065;
    default: return e;
    }
}

// Must run before anything else can change errno. The fixed -1 lets callers return the failure in
// one statement.
int Fail() {
    t_lastError = WinsockCode(errno);
    return -1;
}

// Only a negative result is a failure. Zero and byte counts pass through unchanged and clear the
// stored code, so a receive of 0 bytes reads as a success.
int Done(int result) {
    if (result < 0) return Fail();
    t_lastError = 0;
    return result;
}

// Address 0x7F000001 with port 80 is stored as the bytes 7F 00 00 01 and 00 50, whatever the
// machine's own byte order.
sockaddr_in ToSockAddr(const PlatSockAddr& a) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(a.ip);
    sa.sin_port = htons(a.port);
    return sa;
}

PlatSockAddr FromSockAddr(const sockaddr_in& sa) {
    PlatSockAddr a;
    a.ip = ntohl(sa.sin_addr.s_addr);
    a.port = ntohs(sa.sin_port);
    return a;
}

int SetInt(PlatSocket s, int level, int name, int value) {
    return Done(setsockopt(s, level, name, &value, sizeof value));
}

} // namespace

int PlatSock_LastError() { return t_lastError; }

PlatSocket PlatSock_Open(bool datagram) {
    // Setting close-on-exec in the creating call leaves no moment in which another thread's fork
    // and exec could inherit the handle.
    const int s = datagram ? socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP)
                           : socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) {
        Fail();
        return kPlatSocketInvalid;
    }
    t_lastError = 0;
    return s;
}

void PlatSock_Close(PlatSocket s) {
    if (s >= 0) close(s);
}

int PlatSock_SetNoDelay(PlatSocket s, bool on) { return SetInt(s, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }

int PlatSock_SetLinger(PlatSocket s, bool on, int seconds) {
    linger l{};
    l.l_onoff = on ? 1 : 0;
    l.l_linger = seconds;
    return Done(setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l));
}

int PlatSock_SetNonBlocking(PlatSocket s, bool on) {
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
    // O_NONBLOCK is changed.
    const int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0) return Fail();
    return Done(fcntl(s, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)));
}

int PlatSock_SetTimeouts(PlatSocket s, int readMs, int writeMs) {
    auto set = [s](int name, int ms) {
        timeval tv{};
        // 1500 ms becomes 1 s and 500000 us. Zero or less leaves tv all zero, which the kernel
        // takes as no time-out.
        if (ms > 0) {
            tv.tv_sec = ms / 1000;
            tv.tv_usec = (ms % 1000) * 1000;
        }
        return Done(setsockopt(s, SOL_SOCKET, name, &tv, sizeof tv));
    };
    const int r = set(SO_RCVTIMEO, readMs);
    return r != 0 ? r : set(SO_SNDTIMEO, writeMs);
}

int PlatSock_SetReuseAddress(PlatSocket s, bool on) { return SetInt(s, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0); }
int PlatSock_SetBroadcast(PlatSocket s, bool on) { return SetInt(s, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0); }

int PlatSock_PendingError(PlatSocket s) {
    int value = 0;
    socklen_t length = sizeof value;
    // Reading SO_ERROR also clears it, so the caller must keep the first answer. The error is the
    // return value here, not t_lastError.
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &value, &length) < 0) return Fail();
    t_lastError = 0;
    return WinsockCode(value);
}

int PlatSock_Bind(PlatSocket s, uint16_t port, uint32_t ip) {
    PlatSockAddr at;
    at.ip = ip;
    at.port = port;
    const sockaddr_in sa = ToSockAddr(at);
    return Done(bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa));
}

int PlatSock_Listen(PlatSocket s, int backlog) { return Done(listen(s, backlog)); }

PlatSocket PlatSock_Accept(PlatSocket s, PlatSockAddr* peer) {
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    const int c = accept4(s, reinterpret_cast<sockaddr*>(&sa), &length, SOCK_CLOEXEC);
    if (c < 0) {
        Fail();
        return kPlatSocketInvalid;
    }
    t_lastError = 0;
    if (peer) *peer = FromSockAddr(sa);
    return c;
}

int PlatSock_Connect(PlatSocket s, const PlatSockAddr& to) {
    const sockaddr_in sa = ToSockAddr(to);
    return Done(connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa));
}

int PlatSock_GetPeer(PlatSocket s, PlatSockAddr* peer) {
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    if (getpeername(s, reinterpret_cast<sockaddr*>(&sa), &length) < 0) return Fail();
    t_lastError = 0;
    *peer = FromSockAddr(sa);
    return 0;
}

int PlatSock_Available(PlatSocket s) {
    int count = 0;
    if (s < 0 || ioctl(s, FIONREAD, &count) < 0) {
        Fail();
        return 0;
    }
    return count > 0 ? count : 0;
}

int PlatSock_Recv(PlatSocket s, void* buffer, int size) {
    // A negative size would become a huge size_t, so it counts as 0. On a stream, asking for 0
    // bytes also returns 0, the same answer as a closed peer.
    return Done(static_cast<int>(recv(s, buffer, size > 0 ? static_cast<size_t>(size) : 0, 0)));
}

int PlatSock_RecvFrom(PlatSocket s, void* buffer, int size, PlatSockAddr* from) {
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    const int r = static_cast<int>(
        recvfrom(s, buffer, size > 0 ? static_cast<size_t>(size) : 0, 0, reinterpret_cast<sockaddr*>(&sa), &length));
    // The address is written only on success, so after a failure errno is still intact for Done
    // and the caller's address keeps its old value.
    if (r >= 0 && from) *from = FromSockAddr(sa);
    return Done(r);
}

int PlatSock_Send(PlatSocket s, const void* bytes, int length) {
    // The kernel may take fewer bytes than asked, above all on a non-blocking socket; sending the
    // rest is up to the caller.
    return Done(static_cast<int>(send(s, bytes, length > 0 ? static_cast<size_t>(length) : 0, MSG_NOSIGNAL)));
}

int PlatSock_SendTo(PlatSocket s, const void* bytes, int length, const PlatSockAddr& to) {
    const sockaddr_in sa = ToSockAddr(to);
    return Done(static_cast<int>(sendto(s, bytes, length > 0 ? static_cast<size_t>(length) : 0, MSG_NOSIGNAL,
                                        reinterpret_cast<const sockaddr*>(&sa), sizeof sa)));
}

int PlatSock_WaitConnected(PlatSocket s, int timeoutMs) {
    pollfd p{s, POLLIN | POLLOUT, 0};
    // poll would wait without limit on a negative time, so that becomes 0. It also reports errors
    // and hang-ups unasked, so a refused connect gives 1 too; PlatSock_PendingError tells the two
    // apart.
    const int r = poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    if (r < 0) return Fail();
    t_lastError = 0;
    return r > 0 ? 1 : 0;
}

bool PlatSock_Writable(PlatSocket s) {
    pollfd p{s, POLLOUT, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
}

int PlatSock_PollReadable(const PlatSocket* handles, int count, uint8_t* readable) {
    // With no handles, or when poll fails, readable is left unwritten.
    if (count <= 0) return 0;
    std::vector<pollfd> set(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) set[i] = pollfd{handles[i], POLLIN, 0};
    const int r = poll(set.data(), set.size(), 0);
    if (r < 0) return Fail();
    t_lastError = 0;
    for (int i = 0; i < count; ++i) readable[i] = (set[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0 ? 1 : 0;
    return r;
}

bool PlatSock_ParseAddress(const char* text, uint32_t* ip) {
    in_addr a{};
    // inet_aton also accepts short forms: "127.1" gives 0x7F000001.
    if (!text || inet_aton(text, &a) == 0) return false;
    *ip = ntohl(a.s_addr);
    return true;
}

int PlatSock_LookupIPv4(const char* host, uint32_t* ip) {
    addrinfo hints{};
    // Asking for IPv4 only is what makes the cast of the first result to sockaddr_in valid below.
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    const int r = getaddrinfo(host, nullptr, &hints, &found);
    if (r != 0 || !found) {
        if (found) freeaddrinfo(found);
        // The Winsock numbers of the lookup failures: host not found, try again, no recovery, no data.
        switch (r) {
        case 0:
        case EAI_NONAME: return 11001;
        case EAI_AGAIN: return 11002;
#ifdef EAI_NODATA
        case EAI_NODATA: return 11004;
#endif
        default: return 11003;
        }
    }
    *ip = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(found);
    return 0;
}
