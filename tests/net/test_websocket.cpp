// WebSocket: frames read from bytes (lengths, masking, fragments, pings, close, unknown opcodes, oversized
// lengths), the accept value, and over loopback the upgrade, framed and raw sends, refused requests.
#include "NetTestSupport.h"

namespace {

using WebSocketTest = NetTest;

// A frame as a peer writes it.
std::vector<uint8_t> Frame(uint8_t first, const std::string& payload, bool masked) {
    // The first byte carries the final-fragment flag in its top bit and the opcode in its low
    // four: 0x82 is a whole binary message, 0x02 the start of a fragmented one.
    std::vector<uint8_t> f{first};
    const uint8_t maskBit = masked ? 0x80 : 0;
    const size_t n = payload.size();
    // Picks the shortest length form. Up to 125 fits in the second byte; 126 there announces two
    // length bytes and 127 eight, high byte first. A payload of 300 gives 126, 0x01, 0x2C.
    if (n <= 125) {
        f.push_back(uint8_t(maskBit | n));
    } else if (n <= 65535) {
        f.push_back(uint8_t(maskBit | 126));
        f.push_back(uint8_t(n >> 8));
        f.push_back(uint8_t(n));
    } else {
        f.push_back(uint8_t(maskBit | 127));
        for (int i = 7; i >= 0; --i) f.push_back(uint8_t(uint64_t(n) >> (8 * i)));
    }
    const uint8_t key[4] = {0x12, 0x34, 0x56, 0x78};
    // The key sits between the length and the payload, and is left out entirely when the frame is
    // unmasked.
    if (masked) f.insert(f.end(), key, key + 4);
    // Payload byte i is combined with key byte i % 4, so the reader recovers it by applying the
    // same operation again.
    for (size_t i = 0; i < n; ++i) f.push_back(uint8_t(payload[i]) ^ (masked ? key[i % 4] : 0));
    return f;
}

// Feeds bytes to the socket and returns the messages completed by this call. The socket keeps an
// unfinished frame, so a later call on the same socket can complete it. The optional flag receives
// WebSocketRead's result, false when the peer must be cut off.
std::vector<std::string> Read(qbSocket& s, const std::vector<uint8_t>& bytes, bool* intact = nullptr) {
    std::vector<std::vector<uint8_t>> messages;
    const bool ok = s.WebSocketRead(bytes.data(), int(bytes.size()), messages);
    if (intact) *intact = ok;
    std::vector<std::string> out;
    for (const auto& m : messages) out.emplace_back(m.begin(), m.end());
    return out;
}

TEST_F(WebSocketTest, LengthFormsAndMasking) {
    // Both sides of the two boundaries where the length form changes, plus the empty payload,
    // which must still give one message.
    for (size_t n : {0u, 1u, 125u, 126u, 65535u, 65536u}) {
        for (bool masked : {false, true}) {
            qbSocket s(kSocketWebSocket);
            const std::string payload(n, 'q');
            const std::vector<uint8_t> f = Frame(0x82, payload, masked);
            // Checks the helper itself before the reader: 126 bytes masked take 126 + 4 + 4 = 134.
            EXPECT_EQ(f.size(), n + (n <= 125 ? 2 : n <= 65535 ? 4 : 10) + (masked ? 4 : 0));
            const std::vector<std::string> got = Read(s, f);
            ASSERT_EQ(got.size(), 1u) << n;
            EXPECT_EQ(got[0], payload) << n;
        }
    }
}

TEST_F(WebSocketTest, FramesCutAnywhereAreJoined) {
    std::vector<uint8_t> bytes = Frame(0x82, "first", true);
    const std::vector<uint8_t> second = Frame(0x82, std::string(300, 's'), true);
    bytes.insert(bytes.end(), second.begin(), second.end());
    // The stream is 11 + 308 = 319 bytes, and the step of 7 lands in headers as well as payloads.
    // A cut at 15, for example, falls between the second frame's length and its mask key.
    for (size_t cut = 1; cut < bytes.size(); cut += 7) {
        qbSocket s(kSocketWebSocket);
        std::vector<std::string> got = Read(s, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut)));
        const std::vector<std::string> rest = Read(s, std::vector<uint8_t>(bytes.begin() + long(cut), bytes.end()));
        // Which call yields a message depends on the cut, so the results of both are joined before
        // checking.
        got.insert(got.end(), rest.begin(), rest.end());
        ASSERT_EQ(got.size(), 2u) << cut;
        EXPECT_EQ(got[0], "first");
        EXPECT_EQ(got[1], std::string(300, 's'));
    }
}

