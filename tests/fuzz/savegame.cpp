// savegame.cpp: libFuzzer target over the saved-game restore (game_load and game_load_buffer): a small game is
// loaded and started once, then every input is restored as a saved-game stream, as the frame step does with a
// queued load. A stream that is not whole must leave the game as it was; one that is must give a game whose own
// save reads back in again.
//
// Input: the stream. The seeds are saves of the started game (and of it with its second room live as well).
//   tests/fuzz/run_fuzz.sh build/test/fuzz_savegame build/test/qvtool tests/games build/test/fuzz-work -runs=2000
#include "FuzzSupport.h"

#include "foundation/Buffer.h"
#include "gamedata/GameData.h"
#include "gamewriter/GameWriter.h"
#include "program/Frame.h"
#include "runner/RoomLife.h"
#include "runner/SaveGame.h"
#include "runner/Timeline.h"
#include "vm/Code.h"
#include "vm/Script.h"
#include "world/World.h"
#include "world/Room.h"

namespace {

const char* const kGame = R"(game "FuzzSave"
runtime 2
roomorder 0 1

code init locals 0
  push.d 1
  conv.d.v
  pop.v.v global.count
  push.s "text"
  conv.s.v
  pop.v.v global.name
  exit.i
end

object ctrl
  event create init
end
object crate
end
room rm0
  instance ctrl 10 20
  instance crate 30 40
  instance crate 50 60
end
room rm1
  instance crate 0 0
end
)";

void Nothing(RValue&, CInstance*, CInstance*, int, RValue*) {}

void StartGame() {
    static const bool once = [] {
        g_GameData_Quiet = true;
        g_GameData_RegisterBuiltins = [] { Function_Add("show_debug_message", Nothing, 1, false); };
        std::vector<uint8_t> bytes;
        std::string error;
        if (!GameWriter_BuildFromText(kGame, &bytes, &error) || !GameData_LoadFromMemory(bytes)) {
            std::fprintf(stderr, "savegame: the game does not load: %s\n", error.c_str());
            std::abort();
        }
        Program_StartGame<RunAlone>();
        // What the runner's shutdown releases, so that the leak check at exit sees only what a restore lost.
        std::atexit([] {
            Run_FreeLiveRooms();
            Script_Init();
            World_FreeAll();
            Code_FreeTable();
            TimeLine_ResetTable();
            GameData_Free();
        });
        return true;
    }();
    (void)once;
}

// The game's save stream.
std::string Save() {
    const int32_t id = Buffer_Create(4096, buffer_grow, 1);
    std::string out;
    if (Run_SaveGameBuffer(id, SaveGame_SectionsOf<RunAlone>())) {
        IBuffer* b = Buffer_Get(id);
        out.assign(reinterpret_cast<const char*>(b->Data()), size_t(b->Tell()));
    }
    Buffer_Destroy(id);
    return out;
}

// Restores a stream; false when it was refused (damaged, another version, another count of globals).
bool Restore(const std::string& stream) {
    const int32_t id = Buffer_Create(int32_t(stream.size()), buffer_grow, 1);
    IBuffer* b = Buffer_Get(id);
    b->WriteRaw(1, stream.data(), int32_t(stream.size()));
    bool restored = false;
    try {
        restored = SaveGame_RestoreStream(b, SaveGame_SectionsOf<RunAlone>());
    } catch (const QBQVLException&) {
        restored = false;
    }
    Buffer_Destroy(id);
    return restored;
}

fuzz::Seeds MakeSeeds() {
    StartGame();
    fuzz::Seeds seeds{Save()};
    Program_SwitchRoom<RunAlone>(1); // room 0 is not persistent: only room 1 is live now
    seeds.push_back(Save());
    return seeds;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::WriteSeedsIfAsked(MakeSeeds);
    StartGame();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const std::string before = Save();
    if (!Restore(std::string(reinterpret_cast<const char*>(data), size))) {
        if (Save() != before) {
            std::fprintf(stderr, "savegame: a refused stream changed the game\n");
            std::abort();
        }
        return 0;
    }
    // The restored game saves to a stream that restores, and saves the same again.
    const std::string after = Save();
    if (!Restore(after) || Save() != after) {
        std::fprintf(stderr, "savegame: the save of a restored game does not restore the same\n");
        std::abort();
    }
    return 0;
}
