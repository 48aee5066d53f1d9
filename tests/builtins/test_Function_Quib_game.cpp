// The service family inside a running game: a script call handed over through the queued-call queue runs in the
// next async phase with its arguments, and a pause request shows in os_is_paused for exactly one frame.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "BuiltinTest.h"
#include "GameRun.h"
#include "builtins/QuibFamily.h"
#include "foundation/FileLayer.h"
#include "foundation/Mutex.h"
#include "vm/Script.h"

namespace {

using namespace gamerun;

// t_queue(script name, text): queues a call of the script with the text and the number 5.
void F_TQueue(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const int index = Script_Find(Arg_GetString(args, argc, 0));
    RValue callArgs[2] = {RValue_MakeUndefined(), RValue_MakeReal(5.0)};
    RValue_CreateString(&callArgs[0], Arg_GetString(args, argc, 1));
    Services_QueueScriptCall(index, 2, callArgs);
    RValue_Free(&callArgs[0]);
}

// t_pause(): what the window does when another program takes the activation.
void F_TPause(RValue&, CInstance*, CInstance*, int, RValue*) { Platform_RequestPauseEvent(); }

// t_cached(): the number of queued achievement records; t_enqueue(name, score): queues a score post.
void F_TCached(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_MakeReal(Achievement_Count()); }
void F_TEnqueue(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    MutexLock guard(Achievement_Lock());
    Achievement_Enqueue(1, Arg_GetString(args, argc, 0), static_cast<uint32_t>(Arg_GetInt32(args, argc, 1)));
}

// t_drop_cache(): deletes the cache file, so only the shutdown can write it again.
void F_TDropCache(RValue&, CInstance*, CInstance*, int, RValue*) {
    LoadSave_DeleteSaveFile(AchievementCache_FileName().c_str());
}

void RegisterQuibTestBuiltins() {
    Function_Add("t_drop_cache", F_TDropCache, 0);
    Function_Add("t_queue", F_TQueue, 2);
    Function_Add("t_pause", F_TPause, 0);
    Function_Add("t_cached", F_TCached, 0);
    Function_Add("t_enqueue", F_TEnqueue, 2);
}

TEST(QuibGame, QueuedScriptCallRunsInTheNextAsyncPhase) {
    const std::string script = "code greet locals 0\n" + Do("t_say", {"called"}) +
                               "  push.v argpos.#0\n  call.i t_say 1\n  popz.v\n"
                               "  push.v argpos.#1\n  call.i t_say 1\n  popz.v\n  exit.i\nend\n"
                               "script qvl_Script_greet greet\n";
    const std::string create = Code("c_create", Do("t_queue", {"qvl_Script_greet", "hello"}) + Text("queued"));
    const std::string step = Code("c_step", Text("step"));
    const std::string game = "game \"QuibQueue\"\nroomorder 0\n" + script + create + step +
                             "object objC\n  event create c_create\n  event step 0 c_step\nend\n"
                             "room rm0\n  instance objC 0 0\nend\n";
    const RunResult r = RunGame(game, 3, "", RegisterQuibTestBuiltins);
    // The begin step of the first frame comes before its async phase, which runs the call once.
    EXPECT_EQ(Joined(r.lines), "queued|step|called|hello|5|step|step");
    EXPECT_EQ(Services_QueuedEntryCount(), 0);
}

TEST(QuibGame, PauseRequestShowsForOneFrame) {
    const std::string create = Code("c_create", Do("t_pause"));
    const std::string step = Code("c_step", Say("os_is_paused"));
    const std::string game = "game \"QuibPause\"\nroomorder 0\n" + create + step +
                             "object objC\n  event create c_create\n  event step 0 c_step\nend\n"
                             "room rm0\n  instance objC 0 0\nend\n";
    const RunResult r = RunGame(game, 4, "", RegisterQuibTestBuiltins);
    EXPECT_EQ(Joined(r.lines), "1|0|0|0");
}

TEST(QuibGame, AchievementCacheIsLoadedAtStartAndWrittenAtShutdown) {
    namespace fs = std::filesystem;
    const fs::path xdg = fs::temp_directory_path() / ("qv-quib-xdg-" + std::to_string(std::random_device{}()));
    const fs::path saveDir = xdg / "QuibCache";
    fs::create_directories(saveDir);
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string oldValue = old ? old : "";
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    // One record left by an earlier run: {type 2, "a", 50.0f}.
    const std::vector<uint8_t> earlier = {0x02, 0, 0, 0, 'a', 0, 0x00, 0x00, 0x48, 0x42};
    std::ofstream(saveDir / "playerachievementcache.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(earlier.data()), std::streamsize(earlier.size()));
    const std::string create =
        Code("c_create", Say("t_cached") + Say("achievement_available") + Do("t_enqueue", {"bc", 7}) + Say("t_cached") +
                             Do("t_drop_cache") + Do("game_end"));
    const std::string game = "game \"QuibCache\"\nroomorder 0\n" + create +
                             "object objC\n  event create c_create\nend\nroom rm0\n  instance objC 0 0\nend\n";
    const RunResult r = RunGame(game, 3, "", RegisterQuibTestBuiltins);
    EXPECT_EQ(Joined(r.lines), "1|0|2");
    std::ifstream in(saveDir / "playerachievementcache.dat", std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> both = earlier;
    both.insert(both.end(), {0x01, 0, 0, 0, 'b', 'c', 0, 0x07, 0, 0, 0});
    EXPECT_EQ(file, both);
    if (old)
        setenv("XDG_DATA_HOME", oldValue.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    Achievement_Clear();
    std::error_code ec;
    fs::remove_all(xdg, ec);
}

} // namespace
