// The framed stream over loopback: the handshake with a server of the same process, packets cut at every kind of
// point and put back together, raw streams, a framing header announcing too much, and the asynchronous handshake.
#include "NetTestSupport.h"

namespace {

// Event types as these tests read them: 1 is a connect, 2 a disconnect, 3 data and 4 the result of
// an asynchronous connect. Events pile up in m_events until cleared, so a test clears the list
// before it waits for the next one of the same type.
class FramedStreamTest : public NetTest {
protected:
    // Connect fills all four; tests that connect on their own set only the ones they use, and -1
    // marks an id not yet assigned.
    int m_server = -1, m_port = 0, m_client = -1, m_accepted = -1;

    // A server and a client connected to it (synchronously); the accepted client's slot in m_accepted.
    void Connect(bool raw, int kind = kSocketTCP) {
        m_server = OpenServer(kind, 8, raw, &m_port);
        ASSERT_GE(m_server, 0);
        m_client = NewSocket(kind);
        // A raw server sends no greeting, so the raw client opens a bare connection. ConnectWrap
        // would wait for a handshake that never comes.
        if (raw)
            ASSERT_EQ(qbSocket_Connect(Sock(m_client), "127.0.0.1", m_port), 0);
        else
            ASSERT_EQ(ConnectWrap(Sock(m_client), "127.0.0.1", m_port, true), 0);
        // The client's connect can return before the server's connect event has been handled, so
        // the accepted slot is known only after pumping.
        ASSERT_TRUE(PumpUntil([&] { return !EventsOfType(1).empty(); }));
        m_accepted = int(EventsOfType(1)[0].Num("socket"));
        // Dropping the connect event lets each test start from an empty list and check exactly
        // what its own traffic causes.
        m_events.clear();
    }
};

TEST_F(FramedStreamTest, HandshakeAndConnectEvent) {
    m_server = OpenServer(kSocketTCP, 8, false, &m_port);
    m_client = NewSocket(kSocketTCP);
    // The name goes in as "localhost", and the last check of this test expects the socket to hold
    // the resolved address.
    ASSERT_EQ(ConnectWrap(Sock(m_client), "localhost", m_port, true), 0);
    EXPECT_TRUE(LogHas("synchronous handshake step 1 completed"));
    EXPECT_TRUE(LogHas("synchronous handshake step 2 completed"));
    Drain();
    const std::vector<NetEvent> connected = EventsOfType(1);
    // The two handshake steps together yield one connect event, not one each.
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0].Num("id"), m_server);
    EXPECT_EQ(connected[0].Num("port"), m_port);
    EXPECT_EQ(connected[0].Text("ip"), "127.0.0.1");
    EXPECT_GT(connected[0].Num("other_port"), 0);
    // The event's "id" is the listening server, while "socket" is the table slot of the newly
    // accepted client.
    const int accepted = int(connected[0].Num("socket"));
    EXPECT_TRUE(g_SocketTable[accepted].serverClient);
    EXPECT_EQ(g_SocketTable[accepted].socket->state, kSocketConnected);
    EXPECT_EQ(Sock(m_client)->port, m_port);
    EXPECT_STREQ(Sock(m_client)->ip, "127.0.0.1");
}

TEST_F(FramedStreamTest, PacketsCutAnywhereArriveWholeAndInOrder) {
    Connect(false);
    std::vector<uint8_t> stream;
    const std::string big(300, 'x');
    // With 12 header bytes each, the packets take 17, 312 and 12 bytes: the second starts at 17,
    // its payload at 29, the third packet at 329, and the stream ends at 341.
    for (const std::string& payload : {std::string("hello"), big, std::string()}) {
        const std::vector<uint8_t> p = Packet(payload);
        stream.insert(stream.end(), p.begin(), p.end());
    }
    // Cut inside the first header, at its end, inside the payload, inside the second header, one byte before the
    // end, and the stream in three pieces.
    const std::vector<std::vector<size_t>> cuts = {
        {1}, {5}, {11}, {12}, {13}, {17}, {20}, {25}, {200}, {stream.size() - 1}, {3, 18}, {12, 29}, {16, 329}};
    // All the cuts run over one connection, so bytes left behind by one round would spoil the
    // next.
    for (const std::vector<size_t>& at : cuts) {
        m_events.clear();
        size_t from = 0;
        // For the cuts {3, 18} this loop sends bytes 0 to 3 and 3 to 18, and the send after it
        // delivers 18 to 341.
        for (size_t cut : at) {
            ASSERT_EQ(SendBytes(Sock(m_client), stream, from, cut), int(cut - from));
            from = cut;
            // Pumping between the pieces makes the receiver read each one alone; sent back to
            // back, they could arrive joined and the cut would test nothing.
            Pump(3);
        }
        ASSERT_EQ(SendBytes(Sock(m_client), stream, from, stream.size()), int(stream.size() - from));
        ASSERT_TRUE(PumpUntil([&] { return EventsOfType(3).size() >= 3; })) << "cut at " << at[0];
        // The wait ends at three events or more. These extra rounds give a surplus event time to
        // show up before the exact count is checked.
        Pump(2);
        const std::vector<NetEvent> data = EventsOfType(3);
        ASSERT_EQ(data.size(), 3u) << "cut at " << at[0];
        EXPECT_EQ(data[0].DataText(), "hello");
        EXPECT_EQ(data[1].DataText(), big);
        // A packet without payload is still reported, as a data event of size 0.
        EXPECT_EQ(data[2].Num("size"), 0);
        for (const NetEvent& e : data) {
            // On a TCP connection data carries the accepted client's slot, not the server's id.
            EXPECT_EQ(e.Num("id"), m_accepted);
            EXPECT_EQ(e.Num("size"), double(e.data.size()));
            EXPECT_EQ(e.Num("port"), m_port); // a server's client reports the server's port
            EXPECT_EQ(e.Text("ip"), "127.0.0.1");
            EXPECT_TRUE(e.bufferGone);
        }
    }
}

