// WebSocket.cpp: kind-6 sockets: the client's upgrade request and the reading of the 101 reply, the server's
// answer to a request, and binary frames written (masked from clients) and read (reassembled across reads,
// fragmented messages joined, pings answered, close and unknown frames ending the read).
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/Console.h"
#include "foundation/Sha1.h"
#include "foundation/TextHelpers.h"
#include "foundation/Timing.h"
#include "net/Network.h"
#include "net/Server.h"
#include "net/Socket.h"

namespace {

// The WebSocket protocol fixes this text. AcceptValue appends it to the client's key before
// hashing, so a changed character gives an accept value that a checking client refuses.
constexpr char kWebSocketGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// ParseFrame fills this step by step. key and headerSize are complete after Whole, while
// payloadSize is already set for Oversized so that the refusal can report it.
struct Frame {
    bool final = false;
    int opcode = 0;
    bool masked = false;
    uint8_t key[4] = {};
    size_t headerSize = 0;
    uint64_t payloadSize = 0;
};

// Incomplete asks for more bytes. Oversized is kept apart from it because further data cannot make
// such a frame acceptable.
enum class FrameParse { Whole, Incomplete, Oversized };

// Reads one frame's header from the bytes; Whole when the frame and its payload are all present.
FrameParse ParseFrame(const uint8_t* p, size_t n, Frame* f) {
    if (n < 2) return FrameParse::Incomplete;
    f->final = (p[0] & 0x80) != 0;
    f->opcode = p[0] & 0x0F;
    f->masked = (p[1] & 0x80) != 0;
    // Seven bits hold lengths up to 125; 126 and 127 announce a 16-bit or 64-bit big-endian length
    // behind them. For example 82 7E 01 00 means 1 << 8 | 0 = 256 payload bytes, with at moved to
    // 4.
    uint64_t length = p[1] & 0x7F;
    size_t at = 2;
    if (length == 126) {
        if (n < 4) return FrameParse::Incomplete;
        length = uint64_t(p[2]) << 8 | p[3];
        at = 4;
    } else if (length == 127) {
        if (n < 10) return FrameParse::Incomplete;
        length = 0;
        for (int i = 0; i < 8; ++i) length = length << 8 | p[2 + i];
        at = 10;
    }
    f->payloadSize = length;
    // Tested before the key and payload are asked for, so an oversized frame is refused from its
    // length field instead of being collected first. It also bounds the length for the later casts
    // to size_t and int.
    if (length > uint64_t(kNetMaxPacket)) return FrameParse::Oversized;
    if (f->masked) {
        if (n < at + 4) return FrameParse::Incomplete;
        memcpy(f->key, p + at, 4);
        at += 4;
    }
    f->headerSize = at;
    // The earlier checks ensure n >= at, so the unsigned subtraction cannot wrap.
    return n - at < length ? FrameParse::Incomplete : FrameParse::Whole;
}

// XORs in place, repeating the four key bytes: payload byte 5 uses key[1]. A second call on the
// same masked payload would scramble it again, so it must run once per frame.
void Unmask(const Frame& f, uint8_t* payload) {
    if (f.masked)
        for (uint64_t i = 0; i < f.payloadSize; ++i) payload[i] ^= f.key[i % 4];
}

// Hashes the key text as sent, without decoding its base64. The 20-byte digest encodes to 28
// characters.
std::string AcceptValue(std::string_view key) {
    std::string text(key);
    text += kWebSocketGuid;
    SHA1Context ctx;
    SHA1_Init(&ctx);
    SHA1_Update(&ctx, text.data(), int32_t(text.size()));
    uint8_t digest[20] = {};
    if (SHA1_Final(&ctx)) SHA1_Digest(&ctx, digest);
    return Base64_Encode(digest, sizeof digest);
}

} // namespace

std::string WebSocket_AcceptValue(const char* key) { return AcceptValue(key ? key : ""); }

