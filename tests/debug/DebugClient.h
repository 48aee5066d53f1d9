// DebugClient.h: a small debugger client for the link's tests: connects to 127.0.0.1, passes the framed login,
// sends debugger packets and reads whole replies. Reads wait up to a time limit, calling a pump between tries (the
// in-process tests pump the link's per-tick service; the end-to-end test pumps nothing, the runner serves itself).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "debug/DebugWire.h"
#include "foundation/Timing.h"
#include "platform/Sockets.h"

// How long the client waits for a reply or for a packet to go out: only a server that is gone should take this long,
// however loaded the machine (a runner in another process answers between two of its frames).
constexpr int kDebugClientWaitMs = 60000;

class DebugClient {
public:
    using Pump = std::function<void()>;

    explicit DebugClient(Pump pump = nullptr) : m_pump(std::move(pump)) {}
    ~DebugClient() { Close(); }
    DebugClient(const DebugClient&) = delete;
    DebugClient& operator=(const DebugClient&) = delete;

    void Close() {
        if (m_socket != kPlatSocketInvalid) PlatSock_Close(m_socket);
        m_socket = kPlatSocketInvalid;
    }

    // Connects and logs in; false when any step fails.
    bool Connect(int port) {
        m_socket = PlatSock_Open(false);
        if (m_socket == kPlatSocketInvalid) return false;
        PlatSockAddr to;
        to.ip = kPlatLoopback;
        to.port = uint16_t(port);
        if (PlatSock_Connect(m_socket, to) != 0) return false;
        PlatSock_SetNonBlocking(m_socket, true);
        std::vector<uint8_t> greeting;
        if (!ReadExactly(18, &greeting) ||
            std::string(reinterpret_cast<const char*>(greeting.data())) != "QV:Studio-Connect")
            return false;
        DebugReply answer;
        answer.U32(0x51564331);
        answer.U32(0x4E45544C);
        answer.U32(16);
        answer.U32(0);
        SendRaw(answer.bytes);
        std::vector<uint8_t> confirmation;
        return ReadExactly(12, &confirmation);
    }

    void SendRaw(const std::vector<uint8_t>& bytes) {
        size_t sent = 0;
        const int64_t until = Timing_Time() + int64_t(kDebugClientWaitMs) * 1000;
        while (sent < bytes.size() && Timing_Time() < until) {
            const int n = PlatSock_Send(m_socket, bytes.data() + sent, int(bytes.size() - sent));
            if (n > 0) sent += size_t(n);
        }
    }

    // A request packet: header (magic, 44, size, command) and the body.
    void Send(uint32_t command, const std::vector<uint8_t>& body = {}) {
        DebugReply p;
        p.U32(kDebugMagic);
        p.U32(kDebugRequestWord);
        p.U32(uint32_t(16 + body.size()));
        p.U32(command);
        p.Raw(body.data(), body.size());
        SendRaw(p.bytes);
    }

    // One whole reply (header included); empty when none came within the time.
    std::vector<uint8_t> ReadReply(int timeoutMs = kDebugClientWaitMs) {
        std::vector<uint8_t> header;
        if (!ReadExactly(8, &header, timeoutMs)) return {};
        uint32_t size;
        memcpy(&size, header.data() + 4, 4);
        std::vector<uint8_t> rest;
        if (size < 8 || !ReadExactly(size - 8, &rest, timeoutMs)) return {};
        header.insert(header.end(), rest.begin(), rest.end());
        return header;
    }

    std::vector<uint8_t> Request(uint32_t command, const std::vector<uint8_t>& body = {},
                                 int timeoutMs = kDebugClientWaitMs) {
        Send(command, body);
        return ReadReply(timeoutMs);
    }

    // Whether anything arrives within the time (a command that must not be answered).
    bool AnythingWithin(int ms) {
        std::vector<uint8_t> one;
        return ReadExactly(1, &one, ms);
    }

