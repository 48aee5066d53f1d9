// The service family inside a running game: a script call handed over through the queued-call queue runs in the
// next async phase with its arguments, and a pause request shows in os_is_paused for exactly one frame.
#include "BuiltinTest.h"
#include "GameRun.h"
#include "builtins/QuibFamily.h"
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

void RegisterQuibTestBuiltins() {
    Function_Add("t_queue", F_TQueue, 2);
    Function_Add("t_pause", F_TPause, 0);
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

} // namespace
