// UDP sockets and reliable UDP over loopback: framed and raw datagrams, reliable sends with acknowledgements,
// resends of dropped datagrams, duplicates, damaged and malformed datagrams, and the options.
#include "NetTestSupport.h"

#include "foundation/Crc32.h"

namespace {

// Gives each test two bound UDP sockets in one process and one shared buffer. Tests send from m_a
// and look for the datagram as a type 3 event on m_b, which arrives only while the test pumps the
// network.
class UdpTest : public NetTest {
protected:
    int m_a = -1, m_b = -1, m_portA = 0, m_portB = 0, m_buffer = -1;

    void SetUp() override {
        NetTest::SetUp();
        m_a = NewBoundUDP(&m_portA);
        m_b = NewBoundUDP(&m_portB);
        // Starts at 64 bytes and may grow, so Fill can take longer text without a size check here.
        m_buffer = Buffer_Create(64, buffer_grow, 1);
    }
    void TearDown() override {
        // The buffer goes before the base fixture is torn down, the reverse of the order in SetUp.
        Buffer_Destroy(m_buffer);
        NetTest::TearDown();
    }
    // Rewinds to the start and overwrites, returning the byte count that tests pass on as the send
    // size. Bytes of an earlier, longer text stay behind the new one, so the size has to come from
    // this result and not from the buffer.
    int Fill(const std::string& text) {
        IBuffer* b = Buffer_Get(m_buffer);
        b->Seek(0, 0);
        b->WriteBytes(text.data(), 1, int(text.size()));
        return int(text.size());
    }
    // Reads one datagram off b's handle without the table seeing it: the network lost it.
    std::vector<uint8_t> Lose() {
        // Larger than any datagram these tests send, so none is cut short on reading.
        std::vector<uint8_t> bytes(2048);
        const int64_t start = Timing_Time();
        while (Sock(m_b)->Available() <= 0 && Timing_Time() - start < 2000000) usleep(1000);
        // Reading straight from the handle takes the datagram out of the system's queue, so the
        // receiving code never logs, acknowledges or delivers it. A failed read gives an empty
        // vector, which a caller can catch by checking the size.
        const int n = PlatSock_RecvFrom(Sock(m_b)->handle, bytes.data(), int(bytes.size()), nullptr);
        bytes.resize(n > 0 ? size_t(n) : 0);
        return bytes;
    }
    // Sends through m_a's handle but past Network_SendUDP: no header is added and nothing becomes
    // pending. The receiver still sees m_a's port as the source, which the log checks rely on.
    void SendRawToB(const std::vector<uint8_t>& bytes) {
        PlatSockAddr to;
        to.ip = 0x7F000001;
        to.port = uint16_t(m_portB);
        PlatSock_SendTo(Sock(m_a)->handle, bytes.data(), int(bytes.size()), to);
    }
};

TEST_F(UdpTest, FramedAndRawDatagrams) {
    const int n = Fill("payload");
    // The framed send counts its 12 byte header, 7 + 12 = 19 for "payload", while the raw send
    // below counts the 3 payload bytes alone.
    EXPECT_EQ(Network_SendUDP(m_a, "127.0.0.1", m_portB, m_buffer, n, true), n + 12);
    EXPECT_EQ(Network_SendUDP(m_a, "localhost", m_portB, m_buffer, 3, false), 3);
    ASSERT_TRUE(PumpUntil([&] { return EventsOfType(3).size() >= 2; }));
    const std::vector<NetEvent> data = EventsOfType(3);
    // The header is stripped before delivery: the event holds the text only.
    EXPECT_EQ(data[0].DataText(), "payload");
    EXPECT_EQ(data[0].Num("id"), m_b);
    EXPECT_EQ(data[0].Num("port"), m_portA);
    EXPECT_EQ(data[0].Text("ip"), "127.0.0.1");
    EXPECT_EQ(data[1].DataText(), "pay");
}

TEST_F(UdpTest, SendChecks) {
    const int n = Fill("x");
    EXPECT_EQ(Network_SendUDP(1024, "127.0.0.1", m_portB, m_buffer, n, true), -1);
    EXPECT_EQ(Network_SendUDP(m_a, "127.0.0.1", m_portB, 9999, n, true), -1);
    // An unresolvable host fails with the lookup's error, as a negative result.
    EXPECT_LT(Network_SendUDP(m_a, "no-such-host.invalid", m_portB, m_buffer, n, true), -11000);
    // A size beyond the buffer sends the buffer's bytes only.
    EXPECT_EQ(Network_SendUDP(m_a, "127.0.0.1", m_portB, m_buffer, 1 << 20, false), Buffer_Get(m_buffer)->Size());
}

TEST_F(UdpTest, AFramedDatagramClaimingMoreThanItHoldsDeliversWhatCame) {
    std::vector<uint8_t> bytes = Packet("abc");
    // Offset 8 of the header holds the payload length. It now claims 100000 bytes where 3 follow,
    // and delivery has to stop at the 3 that arrived.
    Net_WriteU32(bytes.data() + 8, 100000);
    SendRawToB(bytes);
    ASSERT_TRUE(PumpUntil([&] { return !EventsOfType(3).empty(); }));
    EXPECT_EQ(EventsOfType(3)[0].DataText(), "abc");
}

TEST_F(UdpTest, ReliableDeliveryAndAcknowledgement) {
    Sock(m_a)->reliable = Sock(m_b)->reliable = true;
    // Without this the acknowledgement would be held back by the delay, which stands at 1.0 in the
    // Options test.
    Rely_SetOption("ack_send_time", "0");
    const int n = Fill("reliable");
    // A reliable send reports the payload size alone, unlike the framed send on an ordinary
    // socket, which adds 12.
    EXPECT_EQ(Network_SendUDP(m_a, "127.0.0.1", m_portB, m_buffer, n, true), n);
    // Read before any pumping, since the acknowledgement takes the sequence off the pending list.
    const std::vector<uint32_t> pending = Rely_PendingSequences();
    ASSERT_EQ(pending.size(), 1u);
    const uint32_t sequence = pending[0];
    // Delivery alone is not enough: the sequence must also have left the pending list, which shows
    // that the acknowledgement made its way back to the sender.
    ASSERT_TRUE(PumpUntil([&] {
        const std::vector<uint32_t> now = Rely_PendingSequences();
        return !EventsOfType(3).empty() && std::find(now.begin(), now.end(), sequence) == now.end();
    }));
    const std::vector<NetEvent> data = EventsOfType(3);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].DataText(), "reliable");
    // A raw send on a reliable socket carries no header (seen by a receiver without reliable UDP).
    int portC = 0;
    const int c = NewBoundUDP(&portC);
    // Drops the earlier delivery so that the first type 3 event below can only be the new one.
    m_events.clear();
    EXPECT_EQ(Network_SendUDP(m_a, "127.0.0.1", portC, m_buffer, 3, false), 3);
    ASSERT_TRUE(PumpUntil([&] { return !EventsOfType(3).empty(); }));
    EXPECT_EQ(EventsOfType(3)[0].DataText(), "rel");
    EXPECT_EQ(EventsOfType(3)[0].Num("id"), c);
}