// Sends the request and returns Send's result without waiting; ReadUpgradeReply handles the
// answer.
int qbSocket::WebSocketConnect(const char* host, int toPort) {
    uint8_t nonce[16];
    // The protocol wants a 16-byte key before base64. Two clock readings supply eight bytes each,
    // lowest byte first.
    for (int half = 0; half < 2; ++half) {
        const uint64_t t = uint64_t(Timing_Time());
        for (int i = 0; i < 8; ++i) nonce[half * 8 + i] = uint8_t(t >> (8 * i));
    }
    std::string request = "GET / HTTP/1.1\r\nHost: ";
    request += host ? host : "";
    request += ":" + std::to_string(toPort) + "\r\n";
    request += "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ";
    request += Base64_Encode(nonce, sizeof nonce);
    request += "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    return Send(request.data(), int(request.size()));
}

// Returns 0 when the upgrade fails and the socket is closed, 1 when it is upgraded, and 2 when a
// framed reply also brought a first frame that HandshakeData1 accepted.
int qbSocket::ReadUpgradeReply(int timeoutMs, bool framed) {
    const int savedStep = step;
    // The step holds just for the wait. It is restored before the status is checked, so success
    // and failure both leave the earlier value.
    step = kStepUpgrade;
    const int64_t start = Timing_Time();
    int n = 0;
    for (;;) {
        n = ReadAvailable(65536);
        if (n > 0) break;
        // The loop does not return to its caller between polls, so servers are served from inside
        // it.
        Network_ProcessServers();
        // A timeout of zero or less means a single try with no message. Otherwise milliseconds are
        // scaled to the clock's unit: 250 becomes 250000.
        if (timeoutMs <= 0 || Timing_Time() - start > int64_t(timeoutMs) * 1000) {
            if (timeoutMs > 0) ReleaseConsole->Output("Socket(%d): Synchronous read timed out.\n", id);
            break;
        }
        Timing_Sleep(1000);
    }
    step = savedStep;
    // Timeouts and failed reads end here too. Testing n first keeps memcmp within the received
    // bytes and a negative n out of the size_t cast below.
    if (n < 12 || memcmp(receive.data(), "HTTP/1.1 101", 12) != 0) {
        Close();
        return 0;
    }
    const std::string_view reply(reinterpret_cast<const char*>(receive.data()), size_t(n));
    const size_t end = reply.find("\r\n\r\n");
    if (end == std::string_view::npos || end + 4 >= reply.size()) return 1;
    // Frames may arrive in the same read as the headers. They are copied out so that parsing does
    // not depend on what later calls do with receive.
    const std::vector<uint8_t> rest(receive.begin() + long(end + 4), receive.begin() + n);
    if (framed) {
        std::vector<uint8_t> payload;
        if (WebSocketSingleFrame(rest.data(), int(rest.size()), payload) &&
            HandshakeData1(0, payload.data(), int(payload.size())))
            return 2;
        return 1;
    }
    // An unfinished frame at the end stays in frameStore, where the next WebSocketRead continues
    // it.
    std::vector<std::vector<uint8_t>> messages;
    WebSocketRead(rest.data(), int(rest.size()), messages);
    for (const std::vector<uint8_t>& m : messages) DeliverData(m.data(), int(m.size()));
    return 1;
}

// Builds the frame in sendScratch and hands it to Send in one call. firstByte carries the final
// bit and opcode; framed puts the net packet header at the front of the payload.
int qbSocket::WebSocketWrite(const void* bytes, int length, bool framed, uint8_t firstByte) {
    if (length < 0) length = 0;
    if (g_NetworkDebug) {
        ReleaseConsole->Output("WRI : ");
        Network_HexDump(static_cast<const uint8_t*>(bytes), length);
    }
    // A socket without an owner is the client side, and the protocol requires masking from clients
    // and forbids it from servers.
    const bool masked = owner == nullptr;
    const uint64_t payload = uint64_t(length) + (framed ? kNetHeaderSize : 0);
    // The largest header is 2 bytes, 8 of extended length and 4 of key.
    uint8_t header[14];
    size_t h = 0;
    header[h++] = firstByte;
    const uint8_t maskBit = masked ? 0x80 : 0;
    // The shortest length form is chosen. A 200-byte payload gives 7E 00 C8 from a server and FE
    // 00 C8 from a client; 70000 takes the 8-byte form ending in 01 11 70.
    if (payload <= 125) {
        header[h++] = uint8_t(maskBit | payload);
    } else if (payload <= 65535) {
        header[h++] = uint8_t(maskBit | 126);
        header[h++] = uint8_t(payload >> 8);
        header[h++] = uint8_t(payload);
    } else {
        header[h++] = uint8_t(maskBit | 127);
        for (int i = 7; i >= 0; --i) header[h++] = uint8_t(payload >> (8 * i));
    }
    uint8_t key[4] = {};
    if (masked) {
        const uint64_t t = uint64_t(Timing_Time());
        for (int i = 0; i < 4; ++i) key[i] = header[h++] = uint8_t(t >> (8 * i));
    }
    const size_t total = h + size_t(payload);
    // The scratch buffer grows but is not shrunk, so total, not its size, says how much to send.
    if (sendScratch.size() < total) sendScratch.resize(total);
    uint8_t* out = sendScratch.data();
    memcpy(out, header, h);
    uint8_t* body = out + h;
    if (framed) {
        Net_WriteU32(body, kNetPacketMagic);
        Net_WriteU32(body + 4, kNetHeaderSize);
        Net_WriteU32(body + 8, uint32_t(length));
    }
    if (length > 0) memcpy(body + (framed ? kNetHeaderSize : 0), bytes, size_t(length));
    // Masking covers the net header as well and works on the copy, leaving the caller's bytes
    // unchanged.
    if (masked)
        for (uint64_t i = 0; i < payload; ++i) body[i] ^= key[i % 4];
    return Send(out, int(total));
}

