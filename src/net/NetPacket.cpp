// NetPacket.cpp: the framed stream protocol (the 12-byte packet header, the stream reader that cuts a byte stream
// back into packets and keeps unfinished ones, data events) and both steps of the client's connection handshake,
// synchronous (ConnectWrap) and advanced once a frame (qbSocket::Poll).
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/Buffer.h"
#include "foundation/Console.h"
#include "foundation/Timing.h"
#include "net/Network.h"
#include "net/Server.h"
#include "net/Socket.h"

// The 17 characters and their closing zero fill the 18 bytes. The zero is part of the greeting:
// HandshakeData1 compares sizeof kNetGreeting bytes, so a text sent without it fails.
const char kNetGreeting[18] = "QV:Studio-Connect";

namespace {

// The limit for one step, not for the whole connect: a framed WebSocket connect can pass it to the
// upgrade, the greeting and the confirmation in turn.
constexpr int kSyncStepMs = 5000;
// Four 32-bit words. HandshakeData1 sends exactly this many and HandOnPackets cuts exactly this
// many off a stream awaiting login, so both sides have to change together.
constexpr int kAnswerSize = 16;
constexpr int kConfirmationSize = 12;

// Timing_Time is compared in microseconds. The cast comes before the multiplication because an int
// product would overflow above 2147483 ms, about 36 minutes.
bool Elapsed(int64_t since, int ms) { return Timing_Time() - since > int64_t(ms) * 1000; }

// Whether fewer than 12 bytes may be the start of a packet header (framed or debugger), still incomplete.
bool IsHeaderPrefix(const uint8_t* p, int n) {
    static const uint8_t framed[8] = {0xDE, 0xC0, 0xAD, 0xDE, 12, 0, 0, 0};
    static const uint8_t debug[8] = {0xDE, 0xC0, 0x11, 0xBE, 44, 0, 0, 0};
    // At most the first 8 bytes are compared, since the last word of a header is a size and
    // differs from packet to packet. With 3 bytes all 3 have to match; with 10 only the first 8
    // do.
    const int compare = n < 8 ? n : 8;
    return memcmp(p, framed, size_t(compare)) == 0 || memcmp(p, debug, size_t(compare)) == 0;
}

// A handshake text for the log: the bytes up to their first zero.
std::string LogText(const std::vector<uint8_t>& bytes) {
    std::string s(bytes.begin(), bytes.end());
    // Without a zero byte find gives npos and the whole text is kept.
    return s.substr(0, s.find('\0'));
}

} // namespace

// Header and payload are put together in one buffer and go out through one Send. Its return value
// is passed on unchanged, and the length it was asked to send includes the 12 header bytes.
int qbSocket::WritePacket(const void* bytes, int length) {
    if (length < 0) length = 0;
    if (g_NetworkDebug) {
        ReleaseConsole->Output("WRI : ");
        Network_HexDump(static_cast<const uint8_t*>(bytes), length);
    }
    const size_t total = size_t(length) + kNetHeaderSize;
    // The scratch buffer only grows, so it may be longer than this packet. That is why Send gets
    // `total` and not the buffer's size.
    if (sendScratch.size() < total) sendScratch.resize(total);
    // The layout HandOnPackets looks for: magic at 0, header size at 4, payload length at 8. A
    // payload of 5 bytes makes 17 bytes in all.
    Net_WriteU32(sendScratch.data(), kNetPacketMagic);
    Net_WriteU32(sendScratch.data() + 4, kNetHeaderSize);
    Net_WriteU32(sendScratch.data() + 8, uint32_t(length));
    // An empty packet is sent as a bare header. The test keeps memcpy from being given a null
    // pointer, which is not allowed even for a size of 0.
    if (length > 0) memcpy(sendScratch.data() + kNetHeaderSize, bytes, size_t(length));
    return Send(sendScratch.data(), int(total));
}

