// GameRunCore.h: what the in-process game runs of the tests share: argument texts for assembled calls, code
// blocks, the run's result, the fake clock (sleeping advances it, so no test sleeps) and the main tick that stops
// the run after a number of ticks. tests/runner/frame_test_helpers.h (the frame loop alone) and
// tests/builtins/GameRun.h (with the built-in families) build their runs on it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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
    int ticks = 0;                  // main ticks run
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
