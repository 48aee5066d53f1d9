// The ordered construction and reverse destruction of process-wide objects.
#include "foundation/GlobalObjects.h"

#include "foundation/Console.h"

#include <cstdlib>

bool GlobalObjectList::Add(int slot, int order, GlobalObjectFn construct, GlobalObjectFn destroy) {
    if (m_count >= kCapacity) {
        DebugConsole->Output("Too many global objects: slot %d not registered\n", slot);
        return false;
    }
    int index = m_count++;
    m_entries[index] = {slot, order, index, construct, destroy};
    if (m_ran) {
        if (construct) construct();
        m_constructionOrder[m_constructed++] = index;
    }
    return true;
}

void GlobalObjectList::ConstructAll() {
    if (m_ran) return;
    m_ran = true;
    // Entry indices sorted by (slot, order, registration); insertion sort, the list is short.
    int sorted[kCapacity];
    for (int i = 0; i < m_count; ++i) {
        int j = i;
        auto before = [this](int a, int b) {
            const Entry &x = m_entries[a], &y = m_entries[b];
            if (x.slot != y.slot) return x.slot < y.slot;
            if (x.order != y.order) return x.order < y.order;
            return x.sequence < y.sequence;
        };
        while (j > 0 && before(i, sorted[j - 1])) {
            sorted[j] = sorted[j - 1];
            --j;
        }
        sorted[j] = i;
    }
    int total = m_count;
    for (int k = 0; k < total; ++k) {
        const Entry& e = m_entries[sorted[k]];
        if (e.construct) e.construct();
        m_constructionOrder[m_constructed++] = sorted[k];
    }
}

void GlobalObjectList::DestroyAll() {
    while (m_constructed > 0) {
        const Entry& e = m_entries[m_constructionOrder[--m_constructed]];
        if (e.destroy) e.destroy();
    }
}

namespace {

constinit GlobalObjectList g_globals;

void DestroyGlobalsAtExit() { g_globals.DestroyAll(); }

// Runs after every registration (priority 101) and before ordinary static initialisers.
struct GlobalConstruction {
    GlobalConstruction() {
        g_globals.ConstructAll();
        // Registered after the constructors ran, so it runs before any exit handler they
        // registered themselves and after those of everything built later.
        std::atexit(DestroyGlobalsAtExit);
    }
};
__attribute__((init_priority(102))) GlobalConstruction g_construction;

} // namespace

GlobalObjectList& Globals_List() { return g_globals; }

bool Globals_Register(GlobalSlot slot, int order, GlobalObjectFn construct, GlobalObjectFn destroy) {
    return g_globals.Add(int(slot), order, construct, destroy);
}
