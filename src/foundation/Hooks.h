// Hooks.h: the list of the program's hooks. A hook is a function pointer through which a lower folder calls into a
// higher one (the frame loop into drawing, buffers into surfaces, saves into layers); the higher folder fills it in
// when the program wires itself up (what main calls before the first frame).
//
// Every hook is declared, in the file that defines it, with QV_HOOKS: its name, its place, and, for the few that the
// program's wiring may leave empty, the reason why empty is right (Hook_MayStayEmpty) or, for a hook nothing fills
// yet, what stands in for it (Hook_Gap: a known gap of the program, listed as such). Hooks_List() gives them
// all, so a test can run the program's own wiring and find any hook still empty without a declared reason.
//
// A caller tests a hook with QV_HOOK_READY before calling it: an empty hook that must not be empty is a fault, which
// every build (release builds too) reports once on standard error, naming the hook, rather than skip the call
// silently.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

// Why a hook may be found empty: Hook_MayStayEmpty("why empty is right") or Hook_Gap("what stands in").
struct HookEmpty {
    const char* mayStayEmpty = nullptr;
    const char* gap = nullptr;
};
constexpr HookEmpty Hook_MayStayEmpty(const char* why) { return HookEmpty{why, nullptr}; }
constexpr HookEmpty Hook_Gap(const char* standIn) { return HookEmpty{nullptr, standIn}; }

// A hook is one function pointer, or a table of them (a struct of function pointers only, declared once: one seam to
// one subsystem above, filled in one place); a table is set when every entry is.
using HookEntry = void (*)();

struct HookDeclaration {
    const char* name;                   // as written in the code, e.g. "g_WorldLayers" or "g_PumpWindowMessages"
    const void* slot;                   // the function pointer's (or the table's) address
    size_t size;                        // its size: one entry, or the table's entries
    const char* mayStayEmpty = nullptr; // null: the program's wiring fills it; else why empty is right
    const char* gap = nullptr;          // non-null: nothing fills it yet, and this is what stands in

    HookDeclaration(const char* name_, const void* slot_, size_t size_, HookEmpty empty = {})
        : name(name_), slot(slot_), size(size_), mayStayEmpty(empty.mayStayEmpty), gap(empty.gap) {}
};

// Adds the declarations of one file (a static object of each file that defines hooks).
struct HookDeclarations {
    HookDeclarations(std::initializer_list<HookDeclaration> hooks);
};

// Every declared hook, in no particular order.
const std::vector<HookDeclaration>& Hooks_List();
// True when the slot holds a function (a table: when every entry does).
bool Hook_IsSet(const HookDeclaration& hook);
// A table's entries (1 for one function pointer), and whether entry i holds a function.
size_t Hook_EntryCount(const HookDeclaration& hook);
bool Hook_EntryIsSet(const HookDeclaration& hook, size_t entry);
// The declaration of the hook at that address, or of the table holding that entry (null: none).
const HookDeclaration* Hook_Find(const void* slot);

// For an empty hook: reports it (every build, once per hook, on standard error, "FAULT: hook <name> is empty ...")
// unless its declaration says why it is empty; always false, so that the call is skipped.
bool Hook_ReportEmpty(const void* slot, const char* written);

// One declaration for every hook: QV_HOOK(slot) when the program's wiring fills it, QV_HOOK(slot,
// Hook_MayStayEmpty("why")) when empty is right, QV_HOOK(slot, Hook_Gap("what stands in")) for a known gap.
// A table is declared the same way, by its name: QV_HOOK(g_SomeServices).
#define QV_HOOK(slot, ...) HookDeclaration(#slot, &(slot), sizeof(slot) __VA_OPT__(, ) __VA_ARGS__)
#define QV_HOOKS_CAT2(a, b) a##b
#define QV_HOOKS_CAT(a, b) QV_HOOKS_CAT2(a, b)
#define QV_HOOKS(...)                                                                                                  \
    static const HookDeclarations QV_HOOKS_CAT(s_hookDeclarations, __COUNTER__) { __VA_ARGS__ }

// True when the hook can be called; an empty hook is reported (see Hook_ReportEmpty).
#define QV_HOOK_READY(hook) ((hook) != nullptr || Hook_ReportEmpty(&(hook), #hook))