// Takes what has already arrived, up to `wanted`, and does not wait for more. The bytes land at
// the start of `receive` over those of the previous call, so a caller has to copy what it wants to
// keep.
int qbSocket::ReadAvailable(int wanted) {
    if (receive.empty()) return 0;
    int got = 0;
    while (got < wanted) {
        const int available = Available();
        if (available <= 0) break;
        const int room = int(receive.size()) - got;
        // Grows by what is lacking plus 16384 bytes. With a buffer of 65536, 60000 bytes read and
        // 10000 waiting, the room is 5536, so it grows by 4464 + 16384 to 86384.
        if (available > room) receive.resize(receive.size() + size_t(available - room) + 16384);
        int ask = int(receive.size()) - got;
        // Bytes beyond `wanted` stay in the socket. The handshake relies on this: whatever follows
        // a greeting or confirmation is left for the next read.
        if (ask > wanted - got) ask = wanted - got;
        const int n = Recv(receive.data() + got, ask);
        if (n <= 0) break;
        got += n;
    }
    return got;
}

// Returns false when nothing could be read, when the WebSocket data was not intact, or when
// HandOnPackets closed the connection over an oversized packet. Bytes of an unfinished packet
// count as success.
bool qbSocket::ReadStream(qbServer* server) {
    const int available = Available();
    if (available <= 0) return false;
    const int n = ReadAvailable(available);
    if (n <= 0) return false;
    // A copy, because ReadAvailable writes over `receive` from its start: a read made while these
    // packets are being handled would otherwise change them.
    const std::vector<uint8_t> bytes(receive.begin(), receive.begin() + n);

    // Until the upgrade is done the bytes are plain HTTP text and not frames, so they skip the
    // frame decoder and go to HandOnPackets as they are.
    if (kind == kSocketWebSocket && state != kSocketAwaitUpgrade) {
        std::vector<std::vector<uint8_t>> messages;
        // Messages decoded before a fault in the stream are still handed on; the fault is reported
        // only after the loop, through `intact`.
        const bool intact = WebSocketRead(bytes.data(), n, messages);
        for (const std::vector<uint8_t>& m : messages) {
            if (dropped) break;
            if (!HandOnPackets(m.data(), int(m.size()), server)) return false;
        }
        return intact;
    }
    return HandOnPackets(bytes.data(), n, server);
}