    // Whether the server closed the connection within the time.
    bool ClosedWithin(int ms) {
        const int64_t until = Timing_Time() + int64_t(ms) * 1000;
        while (Timing_Time() < until) {
            if (m_pump) m_pump();
            uint8_t b;
            const int n = PlatSock_Recv(m_socket, &b, 1);
            if (n == 0) return true;
            if (n > 0) m_pending.push_back(b);
            PlatformSleep();
        }
        return false;
    }

private:
    bool ReadExactly(size_t n, std::vector<uint8_t>* out, int timeoutMs = kDebugClientWaitMs) {
        const int64_t until = Timing_Time() + int64_t(timeoutMs) * 1000;
        while (m_pending.size() < n) {
            if (m_pump) m_pump();
            uint8_t buf[65536];
            const int got = PlatSock_Recv(m_socket, buf, int(sizeof buf));
            if (got > 0) {
                m_pending.insert(m_pending.end(), buf, buf + got);
                continue;
            }
            if (got == 0 || Timing_Time() > until) return false;
            PlatformSleep();
        }
        out->assign(m_pending.begin(), m_pending.begin() + long(n));
        m_pending.erase(m_pending.begin(), m_pending.begin() + long(n));
        return true;
    }
    static void PlatformSleep() { Timing_Sleep(1000); }

    Pump m_pump;
    PlatSocket m_socket = kPlatSocketInvalid;
    std::vector<uint8_t> m_pending;
};

// Reads a reply's fields in order (after the 12-byte header unless told otherwise).
class ReplyReader {
public:
    explicit ReplyReader(std::vector<uint8_t> bytes, size_t from = 12) : m_bytes(std::move(bytes)), m_pos(from) {}
    bool Ok() const { return m_ok; }
    size_t Pos() const { return m_pos; }
    size_t Left() const { return m_pos <= m_bytes.size() ? m_bytes.size() - m_pos : 0; }
    uint32_t U32() { return Get<uint32_t>(); }
    int32_t S32() { return Get<int32_t>(); }
    uint16_t U16() { return Get<uint16_t>(); }
    uint64_t U64() { return Get<uint64_t>(); }
    float F32() { return Get<float>(); }
    double F64() { return Get<double>(); }
    std::string String() {
        const uint32_t n = U32();
        if (!m_ok || n == 0 || n > Left()) {
            m_ok = false;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(&m_bytes[m_pos]), n - 1);
        m_pos += n;
        return s;
    }
    std::vector<uint8_t> Bytes(size_t n) {
        if (n > Left()) {
            m_ok = false;
            return {};
        }
        std::vector<uint8_t> out(m_bytes.begin() + long(m_pos), m_bytes.begin() + long(m_pos + n));
        m_pos += n;
        return out;
    }
    void Skip(size_t n) {
        if (n > Left())
            m_ok = false;
        else
            m_pos += n;
    }

private:
    template <class T>
    T Get() {
        T v{};
        if (!m_ok || sizeof(T) > Left()) {
            m_ok = false;
            return v;
        }
        memcpy(&v, &m_bytes[m_pos], sizeof(T));
        m_pos += sizeof(T);
        return v;
    }
    std::vector<uint8_t> m_bytes;
    size_t m_pos;
    bool m_ok = true;
};

// One entry of a texture read-back reply: the texture id (-1: nothing could be read), the surface id (-1 for a
// texture), the size and the RGBA pixels.
struct TextureReadBack {
    int32_t texture = -1, surface = -1;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// The entries of a texture read-back reply (request 18); `whole` is false when the reply is short or longer than its
// entries.
inline std::vector<TextureReadBack> ReadTextureReply(const std::vector<uint8_t>& reply, bool* whole = nullptr) {
    std::vector<TextureReadBack> out;
    ReplyReader r(reply);
    for (uint32_t n = r.U32(), i = 0; i < n && r.Ok(); ++i) {
        TextureReadBack e;
        e.texture = r.S32();
        if (e.texture != -1) {
            e.surface = r.S32();
            e.width = r.U32();
            e.height = r.U32();
            e.pixels = r.Bytes(r.U32());
        }
        out.push_back(e);
    }
    if (whole) *whole = r.Ok() && r.Left() == 0;
    return out;
}
