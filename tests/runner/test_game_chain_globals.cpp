// Games chained in one process ("-exit <next game>"): each game starts with a global object of its own, and the
// collector's root container stays rooted however many globals the next game has and whatever it writes to them.
#include "frame_test_helpers.h"

#include "value/Collector.h"
#include "value/GC.h"
#include "value/ObjectBase.h"
#include "value/ObjectContainer.h"
#include "value/RefArray.h"
#include "value/VariableNames.h"

using namespace frametest;

namespace {

// t_global(name): a line "<name>=<value>" for the global of that name as the global object holds it ("unset" when
// it holds nothing there, "unknown" when the running game has no variable of that name).
void F_Global(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const char* name = Arg_GetString(args, argc, 0);
    const int id = Code_Variable_FindSlotId(name);
    std::string text = "unknown";
    if (id >= 0) {
        const RValue* cell = g_GlobalObject ? g_GlobalObject->FindSlot(id) : nullptr;
        if (!cell || RValue_Kind(cell) == VALUE_UNSET || RValue_Kind(cell) == VALUE_UNDEFINED) {
            text = "unset";
        } else {
            TextBuilder b;
            RValue_ToString(&b, cell);
            text = b.Text();
        }
    }
    Current().lines.push_back(std::string(name) + "=" + text);
}

// t_gc(): a complete collection.
void F_Gc(RValue&, CInstance*, CInstance*, int, RValue*) { GC_CollectNow(); }

// t_root(): a line telling whether the running game's global object holds the root container under the name the
// running game gives it (read as a pointer only, never followed).
void F_Root(RValue&, CInstance*, CInstance*, int, RValue*) {
    const int id = Code_Variable_FindSlotId("ObjectContainer");
    const RValue* cell = (id >= 0 && g_GlobalObject) ? g_GlobalObject->FindSlot(id) : nullptr;
    const bool held = cell && RValue_Kind(cell) == VALUE_OBJECT && cell->pObj == g_GCRootContainer;
    Current().lines.push_back(held ? "root held" : "root lost");
}

void RegisterChainBuiltins() {
    Function_Add("t_global", F_Global, 1);
    Function_Add("t_gc", F_Gc, 0);
    Function_Add("t_root", F_Root, 0);
}

std::string SetGlobal(const std::string& name, double v) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "  push.d %.17g\n  conv.d.v\n  pop.v.v global.%s\n", v, name.c_str());
    return buf;
}

std::string OneInstanceGame(const char* title, const std::string& create) {
    std::string g = std::string("game \"") + title + "\"\nroomorder 0\n";
    g += Code("create", create);
    g += "object obj\n  event create create\nend\nroom rm0\n  instance obj 0 0\nend\n";
    return g;
}

class GameChain : public ::testing::Test {
protected:
    std::filesystem::path second;
    void SetUp() override { second = Test_TempPath("qv_chain_second_", ".win"); }
    void TearDown() override { std::filesystem::remove(second); }

    void WriteSecond(const std::string& text) {
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(GameWriter_BuildFromText(text, &bytes, &error, true)) << error;
        std::ofstream out(second, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
};

TEST_F(GameChain, SecondGameHasItsOwnGlobalsAndTheRootContainerSurvivesItsWrites) {
    // The first game: three globals set, then the game ends and the second game runs in the same process.
    const std::string first =
        OneInstanceGame("ChainFirst", SetGlobal("a0", 11) + SetGlobal("a1", 22) + SetGlobal("a2", 33) +
                                          Call("t_global", {"a2"}) + Call("game_end"));
    // The second game has many more globals. Before writing any it reads those at the first game's positions: they
    // are its own, never set. Then it writes every one, collects, and reads one back.
    constexpr int kSecondGlobals = 48;
    std::string create = Call("t_global", {"b0"}) + Call("t_global", {"b1"}) + Call("t_global", {"b2"}) +
                         Call("t_global", {"a0"}) + Call("t_root");
    for (int i = 0; i < kSecondGlobals; ++i) create += SetGlobal("b" + std::to_string(i), 100 + i);
    create += Call("t_gc") + Call("t_root") + Call("t_global", {"b3"}) + Call("t_global", {"b47"}) + Call("t_gc") +
              Call("game_end");
    WriteSecond(OneInstanceGame("ChainSecond", create));

    RunResult r = RunGame(first, 20, RegisterChainBuiltins, "-exit \"" + second.string() + "\"");
    EXPECT_EQ(Joined(r.lines), Joined({"a2=33", "b0=unset", "b1=unset", "b2=unset", "a0=unknown", "root held",
                                       "root held", "b3=103", "b47=147"}));
    EXPECT_EQ(r.exitCode, 0);

    // The root container is still the live root set: an object added to it outlives a complete collection, and
    // leaves it again.
    ASSERT_NE(g_GCRootContainer, nullptr);
    QBObjectBase* kept = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    const int slot = kept->m_gcSlot;
    GC_AddRoot(kept);
    GC_CollectNow();
    EXPECT_EQ(GC_SlotObject(slot), kept);
    EXPECT_TRUE(g_GCRootContainer->Contains(kept));
    GCObjectContainer_Remove(kept);
    GC_CollectNow();
}

} // namespace