TEST_F(WebSocketTest, FragmentsPingsCloseAndUnknownOpcodes) {
    // One message in three fragments with a ping between them: the ping must neither end the
    // message nor add to it. The pong yields no message either, and the text frame after it is
    // delivered like a binary one.
    qbSocket s(kSocketWebSocket);
    std::vector<uint8_t> bytes;
    for (const std::vector<uint8_t>& f :
         {Frame(0x02, "one-", true), Frame(0x00, "two-", true), Frame(0x89, "abc", true), Frame(0x80, "three", true),
          Frame(0x8A, "pong", true), Frame(0x81, "text", true)})
        bytes.insert(bytes.end(), f.begin(), f.end());
    EXPECT_EQ(Read(s, bytes), (std::vector<std::string>{"one-two-three", "text"}));

    // Frames that end the reading. The two byte close payload is the code, high byte first: 0x03E9
    // is 1001.
    struct Case {
        std::vector<uint8_t> stop;
        const char* log;
    } cases[] = {
        {Frame(0x88, "", true), "Socket(-1): Connection closed, no error.\n"},
        {Frame(0x88, std::string("\x03\xE9", 2), true), "Socket(-1): Connection closed, error code 1001.\n"},
        // The length is that of the bytes left: this frame and the one after it.
        {Frame(0x83, "zz", false), "Socket(-1): Unknown WebSocket opcode 3 (header is 0x83, length is 11)\n"},
    };
    for (const Case& c : cases) {
        qbSocket t(kSocketWebSocket);
        // Cleared so that a line logged by an earlier case cannot satisfy this one.
        m_log.clear();
        std::vector<uint8_t> b = Frame(0x82, "before", false);
        b.insert(b.end(), c.stop.begin(), c.stop.end());
        // Must not be delivered, as it follows the stopping frame. Unmasked it takes 2 + 5 = 7
        // bytes, which with the 4 of the "zz" frame gives the logged length of 11.
        const std::vector<uint8_t> after = Frame(0x82, "after", false);
        b.insert(b.end(), after.begin(), after.end());
        EXPECT_EQ(Read(t, b), std::vector<std::string>{"before"});
        EXPECT_TRUE(LogHas(c.log)) << m_log;
    }
}

