// Saved games through running games: a load queued in one frame is restored at the start of the next frame step,
// the last buffer queued wins, a missing file changes nothing, a save of room 3 restored in room 5 switches rooms
// without room events, and streams of another version, damaged or cut short, or with another count of globals,
// leave the game as it was.
#include "frame_test_helpers.h"

#include <cstring>

#include "foundation/Buffer.h"
#include "gamedata/ChunkCode.h"
#include "runner/InstanceCommands.h"
#include "runner/SaveGame.h"
#include "value/Serialise.h"
#include "vm/RuntimeError.h"
#include "world/BuiltinVariables.h"
#include "world/GlobalVariables.h"

using namespace frametest;

namespace {

std::string SetGlobal(const char* name, double v) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "  push.d %.17g\n  conv.d.v\n  pop.v.v global.%s\n", v, name);
    return buf;
}
std::string StateLine(const char* label) {
    return std::string("  push.v global.v\n") + Arg(label) + "  call.i t_state 2\n  popz.v\n";
}

// The state of the game in one line: the label, the room, the running room's instance count, global v, the first
// instance's id and x, score and the step counter.
void F_State(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    char buf[256];
    CInstance* first = Run_Room ? Run_Room->active.head : nullptr;
    std::snprintf(buf, sizeof buf, "%s room=%d n=%d v=%g id=%d x=%g score=%d", Arg_GetString(args, argc, 0),
                  Run_RoomIndex, Run_Room ? Run_Room->active.count : -1, Arg_GetReal(args, argc, 1),
                  first ? first->id : -1, first ? double(first->x) : -1.0, g_GameVariables.score);
    Current().lines.push_back(buf);
}
// t_tick(): the main tick being run (1 in the first frame); it lives outside the saved state.
void F_Tick(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_MakeReal(Current().ticks); }
// t_buf(): a new growable buffer.
void F_Buf(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeReal(Buffer_Create(256, buffer_grow, 1));
}
// t_score(v)
void F_Score(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    g_GameVariables.score = Arg_GetInt32(args, argc, 0);
}
// t_poke32(buf, offset, value)
void F_Poke32(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (IBuffer* b = Buffer_Get(Arg_GetInt32(args, argc, 0)))
        b->Poke(Arg_GetInt32(args, argc, 1), buffer_s32, BufferValue::Int64(Arg_GetInt32(args, argc, 2)));
}

