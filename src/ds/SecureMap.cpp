// SecureMap.cpp: machine-bound map files and buffers.
#include "ds/SecureMap.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "ds/Json.h"
#include "foundation/Buffer.h"
#include "foundation/FileLayer.h"
#include "foundation/Sha1.h"
#include "foundation/TextHelpers.h"
#include "platform/FileSystem.h"
#include "value/ArgGetters.h"
#include "value/Error.h"
#include "vm/BuiltinFunction.h"

namespace {

// Five pairs of hash words at 8 hex digits each: 5 * 16 = 80.
constexpr int kHeaderLength = 80;
constexpr int32_t kBufferText = 13; // buffer_text: the bytes without a terminator

std::string s_testMachineId;

// The SHA-1 state words of a text.
void HashWords(const std::string& text, uint32_t words[5]) {
    SHA1Context ctx;
    SHA1_Init(&ctx);
    SHA1_Update(&ctx, text.data(), int32_t(text.size()));
    SHA1_Final(&ctx);
    for (int i = 0; i < 5; ++i) words[i] = ctx.state[i];
}

// ds_map_secure_save (map id, file name): always 0.
void F_DsMapSecureSave(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, 0.0);
    const int32_t id = Arg_GetInt32(args, argc, 0);
    const std::string name = Arg_GetString(args, argc, 1);
    // An id that names no map still gives a complete text, holding "{ }", so a file is written in
    // that case too.
    const std::string text = DS_SecureMapText(id);
    LoadSave_WriteSaveFile(name.c_str(), text.data(), text.size());
}

// ds_map_secure_save_buffer (map id, buffer id): 0 written, -2 no room, -1 no such buffer (reported).
void F_DsMapSecureSaveBuffer(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, 0.0);
    const int32_t id = Arg_GetInt32(args, argc, 0);
    const int32_t bufferId = Arg_GetInt32(args, argc, 1);
    const std::string text = DS_SecureMapText(id);
    IBuffer* buffer = Buffer_Get(bufferId);
    if (!buffer) {
        RValue_SetReal(&result, -1.0);
        Runtime_Error("Illegal Buffer Index %d", bufferId);
        return;
    }
    // The text is hex digits and base64, with no zero byte inside, so passing it as a C string
    // loses nothing. The write's own return value becomes the script's result.
    RValue_SetReal(&result, buffer->WriteText(kBufferText, text.c_str()));
}

// ds_map_secure_load (file name): the new map's id or -1.
void F_DsMapSecureLoad(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, -1.0);
    const std::string name = Arg_GetString(args, argc, 0);
    std::optional<std::vector<uint8_t>> bytes = LoadSave_ReadSaveFile(name.c_str());
    if (!bytes) return;
    RValue_SetReal(&result, DS_SecureMapLoadText(bytes->data(), int64_t(bytes->size())));
}

// ds_map_secure_load_buffer (buffer id): reads from the buffer's position (which advances) up to its size.
void F_DsMapSecureLoadBuffer(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, -1.0);
    IBuffer* buffer = Buffer_Get(Arg_GetInt32(args, argc, 0));
    // An unknown buffer gives -1 without an error message, unlike the save form.
    if (!buffer) return;
    const int64_t length = buffer->Size();
    // A buffer too small for the header is turned down before reading, so its position does not
    // move.
    if (length < kHeaderLength) return;
    std::vector<uint8_t> data(size_t(length), 0);
    // Size counts the whole buffer, not what is left after the position, so it is only an upper
    // bound. A 300-byte buffer at position 100 has at most 200 bytes to give, and the resize below
    // cuts data to the count returned.
    const int32_t got = buffer->ReadBytes(data.data(), 1, int32_t(length));
    data.resize(size_t(got > 0 ? got : 0));
    RValue_SetReal(&result, DS_SecureMapLoadText(data.data(), int64_t(data.size())));
}

} // namespace

