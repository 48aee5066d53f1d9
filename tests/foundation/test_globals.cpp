// Tests of the ordered construction and reverse destruction of process-wide objects.
#include "foundation/GlobalObjects.h"
#include "foundation/MemoryManager.h"
#include "foundation/Random.h"

#include <gtest/gtest.h>

#include <memory>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// What the process-wide list did before main, recorded without allocating.
int g_built[8];
// Constant initialisation sets this to 0 before any dynamic initialiser runs, so Record can
// already count while the global objects are being built.
int g_builtCount = 0;
void Record(int slot) { g_built[g_builtCount++] = slot; }
void Build1() { Record(1); }
void Build20() { Record(20); }
void Build35() { Record(35); }
// Writes to stderr because the exit test matches its pattern against what the child process prints
// there.
void Drop(int slot) {
    std::fprintf(stderr, "destroy %d\n", slot);
    std::fflush(stderr);
}
void Drop1() { Drop(1); }
void Drop20() { Drop(20); }
void Drop35() { Drop(35); }

// Registered out of order on purpose.
QV_GLOBAL_OBJECT(g_test35, GlobalSlot::PhysicsContactObjects, 0, Build35, Drop35);
QV_GLOBAL_OBJECT(g_test1, GlobalSlot::LayerNodePools, 0, Build1, Drop1);
QV_GLOBAL_OBJECT(g_test20, GlobalSlot::SequenceInstanceMap, 0, Build20, Drop20);

// The generator as it stood when this file's ordinary initialisers ran.
const RandomState g_randomAtStart = g_Random;

TEST(GlobalObjects, BuiltBeforeMainInSlotOrder) {
    // The registrations above come in the order 35, 1, 20, so finding 1, 20, 35 here shows that
    // the slot decides, not the place in the source.
    ASSERT_EQ(g_builtCount, 3);
    EXPECT_EQ(g_built[0], 1);
    EXPECT_EQ(g_built[1], 20);
    EXPECT_EQ(g_built[2], 35);
    EXPECT_EQ(MemoryManager_GetLogNameCapacity(), 8) << "the allocation log's name table exists";
}

TEST(GlobalObjects, DestroyedInReverseAtExit) {
    // The exit happens in a child process, so the real teardown runs there while this process
    // keeps its objects.
    EXPECT_EXIT(std::exit(0), ::testing::ExitedWithCode(0), "destroy 35\ndestroy 20\ndestroy 1\n");
}

TEST(GlobalObjects, RandomGeneratorStartsAsIfSeededWithZero) {
    // The shared generator is saved here and put back at the end, so this test does not shift the
    // sequence other tests draw from.
    RandomState saved = g_Random;
    g_Random = g_randomAtStart;
    uint32_t atStart = Random_Next();
    Random_Seed(0);
    uint32_t seededZero = Random_Next();
    EXPECT_EQ(atStart, seededZero);
    EXPECT_EQ(g_randomAtStart.lastSeed, 0u);
    g_Random = saved;
}

// Captureless lambdas convert to plain function pointers but cannot hold a reference to the log,
// so they reach it through this pointer. It refers to a local of the test below and is valid only
// while that test runs.
std::vector<std::string>* g_log;

TEST(GlobalObjectListTest, OrderWithinAndAcrossSlots) {
    std::vector<std::string> log;
    g_log = &log;
    GlobalObjectList list;
    struct Item {
        int slot, order;
        GlobalObjectFn make, drop;
    };
    // Captureless functions for each object.
    static const Item items[] = {
        {30, 0, [] { g_log->push_back("+30"); }, [] { g_log->push_back("-30"); }},
        {4, 1, [] { g_log->push_back("+4b"); }, [] { g_log->push_back("-4b"); }},
        {17, 0, [] { g_log->push_back("+17"); }, nullptr},
        {4, 0, [] { g_log->push_back("+4a"); }, [] { g_log->push_back("-4a"); }},
        {17, 0, [] { g_log->push_back("+17'"); }, [] { g_log->push_back("-17'"); }},
    };
    // Expected order is by slot, then by order within the slot, then by registration: 4a (order 0)
    // precedes 4b (order 1) although added later, and the two entries at slot 17, order 0 keep the
    // sequence in which they were added.
    for (const Item& i : items) EXPECT_TRUE(list.Add(i.slot, i.order, i.make, i.drop));
    list.ConstructAll();
    list.ConstructAll(); // only once
    EXPECT_EQ(log, (std::vector<std::string>{"+4a", "+4b", "+17", "+17'", "+30"}));

    // A late registration is built at once and destroyed first.
    list.Add(
        2, 0, [] { g_log->push_back("+2"); }, [] { g_log->push_back("-2"); });
    // Drops the construction entries, including the late "+2", so the next comparison sees
    // destruction alone.
    log.clear();
    list.DestroyAll();
    // Teardown reverses the actual construction sequence, not the slot numbers: slot 2 was built
    // last and so goes first. There is no "-17" because that entry has a null drop function.
    EXPECT_EQ(log, (std::vector<std::string>{"-2", "-30", "-17'", "-4b", "-4a"}));
    EXPECT_EQ(list.Constructed(), 0);
    log.clear();
    list.DestroyAll();
    EXPECT_TRUE(log.empty()) << "nothing is destroyed twice";
}

TEST(GlobalObjectListTest, FullListRefusesMore) {
    auto list = std::make_unique<GlobalObjectList>(); // a fresh list however often the test runs
    // Entries with null functions still take up a place, so they are enough to fill the list.
    for (int i = 0; i < GlobalObjectList::kCapacity; ++i) ASSERT_TRUE(list->Add(1, i, nullptr, nullptr));
    EXPECT_FALSE(list->Add(1, 0, nullptr, nullptr));
    EXPECT_EQ(list->Count(), GlobalObjectList::kCapacity);
}

} // namespace