// t_refused(buf): restores damaged copies of the saved game straight away (each cut short, and a few with an
// impossible count or flag in place) and notes whether every one was refused with the game's state untouched.
std::vector<std::string> g_Refusals;
std::string StateKey() {
    std::string k = std::to_string(Run_RoomIndex) + "/" + std::to_string(Run_Room ? Run_Room->active.count : -1) + "/" +
                    std::to_string(InstanceTable_Count()) + "/" + std::to_string(g_GameVariables.score) + "/" +
                    std::to_string(Run_StepCounter);
    for (CInstance* i = Run_Room ? Run_Room->active.head : nullptr; i; i = i->roomNext)
        k += "/" + std::to_string(i->id) + ":" + std::to_string(i->x);
    MemoryValueBuffer globals;
    Variable_Global_Save(&globals);
    k += "/g" + std::string(globals.Bytes().begin(), globals.Bytes().end());
    return k;
}
bool RestoreCopy(const uint8_t* bytes, int32_t size) {
    const int32_t id = Buffer_Create(size, buffer_grow, 1);
    IBuffer* b = Buffer_Get(id);
    if (size > 0) b->WriteBytes(bytes, 1, size);
    b->Seek(0, 0);
    const bool restored = SaveGame_RestoreStream(b, SaveGame_SectionsOf<TestSubsystems>());
    Buffer_Destroy(id);
    return restored;
}
void F_Refused(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    IBuffer* full = Buffer_Get(Arg_GetInt32(args, argc, 0));
    if (!full) return;
    const std::vector<uint8_t> bytes(full->Data(), full->Data() + full->UsedSize());
    const std::string before = StateKey();
    int tried = 0, refused = 0;
    // Every length near the two ends and through the header, and a spread through the rest (the defined flags of
    // the globals fill most of the stream).
    const int32_t size = int32_t(bytes.size());
    for (int32_t cut = 0; cut < size; cut += (cut < 200 || cut > size - 200) ? 1 : 401) {
        ++tried;
        if (!RestoreCopy(bytes.data(), cut) && StateKey() == before) ++refused;
    }
    // Damage in place: a huge global count is another format, a huge room count, a present flag of 7.
    // The header: 14 four-byte items, a double and the three captions, each its text and a NUL (the score and lives
    // captions empty, the health caption its start text "Health: ").
    const GameVariableState& g = g_GameVariables;
    int32_t captions = 0;
    for (const RefString* c : {g.captionScore, g.captionLives, g.captionHealth})
        captions += int32_t(std::strlen(RefString::Text(c))) + 1;
    EXPECT_EQ(captions, 1 + 1 + 9);
    const int32_t header = 14 * 4 + 8 + captions;
    MemoryValueBuffer globals; // the globals block as saved (the globals are the same now as at the save)
    Variable_Global_Save(&globals);
    // After the globals, the camera block (empty without cameras: a count of 0), then the rooms block.
    const int32_t roomsAt = header + int32_t(globals.Bytes().size()) + 4;
    struct Patch {
        int32_t at;
        int32_t value;
    };
    // A huge room count, a present flag of 7, no room at all (the current room missing).
    for (Patch p : {Patch{roomsAt, 0x7fffffff}, Patch{roomsAt + 12, 7}, Patch{roomsAt, 0}}) {
        std::vector<uint8_t> d(bytes);
        std::memcpy(d.data() + p.at, &p.value, 4);
        ++tried;
        if (!RestoreCopy(d.data(), int32_t(d.size())) && StateKey() == before) ++refused;
    }
    g_Refusals.push_back(std::to_string(refused) + "/" + std::to_string(tried));
    // Another count of globals: the runtime error, and nothing applied. The handler notes the message and returns, as
    // the handler of the error-capture mode does.
    const int count = Variable_Global_Count();
    Variable_Global_SetCount(count + 1);
    static std::string message;
    message.clear();
    const RuntimeErrorHandler previous = Runtime_SetErrorHandler([](const char* m) { message = m; });
    const bool restored = RestoreCopy(bytes.data(), int32_t(bytes.size()));
    Runtime_SetErrorHandler(previous);
    Variable_Global_SetCount(count);
    g_Refusals.push_back(std::string(!restored && StateKey() == before ? "format " : "no-format ") + message);
}

// t_destroy_last(): destroys the last instance of the running room (its destroy event runs).
void F_DestroyLast(RValue&, CInstance*, CInstance*, int, RValue*) {
    if (Run_Room && Run_Room->active.tail) Command_Destroy(Run_Room->active.tail);
}

void RegisterSaveBuiltins() {
    SaveGame_RegisterBuiltins<TestSubsystems>();
    Function_Add("t_state", F_State, 2);
    Function_Add("t_tick", F_Tick, 0);
    Function_Add("t_buf", F_Buf, 0);
    Function_Add("t_score", F_Score, 1);
    Function_Add("t_poke32", F_Poke32, 3);
    Function_Add("t_refused", F_Refused, 1);
    Function_Add("t_destroy_last", F_DestroyLast, 0);
}

// The step event branches on the tick: "  push <tick>; t_tick() == tick -> run body".
std::string OnTick(int tick, const std::string& body, const char* label) {
    std::string s = "  call.i t_tick 0\n  push.d " + std::to_string(tick) + "\n  conv.d.v\n  set.v.v eq\n  bf " +
                    label + "\n" + body + label + ":\n";
    return s;
}

