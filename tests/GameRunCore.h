// GameRunCore.h: what the in-process game runs of the tests share: argument texts for assembled calls, code
// blocks, the run's result, the fake clock (sleeping advances it, so no test sleeps) and the main tick that stops
// the run after a number of ticks. tests/runner/frame_test_helpers.h (the frame loop alone) and
// tests/builtins/GameRun.h (with the built-in families) build their runs on it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "program/Frame.h"
#include "program/Run.h"
#include "program/Shutdown.h"
#include "program/Startup.h"
#include "runner/RunState.h"
#include "value/ObjectBase.h"
#include "world/Instance.h"

namespace gameruncore {

// One argument of a call: a number or a quoted string, pushed as a variable.
inline std::string Arg(double d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "  push.d %.17g\n  conv.d.v\n", d);
    return buf;
}
inline std::string Arg(const char* s) { return std::string("  push.s \"") + s + "\"\n  conv.s.v\n"; }

struct A {
    std::string text;
    A(double d) : text(Arg(d)) {}
    A(int i) : text(Arg(double(i))) {}
    A(const char* s) : text(Arg(s)) {}
};

// A code block.
inline std::string Code(const char* name, const std::string& body) {
    return std::string("code ") + name + " locals 0\n" + body + "  exit.i\nend\n";
}

struct RunResult {
    std::vector<std::string> lines; // what the game reported, in order
    int exitCode = 0;
    int ticks = 0; // main ticks run
};

inline RunResult& Current() {
    static RunResult r;
    return r;
}
inline int& TickLimit() {
    static int n = 100;
    return n;
}
inline void (*&RealTick())() {
    static void (*t)() = nullptr;
    return t;
}

// The fake clock: sleeping advances it; every sleep asked for is recorded.
inline int64_t& FakeNow() {
    static int64_t t = 1000000000;
    return t;
}
inline std::vector<int64_t>& Sleeps() {
    static std::vector<int64_t> s;
    return s;
}
inline int64_t ClockNow() { return FakeNow(); }
inline void ClockSleep(int64_t us) {
    Sleeps().push_back(us);
    if (us > 0) FakeNow() += us;
}

// The instance a built-in runs for, or null when self is no instance.
inline CInstance* Self(CInstance* self) {
    auto* obj = reinterpret_cast<QBObjectBase*>(self);
    return obj && obj->m_kind == OBJECT_KIND_INSTANCE ? self : nullptr;
}

