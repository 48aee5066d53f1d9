// json.cpp: libFuzzer target over the readers of JSON text: json_decode (into ds_maps and ds_lists), json_parse
// (into structs and arrays) and the secure map text (ds_map_secure_load's form: a header bound to the machine and the
// base64 of the JSON), called as a game calls them.
//
// Input: one selector byte, then the text. Selector 0: json_decode; 1: json_parse; 2: a secure text of this
// machine's header and the base64 of the rest; 3: this machine's header and the rest as it is. Whatever
// json_decode or json_parse accepted must write back (json_encode, json_stringify) to a text that reads and writes
// again to the same text: nothing read is lost on the way.
//   tests/fuzz/run_fuzz.sh build/test/fuzz_json build/test/qvtool tests/games build/test/fuzz-work -runs=2000
#include "FuzzSupport.h"

#include <json-c/json.h>

#include "ds/Json.h"
#include "ds/SecureMap.h"
#include "foundation/TextHelpers.h"
#include "value/Collector.h"

namespace {

using fuzz::Call;
using fuzz::Value;

// Whether two JSON trees hold the same data: objects without regard to the order of their members (a struct writes
// them in the order of the names' slots, a map in the order of its buckets), numbers by value (an int64 inside the
// 32-bit range is written as an integer and reads back as a real of that value).
bool SameJson(json_object* x, json_object* y) {
    const json_type tx = json_object_get_type(x), ty = json_object_get_type(y);
    const bool numx = tx == json_type_int || tx == json_type_double,
               numy = ty == json_type_int || ty == json_type_double;
    if (numx && numy) {
        const double a = json_object_get_double(x), b = json_object_get_double(y);
        return a == b || (a != a && b != b);
    }
    if (tx != ty) return false;
    switch (tx) {
    case json_type_object: {
        if (json_object_object_length(x) != json_object_object_length(y)) return false;
        json_object_object_foreach(x, key, value) {
            json_object* other = nullptr;
            if (!json_object_object_get_ex(y, key, &other) || !SameJson(value, other)) return false;
        }
        return true;
    }
    case json_type_array: {
        const size_t n = json_object_array_length(x);
        if (n != json_object_array_length(y)) return false;
        for (size_t i = 0; i < n; ++i)
            if (!SameJson(json_object_array_get_idx(x, i), json_object_array_get_idx(y, i))) return false;
        return true;
    }
    case json_type_null: return true;
    default: return json_object_equal(x, y) != 0;
    }
}

void CheckSame(const char* what, const std::string& a, const std::string& b) {
    json_object* x = JSON_Parse(a.data(), a.size());
    json_object* y = JSON_Parse(b.data(), b.size());
    const bool same = x && y && SameJson(x, y);
    json_object_put(x);
    json_object_put(y);
    if (same) return;
    std::fprintf(stderr, "%s: the text written after a read does not read back the same\n%s\n%s\n", what, a.c_str(),
                 b.c_str());
    std::abort();
}

void Decode(const std::string& text) {
    Value map = Call("json_decode", {Value(text)});
    if (map.Real() < 0) return;
    const std::string written = Call("json_encode", {map}).Text();
    Call("ds_map_destroy", {map});
    Value again = Call("json_decode", {Value(written)});
    const std::string rewritten = Call("json_encode", {again}).Text();
    if (again.Real() >= 0) Call("ds_map_destroy", {again});
    CheckSame("json_decode", written, rewritten);
}

void Parse(const std::string& text) {
    bool failed = false;
    Value value = Call("json_parse", {Value(text)}, &failed);
    if (failed) return;
    const std::string written = Call("json_stringify", {value}).Text();
    Value again = Call("json_parse", {Value(written)}, &failed);
    const std::string rewritten = failed ? std::string("(refused)") : Call("json_stringify", {again}).Text();
    CheckSame("json_parse", written, rewritten);
}

void Secure(const std::string& body, bool encode) {
    std::string text = DS_MakeSecureHeader(SecureMap_MachineId());
    if (encode) {
        text += Base64_Encode(reinterpret_cast<const uint8_t*>(body.c_str()), body.size() + 1);
    } else {
        text += body;
    }
    const int32_t map = DS_SecureMapLoadText(reinterpret_cast<const uint8_t*>(text.data()), int64_t(text.size()));
    if (map >= 0) Call("ds_map_destroy", {Value(map)});
}

const char* const kTexts[] = {
    "{ \"name\": \"Ann\", \"score\": 12, \"ratio\": 0.25, \"alive\": true, \"none\": null }",
    "{ \"list\": [1, \"two\", [3, 4], { \"five\": 5 }], \"map\": { \"a\": { \"b\": [] } } }",
    "[1, 2.5, -3e10, \"\\u00e9\\n\\\"\", false, null, {}]",
    "{ \"big\": 9007199254740993, \"i64\": \"@i64@7fffffffffffffff$i64$\", \"neg\": -2147483649 }",
    "\"just a text\"",
    "12.5",
};

fuzz::Seeds MakeSeeds() {
    fuzz::Seeds seeds;
    for (const char* t : kTexts)
        for (uint8_t sel : {0, 1, 2}) seeds.push_back(fuzz::WithSelectors({sel}, t));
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
    const uint8_t sel = in.Byte() & 3;
    const std::string text = in.Rest();
    switch (sel) {
    case 0: Decode(text); break;
    case 1: Parse(text); break;
    default: Secure(text, sel == 2); break;
    }
    // The structs and arrays json_parse made are the collector's to free: one step of it, as after a frame.
    GC_Collect(-1);
    return 0;
}
