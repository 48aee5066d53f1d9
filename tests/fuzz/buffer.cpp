// buffer.cpp: libFuzzer target over the buffer operations that take outside bytes in: buffer_load and its partial
// form (a file of the save area copied in at offsets), buffer_base64_decode and buffer_decompress, followed by
// typed reads over what arrived.
//
// Input: operation, buffer kind, alignment, the buffer's size and the source offset, size and destination offset
// (little-endian int32, negative ones included), then the payload (the file, the base64
// text or the zlib stream). What a buffer compresses must decompress to the same bytes.
//   tests/fuzz/run_fuzz.sh build/test/fuzz_buffer build/test/qvtool tests/games build/test/fuzz-work -runs=2000
#include "FuzzSupport.h"

#include <memory>

#include "foundation/Buffer.h"

namespace {

std::unique_ptr<IBuffer> MakeBuffer(int kind, int32_t size, int32_t alignment) {
    if (kind == buffer_fast) return std::make_unique<Buffer_Fast>(size, kind, alignment);
    return std::make_unique<Buffer_Standard>(size, kind, alignment);
}

std::string Header(uint8_t op, uint8_t kind, uint8_t alignment, int32_t size, int32_t src, int32_t count,
                   int32_t dest) {
    std::string s{char(op), char(kind), char(alignment)};
    for (int32_t v : {size, src, count, dest})
        for (int i = 0; i < 4; ++i) s += char(uint32_t(v) >> (8 * i));
    return s;
}

fuzz::Seeds MakeSeeds() {
    fuzz::Seeds seeds;
    // A file of typed values.
    Buffer_Standard typed(64, buffer_grow, 1);
    typed.WriteInt(buffer_s32, -7);
    typed.WriteReal(buffer_f64, 2.5);
    typed.WriteText(buffer_string, "text");
    typed.WriteInt(buffer_u16, 65535);
    typed.WriteReal(buffer_f16, 0.5);
    typed.WriteInt(buffer_u64, 1234567890123);
    const std::string file(reinterpret_cast<const char*>(typed.Data()), size_t(typed.Tell()));
    seeds.push_back(Header(0, buffer_grow, 1, 0, 0, -1, 0) + file);
    seeds.push_back(Header(0, buffer_fixed, 4, 16, 2, 8, 4) + file);
    seeds.push_back(Header(0, buffer_wrap, 2, 12, 0, -1, 9) + file);
    seeds.push_back(Header(0, buffer_fast, 1, 32, 0, -1, 0) + file);
    // base64 of those bytes.
    std::string b64;
    typed.Base64Encode(b64, 0, typed.Tell());
    seeds.push_back(Header(1, buffer_grow, 1, 0, 0, -1, 0) + b64);
    seeds.push_back(Header(1, buffer_fixed, 8, 8, 0, -1, 3) + b64);
    // The zlib stream of them.
    std::vector<uint8_t> packed;
    typed.Compress(0, typed.Tell(), packed);
    seeds.push_back(Header(2, buffer_grow, 1, 0, 0, -1, 0) + std::string(packed.begin(), packed.end()));
    return seeds;
}

// Reads typed values from the start until the buffer runs out, and peeks at a few offsets.
void ReadAll(IBuffer* b, const std::string& types) {
    b->Seek(0, 0);
    BufferValue v;
    for (size_t i = 0; i < 512; ++i) {
        const int32_t type = 1 + uint8_t(types.empty() ? i : types[i % types.size()]) % 13;
        if (b->Read(type, v) != kBufferOK) break;
    }
    for (int32_t at : {-1, 0, 1, b->Size() / 2, b->Size() - 1, b->Size()}) b->Peek(at, buffer_u64, v);
    std::string s;
    b->Seek(0, 0);
    (void)b->ReadString(s);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::WriteSeedsIfAsked(MakeSeeds);
    fuzz::UsePrivateSaveArea();
    Buffer_SetDecompressLimit(16 << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    fuzz::FuzzInput in(data, size);
    const uint8_t op = in.Byte() % 3;
    const int kind = in.Byte() % 5;
    const int32_t alignment = in.Byte();
    const int32_t bufferSize = int32_t(uint32_t(in.I32()) % 4096);
    // The offsets and sizes are the script's, not the file's: kept within a megabyte either way, so that a large
    // destination offset (which a grow buffer honours by growing) does not stand for a finding.
    auto bounded = [](int32_t v) { return v % (1 << 20); };
    const int32_t src = bounded(in.I32()), count = bounded(in.I32()), dest = bounded(in.I32());
    const std::string payload = in.Rest();

    std::unique_ptr<IBuffer> b = MakeBuffer(kind, bufferSize, alignment);
    switch (op) {
    case 0:
        if (!LoadSave_WriteSaveFile("in.bin", payload.data(), payload.size())) std::abort();
        b->Load("in.bin", src, count, dest);
        break;
    case 1: b->Base64Decode(payload.c_str(), dest, count); break;
    default: {
        b->WriteRaw(1, payload.data(), int32_t(payload.size()));
        std::vector<uint8_t> out;
        if (b->Decompress(out) && !out.empty()) {
            Buffer_Standard inflated(int32_t(out.size()), buffer_grow, 1);
            inflated.WriteRaw(1, out.data(), int32_t(out.size()));
            ReadAll(&inflated, payload);
        }
        break;
    }
    }
    ReadAll(b.get(), payload);

    // What is compressed comes back whole.
    std::vector<uint8_t> packed, unpacked;
    if (b->UsedSize() <= Buffer_GetDecompressLimit() && b->Compress(0, -1, packed) && !packed.empty()) {
        Buffer_Standard again(0, buffer_grow, 1);
        again.WriteRaw(1, packed.data(), int32_t(packed.size()));
        const int32_t used = b->UsedSize();
        if (!again.Decompress(unpacked) || unpacked.size() != size_t(used) ||
            std::memcmp(unpacked.data(), b->Data(), size_t(used)) != 0) {
            std::fprintf(stderr, "buffer: %d bytes compressed do not decompress to the same bytes\n", used);
            std::abort();
        }
    }
    return 0;
}
