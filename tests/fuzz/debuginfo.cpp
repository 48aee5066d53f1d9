// debuginfo.cpp: libFuzzer target over the debug side file reader and the line lookups it feeds.
//
// Built and run like the loader target (see loader.cpp); its corpus is the tool's ".qbdebug" files:
//   tests/fuzz/run_fuzz.sh build/test/fuzz_debuginfo build/test/qvtool tests/games build/test/fuzz-work -runs=2000
#include "gamedata/GameDebugInfo.h"
#include "vm/LineTable.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 24)) return 0;
    if (DebugInfo_Load(std::vector<uint8_t>(data, data + size))) {
        // Whatever was accepted must be safe to follow: every record and text of the first code indices.
        for (int32_t code = 0; code < 8; ++code) {
            const uint8_t* lines = nullptr;
            uint32_t bytes = 0;
            const char* source = DebugInfo_SourceText(code);
            if (!DebugInfo_LineRecord(code, &lines, &bytes)) continue;
            for (uint32_t pc = 0; pc < 64; pc += 4) {
                DebugInfoEntry e;
                if (!DebugInfo_FindIn(lines, bytes, pc, &e)) continue;
                (void)Debug_GetLineFromOffset(&e, source);
                (void)Debug_GetSourceLine(&e, source);
            }
        }
        for (int i = 0; i < DebugInfo_InstanceNameCount(); ++i) (void)DebugInfo_InstanceName(i);
    }
    DebugInfo_Free();
    return 0;
}
