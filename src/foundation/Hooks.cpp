// Hooks.cpp: the list of declared hooks and the report of an empty one.
#include "foundation/Hooks.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace {

std::vector<HookDeclaration>& List() {
    static std::vector<HookDeclaration> list;
    return list;
}

} // namespace

HookDeclarations::HookDeclarations(std::initializer_list<HookDeclaration> hooks) {
    List().insert(List().end(), hooks.begin(), hooks.end());
}

const std::vector<HookDeclaration>& Hooks_List() { return List(); }

size_t Hook_EntryCount(const HookDeclaration& hook) { return hook.size / sizeof(HookEntry); }

bool Hook_EntryIsSet(const HookDeclaration& hook, size_t entry) {
    HookEntry fn;
    std::memcpy(&fn, static_cast<const unsigned char*>(hook.slot) + entry * sizeof(HookEntry), sizeof fn);
    return fn != nullptr;
}

bool Hook_IsSet(const HookDeclaration& hook) {
    for (size_t i = 0; i < Hook_EntryCount(hook); ++i)
        if (!Hook_EntryIsSet(hook, i)) return false;
    return true;
}

const HookDeclaration* Hook_Find(const void* slot) {
    const auto* at = static_cast<const unsigned char*>(slot);
    for (const HookDeclaration& h : List()) {
        const auto* begin = static_cast<const unsigned char*>(h.slot);
        if (at >= begin && at < begin + h.size) return &h;
    }
    return nullptr;
}

bool Hook_ReportEmpty(const void* slot, const char* written) {
    // Every build reports it, release builds too: a hook that nothing filled is a fault of the program's wiring, and
    // the call it stands for is skipped.
    const HookDeclaration* hook = Hook_Find(slot);
    if (hook && (hook->mayStayEmpty || hook->gap)) return false;
    static std::mutex lock;
    static std::unordered_set<const void*> reported;
    std::lock_guard<std::mutex> guard(lock);
    if (reported.insert(slot).second)
        std::fprintf(stderr, "FAULT: hook %s is empty: the call is skipped\n",
                     hook && hook->slot == slot ? hook->name : written);
    return false;
}