// The subsystems of a test run's frame: each phase a stand-in that a test may set; an empty one does nothing (the
// run alone, program/Frame.h's RunAlone). A test that sets one puts it back when it is done.
struct FrameStandIns {
    void (*audioTick)() = nullptr;
    void (*applyWindowSize)() = nullptr;
    void (*resetDisplay)() = nullptr;
    void (*beginGraphicsFrame)() = nullptr;
    void (*drawVirtualKeys)() = nullptr;
    void (*endGraphicsFrame)(bool present) = nullptr;
    void (*gamepadPostAllDiscovered)() = nullptr;
    void (*debugRearmBreakpoints)() = nullptr;
    void (*debugUpdate)() = nullptr;
    void (*applyGpuState)() = nullptr;
    void (*processQueuedLoad)() = nullptr;
    void (*inputUpdate)() = nullptr;
    void (*pauseEvent)() = nullptr;
    bool (*windowInactive)() = nullptr;
    int (*spriteAnimation)(CInstance* inst, float imageIndex, float imageSpeed) = nullptr;
    void (*sequenceEvent)(CRoom* room, int type, int subtype) = nullptr;
    void (*sequenceUpdate)(CRoom* room) = nullptr;
    void (*networkProcess)() = nullptr;
    void (*steamProcess)() = nullptr;
    void (*handleKeyboard)() = nullptr;
    void (*handleJoystick)() = nullptr;
    void (*handleMouse)() = nullptr;
    void (*broadcastMessages)() = nullptr;
    bool (*physicsStep)(CRoom* room, float speed, bool anyPath) = nullptr;
    void (*particlesUpdate)() = nullptr;
    void (*drawRoom)() = nullptr;
    void (*collectorStep)(int depth) = nullptr;
    // Rooms' life's (program/RoomLife.h): the layers' part of a room's start and end and of the deferred work; the
    // extensions' passes (empty: the runner's own) and the game end's first reset.
    void (*layerDepthChange)(CRoom* room, CInstance* inst) = nullptr;
    void (*roomStartLayers)(CRoom* room) = nullptr;
    void (*roomEndLayers)(CRoom* room) = nullptr;
    bool (*extensionInitialise)() = nullptr;
    bool (*extensionFinalise)() = nullptr;
    void (*textReset)() = nullptr;
};
inline FrameStandIns& StandIns() {
    static FrameStandIns s;
    return s;
}
// The shutdown's releases are the run alone's (the runner's own; nothing of the subsystems above it).
struct TestSubsystems : RunAlone {
    template <class F, class... A>
    static auto Run(F f, A... a) -> decltype(f(a...)) {
        using R = decltype(f(a...));
        if (f) return f(a...);
        return R();
    }
    // The fake clock: sleeping advances it.
    static int64_t MainLoop_Now() { return ClockNow(); }
    static void MainLoop_Sleep(int64_t us) { ClockSleep(us); }
    static void Audio_Tick() { Run(StandIns().audioTick); }
    static void GR_ApplyWindowSize() { Run(StandIns().applyWindowSize); }
    static void GR_ResetDisplay() { Run(StandIns().resetDisplay); }
    static void GR_BeginFrame() { Run(StandIns().beginGraphicsFrame); }
    static void IO_DrawVirtualKeys() { Run(StandIns().drawVirtualKeys); }
    static void GR_EndFrame(bool present) { Run(StandIns().endGraphicsFrame, present); }
    static void Gamepad_PostAllDiscovered() { Run(StandIns().gamepadPostAllDiscovered); }
    static void Debug_RearmBreakpoints() { Run(StandIns().debugRearmBreakpoints); }
    static void Debug_Update() { Run(StandIns().debugUpdate); }
    static void GPUState_ApplyAll() { Run(StandIns().applyGpuState); }
    static void Run_ProcessQueuedLoad() { Run(StandIns().processQueuedLoad); }
    static void IO_Update() { Run(StandIns().inputUpdate); }
    static void Platform_UpdatePauseEvent() { Run(StandIns().pauseEvent); }
    static bool Input_WindowInactive() { return Run(StandIns().windowInactive); }
    static int SpriteSequence_AnimateInstance(CInstance* inst, float i, float v) {
        return Run(StandIns().spriteAnimation, inst, i, v);
    }
    static void SequenceManager_PerformEvent(CRoom* room, int type, int subtype) {
        Run(StandIns().sequenceEvent, room, type, subtype);
    }
    static void SequenceManager_Update(CRoom* room) { Run(StandIns().sequenceUpdate, room); }
    static void Network_Process() { Run(StandIns().networkProcess); }
    static void Steam_Process() { Run(StandIns().steamProcess); }
    static void Run_HandleKeyboard() { Run(StandIns().handleKeyboard); }
    static void Run_HandleJoystick() { Run(StandIns().handleJoystick); }
    static void Run_HandleMouse() { Run(StandIns().handleMouse); }
    static void Sequences_DeliverSpriteMessages() { Run(StandIns().broadcastMessages); }
    static bool Physics_FrameStep(CRoom* room, float speed, bool anyPath) {
        return Run(StandIns().physicsStep, room, speed, anyPath);
    }
    static void ParticleSystem_UpdateAll() { Run(StandIns().particlesUpdate); }
    static void RoomDraw_Frame() { Run(StandIns().drawRoom); }
    static void GC_Collect(int depth) { Run(StandIns().collectorStep, depth); }
    static void Layer_UpdateInstanceDepth(CRoom* room, CInstance* inst) {
        Run(StandIns().layerDepthChange, room, inst);
    }
    static void Room_StartLayerElements(CRoom* room) { Run(StandIns().roomStartLayers, room); }
    static void Room_EndLayerElements(CRoom* room) { Run(StandIns().roomEndLayers, room); }
    static bool Extension_Initialise() {
        return StandIns().extensionInitialise ? StandIns().extensionInitialise() : ::Extension_Initialise();
    }
    static bool Extension_Finalise() {
        return StandIns().extensionFinalise ? StandIns().extensionFinalise() : ::Extension_Finalise();
    }
    static void Text_Reset() { Run(StandIns().textReset); }
};

// The main tick of a test run: the real tick, then the end of the run once the limit is reached.
inline void CountingTick() {
    Current().ticks++;
    RealTick()();
    if (Current().ticks >= TickLimit()) g_RunState.running = false;
}

// The lines joined with "|", for compact expectations.
inline std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); i++) out += (i ? "|" : "") + lines[i];
    return out;
}

} // namespace gameruncore
