// Rely.h: reliable UDP over the datagram sockets. A framed send on a socket with reliable UDP on carries a
// 12-byte header {u32 CRC-32 of the rest, u8 type, 3 zero bytes, u32 sequence}; the receiver acknowledges in
// batches (type 2, a list of u32 sequence numbers, itself resent until acknowledged), the sender resends what stays
// unacknowledged, the receiver drops duplicates and damaged datagrams. Type 0 (unreliable) has an 8-byte header.
//
// Process-wide: one sequence counter for every socket, the pending resends (oldest first) and the peers heard from
// (never removed). Everything runs under "SocketMutex".
#pragma once

#include <cstdint>
#include <vector>

enum : uint8_t { kRelyUnreliable = 0, kRelyData = 1, kRelyAcks = 2 };
constexpr int kRelyHeaderSize = 12;
constexpr int kRelyShortHeaderSize = 8;
constexpr int kRelyRing = 255;

// The body of network_send_udp (framed) and network_send_udp_raw.
double Network_SendUDP(int socketId, const char* host, int port, int bufferId, int size, bool framed);
int Rely_SendDatagram(int socketId, const char* host, int port, int bufferId, int size);
int Rely_SendReliable(int socketId, const char* host, int port, int bufferId, int size);
bool Rely_RemovePending(uint32_t sequence);
// Checks an incoming datagram on a reliable socket: true with the payload's range to deliver, false when there is
// nothing to deliver (damaged, duplicate, acknowledgements, unknown type).
bool Rely_ProcessIncoming(int socketId, const uint8_t* datagram, int length, const char* host, int port,
                          int* payloadOffset);
bool Rely_RecordReceived(int socketId, const char* host, int port, uint32_t sequence);
void Rely_SetOption(const char* key, const char* value);
// Due acknowledgement batches and resends (after every slot was serviced).
void Rely_Update();

// Reading the state (tests and the built-ins).
int Rely_PendingCount();
std::vector<uint32_t> Rely_PendingSequences();
double Rely_ResendTime();
double Rely_AckDelay();
// Forgets every pending record and peer and starts the sequence again at 1 (shutdown, tests).
void Rely_Reset();