TEST_F(FramedStreamTest, WritePacketBothWays) {
    Connect(false);
    const std::string toServer = "ping from the client";
    // The return value counts the header too: 20 bytes of text give 32.
    EXPECT_EQ(Sock(m_client)->WritePacket(toServer.data(), int(toServer.size())), int(toServer.size()) + 12);
    ASSERT_TRUE(PumpUntil([&] { return !EventsOfType(3).empty(); }));
    EXPECT_EQ(EventsOfType(3)[0].DataText(), toServer);
    // Without this the next wait would end at once on the event of the first direction.
    m_events.clear();
    const std::string toClient = "pong";
    g_SocketTable[m_accepted].socket->WritePacket(toClient.data(), int(toClient.size()));
    ASSERT_TRUE(PumpUntil([&] { return !EventsOfType(3).empty(); }));
    EXPECT_EQ(EventsOfType(3)[0].DataText(), toClient);
    // In this direction the id is the client's own slot, while the port is the server's, as it is
    // on the other side.
    EXPECT_EQ(EventsOfType(3)[0].Num("id"), m_client);
    EXPECT_EQ(EventsOfType(3)[0].Num("port"), m_port);
}

TEST_F(FramedStreamTest, RawStreams) {
    Connect(true);
    struct Case {
        std::vector<uint8_t> bytes;
        std::string delivered;
    };
    std::vector<uint8_t> headed = Packet("abcd");
    // Each case arrives in one send. The seven plain bytes are fewer than a header's 12 and must
    // still come through without waiting for more.
    const Case cases[] = {
        {{'s', 'e', 'v', 'e', 'n', '!', '?'}, "seven!?"}, // not a header: handed on as it is
        {headed, "abcd"},                                 // a header at the front is cut off
    };
    for (const Case& c : cases) {
        m_events.clear();
        SendBytes(Sock(m_client), c.bytes, 0, c.bytes.size());
        ASSERT_TRUE(PumpUntil([&] { return !EventsOfType(3).empty(); }));
        EXPECT_EQ(EventsOfType(3)[0].DataText(), c.delivered);
    }
}

TEST_F(FramedStreamTest, AnOversizedPacketCutsThePeerOff) {
    Connect(false);
    std::vector<uint8_t> header(12);
    Net_WriteU32(header.data(), kNetPacketMagic);
    Net_WriteU32(header.data() + 4, 12);
    // This announces 4294967280 payload bytes and none follow, so the receiver has to decide from
    // the header alone.
    Net_WriteU32(header.data() + 8, 0xFFFFFFF0u);
    SendBytes(Sock(m_client), header, 0, header.size());
    ASSERT_TRUE(PumpUntil([&] { return !EventsOfType(2).empty(); }));
    EXPECT_TRUE(LogHas("over the limit"));
    EXPECT_TRUE(EventsOfType(3).empty());
    EXPECT_EQ(EventsOfType(2)[0].Num("socket"), m_accepted);
    // Cutting the peer off releases its slot and its seat on the server, and the disconnect event
    // still names that slot.
    EXPECT_FALSE(g_SocketTable[m_accepted].inUse);
    EXPECT_EQ(Server(m_server)->clientCount, 0);
}

TEST_F(FramedStreamTest, ADebuggerHeaderWithATooSmallLengthIsPlainData) {
    Connect(false);
    std::vector<uint8_t> bytes(12);
    Net_WriteU32(bytes.data(), kDebugPacketMagic);
    Net_WriteU32(bytes.data() + 4, kDebugPacketHeaderWord);
    // A length of 0 covers not even the header itself, so the 12 bytes cannot be taken as a packet
    // and come out whole as one data event.
    Net_WriteU32(bytes.data() + 8, 0); // would never advance
    SendBytes(Sock(m_client), bytes, 0, bytes.size());
    ASSERT_TRUE(PumpUntil([&] { return !EventsOfType(3).empty(); }));
    EXPECT_EQ(EventsOfType(3)[0].Num("size"), 12);
}