TEST_F(WebSocketTest, OversizedLengthsCutThePeerOff) {
    // Headers with no payload behind them. The first claims the largest 64-bit length, which would
    // turn negative in a signed type; the second claims 0x10000000, or 268435456 bytes, which does
    // fit in an int.
    struct Case {
        std::vector<uint8_t> bytes;
    } cases[] = {
        {{0x82, 127, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {{0x82, 127, 0, 0, 0, 0, 0x10, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        qbSocket s(kSocketWebSocket);
        bool intact = true;
        EXPECT_TRUE(Read(s, c.bytes, &intact).empty());
        // The refusal must come from the header alone, without waiting for the payload, and must
        // leave nothing stored.
        EXPECT_FALSE(intact);
        EXPECT_TRUE(s.frameStore.empty());
    }
    EXPECT_TRUE(LogHas("over the limit"));
}

TEST_F(WebSocketTest, AcceptValueOfTheStandardsExample) {
    // The same key and accept value come back in the loopback test below, there as part of a whole
    // server reply.
    EXPECT_EQ(WebSocket_AcceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// Adds a server to the fixture. A test must open it and set m_server and m_port before calling
// Request.
class WebSocketLoopTest : public NetTest {
protected:
    int m_server = -1, m_port = 0;

    // A raw TCP client that sends the text as its upgrade request; the server's answer (the client's data events).
    std::string Request(const std::string& text) {
        // A TCP socket, so that the client sends no upgrade of its own and the text is the first
        // thing the server reads.
        const int client = NewSocket(kSocketTCP);
        EXPECT_EQ(qbSocket_Connect(Sock(client), "127.0.0.1", m_port), 0);
        // Lets the server take the connection first. Otherwise clientCount could still be 0 and
        // the wait below would end before any answer.
        Pump(3);
        PlatSock_Send(Sock(client)->handle, text.data(), int(text.size()));
        // Ends either way: a refused client is dropped, an accepted one receives data.
        PumpUntil([&] { return Server(m_server)->clientCount == 0 || !EventsOfType(3).empty(); }, 1000);
        std::string reply;
        for (const NetEvent& e : EventsOfType(3))
            if (e.Num("id") == client) reply += e.DataText();
        FreeSocket(client);
        // Waits for the server to notice the departure, so the next request starts with no
        // clients.
        PumpUntil([&] { return Server(m_server)->clientCount == 0; }, 1000);
        return reply;
    }
};

TEST_F(WebSocketLoopTest, RequestsAcceptedAndRefused) {
    m_server = OpenServer(kSocketWebSocket, 8, true, &m_port);
    // The refusal is the reason logged in brackets. The cases show that Connection may be a list
    // containing Upgrade, that the Upgrade value is compared with its letter case, and that a bad
    // Connection is reported ahead of a missing Upgrade. For data that is not HTTP, the log shows
    // printable bytes as characters and others in hex.
    struct Case {
        std::string request;
        const char* refusal; // null: accepted
        const char* more = "";
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
         nullptr},
        {"GET / HTTP/1.1\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: a\r\n\r\n",
         "'Upgrade' is not 'websocket'"},
        {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", "'Sec-WebSocket-Key' was not sent"},
        {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: a\r\n\r\n", "'Connection' was not sent"},
        {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", "'Connection' does not contain 'Upgrade'"},
        {"GET / HTTP/1.1\r\nConnection: Upgrade\r\nSec-WebSocket-Key: a\r\n\r\n", "'Upgrade' was not sent"},
        {"PUT\x01", "first packet isn't a HTTP request", "Request data: P U T 01\n"},
        {"GET / HTTP/1.1\nUpgrade:", "'Upgrade' is not 'websocket'"}, // a value cut short at the end
    };
    for (const Case& c : cases) {
        m_log.clear();
        m_events.clear();
        const std::string reply = Request(c.request);
        if (!c.refusal) {
            EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 101");
            // The trailing blank line is part of the match: the accept value has to be the last
            // header.
            EXPECT_NE(reply.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"), std::string::npos);
            // Type 1 is the connect event. It belongs to a completed handshake, so a refused
            // client must not raise one.
            EXPECT_EQ(EventsOfType(1).size(), 1u);
        } else {
            EXPECT_TRUE(LogHas(std::string("WS handshake failed (") + c.refusal + ").")) << c.request << m_log;
            EXPECT_TRUE(EventsOfType(1).empty());
            EXPECT_TRUE(LogHas(c.more));
        }
        EXPECT_EQ(Server(m_server)->clientCount, 0) << c.request;
    }
}

TEST_F(WebSocketLoopTest, FramedConnectionBothWays) {
    // The same exchange with a blocking and a non-blocking connect, on a new server and client per
    // pass.
    for (bool async : {false, true}) {
        m_events.clear();
        g_NetworkAsyncConnect = async;
        m_server = OpenServer(kSocketWebSocket, 8, false, &m_port);
        const int client = NewSocket(kSocketWebSocket);
        ASSERT_EQ(ConnectWrap(Sock(client), "127.0.0.1", m_port, true), 0);
        // An asynchronous connect returns 0 before its outcome is known, and that outcome arrives
        // as a type 4 event. Both sides have to be ready before anything is written.
        ASSERT_TRUE(PumpUntil([&] { return !EventsOfType(1).empty() && (!async || !EventsOfType(4).empty()); }));
        if (async) {
            EXPECT_EQ(EventsOfType(4)[0].Num("succeeded"), 1);
        }
        const int accepted = int(EventsOfType(1)[0].Num("socket"));
        // 114 bytes framed from a client: 2 + 2 + 4 + 126.
        const std::string payload(114, 'w');
        // The 12 byte message header brings 114 to 126, the first size that needs the two byte
        // length form.
        EXPECT_EQ(Sock(client)->WebSocketWrite(payload.data(), int(payload.size()), true), 134);
        const std::string back = "from the server";
        EXPECT_EQ(g_SocketTable[accepted].socket->WebSocketWrite(back.data(), int(back.size()), true),
                  2 + 12 + int(back.size())); // no mask from a server
        ASSERT_TRUE(PumpUntil([&] { return EventsOfType(3).size() >= 2; }));
        const std::vector<NetEvent> data = EventsOfType(3);
        // The two messages travel in opposite directions and may arrive in either order, so the
        // receiving socket's id decides which text to expect.
        for (const NetEvent& e : data) {
            EXPECT_EQ(e.DataText(), e.Num("id") == accepted ? payload : back);
        }
        FreeSocket(client);
        // Type 2 is the disconnect event, raised once the server sees that the client has gone.
        // The server is freed only after that.
        ASSERT_TRUE(PumpUntil([&] { return !EventsOfType(2).empty(); }));
        FreeSocket(m_server);
    }
}

TEST_F(WebSocketLoopTest, RawConnectionAndAFailedUpgrade) {
    m_server = OpenServer(kSocketWebSocket, 8, true, &m_port);
    const int client = NewSocket(kSocketWebSocket);
    // The synchronous connect returns 0 only when the upgrade is complete, so the write below
    // needs no pumping first.
    ASSERT_EQ(ConnectWrap(Sock(client), "127.0.0.1", m_port, false), 0);
    EXPECT_TRUE(LogHas("synchronous WebSocket handshake completed"));
    const std::string text = "raw";
    // Sent without the 12 byte message header, which a raw server would hand over as part of the
    // data.
    Sock(client)->WebSocketWrite(text.data(), 3, false);
    ASSERT_TRUE(PumpUntil([&] { return !EventsOfType(3).empty(); }));
    EXPECT_EQ(EventsOfType(3)[0].DataText(), "raw");
    // A plain TCP server answers no upgrade.
    int plainPort = 0;
    OpenServer(kSocketTCP, 8, false, &plainPort); // greets instead of upgrading
    const int second = NewSocket(kSocketWebSocket);
    // The TCP connection itself succeeds, but the greeting is not an upgrade reply, so the whole
    // connect has to fail with -1.
    EXPECT_EQ(ConnectWrap(Sock(second), "127.0.0.1", plainPort, false), -1);
    EXPECT_TRUE(LogHas("synchronous WebSocket handshake failed"));
}

} // namespace