// Cuts the bytes into whole packets, passes each to the server's login handling or to DeliverData,
// and keeps an unfinished rest in packetStore for the next call.
bool qbSocket::HandOnPackets(const uint8_t* data, int length, qbServer* server) {
    auto handOn = [&](const uint8_t* p, int count) {
        if (server)
            server->ProcessLogin(this, p, count);
        else
            DeliverData(p, count);
    };
    std::vector<uint8_t> joined;
    if (!packetStore.empty()) {
        packetStore.insert(packetStore.end(), data, data + length);
        // The swap leaves packetStore empty while `data` points into `joined`. The assignments
        // below can then store a new rest without copying a vector from its own contents.
        joined.swap(packetStore);
        data = joined.data();
        length = int(joined.size());
    }
    // Handling a packet can drop this socket, so the flag is tested again before each further
    // packet.
    while (length > 0 && !dropped) {
        // A client of a framed server answers the greeting with 16 bytes before anything else.
        if (server && state == kSocketAwaitLogin) {
            if (length < kAnswerSize) {
                packetStore.assign(data, data + length);
                break;
            }
            // Exactly 16 bytes are handed on, then the loop tests `state` again: once the login
            // has moved it on, the bytes behind the answer are read as packets in the same pass.
            handOn(data, kAnswerSize);
            data += kAnswerSize;
            length -= kAnswerSize;
            continue;
        }
        // Stays -1 if no known header is found. It is 64 bits wide because the size word can be as
        // large as 4294967295, and adding 12 to that would wrap in 32 bits.
        int64_t packet = -1;
        if (length >= kNetHeaderSize) {
            const uint32_t w0 = Net_ReadU32(data), w1 = Net_ReadU32(data + 4), w2 = Net_ReadU32(data + 8);
            // The two headers count differently: a size word of 100 means 112 bytes for a framed
            // packet, where it covers the payload alone, but 100 for a debugger packet, where it
            // covers everything. The minimum of 12 for the latter rules out a packet of 0 bytes,
            // on which the loop would not advance.
            if (w0 == kNetPacketMagic && w1 == uint32_t(kNetHeaderSize))
                packet = int64_t(kNetHeaderSize) + w2;
            else if (w0 == kDebugPacketMagic && w1 == kDebugPacketHeaderWord && w2 >= uint32_t(kNetHeaderSize))
                packet = w2;
        } else if (framedStream && IsHeaderPrefix(data, length)) {
            packetStore.assign(data, data + length);
            break;
        }
        if (packet < 0) {
            // Without a header there is no boundary to cut at, so all remaining bytes go on as one
            // piece.
            handOn(data, length);
            break;
        }
        // Tested before the wait for the rest; otherwise a header announcing gigabytes would make
        // packetStore collect them.
        if (packet > kNetMaxPacket) {
            ReleaseConsole->Output("Socket(%d): packet of %lld bytes is over the limit of %lld, connection closed.\n",
                                   id, static_cast<long long>(packet), static_cast<long long>(kNetMaxPacket));
            Close();
            packetStore.clear();
            frameStore.clear();
            message.clear();
            return false;
        }
        if (packet > length) {
            // If 60 bytes of a 112-byte packet are here, they are kept; when the next 52 arrive
            // they are joined and the packet is handed on whole.
            packetStore.assign(data, data + length);
            break;
        }
        // The header goes along; DeliverData strips it for a framed packet. The cast to int fits
        // because packet is no larger than length here.
        handOn(data, int(packet));
        data += packet;
        length -= int(packet);
    }
    return true;
}

void qbSocket::DeliverData(const uint8_t* bytes, int length) {
    if (g_NetworkDebug) {
        ReleaseConsole->Output("RCV : ");
        Network_HexDump(bytes, length);
    }
    // A debugger's client has no slot: a piece of its that is not a debugger packet has nowhere to go.
    if (id < 0) return;
    deliveryCopy.assign(bytes, bytes + length);
    const uint8_t* payload = deliveryCopy.data();
    int size = length;
    // Only the framed header is stripped; raw data and debugger packets are delivered whole.
    if (length >= kNetHeaderSize && Net_ReadU32(payload) == kNetPacketMagic &&
        Net_ReadU32(payload + 4) == uint32_t(kNetHeaderSize)) {
        // The announced size never reaches past the bytes that came (a datagram may claim more than it holds).
        const uint32_t announced = Net_ReadU32(payload + 8);
        // For 20 bytes with a header, an announced size of 5 gives 5, and one of 100 gives the 8
        // bytes that are really there.
        size = announced < uint32_t(length - kNetHeaderSize) ? int(announced) : length - kNetHeaderSize;
        payload += kNetHeaderSize;
    }
    const int bufferId = Buffer_Create(size, buffer_fixed, 1);
    IBuffer* b = Buffer_Get(bufferId);
    // Without a buffer no event is posted; otherwise the buffer is not freed here, and its id goes
    // out with the event.
    if (!b) return;
    if (size > 0) memcpy(b->Data(), payload, size_t(size));
    b->SetUsedSize(size);
    Network_PostDataEvent(id, bufferId, size);
}

