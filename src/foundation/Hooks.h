// Hooks.h: the list of the program's hooks. A hook is a function pointer through which a lower folder calls into a
// higher one (the frame loop into drawing, buffers into surfaces, saves into layers); the higher folder fills it in
// when the program wires itself up (what main calls before the first frame).
//
// Every hook is declared, in the file that defines it, with QV_HOOKS: its name, its place, and, for the few that the
// program's wiring may leave empty, the reason why empty is right (QV_HOOK_MAY_STAY_EMPTY) or, for a hook nothing
// fills yet, what stands in for it (QV_HOOK_GAP: a known gap of the program, listed as such). Hooks_List() gives them
// all, so a test can run the program's own wiring and find any hook still empty without a declared reason.
//
// A caller tests a hook with QV_HOOK_READY before calling it: an empty hook that must not be empty is a fault, which
// every build (release builds too) reports once on standard error, naming the hook, rather than skip the call
// silently.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

struct HookDeclaration {
    const char* name;         // as written in the code, e.g. "g_FrameStepHooks.roomStartLayers"
    const void* slot;         // the function pointer's address
    size_t size;              // the function pointer's size
    const char* mayStayEmpty; // null: the program's wiring fills it; else why empty is right
    const char* gap;          // non-null: nothing fills it yet, and this is what stands in
};

// Adds the declarations of one file (a static object of each file that defines hooks).
struct HookDeclarations {
    HookDeclarations(std::initializer_list<HookDeclaration> hooks);
};

// Every declared hook, in no particular order.
const std::vector<HookDeclaration>& Hooks_List();
// True when the slot holds a function.
bool Hook_IsSet(const HookDeclaration& hook);
// The declaration of the hook at that address (null: none).
const HookDeclaration* Hook_Find(const void* slot);

// For an empty hook: reports it (every build, once per hook, on standard error, "FAULT: hook <name> is empty ...")
// unless its declaration says why it is empty; always false, so that the call is skipped.
bool Hook_ReportEmpty(const void* slot, const char* written);

#define QV_HOOK(slot)                                                                                                  \
    HookDeclaration { #slot, &(slot), sizeof(slot), nullptr, nullptr }
#define QV_HOOK_MAY_STAY_EMPTY(slot, why)                                                                              \
    HookDeclaration { #slot, &(slot), sizeof(slot), why, nullptr }
#define QV_HOOK_GAP(slot, standIn)                                                                                     \
    HookDeclaration { #slot, &(slot), sizeof(slot), nullptr, standIn }
#define QV_HOOKS_CAT2(a, b) a##b
#define QV_HOOKS_CAT(a, b) QV_HOOKS_CAT2(a, b)
#define QV_HOOKS(...)                                                                                                  \
    static const HookDeclarations QV_HOOKS_CAT(s_hookDeclarations, __COUNTER__) { __VA_ARGS__ }

// True when the hook can be called; an empty hook is reported (see Hook_ReportEmpty).
#define QV_HOOK_READY(hook) ((hook) != nullptr || Hook_ReportEmpty(&(hook), #hook))
