// The socket table: slots taken lowest first up to 1,024, freed ids reused, bad ids only logged, a server's
// clients freed with it, and the address resolution every connect starts with.
#include "NetTestSupport.h"

namespace {

using SocketTableTest = NetTest;

TEST_F(SocketTableTest, AllSlotsThenNone) {
    for (int i = 0; i < kSocketTableSize; ++i) ASSERT_EQ(Socket_AllocSlot(), i);
    EXPECT_EQ(Socket_AllocSlot(), -1);
    FreeSocket(5);
    // Freeing slot 5 leaves one hole in a full table, so the next allocation must return 5 and the
    // one after it -1 again.
    EXPECT_EQ(Socket_AllocSlot(), 5);
    EXPECT_EQ(Socket_AllocSlot(), -1);
}

TEST_F(SocketTableTest, FreeingABadOrFreeIdChangesNothing) {
    const int a = NewSocket(kSocketTCP);
    // Three kinds of bad id: 1024 is one past the last slot, -3 lies below the first, and a + 1 is
    // in range but not in use. The allocation further down still returns a + 1, so freeing the
    // free slot did not disturb the lowest-first order.
    FreeSocket(1024);
    EXPECT_TRUE(LogHas("FreeSocket: Specified socket 1024 invalid\n"));
    FreeSocket(-3);
    FreeSocket(a + 1); // a free slot
    EXPECT_TRUE(g_SocketTable[a].inUse);
    EXPECT_EQ(Socket_AllocSlot(), a + 1);
    qbSocket* s = Sock(a);
    EXPECT_EQ(FreeSocket(s), a);
    EXPECT_FALSE(g_SocketTable[a].inUse);
    EXPECT_EQ(FreeSocket(s), -1); // no slot holds it any more
}

TEST_F(SocketTableTest, ADatagramSocketHasItsHandleAtOnceAStreamOneWhenItConnects) {
    const int udp = NewSocket(kSocketUDP);
    const int tcp = NewSocket(kSocketTCP);
    // Only the datagram socket may have a handle here, as nothing has connected yet.
    EXPECT_NE(Sock(udp)->handle, kPlatSocketInvalid);
    EXPECT_EQ(Sock(tcp)->handle, kPlatSocketInvalid);
    EXPECT_EQ(Sock(udp)->readTimeout, 120);
    EXPECT_EQ(Sock(udp)->writeTimeout, 120);
}

TEST_F(SocketTableTest, DestroyingAServerFreesItsClients) {
    int port = 0;
    const int server = OpenServer(kSocketTCP, 4, false, &port);
    const int c1 = NewSocket(kSocketTCP), c2 = NewSocket(kSocketTCP);
    ASSERT_EQ(ConnectWrap(Sock(c1), "127.0.0.1", port, true), 0);
    ASSERT_EQ(ConnectWrap(Sock(c2), "127.0.0.1", port, true), 0);
    EXPECT_EQ(Server(server)->clientCount, 2);
    int clients = 0;
    // The accepted ends live in the same table as the script's sockets and are told apart by
    // serverClient, so two connections take four client slots plus the server's.
    for (const SocketSlot& slot : g_SocketTable) clients += slot.serverClient ? 1 : 0;
    EXPECT_EQ(clients, 2);
    FreeSocket(server);
    for (const SocketSlot& slot : g_SocketTable) EXPECT_FALSE(slot.serverClient);
    EXPECT_TRUE(g_SocketTable[c1].inUse); // the script's own sockets stay
    EXPECT_FALSE(g_SocketTable[server].inUse);
}

TEST_F(SocketTableTest, DestroyingOneClientLowersItsServersCount) {
    int port = 0;
    const int server = OpenServer(kSocketTCP, 4, false, &port);
    const int c1 = NewSocket(kSocketTCP);
    ASSERT_EQ(ConnectWrap(Sock(c1), "127.0.0.1", port, true), 0);
    ASSERT_EQ(Server(server)->clientCount, 1);
    int accepted = -1;
    // Connecting does not report the accepted end's id, so the table is searched. With one
    // connection a single slot can match.
    for (int i = 0; i < kSocketTableSize; ++i)
        if (g_SocketTable[i].serverClient) accepted = i;
    ASSERT_GE(accepted, 0);
    FreeSocket(accepted);
    EXPECT_EQ(Server(server)->clientCount, 0);
}

TEST_F(SocketTableTest, Resolution) {
    struct Case {
        const char* host;
        const char* text;
    } cases[] = {
        {"localhost", "127.0.0.1"},   {"127.0.0.1", "127.0.0.1"}, {"10.1.2.3", "10.1.2.3"}, {"", ""},
        {"no-such-host.invalid", ""},
    };
    // A numeric address comes back as it went in; the empty name and the unresolvable one both
    // give an empty text.
    for (const Case& c : cases) EXPECT_EQ(qbSocket_ResolveText(c.host), c.text) << c.host;
    // An unresolvable name leaves the lookup's error behind.
    g_SocketLastResult = 0;
    PlatSockAddr a;
    EXPECT_FALSE(qbSocket_Resolve("no-such-host.invalid", &a));
    // Winsock's lookup errors start at 11001, and the value was zeroed before the call, so an
    // older error cannot pass.
    EXPECT_GT(g_SocketLastResult, 11000);
}

TEST_F(SocketTableTest, HexDumpLines) {
    // Eighteen bytes make one full line of 16 and a second of 2. In the text column a space, 0xFF,
    // the control bytes and '!' all print as a dot; the letters and the digit print as themselves.
    const uint8_t bytes[18] = {'A', 'b', '0', ' ', 0xFF, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 'z', '!'};
    Network_HexDump(bytes, 18);
    EXPECT_TRUE(
        LogHas("00000000 ::  41 62 30 20 ff 00 01 02 03 04 05 06 07 08 09 0a\t A b 0 . . . . . . . . . . . . .\n"));
    EXPECT_TRUE(LogHas("00000010 ::  7a 21\t z .\n"));
}

} // namespace
