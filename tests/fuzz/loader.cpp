// loader.cpp: libFuzzer target over the game-data loader (validation, pre-pass and chunk dispatch).
//
// Build (in the test build, the whole tree with clang, so the sanitizer runtimes match):
//   scripts/build_test.sh fuzz_loader qvtool
// Run over the tool's games as the corpus:
//   tests/fuzz/run_fuzz.sh build/test/fuzz_loader build/test/qvtool tests/games build/test/fuzz-work -runs=2000
// Every load is torn down as the runner's shutdown does, its final collection included, and nothing of it may
// outlive that: a load after which the collector holds more objects than before it must hold no more again after
// the same load once more (what grew was made once for the whole process).
#include "graphics/TextureTable.h"
#include "render/Sprite.h"
#include "gamedata/GameData.h"
#include "layers/AnimCurve.h"
#include "layers/Sequence.h"
#include "layers/SequenceLoad.h"
#include "layers/SequenceScriptClass.h"
#include "runner/Timeline.h"
#include "value/Collector.h"
#include "value/GC.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"
#include "vm/Code.h"
#include "vm/Extension.h"
#include "world/World.h"
#include "vm/Script.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
void Nothing(RValue&, CInstance*, CInstance*, int, RValue*) {}
void RegisterBuiltins() {
    Function_FreeAll();
    Function_Add("show_debug_message", Nothing, 1);
}

// The objects the collector holds.
int LiveObjects() {
    GCStats stats;
    GC_GetStats(&stats);
    int n = 0;
    for (int g = 0; g < GC_GENERATION_COUNT; ++g) n += stats.liveObjects[g];
    return n;
}

// The final collection of the runner's shutdown (the next load makes the global object anew).
void FinalCollection() {
    GC_ReleaseGlobalObject();
    GC_CollectNow();
    GC_ThreadStop();
}

// Loads the bytes and tears the load down again; the objects the collector holds after that.
int LoadAndTearDown(const uint8_t* data, size_t size) {
    GameData_LoadFromMemory(std::vector<uint8_t>(data, data + size));
    // What the runner's shutdown releases: scripts, rooms and objects, sprites, the code table, timelines, sequences
    // (with their script classes) and curves, the extension packages, the texture table (a skeleton sprite's page
    // images make textures of their own: the graphics shutdown frees them and the table's entries); then its final
    // collection, which frees what those tables let go of and the global object.
    Script_Init();
    Extension_Free();
    Sprite_FreeAll();
    Texture_FreeAll();
    World_FreeAll();
    Code_FreeTable();
    TimeLine_ResetTable();
    Sequences_Shutdown();
    SequenceClass_ForgetPrototypes();
    AnimCurves_Shutdown();
    GameData_Free();
    FinalCollection();
    return LiveObjects();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = [] {
        g_GameData_RegisterBuiltins = RegisterBuiltins;
        g_GameData_Quiet = true;
        GameData_RegisterChunkReader("TMLN", TimeLine_LoadChunk);
        GameData_RegisterChunkReader("SPRT", Sprite_LoadChunk);
        GameData_RegisterChunkReader("ACRV", AnimCurve_LoadChunk);
        GameData_RegisterChunkReader("SEQN", Sequence_LoadChunk);
        return true;
    }();
    (void)once;
    // What the collector holds between loads: its root container at first, and what is made once for the whole
    // process (the prototype every struct shares) once a load has made it.
    static int between = [] {
        GC_CreateGlobalObjects();
        FinalCollection();
        return LiveObjects();
    }();
    if (size > (1u << 24)) return 0;
    const int live = LoadAndTearDown(data, size);
    if (live > between) {
        // Made once, or kept by the load: the same load again tells them apart.
        const int again = LoadAndTearDown(data, size);
        if (again > live) {
            std::fprintf(stderr,
                         "loader: memory kept from one load to the next: the collector holds %d objects after "
                         "the load, %d after it again\n",
                         live, again);
            std::abort();
        }
        between = again;
    }
    return 0;
}
