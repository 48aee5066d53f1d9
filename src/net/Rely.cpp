// Rely.cpp: datagram sends and reads of UDP sockets, and reliable UDP (sequence numbers, acknowledgement batches,
// resends, duplicate and damage checks).
#include "net/Rely.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <strings.h>

#include "foundation/Buffer.h"
#include "foundation/Console.h"
#include "foundation/Crc32.h"
#include "foundation/Timing.h"
#include "net/Server.h"
#include "net/Socket.h"

namespace {

// One datagram kept for resending. The record owns the buffer behind bufferId, header included, so
// whoever takes a record out for good must also destroy that buffer, as DropPending does.
struct RelyPending {
    uint32_t sequence;
    int bufferId;
    std::string host;
    int port;
    int socketId;
    int64_t lastSend;
};

// What has been received from one host, port and socket. The ring holds the latest sequence
// numbers for the duplicate check; those from ackedFrom up to, but not including, nextWrite still
// wait to be acknowledged. Numbering starts at 1, so an unused zero entry does not match a first
// packet.
struct RelyPeer {
    std::string host;
    int port;
    int socketId;
    uint32_t ring[kRelyRing] = {};
    uint8_t ackedFrom = 0;
    uint8_t nextWrite = 0;
    int64_t lastBatch;
};

uint32_t s_nextSequence = 1;
float s_resendTime = 3.0f;
float s_ackDelay = 1.0f;
std::list<RelyPending> s_pending;
std::list<RelyPeer> s_peers;

// Both times are in microseconds: 2500000 apart gives 2.5.
double Seconds(int64_t from, int64_t to) { return double(float(to - from) / 1000000.0f); }

// A type-3 buffer holding the reliable header (type, sequence, CRC over everything after the CRC word) and the
// payload; its id, or -1.
int BuildDatagram(uint8_t type, uint32_t sequence, const uint8_t* payload, int size) {
    // The header is first written with a zero CRC, because the checksum covers the payload, which
    // must be in place before it is computed. For a 20-byte payload the buffer takes 32 bytes and
    // the CRC covers the last 28.
    const int id = Buffer_Create(size + kRelyHeaderSize, buffer_fast, 1);
    IBuffer* b = Buffer_Get(id);
    if (!b) return -1;
    uint8_t header[kRelyHeaderSize] = {};
    header[4] = type;
    Net_WriteU32(header + 8, sequence);
    b->WriteBytes(header, 1, kRelyHeaderSize);
    if (size > 0) b->WriteBytes(payload, 1, size);
    Net_WriteU32(b->Data(), CRC_Calc(b->Data() + 4, size + kRelyHeaderSize - 4));
    return id;
}

// Takes over the buffer. Appending with the current time keeps the list ordered by last send,
// which lets Rely_Update look only at the front.
void QueueResend(uint32_t sequence, int bufferId, const char* host, int port, int socketId) {
    s_pending.push_back(RelyPending{sequence, bufferId, host ? host : "", port, socketId, Timing_Time()});
}

// The bytes a send built-in may take from a buffer: the size asked for, never past the buffer's end.
int ClampedSize(const IBuffer* b, int size) { return size < 0 ? 0 : size > b->Size() ? b->Size() : size; }

// Returns a new buffer that the caller must destroy, or -1 when nothing waits. The count allows
// for wrapping: with ackedFrom 250 and nextWrite 3 it is (3 - 250 + 255) % 255 = 8, namely entries
// 250 to 254 and 0 to 2.
int BuildAckList(const RelyPeer& peer) {
    const int pending = (int(peer.nextWrite) - int(peer.ackedFrom) + kRelyRing) % kRelyRing;
    if (pending == 0) return -1;
    const int id = Buffer_Create(pending * 4, buffer_fast, 1);
    IBuffer* b = Buffer_Get(id);
    if (!b) return -1;
    for (int i = peer.ackedFrom; i != peer.nextWrite; i = (i + 1) % kRelyRing) {
        uint8_t word[4];
        Net_WriteU32(word, peer.ring[i]);
        b->WriteBytes(word, 1, 4);
    }
    return id;
}

// The list is copied into a datagram with its own sequence number, so the caller keeps ownership
// of listId while the datagram's buffer passes to the pending list, even if this first send fails.
int SendAcks(int socketId, const char* host, int port, int listId) {
    IBuffer* list = Buffer_Get(listId);
    const uint32_t sequence = s_nextSequence++;
    const int id = BuildDatagram(kRelyAcks, sequence, list->Data(), list->UsedSize());
    if (id < 0) return -1;
    const int r = Rely_SendDatagram(socketId, host, port, id, -1);
    QueueResend(sequence, id, host, port, socketId);
    return r;
}

// The iterator is invalid afterwards, so a loop over s_pending must not go on with it.
void DropPending(std::list<RelyPending>::iterator it) {
    Buffer_Destroy(it->bufferId);
    s_pending.erase(it);
}

} // namespace

