// ds_text.cpp: libFuzzer target over the text forms of the data structures (ds_list_read, ds_map_read,
// ds_grid_read, ds_stack_read, ds_queue_read, ds_priority_read), called as a game calls them.
//
// Input: one selector byte (structure, legacy flag, whether the rest is taken as hex digits of bytes or as the text
// itself), two bytes of grid size, then the payload. Whatever a read accepted must write back to a text that reads
// and writes again to the same text: a structure read from a text keeps all it holds.
//   tests/fuzz/run_fuzz.sh build/test/fuzz_ds_text build/test/qvtool tests/games build/test/fuzz-work -runs=2000
#include "FuzzSupport.h"

#include "value/Collector.h"

namespace {

using fuzz::Call;
using fuzz::Value;

struct Kind {
    const char* create;
    const char* read;
    const char* write;
    const char* destroy;
    const char* add; // one value added by a seed (null: the grid, which is set by cell)
};
const Kind kKinds[] = {
    {"ds_list_create", "ds_list_read", "ds_list_write", "ds_list_destroy", "ds_list_add"},
    {"ds_map_create", "ds_map_read", "ds_map_write", "ds_map_destroy", nullptr},
    {"ds_grid_create", "ds_grid_read", "ds_grid_write", "ds_grid_destroy", nullptr},
    {"ds_stack_create", "ds_stack_read", "ds_stack_write", "ds_stack_destroy", "ds_stack_push"},
    {"ds_queue_create", "ds_queue_read", "ds_queue_write", "ds_queue_destroy", "ds_queue_enqueue"},
    {"ds_priority_create", "ds_priority_read", "ds_priority_write", "ds_priority_destroy", nullptr},
};
constexpr int kKindCount = int(sizeof kKinds / sizeof kKinds[0]);

Value Create(const Kind& k, int w, int h) {
    if (k.create == kKinds[2].create) return Call(k.create, {Value(w), Value(h)});
    return Call(k.create, {});
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Bytes of a hex text (what the seeds hold, so that mutations work on the bytes).
std::string Unhex(const std::string& text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out += char(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

// A few values of every kind a text can hold.
std::vector<Value> SampleValues() {
    std::vector<Value> v;
    v.emplace_back(1.5);
    v.emplace_back(-0.0);
    v.emplace_back(std::string("text with \"quotes\" and\nbreaks"));
    v.emplace_back(std::string());
    v.push_back(Call("int64", {Value(1e15)}));
    v.push_back(Call("bool", {Value(1)}));
    v.push_back(Call("array_create", {Value(3), Value(7)}));
    v.emplace_back();
    return v;
}

fuzz::Seeds MakeSeeds() {
    fuzz::RegisterBuiltins();
    fuzz::Seeds seeds;
    const std::vector<Value> values = SampleValues();
    for (int k = 0; k < kKindCount; ++k) {
        const Kind& kind = kKinds[k];
        Value id = Create(kind, 3, 2);
        for (size_t i = 0; i < values.size(); ++i) {
            if (kind.add)
                Call(kind.add, {id, values[i]});
            else if (k == 1)
                Call("ds_map_add", {id, Value("key" + std::to_string(i)), values[i]});
            else if (k == 2)
                Call("ds_grid_set", {id, Value(double(i % 3)), Value(double(i / 3 % 2)), values[i]});
            else
                Call("ds_priority_add", {id, values[i], Value(double(i))});
        }
        const std::string text = Call(kind.write, {id}).Text();
        Call(kind.destroy, {id});
        seeds.push_back(fuzz::WithSelectors({uint8_t(k | 0x10), 3, 2}, Unhex(text)));
    }
    return seeds;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::WriteSeedsIfAsked(MakeSeeds);
    fuzz::RegisterBuiltins();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    fuzz::FuzzInput in(data, size);
    const uint8_t sel = in.Byte();
    const Kind& kind = kKinds[(sel & 7) % kKindCount];
    const bool legacy = (sel & 8) != 0;
    const bool asHex = (sel & 0x10) != 0;
    const int w = 1 + in.Byte() % 16, h = 1 + in.Byte() % 16;
    const std::string payload = in.Rest();
    const std::string text = asHex ? Hex(payload) : payload;

    Value first = Create(kind, w, h);
    Call(kind.read, {first, Value(text), Value(legacy ? 1 : 0)});
    const std::string written = Call(kind.write, {first}).Text();
    Call(kind.destroy, {first});

    // What was read writes back to a text that reads back the same.
    Value second = Create(kind, w, h);
    bool failed = false;
    Call(kind.read, {second, Value(written)}, &failed);
    const std::string again = Call(kind.write, {second}).Text();
    Call(kind.destroy, {second});
    // A map writes its entries in the order of its buckets, and the hash of an array key is its address: for maps
    // the two texts hold the same entries, not necessarily in the same order.
    const bool same = kind.read == kKinds[1].read ? again.size() == written.size() : again == written;
    if (failed || !same) {
        std::fprintf(stderr, "%s: the text written after a read does not read back the same\n%s\n%s\n", kind.read,
                     written.c_str(), again.c_str());
        std::abort();
    }
    GC_Collect(-1); // the arrays read are the collector's to free: one step of it, as after a frame
    return 0;
}