// Takes the first frame without touching frameStore. Control frames and partial frames return
// false and leave payload as it was; bytes behind the frame are ignored.
bool qbSocket::WebSocketSingleFrame(const uint8_t* bytes, int length, std::vector<uint8_t>& payload) {
    Frame f;
    if (length <= 0 || ParseFrame(bytes, size_t(length), &f) != FrameParse::Whole || f.opcode > 2) return false;
    payload.assign(bytes + f.headerSize, bytes + f.headerSize + f.payloadSize);
    Unmask(f, payload.data());
    return true;
}

// Appends finished messages to the list. False means a size limit was passed and the socket
// closed; a close frame or unknown opcode still returns true.
bool qbSocket::WebSocketRead(const uint8_t* bytes, int length, std::vector<std::vector<uint8_t>>& messages) {
    frameStore.insert(frameStore.end(), bytes, bytes + length);
    std::vector<uint8_t> work;
    // Swapping empties frameStore, so just the Incomplete branch puts bytes back. Whatever follows
    // a close or unknown frame is dropped with work.
    work.swap(frameStore);
    size_t at = 0;
    auto cutOff = [&](uint64_t announced) {
        ReleaseConsole->Output("Socket(%d): WebSocket frame of %llu bytes is over the limit of %lld, connection "
                               "closed.\n",
                               id, static_cast<unsigned long long>(announced), static_cast<long long>(kNetMaxPacket));
        Close();
        frameStore.clear();
        message.clear();
        return false;
    };
    while (at < work.size()) {
        Frame f;
        const FrameParse parse = ParseFrame(work.data() + at, work.size() - at, &f);
        if (parse == FrameParse::Oversized) return cutOff(f.payloadSize);
        if (parse == FrameParse::Incomplete) {
            // Keeps the frame from its first header byte. Unmask has not run on it yet, so the
            // next read can parse it afresh.
            frameStore.assign(work.begin() + long(at), work.end());
            return true;
        }
        const uint8_t first = work[at];
        uint8_t* payload = work.data() + at + f.headerSize;
        const size_t size = size_t(f.payloadSize);
        Unmask(f, payload);
        at += f.headerSize + size;
        switch (f.opcode) {
        case 0:
        case 1:
        case 2:
            // An unfragmented message bypasses the joining buffer.
            if (f.final && f.opcode != 0) {
                messages.emplace_back(payload, payload + size);
                break;
            }
            if (f.opcode != 0) message.clear();
            // The limit applies to the joined size too, otherwise many small fragments could pass
            // it together.
            if (message.size() + size > size_t(kNetMaxPacket)) return cutOff(message.size() + size);
            message.insert(message.end(), payload, payload + size);
            if (f.final) {
                messages.push_back(std::move(message));
                message.clear();
            }
            break;
        case 8:
            // The code is optional and big-endian: 03 E8 prints as 1000.
            if (size < 2)
                ReleaseConsole->Output("Socket(%d): Connection closed, no error.\n", id);
            else
                ReleaseConsole->Output("Socket(%d): Connection closed, error code %d.\n", id,
                                       int(payload[0]) << 8 | payload[1]);
            return true;
        // 0x8A is a final pong frame; it returns the ping's payload without the net header.
        case 9: WebSocketWrite(payload, int(size), false, 0x8A); break;
        case 10: break;
        default:
            ReleaseConsole->Output("Socket(%d): Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n", id,
                                   f.opcode, first, int(work.size() - (at - f.headerSize - size)));
            return true;
        }
    }
    return true;
}