TEST_F(FramedStreamTest, AsynchronousConnectAndHandshake) {
    g_NetworkAsyncConnect = true;
    m_server = OpenServer(kSocketTCP, 8, false, &m_port);
    m_client = NewSocket(kSocketTCP);
    ASSERT_EQ(ConnectWrap(Sock(m_client), "127.0.0.1", m_port, true), 0);
    // In this mode the 0 from ConnectWrap only means that the connect has begun; the outcome comes
    // later as an event of type 4.
    EXPECT_TRUE(Sock(m_client)->connectPending);
    ASSERT_TRUE(PumpUntil([&] { return !EventsOfType(4).empty(); }));
    const NetEvent result = EventsOfType(4)[0];
    EXPECT_EQ(result.Num("succeeded"), 1);
    EXPECT_EQ(result.Num("socket"), m_client);
    EXPECT_EQ(result.Num("id"), m_client);
    EXPECT_EQ(result.Num("port"), m_port);
    EXPECT_TRUE(LogHas("Handshake completed."));
    // By the time the client hears of its success, the server has reported the connection, exactly
    // once.
    EXPECT_EQ(EventsOfType(1).size(), 1u);
}

TEST_F(FramedStreamTest, AsynchronousHandshakeTimesOutWhenNobodyGreets) {
    g_NetworkAsyncConnect = true;
    // The short limit keeps the test quick; the wait below allows 3000, so the time-out comes well
    // before the wait gives up.
    g_NetworkConnectTimeout = 200;
    // The TCP connect itself succeeds here, which puts the failure in the first handshake step and
    // not in the connect.
    m_server = OpenServer(kSocketTCP, 8, true, &m_port); // raw: no greeting
    m_client = NewSocket(kSocketTCP);
    ASSERT_EQ(ConnectWrap(Sock(m_client), "127.0.0.1", m_port, true), 0);
    ASSERT_TRUE(PumpUntil([&] { return !EventsOfType(4).empty(); }, 3000));
    EXPECT_EQ(EventsOfType(4)[0].Num("succeeded"), 0);
    EXPECT_TRUE(LogHas("Handshake step 1 timed out"));
}

TEST_F(FramedStreamTest, ARefusedConnectFails) {
    int port = 0;
    const int server = OpenServer(kSocketTCP, 1, false, &port);
    // Opening a server and freeing it yields a port number that was just valid and now has no
    // listener.
    FreeSocket(server); // nothing listens there now
    const int client = NewSocket(kSocketTCP);
    EXPECT_LT(ConnectWrap(Sock(client), "127.0.0.1", port, true), 0);
    EXPECT_TRUE(LogHas("Socket ConnectWrap failed error:"));
}

TEST_F(FramedStreamTest, AScriptSocketWhosePeerLeavesGetsNoEvent) {
    Connect(false);
    FreeSocket(m_accepted);
    // An event that must not come cannot be waited for, so a fixed number of rounds stands in for
    // the wait.
    Pump(5);
    EXPECT_TRUE(m_events.empty());
}

TEST_F(FramedStreamTest, TheStartOfAHeaderWaitsOnlyOnAFramedConnection) {
    // The packet is 15 bytes long: 12 of header and 3 of payload. The 14-byte cases therefore have
    // the whole header and lack one payload byte.
    const std::vector<uint8_t> packet = Packet("xyz");
    struct Case {
        bool framed;
        std::vector<uint8_t> bytes;
        size_t events; // data events at once
        size_t held;   // bytes kept for the next read
    } cases[] = {
        {true, std::vector<uint8_t>(packet.begin(), packet.begin() + 5), 0, 5},
        {true, std::vector<uint8_t>(packet.begin(), packet.begin() + 11), 0, 11},
        {true, std::vector<uint8_t>(packet.begin(), packet.begin() + 14), 0, 14},
        {true, {'a', 'b', 'c', 'd', 'e', 'f', 'g'}, 1, 0},
        {true, {0xDE, 0xC0, 0x11}, 0, 3}, // a debugger header's start
        {false, std::vector<uint8_t>(packet.begin(), packet.begin() + 5), 1, 0},
        {false, std::vector<uint8_t>(packet.begin(), packet.begin() + 14), 0, 14}, // a whole header says how long
    };
    // Five bytes of a header are held on a framed connection but handed on at once on a raw one,
    // where they may be ordinary data. With the header complete, both kinds wait for the rest.
    for (const Case& c : cases) {
        m_events.clear();
        // A new socket for each case starts with an empty packetStore, so held bytes cannot leak
        // into the next one.
        const int id = NewSocket(kSocketTCP);
        qbSocket* s = Sock(id);
        s->framedStream = c.framed;
        // The bytes go straight into the packet splitter, with no connection involved. Holding
        // them back also counts as success, so the result is true in every case.
        EXPECT_TRUE(s->HandOnPackets(c.bytes.data(), int(c.bytes.size()), nullptr));
        Drain();
        EXPECT_EQ(EventsOfType(3).size(), c.events) << c.framed << " " << c.bytes.size();
        EXPECT_EQ(s->packetStore.size(), c.held) << c.framed << " " << c.bytes.size();
        FreeSocket(id);
    }
}

} // namespace