// Blocks until data arrives or the time is up. A raw socket returns whatever came first, possibly
// fewer bytes than wanted, so callers have to check the size.
std::vector<uint8_t> qbSocket::SyncRead(int timeoutMs, int wanted) {
    const bool framed = kind == kSocketWebSocket && step != kStepUpgrade;
    // Adds the WebSocket frame header: 2 bytes for a payload up to 125, 4 up to 65535, 10 above.
    // The greeting of 18 bytes thus asks for 20, the confirmation of 12 for 14.
    const int want = framed ? wanted + (wanted >= 65536 ? 10 : wanted > 125 ? 4 : 2) : wanted;
    const int64_t start = Timing_Time();
    std::vector<uint8_t> got;
    for (;;) {
        const int n = ReadAvailable(want - int(got.size()));
        if (n > 0) got.insert(got.end(), receive.begin(), receive.begin() + n);
        if (!got.empty()) {
            if (!framed) return got;
            std::vector<uint8_t> payload;
            if (WebSocketSingleFrame(got.data(), int(got.size()), payload)) return payload;
        }
        // This wait holds up the thread, so the program's own servers get a turn here. Otherwise a
        // client connecting to a server in the same program would wait for a reply that could not
        // be sent.
        if (n <= 0) Network_ProcessServers();
        // A limit of 0 means a single pass without sleeping, as ProcessHandshake uses it. On a
        // time-out a partial frame is discarded and an empty result returned.
        if (timeoutMs <= 0 || Elapsed(start, timeoutMs)) {
            if (timeoutMs > 0) ReleaseConsole->Output("Socket(%d): Synchronous read timed out.\n", id);
            return framed ? std::vector<uint8_t>() : got;
        }
        if (n <= 0) Timing_Sleep(1000);
    }
}

// With `data` null the greeting is read from the socket; otherwise the caller passes bytes it
// already has. A correct greeting is answered at once.
bool qbSocket::HandshakeData1(int timeoutMs, const uint8_t* data, int length) {
    std::vector<uint8_t> read;
    if (!data) {
        read = SyncRead(timeoutMs, int(sizeof kNetGreeting));
        data = read.data();
        length = int(read.size());
    } else {
        read.assign(data, data + length);
    }
    // The length is tested first, so memcmp never runs on a short or empty read, where `data` may
    // be null.
    if (length != int(sizeof kNetGreeting) || memcmp(data, kNetGreeting, sizeof kNetGreeting) != 0) {
        if (length > 0)
            ReleaseConsole->Output("Process Handshake failed size %d expected %d returned %s\n", length,
                                   int(sizeof kNetGreeting), LogText(read).c_str());
        else
            ReleaseConsole->Output("Process Handshake failed size %d expected %d returned NULL buffer\n", length,
                                   int(sizeof kNetGreeting));
        return false;
    }
    uint8_t answer[kAnswerSize];
    Net_WriteU32(answer, kClientProofA);
    Net_WriteU32(answer + 4, kClientProofB);
    Net_WriteU32(answer + 8, kAnswerSize);
    Net_WriteU32(answer + 12, 0);
    if (kind == kSocketWebSocket)
        WebSocketWrite(answer, kAnswerSize, false);
    else
        Send(answer, kAnswerSize);
    return true;
}

bool qbSocket::HandshakeData2(int timeoutMs) {
    const std::vector<uint8_t> reply = SyncRead(timeoutMs, kConfirmationSize);
    const int size = int(reply.size());
    if (size == kConfirmationSize && Net_ReadU32(reply.data()) == kServerProofA &&
        Net_ReadU32(reply.data() + 4) == kServerProofB && Net_ReadU32(reply.data() + 8) == kConfirmationSize) {
        ReleaseConsole->Output("ProcessQVSHandshakeData2 returning true %d\n", id);
        return true;
    }
    uint32_t w[3] = {0, 0, 0};
    // Only words that arrived completely are read for the log: a reply of 6 bytes fills w[0] and
    // leaves the other two at 0.
    for (int i = 0; i < 3 && (i + 1) * 4 <= size; ++i) w[i] = Net_ReadU32(reply.data() + i * 4);
    ReleaseConsole->Output("ProcessQVSHandshakeData2 failed size %d expected %d SIG1 %d SIG2 %d Size %d\n", size,
                           kConfirmationSize, int(w[0]), int(w[1]), int(w[2]));
    return false;
}

