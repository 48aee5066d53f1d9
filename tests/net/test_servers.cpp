// Servers over loopback: the client limit and the refusal, a wrong login answer, disconnections before and after
// the login, raw servers, UDP servers and the argument checks of network_create_server.
#include "NetTestSupport.h"

#include "value/Error.h"

namespace {

using ServerTest = NetTest;

// The limit of 1 makes the second client the one too many; the seat becomes free again only when
// the server notices that the first has left.
TEST_F(ServerTest, AFullServerRefusesThenAcceptsAgain) {
    int port = 0;
    const int server = OpenServer(kSocketTCP, 1, false, &port);
    const int first = NewSocket(kSocketTCP);
    ASSERT_EQ(ConnectWrap(Sock(first), "127.0.0.1", port, true), 0);
    const int second = NewSocket(kSocketTCP);
    EXPECT_EQ(ConnectWrap(Sock(second), "127.0.0.1", port, true), -1);
    EXPECT_TRUE(LogHas("Client Refused: 127.0.0.1\n"));
    // The refused client gets the six characters QV:BYE where it expects the 18-byte greeting, so
    // its handshake fails on the size.
    EXPECT_TRUE(LogHas("Process Handshake failed size 6 expected 18 returned QV:BYE\n"));
    EXPECT_EQ(Server(server)->clientCount, 1);
    Drain();
    // The refused client caused no connect event; the only one belongs to the first client.
    ASSERT_EQ(EventsOfType(1).size(), 1u);
    const int accepted = int(EventsOfType(1)[0].Num("socket"));
    // The first client leaves: the server notices, reports it and takes a new client.
    FreeSocket(first);
    // The server learns of the departure only while it is being pumped, so the seat is not free
    // right after FreeSocket.
    ASSERT_TRUE(PumpUntil([&] { return !EventsOfType(2).empty(); }));
    const NetEvent gone = EventsOfType(2)[0];
    EXPECT_EQ(gone.Num("id"), server);
    // The slot matches the one in the connect event, which is how a script can tell which client
    // has gone.
    EXPECT_EQ(gone.Num("socket"), accepted);
    EXPECT_EQ(gone.Num("port"), port);
    EXPECT_EQ(gone.Text("ip"), "127.0.0.1");
    EXPECT_TRUE(LogHas("Disconnected: 127.0.0.1\n"));
    EXPECT_EQ(Server(server)->clientCount, 0);
    const int third = NewSocket(kSocketTCP);
    EXPECT_EQ(ConnectWrap(Sock(third), "127.0.0.1", port, true), 0);
}

TEST_F(ServerTest, AWrongLoginAnswerDropsTheClientWithoutEvents) {
    int port = 0;
    const int server = OpenServer(kSocketTCP, 4, false, &port);
    struct Case {
        std::vector<uint8_t> answer;
    } cases[] = {
        {std::vector<uint8_t>(16, 0x11)}, // wrong words
        {std::vector<uint8_t>{1, 2, 3}},  // short, then the peer leaves
    };
    for (const Case& c : cases) {
        m_events.clear();
        m_log.clear();
        const int client = NewSocket(kSocketTCP);
        // A bare connect leaves the handshake to the test, which reads the greeting and sends its
        // own answer.
        ASSERT_EQ(qbSocket_Connect(Sock(client), "127.0.0.1", port), 0);
        const std::vector<uint8_t> greeting = Sock(client)->SyncRead(2000, 18);
        ASSERT_EQ(greeting.size(), 18u);
        EXPECT_EQ(memcmp(greeting.data(), kNetGreeting, 18), 0);
        SendBytes(Sock(client), c.answer, 0, c.answer.size());
        // A login answer has 16 bytes, so after 3 the server keeps waiting. The rounds let it read
        // them before the client leaves, which makes this a disconnection in the middle of the
        // login.
        if (c.answer.size() < 16) {
            Pump(3);
            FreeSocket(client);
        }
        ASSERT_TRUE(PumpUntil([&] { return Server(server)->clientCount == 0; }));
        Pump(2);
        // A client that never logged in was never reported as connected, so its end is not
        // reported either.
        EXPECT_TRUE(m_events.empty());
        if (c.answer.size() == 16) {
            EXPECT_TRUE(LogHas("ERROR: login failed\n"));
        }
        FreeSocket(client);
    }
}

TEST_F(ServerTest, ARawServerReportsAtAcceptAndSendsNoGreeting) {
    int port = 0;
    const int server = OpenServer(kSocketTCP, 4, true, &port);
    const int client = NewSocket(kSocketTCP);
    ASSERT_EQ(qbSocket_Connect(Sock(client), "127.0.0.1", port), 0);
    ASSERT_TRUE(PumpUntil([&] { return !EventsOfType(1).empty(); }));
    EXPECT_EQ(EventsOfType(1)[0].Num("id"), server);
    // These rounds give the server the chance to send something, so that finding no bytes
    // afterwards means something.
    Pump(3);
    EXPECT_EQ(Sock(client)->Available(), 0);
}

TEST_F(ServerTest, UdpServerNamesTheSender) {
    int port = 0;
    const int server = OpenServer(kSocketUDP, 4, false, &port);
    int senderPort = 0;
    const int sender = NewBoundUDP(&senderPort);
    const std::string text = "datagram";
    const int id = Buffer_Create(int(text.size()), buffer_fixed, 1);
    memcpy(Buffer_Get(id)->Data(), text.data(), text.size());
    // The last argument asks for the header: 8 bytes of text and 12 of header make 20. The later
    // call passes false and sends its 3 bytes bare.
    EXPECT_EQ(Network_SendUDP(sender, "127.0.0.1", port, id, int(text.size()), true), double(text.size() + 12));
    // An empty datagram in front of the next one stops nothing.
    PlatSockAddr to;
    to.ip = 0x7F000001;
    to.port = uint16_t(port);
    PlatSock_SendTo(Sock(sender)->handle, "", 0, to);
    EXPECT_EQ(Network_SendUDP(sender, "127.0.0.1", port, id, 3, false), 3);
    ASSERT_TRUE(PumpUntil([&] { return EventsOfType(3).size() >= 2; }));
    const std::vector<NetEvent> data = EventsOfType(3);
    EXPECT_EQ(data[0].DataText(), text);
    // UDP has no accepted client, so the event carries the server's id and the sender's own port,
    // where TCP data reports the client's slot and the server's port.
    EXPECT_EQ(data[0].Num("id"), server);
    EXPECT_EQ(data[0].Num("port"), senderPort);
    EXPECT_EQ(data[0].Text("ip"), "127.0.0.1");
    // The bare datagram is the second event, so the empty one sent before it was passed over
    // without an event.
    EXPECT_EQ(data[1].DataText(), "dat");
    Buffer_Destroy(id);
}

TEST_F(ServerTest, ClientLimitsAndKinds) {
    std::vector<std::string> errors;
    // A lambda without captures cannot see the local list, so the handler reaches it through this
    // static.
    static std::vector<std::string>* s_errors;
    s_errors = &errors;
    const RuntimeErrorHandler previous =
        Runtime_SetErrorHandler([](const char* message) { s_errors->push_back(message); });
    int port = 0;
    const int ok = OpenServer(kSocketTCP, kServerMaxClients, false, &port);
    EXPECT_GE(ok, 0);
    struct Case {
        int kind, maximum;
        const char* error;
    } cases[] = {
        {kSocketTCP, 1015, "Maximum number of clients for server must be less than 1014 on this platform"},
        {kSocketTCP, 0, "Maximum number of clients for server cannot be less than 1"},
        {kSocketBluetooth, 4, "Error: Bluetooth not yet implemented"},
    };
    for (const Case& c : cases) {
        errors.clear();
        EXPECT_EQ(Network_CreateServer(c.kind, port + 1, c.maximum, false), -1);
        // One error for each call shows that a refused argument ends the call before a later check
        // can raise another.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], c.error);
    }
    // Kinds the table accepts but that have no listening form.
    errors.clear();
    // These kinds fail with -1 alone, while Bluetooth above also raises an error.
    for (int kind : {3, 4, 5, 7, -1}) EXPECT_EQ(Network_CreateServer(kind, port + 1, 4, false), -1) << kind;
    EXPECT_TRUE(errors.empty());
    // The list is local to this test, so the handler that writes to it has to be replaced before
    // the test returns.
    Runtime_SetErrorHandler(previous);
}

TEST_F(ServerTest, ABusyPortIsNotShared) {
    int port = 0;
    OpenServer(kSocketTCP, 4, false, &port);
    EXPECT_EQ(Network_CreateServer(kSocketTCP, port, 4, false), -1);
    EXPECT_TRUE(LogHas("Can't bind port\n"));
    // The failed bind is tried once more with SO_REUSEADDR, and even that must not take the port
    // from the server listening on it.
    EXPECT_TRUE(LogHas("Setting SO_REUSEADDR and retrying..."));
}

} // namespace
