// net_peer.cpp: libFuzzer target over what a network peer sends: the framed stream's packet splitter (as a script's
// socket and as a framed server's client awaiting its login), WebSocket frames, a WebSocket upgrade request, and
// reliable-UDP datagrams. No socket is opened: the endpoints have no handle, so whatever they answer goes nowhere.
//
// Input: a selector byte (0 stream, 1 server client, 2 WebSocket frames, 3 upgrade request, 4 reliable datagram), a
// cut position byte, then the peer's bytes, handed over in two reads cut at that position.
//   tests/fuzz/run_fuzz.sh build/test/fuzz_net_peer build/test/qvtool tests/games build/test/fuzz-work -runs=2000
#include "FuzzSupport.h"

#include "ds/DSServices.h"
#include "foundation/Async.h"
#include "foundation/Buffer.h"
#include "foundation/Crc32.h"
#include "net/Rely.h"
#include "net/Server.h"
#include "net/Socket.h"

namespace {

std::string Framed(const std::string& payload) {
    std::string p(12, '\0');
    Net_WriteU32(reinterpret_cast<uint8_t*>(&p[0]), kNetPacketMagic);
    Net_WriteU32(reinterpret_cast<uint8_t*>(&p[4]), 12);
    Net_WriteU32(reinterpret_cast<uint8_t*>(&p[8]), uint32_t(payload.size()));
    return p + payload;
}

std::string Reliable(uint8_t type, uint32_t sequence, const std::string& payload) {
    std::string d(12, '\0');
    d[4] = char(type);
    Net_WriteU32(reinterpret_cast<uint8_t*>(&d[8]), sequence);
    d += payload;
    Net_WriteU32(reinterpret_cast<uint8_t*>(&d[0]),
                 CRC_Calc(reinterpret_cast<const uint8_t*>(d.data()) + 4, int32_t(d.size()) - 4));
    return d;
}

fuzz::Seeds MakeSeeds() {
    std::string answer(16, '\0');
    Net_WriteU32(reinterpret_cast<uint8_t*>(&answer[0]), kClientProofA);
    Net_WriteU32(reinterpret_cast<uint8_t*>(&answer[4]), kClientProofB);
    Net_WriteU32(reinterpret_cast<uint8_t*>(&answer[8]), 16);
    const std::string frames = std::string("\x02\x84\x01\x02\x03\x04"
                                           "abcd",
                                           10) +
                               "\x80\x02zz" + "\x89\x01p" + "\x88\x02\x03\xE9";
    return {
        fuzz::WithSelectors({0, 5}, Framed("hello") + Framed("") + "tail"),
        fuzz::WithSelectors({1, 20}, answer + Framed("after login")),
        fuzz::WithSelectors({2, 3}, frames),
        fuzz::WithSelectors({3, 40}, "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
                                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"),
        fuzz::WithSelectors({4, 0}, Reliable(1, 7, "data") + Reliable(2, 8, std::string(8, '\x07'))),
    };
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::WriteSeedsIfAsked(MakeSeeds);
    DS_InstallServices();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 18) return 0;
    fuzz::FuzzInput in(data, size);
    const uint8_t selector = in.Byte() % 5;
    const size_t cut = in.Byte();
    const std::string bytes = in.Rest();
    const size_t first = cut < bytes.size() ? cut : bytes.size();
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const int n1 = int(first), n2 = int(bytes.size() - first);

    Socket_ClearTable();
    const int slot = Socket_AllocSlot();
    switch (selector) {
    case 0: {
        auto* s = new qbSocket(kSocketTCP);
        s->id = slot;
        s->framedStream = true;
        g_SocketTable[slot].socket = s;
        if (s->HandOnPackets(p, n1, nullptr)) s->HandOnPackets(p + first, n2, nullptr);
        break;
    }
    case 1:
    case 3: {
        qbServer server(false);
        server.kind = selector == 3 ? kSocketWebSocket : kSocketTCP;
        auto* client = new qbSocket(server.kind);
        client->id = slot;
        client->owner = &server;
        client->framedStream = true;
        client->state = selector == 3 ? kSocketAwaitUpgrade : kSocketAwaitLogin;
        g_SocketTable[slot].socket = client;
        g_SocketTable[slot].serverClient = true;
        if (client->HandOnPackets(p, n1, &server) && !client->dropped) client->HandOnPackets(p + first, n2, &server);
        break;
    }
    case 2: {
        auto* s = new qbSocket(kSocketWebSocket);
        s->id = slot;
        g_SocketTable[slot].socket = s;
        std::vector<std::vector<uint8_t>> messages;
        if (s->WebSocketRead(p, n1, messages)) s->WebSocketRead(p + first, n2, messages);
        for (const std::vector<uint8_t>& m : messages) s->HandOnPackets(m.data(), int(m.size()), nullptr);
        break;
    }
    default: {
        int offset = 0;
        if (Rely_ProcessIncoming(slot, p, n1, "127.0.0.1", 1, &offset) && (offset < 0 || offset > n1)) std::abort();
        if (Rely_ProcessIncoming(slot, p + first, n2, "127.0.0.1", 1, &offset) && (offset < 0 || offset > n2))
            std::abort();
        break;
    }
    }
    Network_Shutdown();
    Rely_Reset();
    Async_Clear();
    return 0;
}