// Returns 0 on success, but in asynchronous mode 0 only means that the connect is under way; Poll
// posts the outcome later.
int ConnectWrap(qbSocket* socket, const char* host, int port, bool framed) {
    const int r = qbSocket_Connect(socket, host, port);
    if (r != 0) {
        ReleaseConsole->Output("Socket ConnectWrap failed error:%d\n", r);
        return r;
    }
    socket->framedStream = framed;
    if (g_NetworkAsyncConnect) {
        // These flags are what Poll and ProcessHandshake go by: the first starts the handshake
        // once the socket is connected, the second says whether greeting and confirmation follow.
        socket->handshakeAfterConnect = true;
        socket->framedHandshake = framed;
        ReleaseConsole->Output("ConnectWrap with g_network_async_connect setting handshake state to %d %d\n",
                               int(framed), socket->id);
        return 0;
    }
    bool step1Done = false;
    if (socket->kind == kSocketWebSocket) {
        socket->WebSocketConnect(host, port);
        const int upgraded = socket->ReadUpgradeReply(kSyncStepMs, framed);
        if (upgraded <= 0) {
            ReleaseConsole->Output("Socket(%d): synchronous WebSocket handshake failed.\n", socket->id);
            return -1;
        }
        ReleaseConsole->Output("Socket(%d): synchronous WebSocket handshake completed.\n", socket->id);
        // A result of 2 means step 1 was already done along with the upgrade. Running
        // HandshakeData1 again would wait for a greeting that has already been consumed.
        step1Done = upgraded == 2;
    }
    if (!framed) return 0;
    if (!step1Done && !socket->HandshakeData1(kSyncStepMs, nullptr, 0)) {
        ReleaseConsole->Output("Socket(%d): synchronous handshake step 1 failed.\n", socket->id);
    } else {
        ReleaseConsole->Output("Socket(%d): synchronous handshake step 1 completed.\n", socket->id);
        if (socket->HandshakeData2(kSyncStepMs)) {
            ReleaseConsole->Output("Socket(%d): synchronous handshake step 2 completed.\n", socket->id);
            return 0;
        }
        ReleaseConsole->Output("Socket(%d): synchronous handshake step 2 failed.\n", socket->id);
    }
    socket->Close();
    return -1;
}