RunResult RunSaveGame(const std::string& text, int ticks) {
    // The games here declare different numbers of globals and run one after another in this process; a restore
    // writes every global of the running game.
    const std::string& g = text;
    SaveGame_ClearQueue();
    StandIns().processQueuedLoad = nullptr;
    // The frame loop is installed by RunGame; the queued load joins it in the extra registrar.
    // The globals the game declares: the runner's variable wiring, which sets their count at each load, is not
    // installed in these runs, so the frame step's first stand-in sets it.
    RunResult r = RunGame(g, ticks, [] {
        RegisterSaveBuiltins();
        StandIns().processQueuedLoad = [] {
            Variable_Global_SetCount(Game_GlobalVariableCount());
            Run_ProcessQueuedLoad(SaveGame_SectionsOf<TestSubsystems>());
        };
    });
    StandIns().processQueuedLoad = nullptr;
    Variable_Global_SetCount(0);
    SaveGame_ClearQueue();
    Buffer_DestroyAll();
    return r;
}

TEST(SaveGameDriver, LoadInTheSameFrameIsRestoredAtTheNextFrameStep) {
    std::string g = "game \"SaveSame\"\nroomorder 0\n";
    std::string step =
        OnTick(1,
               SetGlobal("v", 10) + Call("t_pos", {5, 5}) + Call("t_score", {7}) +
                   "  call.i t_buf 0\n  pop.v.v global.b\n  push.v global.b\n"
                   "  call.i game_save_buffer 1\n  popz.v\n" +
                   SetGlobal("v", 20) + Call("t_pos", {50, 50}) + Call("t_score", {9}) +
                   "  push.v global.b\n  call.i game_load_buffer 1\n  popz.v\n" + StateLine("loaded-same-frame"),
               "a");
    step += OnTick(2, StateLine("next-frame"), "b");
    step += OnTick(3, Call("game_end"), "c");
    g += Code("step", step);
    g += Code("endstep", OnTick(1, StateLine("end-of-frame"), "e"));
    g += Code("rs", Say("room start"));
    g += "object obj\n  event step 0 step\n  event step 2 endstep\n  event other 4 rs\nend\n";
    g += "room rm0\n  instance obj 0 0\nend\n";
    RunResult r = RunSaveGame(g, 10);
    const std::vector<std::string> expected = {
        "room start",
        "loaded-same-frame room=0 n=1 v=20 id=100001 x=50 score=9",
        "end-of-frame room=0 n=1 v=20 id=100001 x=50 score=9",
        // The restored instance (same id) and globals, without a room start event.
        "next-frame room=0 n=1 v=10 id=100001 x=5 score=7",
    };
    EXPECT_EQ(Joined(r.lines), Joined(expected));
    EXPECT_EQ(r.exitCode, 0);
}

TEST(SaveGameDriver, SecondBufferQueuedInAFrameWins) {
    std::string g = "game \"SaveTwice\"\nroomorder 0\n";
    const std::string saveTo = "  call.i t_buf 0\n  pop.v.v global.b1\n  call.i t_buf 0\n  pop.v.v global.b2\n";
    std::string step =
        OnTick(1,
               saveTo + SetGlobal("v", 1) + "  push.v global.b1\n  call.i game_save_buffer 1\n  popz.v\n" +
                   SetGlobal("v", 2) + "  push.v global.b2\n  call.i game_save_buffer 1\n  popz.v\n" +
                   SetGlobal("v", 3) + "  push.v global.b1\n  call.i game_load_buffer 1\n  popz.v\n" +
                   "  push.v global.b2\n  call.i game_load_buffer 1\n  popz.v\n",
               "a");
    step += OnTick(2, StateLine("restored") + Call("game_end"), "b");
    g += Code("step", step);
    g += "object obj\n  event step 0 step\nend\nroom rm0\n  instance obj 0 0\nend\n";
    RunResult r = RunSaveGame(g, 10);
    EXPECT_EQ(Joined(r.lines), "restored room=0 n=1 v=2 id=100001 x=0 score=0");
}

TEST(SaveGameDriver, MissingFileGivesOnlyTheWarning) {
    std::string g = "game \"SaveMissing\"\nroomorder 0\n";
    std::string step = OnTick(1, SetGlobal("v", 4) + Call("game_load", {"no_such_save.dat"}), "a");
    step += OnTick(2, StateLine("after") + Call("game_end"), "b");
    g += Code("step", step);
    g += "object obj\n  event step 0 step\nend\nroom rm0\n  instance obj 0 0\nend\n";
    testing::internal::CaptureStdout();
    RunResult r = RunSaveGame(g, 10);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Joined(r.lines), "after room=0 n=1 v=4 id=100001 x=0 score=0");
    EXPECT_NE(out.find("WARNING: Game load failed, no_such_save.dat not found\n"), std::string::npos) << out;
    EXPECT_EQ(r.exitCode, 0);
}