// Header and payload are joined in one scratch buffer because they must leave as a single
// datagram. The buffer only grows and is reused between sends. On success the result counts the
// header too; otherwise it is SendToHost's code.
int qbSocket::SendTo(const char* host, int toPort, const void* bytes, int length, bool framed) {
    const int total = length + (framed ? kNetHeaderSize : 0);
    if (int(sendScratch.size()) < total) sendScratch.resize(size_t(total));
    uint8_t* out = sendScratch.data();
    if (framed) {
        Net_WriteU32(out, kNetPacketMagic);
        Net_WriteU32(out + 4, kNetHeaderSize);
        Net_WriteU32(out + 8, uint32_t(length));
        out += kNetHeaderSize;
    }
    if (length > 0) memcpy(out, bytes, size_t(length));
    const int r = SendToHost(host, toPort, sendScratch.data(), total);
    return r == 0 ? total : r;
}

// Drains the socket until nothing is left or a read fails. On a reliable socket, each datagram
// goes through Rely_ProcessIncoming first, and one that yields no payload does not stop the loop.
void qbSocket::ReadDatagrams() {
    for (;;) {
        int pending = Available();
        if (pending <= 0) {
            // An empty datagram reads as nothing available, yet would stop every datagram behind it: take it off.
            uint8_t readable = 0;
            if (handle == kPlatSocketInvalid || PlatSock_PollReadable(&handle, 1, &readable) <= 0 || !readable) break;
            uint8_t none;
            if (PlatSock_RecvFrom(handle, &none, 1, nullptr) < 0 || Available() <= 0) break;
            continue;
        }
        // Grows by 32768 bytes or straight to the pending size, whichever is larger, so that the
        // datagram fits in one read.
        if (pending > int(receive.size()))
            receive.resize(receive.size() + 32768 > size_t(pending) ? receive.size() + 32768 : size_t(pending));
        std::string host;
        int fromPort = 0;
        const int n = RecvFrom(receive.data(), int(receive.size()), &host, &fromPort);
        if (n < 1) break;
        snprintf(ip, sizeof ip, "%s", host.c_str());
        port = fromPort;
        if (!reliable) {
            DeliverData(receive.data(), n);
            continue;
        }
        int offset = 0;
        if (Rely_ProcessIncoming(id, receive.data(), n, ip, port, &offset))
            DeliverData(receive.data() + offset, n - offset);
    }
}

// Rely_SendReliable comes back here through Rely_SendDatagram, so the lock is taken twice on one
// thread and has to allow that. Gives -1 for a slot out of range or not in use, a missing buffer
// or a slot without an endpoint.
double Network_SendUDP(int socketId, const char* host, int port, int bufferId, int size, bool framed) {
    SocketLock lock;
    if (socketId < 0 || socketId >= kSocketTableSize || !g_SocketTable[socketId].inUse) return -1;
    IBuffer* b = Buffer_Get(bufferId);
    if (!b) return -1;
    const SocketSlot& slot = g_SocketTable[socketId];
    if (framed && slot.socket && slot.socket->reliable) return Rely_SendReliable(socketId, host, port, bufferId, size);
    qbSocket* sender = Socket_Endpoint(socketId);
    if (!sender) return -1;
    return sender->SendTo(host, port, b->Data(), ClampedSize(b, size), framed);
}