std::string SecureMap_MachineId() {
    if (!s_testMachineId.empty()) return s_testMachineId;
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::optional<std::vector<uint8_t>> bytes = PlatformFS_ReadWholeFile(path);
        if (!bytes) continue;
        std::string id(bytes->begin(), bytes->end());
        while (!id.empty() && (id.back() == '\n' || id.back() == '\r' || id.back() == ' ')) id.pop_back();
        // A file that is empty after trimming counts as absent, and the next path is tried.
        if (!id.empty()) return id;
    }
    return "NOT SUPPORTED";
}

void SecureMap_SetMachineIdForTests(const std::string& id) { s_testMachineId = id; }

std::string DS_MakeSecureHeader(const std::string& machineId) {
    // Two texts of the identifier, each bound to this use so the header says nothing reusable about the machine.
    uint32_t a[5], b[5];
    // The two hashed texts are part of the file format: a change to either gives another header,
    // and files saved before it would no longer load.
    HashWords("quarvelin secure map/" + machineId, a);
    HashWords(machineId + "/secure map header", b);
    char header[kHeaderLength + 1];
    for (int i = 0; i < 5; ++i) {
        // For each i, a[i] fills 8 characters and b[i] the next 8, so a[0] is at 0, b[0] at 8 and
        // a[1] at 16. The size 9 includes a zero byte that the following write covers. The last
        // one lands at index 80, hence the extra byte in header.
        std::snprintf(header + i * 16, 9, "%08x", a[i]);
        std::snprintf(header + i * 16 + 8, 9, "%08x", b[i]);
    }
    return std::string(header, kHeaderLength);
}

bool DS_SecureHeaderMatches(const char* candidate) {
    const std::string mine = DS_MakeSecureHeader(SecureMap_MachineId());
    for (int group = 0; group < 10; ++group)
        for (int i = 0; i < 8; ++i) {
            // The zero test ends the comparison at once, so a shorter zero-terminated candidate is
            // not read past its end. Hex digits must match in lower case.
            const char c = candidate[group * 8 + i];
            if (c == '\0' || c != mine[size_t(group * 8 + i)]) return false;
        }
    return true;
}

std::string DS_SecureMapText(int32_t mapId) {
    std::string json;
    // For "{ }" the encoded bytes are the three characters and a zero, giving "eyB9AA==", so the
    // shortest such text has 88 characters.
    if (!DS_MapToJSONString(mapId, &json)) json = "{ }";
    // The JSON text with its terminating zero byte.
    const std::string body = Base64_Encode(reinterpret_cast<const uint8_t*>(json.c_str()), json.size() + 1);
    return DS_MakeSecureHeader(SecureMap_MachineId()) + body;
}

int32_t DS_SecureMapLoadText(const uint8_t* data, int64_t length) {
    if (!data || length < kHeaderLength) return -1;
    char header[kHeaderLength + 1] = {};
    std::memcpy(header, data, kHeaderLength);
    if (!DS_SecureHeaderMatches(header)) return -1;
    // The rest as a zero-terminated text, decoded up to its first '=' or character outside the alphabet.
    const std::string body(reinterpret_cast<const char*>(data + kHeaderLength), size_t(length - kHeaderLength));
    // Sized from above: a text of 88 bytes gives 3 * 9 / 4 + 4 = 10 bytes for 4 decoded ones. The
    // decoder is told one byte less, so the last stays zero and the result always ends as a C
    // string. A bare header of 80 bytes still gets 4.
    std::vector<uint8_t> decoded(size_t(3 * (length - 79) / 4 + 4), 0);
    Base64_Decode(body.c_str(), decoded.size() - 1, decoded.data(), true);
    // JSON_ToDsMap measures the text up to its first zero byte, the one encoded with it. An empty
    // body therefore parses as an empty text and gives -1.
    return JSON_ToDsMap(reinterpret_cast<const char*>(decoded.data()));
}

void InitDSSecureMapFunctions() {
    Function_Add("ds_map_secure_save", F_DsMapSecureSave, 2, false);
    Function_Add("ds_map_secure_load", F_DsMapSecureLoad, 1, false);
    Function_Add("ds_map_secure_save_buffer", F_DsMapSecureSaveBuffer, 2, false);
    Function_Add("ds_map_secure_load_buffer", F_DsMapSecureLoadBuffer, 1, false);
}
