// loader.cpp: libFuzzer target over the game-data loader (validation, pre-pass and chunk dispatch).
//
// Build (in the test build, the whole tree with clang, so the sanitizer runtimes match):
//   scripts/build_test.sh fuzz_loader qvtool
// Run over the tool's games as the corpus:
//   tests/fuzz/run_fuzz.sh build/test/fuzz_loader build/test/qvtool tests/games build/test/fuzz-work -runs=2000
#include "render/Sprite.h"
#include "gamedata/GameData.h"
#include "layers/AnimCurve.h"
#include "layers/Sequence.h"
#include "layers/SequenceLoad.h"
#include "runner/Timeline.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"
#include "vm/Code.h"
#include "vm/Extension.h"
#include "world/World.h"
#include "vm/Script.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {
void Nothing(RValue&, CInstance*, CInstance*, int, RValue*) {}
void RegisterBuiltins() {
  Function_FreeAll();
  Function_Add("show_debug_message", Nothing, 1);
}
}  // namespace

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
  if (size > (1u << 24)) return 0;
  GameData_LoadFromMemory(std::vector<uint8_t>(data, data + size));
  // What the runner's shutdown releases: scripts, rooms and objects, sprites, the code table, timelines, sequences
  // and curves, the extension packages.
  Script_Init();
  Extension_Free();
  Sprite_FreeAll();
  World_FreeAll();
  Code_FreeTable();
  TimeLine_ResetTable();
  Sequences_Shutdown();
  AnimCurves_Shutdown();
  GameData_Free();
  return 0;
}