TEST_F(UdpTest, ADroppedDatagramIsSentAgain) {
    Sock(m_a)->reliable = Sock(m_b)->reliable = true;
    // A short resend time keeps the wait for the second copies brief.
    Rely_SetOption("resend_time", "0.05");
    Rely_SetOption("ack_send_time", "0");
    const int n = Fill("lost once");
    Network_SendUDP(m_a, "127.0.0.1", m_portB, m_buffer, n, true);
    // Sends the first 4 bytes of the same buffer, so the two payloads are "lost once" and "lost".
    Network_SendUDP(m_a, "127.0.0.1", m_portB, m_buffer, 4, true);
    const std::vector<uint32_t> sent = Rely_PendingSequences();
    ASSERT_EQ(sent.size(), 2u);
    // The network loses both; each comes again after the resend time, one per update.
    const std::vector<uint8_t> first = Lose();
    // The 9 byte payload travels with a 12 byte header, 21 bytes in all. The copy is kept to be
    // replayed at the end.
    ASSERT_EQ(first.size(), size_t(n + 12));
    Lose();
    // Done when neither original sequence is pending and both payloads have arrived. Nothing may
    // be pumped before both datagrams are taken off the handle, or the first copies would be
    // delivered.
    ASSERT_TRUE(PumpUntil([&] {
        std::vector<uint32_t> now = Rely_PendingSequences();
        for (uint32_t s : sent)
            if (std::find(now.begin(), now.end(), s) != now.end()) return false;
        return EventsOfType(3).size() >= 2;
    }));
    // Further updates give a surplus resend the chance to show up as a third event.
    Pump(3);
    std::vector<std::string> texts;
    for (const NetEvent& e : EventsOfType(3)) texts.push_back(e.DataText());
    // Sorted because the test does not depend on the order in which the two are resent.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"lost", "lost once"}));
    // The lost datagram arriving late as well is a duplicate.
    SendRawToB(first);
    // The replay carries sequence sent[0], already delivered, so it must be logged and dropped,
    // leaving two events.
    Pump(5);
    EXPECT_EQ(EventsOfType(3).size(), 2u);
    EXPECT_TRUE(LogHas("Already received packet " + std::to_string(sent[0]) +
                       " from 127.0.0.1:" + std::to_string(m_portA) + "\n"));
}

