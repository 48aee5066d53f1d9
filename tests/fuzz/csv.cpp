// csv.cpp: libFuzzer target over load_csv: a file in the save area read into a new ds_grid of its fields, called as
// a game calls it, and every cell of the grid read back.
//
// Input: the file's bytes.
//   tests/fuzz/run_fuzz.sh build/test/fuzz_csv build/test/qvtool tests/games build/test/fuzz-work -runs=2000
#include "FuzzSupport.h"

namespace {

using fuzz::Call;
using fuzz::Value;

fuzz::Seeds MakeSeeds() {
    return {
        "name,score,note\r\nAnn,12,\"said \"\"hi\"\"\"\r\nBob,,\"two\nlines\"\r\n",
        "a;b;c\n1;2\n\n\"unterminated,x\n",
        "\xEF\xBB\xBF"
        "one\n,,,\n\"\",\"\"\"\"\n",
    };
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::WriteSeedsIfAsked(MakeSeeds);
    fuzz::RegisterBuiltins();
    fuzz::UsePrivateSaveArea();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    if (!LoadSave_WriteSaveFile("in.csv", data, size)) std::abort();
    Value grid = Call("load_csv", {Value(std::string("in.csv"))});
    if (grid.Real() < 0) return 0;
    const int w = int(Call("ds_grid_width", {grid}).Real());
    const int h = int(Call("ds_grid_height", {grid}).Real());
    for (int y = 0, cells = 0; y < h && cells < 4096; ++y)
        for (int x = 0; x < w && cells < 4096; ++x, ++cells) (void)Call("ds_grid_get", {grid, Value(x), Value(y)});
    Call("ds_grid_destroy", {grid});
    return 0;
}