TEST(SaveGameDriver, SaveOfRoom3RestoredInRoom5SwitchesWithoutRoomEvents) {
    std::string g = "game \"SaveRooms\"\nroomorder 0 1 2 3 4 5\n";
    std::string step = OnTick(1, Call("room_goto", {3}), "a");
    step += OnTick(2,
                   SetGlobal("v", 33) + Call("t_pos", {3, 3}) +
                       "  call.i t_buf 0\n  pop.v.v global.b\n  push.v global.b\n  call.i game_save_buffer 1\n"
                       "  popz.v\n" +
                       Call("room_goto", {5}),
                   "b");
    step += OnTick(3, SetGlobal("v", 55) + "  push.v global.b\n  call.i game_load_buffer 1\n  popz.v\n", "c");
    step += OnTick(4, StateLine("restored") + Call("game_end"), "d");
    g += Code("step", step);
    g += Code("init", SetGlobal("v", 0));
    g += Code("rs", StateLine("room start"));
    g += Code("re", StateLine("room end"));
    g += "object obj persistent\n  event create init\n  event step 0 step\n  event other 4 rs\n  event other 5 "
         "re\nend\n";
    g += "object other\nend\n";
    g += "room rm0\n  instance obj 0 0\nend\nroom rm1\nend\nroom rm2\nend\n";
    g += "room rm3\n  instance other 1 1\nend\nroom rm4\nend\nroom rm5\n  instance other 9 9\n  instance other 8 "
         "8\nend\n";
    RunResult r = RunSaveGame(g, 10);
    const std::vector<std::string> expected = {
        "room start room=0 n=1 v=0 id=100001 x=0 score=0",
        "room end room=0 n=1 v=0 id=100001 x=0 score=0",
        "room start room=3 n=2 v=0 id=100002 x=1 score=0",
        "room end room=3 n=2 v=33 id=100002 x=1 score=0",
        "room start room=5 n=3 v=33 id=100003 x=9 score=0",
        // Restored: room 3 with its two instances, no room end of 5 nor room start of 3.
        "restored room=3 n=2 v=33 id=100002 x=1 score=0",
        // game_end
        "room end room=3 n=2 v=33 id=100002 x=1 score=0",
    };
    EXPECT_EQ(Joined(r.lines), Joined(expected));
}

TEST(SaveGameDriver, OtherVersionIsAbandonedAndDamagedStreamsAreRefused) {
    std::string g = "game \"SaveDamaged\"\nroomorder 0\n";
    std::string step = OnTick(1,
                              SetGlobal("v", 1) + Call("t_score", {3}) +
                                  "  call.i t_buf 0\n  pop.v.v global.b\n  push.v global.b\n"
                                  "  call.i game_save_buffer 1\n  popz.v\n" +
                                  SetGlobal("v", 2) + Call("t_pos", {40, 40}) + Call("t_score", {4}) +
                                  "  push.v global.b\n  call.i t_refused 1\n  popz.v\n" +
                                  "  push.d 851\n  conv.d.v\n  push.d 0\n  conv.d.v\n  push.v global.b\n"
                                  "  call.i t_poke32 3\n  popz.v\n"
                                  "  push.v global.b\n  call.i game_load_buffer 1\n  popz.v\n",
                              "a");
    step += OnTick(2, StateLine("kept") + Call("game_end"), "b");
    g += Code("step", step);
    g += "object obj\n  event step 0 step\nend\nroom rm0\n  instance obj 0 0\nend\n";
    g_Refusals.clear();
    testing::internal::CaptureStdout();
    RunResult r = RunSaveGame(g, 10);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Joined(r.lines), "kept room=0 n=1 v=2 id=100001 x=40 score=4");
    ASSERT_EQ(g_Refusals.size(), 2u);
    const std::string counts = g_Refusals[0];
    const size_t slash = counts.find('/');
    EXPECT_EQ(counts.substr(0, slash), counts.substr(slash + 1)) << "refused/tried " << counts;
    EXPECT_GT(std::stoi(counts.substr(slash + 1)), 20);
    EXPECT_EQ(g_Refusals[1].rfind("format ", 0), 0u) << g_Refusals[1];
    EXPECT_NE(g_Refusals[1].find("Save game format has changed"), std::string::npos) << g_Refusals[1];
    EXPECT_NE(out.find("WARNING: Game load failed, saved game data is damaged"), std::string::npos);
    EXPECT_EQ(SaveGame_GetLastVersion(), 851);
    EXPECT_EQ(r.exitCode, 0);
}