TEST_F(UdpTest, DamagedShortAndUnknownDatagramsAreDropped) {
    Sock(m_b)->reliable = true;
    // Builds a valid reliable datagram by hand: checksum in bytes 0 to 3, type in byte 4, sequence
    // 77 at offset 8, payload from offset 12.
    std::vector<uint8_t> good(12 + 3);
    good[4] = 1;
    Net_WriteU32(good.data() + 8, 77);
    memcpy(good.data() + 12, "abc", 3);
    // The checksum covers all that follows its own 4 bytes, here 15 - 4 = 11, so it has to be
    // written last.
    Net_WriteU32(good.data(), CRC_Calc(good.data() + 4, int(good.size()) - 4));
    std::vector<uint8_t> damaged = good;
    // Turns the payload's 'b' into 'c' and leaves the old checksum in place, so the two no longer
    // match.
    damaged[13] ^= 1;
    std::vector<uint8_t> unknown = good;
    unknown[4] = 9;
    // Recomputed so that the datagram passes the checksum and is refused for its type, 9.
    Net_WriteU32(unknown.data(), CRC_Calc(unknown.data() + 4, int(unknown.size()) - 4));
    // Type 0 has no sequence, so its header is 8 bytes and its checksum covers 4 + 2 = 6.
    std::vector<uint8_t> unreliable(8 + 2);
    memcpy(unreliable.data() + 8, "hi", 2);
    Net_WriteU32(unreliable.data(), CRC_Calc(unreliable.data() + 4, 6));
    // The 3 byte datagram cannot even hold a checksum, and the 9 byte one has type 1 but is too
    // short for the 12 byte header.
    for (const std::vector<uint8_t>& d : {damaged, std::vector<uint8_t>{1, 2, 3}, std::vector<uint8_t>(9, 1), unknown})
        SendRawToB(d);
    SendRawToB(unreliable);
    // Sent last: its arrival shows that the bad datagrams ahead of it did not stop the receiver.
    SendRawToB(good);
    ASSERT_TRUE(PumpUntil([&] { return EventsOfType(3).size() >= 2; }));
    Pump(3);
    const std::vector<NetEvent> data = EventsOfType(3);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0].DataText(), "hi");
    EXPECT_EQ(data[1].DataText(), "abc");
    EXPECT_TRUE(LogHas("RELY: crc on incoming packet from 127.0.0.1:" + std::to_string(m_portA)));
    EXPECT_TRUE(LogHas("(unknown type).  discarding!\n"));
}

TEST_F(UdpTest, AReceiverWithoutReliableUdpSeesTheHeader) {
    Sock(m_a)->reliable = true;
    const int n = Fill("data");
    Network_SendUDP(m_a, "127.0.0.1", m_portB, m_buffer, n, true);
    ASSERT_TRUE(PumpUntil([&] { return !EventsOfType(3).empty(); }));
    // The receiver takes the reliable datagram as plain bytes: 12 of header and 4 of payload make
    // 16, with the type, 1, at byte 4.
    EXPECT_EQ(EventsOfType(3)[0].Num("size"), n + 12);
    EXPECT_EQ(EventsOfType(3)[0].data[4], 1);
}

TEST_F(UdpTest, Options) {
    struct Case {
        const char* key;
        const char* value;
        double resend, ack;
    } cases[] = {
        {"resend_time", "31", 3.0, 1.0},   {"resend_time", "30", 30.0, 1.0},   {"RESEND_TIME", "2.5", 2.5, 1.0},
        {"ack_send_time", "11", 2.5, 1.0}, {"ack_send_time", "10", 2.5, 10.0}, {"other", "1", 2.5, 10.0},
    };
    // The cases build on one another, so their order matters. A value out of range keeps the
    // previous one: 31 leaves 3.0, then 30 is taken. Key case is ignored, and an unknown key
    // changes neither value.
    for (const Case& c : cases) {
        Rely_SetOption(c.key, c.value);
        EXPECT_DOUBLE_EQ(Rely_ResendTime(), c.resend) << c.key << " " << c.value;
        EXPECT_DOUBLE_EQ(Rely_AckDelay(), c.ack) << c.key << " " << c.value;
    }
}

} // namespace

namespace {

TEST_F(UdpTest, TheBroadcastHandleIsMadeOnceAndKept) {
    const int n = Fill("hello all");
    qbSocket* a = Sock(m_a);
    // The handle is not made with the socket but by the first Broadcast call.
    EXPECT_EQ(a->broadcastHandle, kPlatSocketInvalid);
    const int first = a->Broadcast(m_portB, Buffer_Get(m_buffer)->Data(), n);
    const PlatSocket handle = a->broadcastHandle;
    EXPECT_NE(handle, kPlatSocketInvalid);
    // Whether the system lets the datagram out depends on its network; the result is 0 or a failure code.
    EXPECT_TRUE(first == 0 || first == -2) << first;
    // The result is ignored here, since only the handle's staying the same matters.
    a->Broadcast(m_portB, Buffer_Get(m_buffer)->Data(), n);
    EXPECT_EQ(a->broadcastHandle, handle);
}

} // namespace