void qbServer::AcceptWebSocket(qbSocket* client, const uint8_t* bytes, int length) {
    auto fail = [&](const char* reason) {
        ReleaseConsole->Output("Socket(%d): WS handshake failed (%s).\n", client->id, reason);
        DropClient(client);
    };
    // The length test comes first so that memcmp has its three bytes.
    if (length < 4 || memcmp(bytes, "GET", 3) != 0) {
        ReleaseConsole->Output("Socket(%d): WS handshake failed (%s).\n", client->id,
                               "first packet isn't a HTTP request");
        std::string dump = "Request data:";
        for (int i = 0; i < length; ++i) {
            char item[8];
            if (bytes[i] >= 32 && bytes[i] <= 127)
                snprintf(item, sizeof item, " %c", bytes[i]);
            else
                snprintf(item, sizeof item, " %02x", bytes[i]);
            dump += item;
            // Long dumps are printed in pieces of about 4000 characters; the line break comes with
            // the last piece.
            if (dump.size() > 4000) {
                ReleaseConsole->Output("%s", dump.c_str());
                dump.clear();
            }
        }
        ReleaseConsole->Output("%s\n", dump.c_str());
        DropClient(client);
        return;
    }
    const std::string_view request(reinterpret_cast<const char*>(bytes), size_t(length));
    bool haveUpgrade = false, haveConnection = false, haveKey = false;
    std::string_view key;
    size_t i = 0;
    // Lines may end in CR, LF or both. An empty line still moves i forward, because the terminator
    // that ended it is skipped.
    while (i < request.size()) {
        size_t end = i;
        while (end < request.size() && request[end] != '\r' && request[end] != '\n') ++end;
        const std::string_view line = request.substr(i, end - i);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            const std::string_view name = line.substr(0, colon);
            // Skips the colon and one character after it: in "Upgrade: websocket" the colon is at
            // 7 and the value starts at 9. A line ending at its colon gives an empty value instead
            // of a substr past the end.
            const std::string_view value = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string_view();
            if (name == "Upgrade") {
                if (value.substr(0, 9) != "websocket") return fail("'Upgrade' is not 'websocket'");
                haveUpgrade = true;
            } else if (name == "Connection") {
                // A search, not a comparison, since the header may hold a list such as
                // "keep-alive, Upgrade".
                if (value.find("Upgrade") == std::string_view::npos)
                    return fail("'Connection' does not contain 'Upgrade'");
                haveConnection = true;
            } else if (name == "Sec-WebSocket-Key") {
                key = value;
                haveKey = true;
            }
        }
        if (end < request.size() && request[end] == '\r') ++end;
        if (end < request.size() && request[end] == '\n') ++end;
        i = end;
    }
    // Checked after the loop so the headers may come in a different order.
    if (!haveKey) return fail("'Sec-WebSocket-Key' was not sent");
    if (!haveConnection) return fail("'Connection' was not sent");
    if (!haveUpgrade) return fail("'Upgrade' was not sent");
    const std::string reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Accept: " +
                              AcceptValue(key) + "\r\n\r\n";
    // The reply has to leave before the first frame, which the client can read only after the
    // switch.
    client->Send(reply.data(), int(reply.size()));
    ReleaseConsole->Output("Socket(%d): WebSocket handshake completed, switching to WS protocol.\n", client->id);
    // A raw server has no login, so the connection is reported at once; otherwise the greeting
    // opens the login exchange.
    if (raw) {
        client->state = kSocketConnected;
        Network_PostConnectEvent(id, client->id, client->port, client->otherPort, client->ip, true);
    } else {
        client->state = kSocketAwaitLogin;
        client->WebSocketWrite(kNetGreeting, int(sizeof kNetGreeting), false);
    }
}