// A negative size means everything written to the buffer so far. Passing framed as false matters:
// with true, a reliable socket would be sent back to Rely_SendReliable without end.
int Rely_SendDatagram(int socketId, const char* host, int port, int bufferId, int size) {
    IBuffer* b = Buffer_Get(bufferId);
    if (!b) return -1;
    return int(Network_SendUDP(socketId, host, port, bufferId, size < 0 ? b->UsedSize() : size, false));
}

int Rely_SendReliable(int socketId, const char* host, int port, int bufferId, int size) {
    IBuffer* source = Buffer_Get(bufferId);
    if (!source) return -1;
    size = ClampedSize(source, size);
    // Leaves room for the header, so that size + kRelyHeaderSize stays within the largest buffer
    // allowed.
    if (size > kBufferMaxSize - kRelyHeaderSize) return -1;
    const uint32_t sequence = s_nextSequence++;
    const int id = BuildDatagram(kRelyData, sequence, source->Data(), size);
    if (id < 0) return -1;
    const int sent = Rely_SendDatagram(socketId, host, port, id, size + kRelyHeaderSize);
    // Queued whatever the send returned, so a datagram that failed now gets another try from
    // Rely_Update. The result leaves out the header: 32 bytes sent are reported as 20.
    QueueResend(sequence, id, host, port, socketId);
    if (sent > kRelyHeaderSize) return sent - kRelyHeaderSize;
    return sent >= 0 ? -4 : sent;
}

// The sequence number alone identifies a record, since data and acknowledgements of all sockets
// draw on the same counter. A number acknowledged twice is simply not found the second time.
bool Rely_RemovePending(uint32_t sequence) {
    for (auto it = s_pending.begin(); it != s_pending.end(); ++it) {
        if (it->sequence == sequence) {
            DropPending(it);
            return true;
        }
    }
    return false;
}

bool Rely_ProcessIncoming(int socketId, const uint8_t* datagram, int length, const char* host, int port,
                          int* payloadOffset) {
    // Too short for even the short header: nothing can be checked.
    if (length < kRelyShortHeaderSize ||
        ((datagram[4] == kRelyData || datagram[4] == kRelyAcks) && length < kRelyHeaderSize)) {
        ReleaseConsole->Output("RELY: malformed packet from %s:%d (unknown type).  discarding!\n", host, port);
        return false;
    }
    // The length check above guarantees at least 8 bytes, so the type byte and the CRC word can be
    // read and length - 4 is positive.
    if (CRC_Calc(datagram + 4, length - 4) != Net_ReadU32(datagram)) {
        ReleaseConsole->Output("RELY: crc on incoming packet from %s:%d does not match, discarding!\n", host, port);
        return false;
    }
    switch (datagram[4]) {
    case kRelyUnreliable: *payloadOffset = kRelyShortHeaderSize; return true;
    case kRelyData:
        if (!Rely_RecordReceived(socketId, host, port, Net_ReadU32(datagram + 8))) return false;
        *payloadOffset = kRelyHeaderSize;
        return true;
    case kRelyAcks:
        // A batch is recorded like data, so it is acknowledged in turn and a repeat is ignored. It
        // needs at least 16 bytes, the header and one number.
        if (!Rely_RecordReceived(socketId, host, port, Net_ReadU32(datagram + 8)) || length <= 15) return false;
        // Reads whole words only: at length 22 it takes those at 12 and 16 and leaves the last two
        // bytes.
        for (int at = kRelyHeaderSize; at + 4 <= length; at += 4) Rely_RemovePending(Net_ReadU32(datagram + at));
        return false;
    default:
        ReleaseConsole->Output("RELY: malformed packet from %s:%d (unknown type).  discarding!\n", host, port);
        return false;
    }
}