TEST(SaveGameDriver, InstanceDestroyedBeforeTheSaveIsRemovedAfterTheRestore) {
    std::string g = "game \"SaveDestroyed\"\nroomorder 0\n";
    std::string step = OnTick(1,
                              Call("t_destroy_last") + "  call.i t_buf 0\n  pop.v.v global.b\n  push.v global.b\n"
                                                       "  call.i game_save_buffer 1\n  popz.v\n  push.v global.b\n"
                                                       "  call.i game_load_buffer 1\n  popz.v\n",
                              "a");
    step += OnTick(2, StateLine("restored"), "b");
    step += OnTick(3, StateLine("next") + Call("game_end"), "c");
    g += Code("init", SetGlobal("v", 0));
    g += Code("step", step);
    g += Code("gone", Say("destroy event"));
    g += "object ctrl\n  event create init\n  event step 0 step\nend\n";
    g += "object victim\n  event destroy gone\nend\n";
    g += "room rm0\n  instance ctrl 0 0\n  instance victim 7 7\nend\n";
    RunResult r = RunSaveGame(g, 10);
    // The saved room still lists the destroyed instance; the restore counts it, so the frame's upkeep removes it
    // (no second destroy event).
    EXPECT_EQ(Joined(r.lines), "destroy event|restored room=0 n=2 v=0 id=100001 x=0 score=0|"
                               "next room=0 n=1 v=0 id=100001 x=0 score=0");
}

TEST(SaveGameDriver, QueueRules) {
    // No buffer with the id: a warning and nothing queued.
    SaveGame_ClearQueue();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Run_LoadGameBuffer(12345));
    EXPECT_FALSE(Run_SaveGameBuffer(12345, SaveGame_SectionsOf<TestSubsystems>()));
    EXPECT_FALSE(Run_LoadGame(nullptr));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARNING: No buffer available for 12345\n"), std::string::npos) << out;
    EXPECT_NE(out.find("WARNING: Game load failed, null filename passed\n"), std::string::npos) << out;
    Run_ProcessQueuedLoad(SaveGame_SectionsOf<TestSubsystems>()); // nothing queued: nothing happens
    // game_save_buffer writes at the buffer's position; a restore always reads from its start.
    {
        const int32_t b = Buffer_Create(16, buffer_grow, 1);
        Buffer_Get(b)->WriteInt(buffer_s32, 1234);
        EXPECT_TRUE(Run_SaveGameBuffer(b, SaveGame_SectionsOf<TestSubsystems>()));
        int64_t version = 0;
        Buffer_Get(b)->Seek(0, 4);
        EXPECT_TRUE(Buffer_Get(b)->ReadInt(buffer_s32, version));
        EXPECT_EQ(version, SAVE_GAME_VERSION);
        EXPECT_FALSE(SaveGame_RestoreStream(
            Buffer_Get(b), SaveGame_SectionsOf<TestSubsystems>())); // reads 1234 at offset 0: another version
        EXPECT_EQ(SaveGame_GetLastVersion(), 1234);
        Buffer_Destroy(b);
    }
    // A buffer deleted before the next frame step is passed over.
    const int32_t id = Buffer_Create(16, buffer_grow, 1);
    EXPECT_TRUE(Run_LoadGameBuffer(id));
    Buffer_Destroy(id);
    Run_ProcessQueuedLoad(SaveGame_SectionsOf<TestSubsystems>());
    SaveGame_ClearQueue();
}

} // namespace
