// SecureMap.h: maps saved as text bound to the machine that wrote them (ds_map_secure_save, ds_map_secure_load and
// their buffer forms).
//
// The text is an 80-character header derived from the machine's identifier (10 groups of 8 lower-case hex digits:
// the SHA-1 state words of two texts derived from the identifier, interleaved) followed by the base64 of the map's
// JSON text and its terminating zero byte; nothing follows. A load refuses a text whose header differs from this
// machine's, so a file copied from another machine, or one whose header was altered, does not load. The content is
// encoded, not encrypted: the header binds a file to a machine, it does not hide what the map holds.
#pragma once

#include <cstdint>
#include <string>

// This machine's identifier: /etc/machine-id (else /var/lib/dbus/machine-id), or "NOT SUPPORTED".
std::string SecureMap_MachineId();
// The 80-character header for an identifier.
std::string DS_MakeSecureHeader(const std::string& machineId);
// Whether 80 characters (stopping at a zero byte) equal this machine's header.
bool DS_SecureHeaderMatches(const char* candidate);
// The whole secure text of a map id ("{ }" when the id names no map).
std::string DS_SecureMapText(int32_t mapId);
// A new map from a secure text of `length` bytes: -1 for a short text, a header of another machine or text that is
// not JSON.
int32_t DS_SecureMapLoadText(const uint8_t* data, int64_t length);

// Registers ds_map_secure_save, ds_map_secure_load, ds_map_secure_save_buffer and ds_map_secure_load_buffer.
void InitDSSecureMapFunctions();

// Tests: replaces the machine identifier (empty text: back to the real one).
void SecureMap_SetMachineIdForTests(const std::string& id);