// Advances by at most one step a call and does not wait: each state looks at what has arrived and
// otherwise returns pending. A raw WebSocket is complete after the upgrade; a framed connection
// goes on to greeting and confirmation.
int qbSocket::ProcessHandshake() {
    const long long now = static_cast<long long>(Timing_Time());
    // Measured from stepStart, which is set anew at each step, so every step has the full time-out
    // to itself. When it has run out, this also closes the socket.
    auto timedOut = [&](const char* line) {
        if (!Elapsed(stepStart, g_NetworkConnectTimeout)) return false;
        ReleaseConsole->Output(line, id, static_cast<long long>(stepStart), now);
        Close();
        return true;
    };
    switch (step) {
    case kStepNone:
        stepStart = Timing_Time();
        if (kind == kSocketWebSocket) {
            ReleaseConsole->Output("Starting WebSocket handshake for socket(%d) at t=%lld\n", id,
                                   static_cast<long long>(stepStart));
            WebSocketConnect(ip, port);
            step = kStepUpgrade;
            break;
        }
        if (!framedHandshake) {
            ReleaseConsole->Output("ProcessQVSHandshake shouldn't happen %d\n", id);
            return kHandshakeComplete;
        }
        ReleaseConsole->Output("Starting QVS handshake for socket(%d) at t=%lld\n", id,
                               static_cast<long long>(stepStart));
        step = kStepGreeting;
        break;
    case kStepGreeting:
        // Waiting for all 18 bytes matters because HandshakeData1 is called with a limit of 0 and,
        // on a raw socket, takes whatever its single read returns.
        if (Available() < int(sizeof kNetGreeting)) {
            if (timedOut("Socket(%d): Handshake step 1 timed out (start=%lld, now=%lld).\n")) return kHandshakeFailed;
            break;
        }
        if (!HandshakeData1(0, nullptr, 0)) {
            ReleaseConsole->Output("Socket(%d): Handshake step 1 failed (format mismatch).\n", id);
            Close();
            return kHandshakeFailed;
        }
        ReleaseConsole->Output("Socket(%d): Handshake step 1 completed.\n", id);
        stepStart = Timing_Time();
        step = kStepConfirmation;
        break;
    case kStepConfirmation: {
        const int available = Available();
        ReleaseConsole->Output("Socket(%d): Waiting for handshake step 2 (have %d, need %d)\n", id, available,
                               kConfirmationSize);
        // The data is looked at before the clock, so a confirmation that is already here counts
        // even after the time-out.
        if (available >= kConfirmationSize) {
            if (HandshakeData2(0)) {
                ReleaseConsole->Output("Socket(%d): Handshake completed.\n", id);
                return kHandshakeComplete;
            }
            ReleaseConsole->Output("Socket(%d): Handshake step 2 failed (format mismatch).\n", id);
            Close();
            return kHandshakeFailed;
        }
        if (timedOut("Socket(%d): Handshake step 2 timed out (start=%lld, now=%lld).\n")) return kHandshakeFailed;
        break;
    }
    case kStepUpgrade: {
        const int available = Available();
        ReleaseConsole->Output("Socket(%d): Waiting for websocket handshake (have %d, need %d)\n", id, available, 13);
        if (available < 13) {
            if (timedOut("Socket(%d): WebSocket handshake expired (start=%lld, now=%lld).\n")) return kHandshakeFailed;
            break;
        }
        const int upgraded = ReadUpgradeReply(0, framedHandshake);
        if (upgraded <= 0) return kHandshakeFailed;
        ReleaseConsole->Output("Socket(%d): WebSocket handshake completed.\n", id);
        if (!framedHandshake) return kHandshakeComplete;
        stepStart = Timing_Time();
        // If the upgrade also covered step 1, the greeting state is skipped; it would wait for
        // bytes that do not come again.
        if (upgraded == 2) {
            ReleaseConsole->Output("Socket(%d): Handshake step 1 completed (was after WS handshake).\n", id);
            step = kStepConfirmation;
        } else {
            step = kStepGreeting;
        }
        break;
    }
    default: break;
    }
    ReleaseConsole->Output("ProcessQVSHandshake returning QVS_HANDSHAKE_PENDING %d\n", id);
    return kHandshakePending;
}

void qbSocket::Poll() {
    if (connectPending) {
        // Reading the pending error clears it: read it once.
        const bool ended = PlatSock_Writable(handle);
        // A writable socket only says that the attempt has ended; the pending error tells whether
        // it succeeded.
        const int error = ended ? PlatSock_PendingError(handle) : 0;
        if (ended && error == 0) {
            connectStart = 0;
            connectPending = false;
            if (handshakeAfterConnect) {
                step = kStepNone;
                // The test below follows in the same call, so the first handshake step runs in the
                // frame in which the connect ends.
                handshaking = true;
            } else {
                Network_PostConnectResult(id, true);
            }
        } else if (ended || Elapsed(connectStart, g_NetworkConnectTimeout)) {
            // A connect that ended with an error (refused) fails at once rather than after the time-out.
            connectStart = 0;
            connectPending = false;
            Close();
            Network_PostConnectResult(id, false);
        }
    }
    if (handshaking) {
        const int r = ProcessHandshake();
        if (r == kHandshakeFailed) {
            connectStart = 0;
            connectPending = false;
            // ProcessHandshake has often closed the socket already when it reports failure, so
            // Close has to tolerate a second call.
            Close();
            handshaking = false;
            Network_PostConnectResult(id, false);
        } else if (r == kHandshakeComplete) {
            // Cleared before the result is posted, so the handshake is not run again and its
            // outcome is reported once.
            handshaking = false;
            Network_PostConnectResult(id, true);
        }
    }
}