// Returns false for a sequence number still in this peer's ring. Otherwise it stores the number,
// which both blocks later repeats and puts it in the next acknowledgement batch.
bool Rely_RecordReceived(int socketId, const char* host, int port, uint32_t sequence) {
    RelyPeer* peer = nullptr;
    for (RelyPeer& p : s_peers) {
        if (p.host == host && p.port == port && p.socketId == socketId) {
            peer = &p;
            break;
        }
    }
    if (!peer) {
        s_peers.emplace_back();
        peer = &s_peers.back();
        peer->host = host;
        peer->port = port;
        peer->socketId = socketId;
        // Starting the clock now lets a new peer's first numbers gather for the acknowledgement
        // delay before a batch goes out.
        peer->lastBatch = Timing_Time();
    }
    for (uint32_t seen : peer->ring) {
        if (seen == sequence) {
            ReleaseConsole->Output("Already received packet %d from %s:%d\n", int(sequence), host, port);
            return false;
        }
    }
    peer->ring[peer->nextWrite] = sequence;
    peer->nextWrite = uint8_t((peer->nextWrite + 1) % kRelyRing);
    return true;
}

// Keys match in any letter case. A value above the limit leaves the old setting: resend_time
// accepts 30 but ignores 31.
void Rely_SetOption(const char* key, const char* value) {
    if (!key || !value) return;
    const double v = strtod(value, nullptr);
    if (strcasecmp(key, "resend_time") == 0 && v <= 30)
        s_resendTime = float(v);
    else if (strcasecmp(key, "ack_send_time") == 0 && v <= 10)
        s_ackDelay = float(v);
}

void Rely_Update() {
    int64_t now = Timing_Time();
    for (RelyPeer& peer : s_peers) {
        if (Seconds(peer.lastBatch, now) <= s_ackDelay) continue;
        const int list = BuildAckList(peer);
        // lastBatch is left alone when nothing waits, so a peer that was quiet for longer than the
        // delay gets its next packet acknowledged on the following update.
        if (list < 0) continue;
        SendAcks(peer.socketId, peer.host.c_str(), peer.port, list);
        Buffer_Destroy(list);
        peer.ackedFrom = peer.nextWrite;
        peer.lastBatch = now;
    }
    now = Timing_Time();
    // The front has waited longest, so the loop can end at the first record that is not yet due.
    while (!s_pending.empty() && Seconds(s_pending.front().lastSend, now) > s_resendTime) {
        RelyPending record = s_pending.front();
        s_pending.pop_front();
        // A record whose resend fails is given up along with its buffer, and the next one is
        // tried. After one successful resend the loop stops, so a call sends at most one old
        // datagram successfully.
        if (Rely_SendDatagram(record.socketId, record.host.c_str(), record.port, record.bufferId, -1) < 0) {
            Buffer_Destroy(record.bufferId);
            continue;
        }
        record.lastSend = now;
        // Going to the back with a fresh time keeps the list in order of last send.
        s_pending.push_back(record);
        break;
    }
}

int Rely_PendingCount() { return int(s_pending.size()); }

std::vector<uint32_t> Rely_PendingSequences() {
    std::vector<uint32_t> out;
    for (const RelyPending& p : s_pending) out.push_back(p.sequence);
    return out;
}

double Rely_ResendTime() { return s_resendTime; }
double Rely_AckDelay() { return s_ackDelay; }

// Pending records go through DropPending because clearing the list alone would leave their buffers
// behind. Peers are cleared along with the counter, since a kept ring could take restarted numbers
// for duplicates when both ends run in this process.
void Rely_Reset() {
    while (!s_pending.empty()) DropPending(s_pending.begin());
    s_peers.clear();
    s_nextSequence = 1;
    s_resendTime = 3.0f;
    s_ackDelay = 1.0f;
}
