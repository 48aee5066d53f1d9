// The collision queries and collision events through the collision tree, checked against a brute-force scan over
// random layouts of moving instances in a built game; solid bounces; the tree's lazy filling.
#include "frame_test_helpers.h"

#include <algorithm>
#include <random>
#include <set>

#include "runner/InstanceCommands.h"

using namespace frametest;

namespace {

constexpr int OBJ_A = 0, OBJ_B = 1, OBJ_S = 2, OBJ_C = 3, OBJ_K = 4;

std::mt19937 g_Rng;
int g_Checks = 0;
std::vector<std::string> g_Mismatches;
std::set<std::pair<int, int>> g_Hits;
int g_HitFrames = 0;

bool Usable(CInstance* i) { return i && !(i->flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)); }
bool Names(CInstance* i, int target) {
    if (target == -3) return true;
    if (target >= 100000) return i->id == target;
    return i->object_index == target || Object_IsDescendantOf(i->object, target);
}
std::vector<CInstance*> RoomInstances() {
    std::vector<CInstance*> out;
    for (CInstance* i = Run_Room->active.head; i; i = i->roomNext)
        if (Usable(i)) out.push_back(i);
    return out;
}
std::set<int> Ids(const std::vector<CInstance*>& v) {
    std::set<int> s;
    for (CInstance* i : v) s.insert(i->id);
    return s;
}
void Compare(const char* what, const std::set<int>& got, const std::set<int>& want) {
    g_Checks++;
    if (got != want && g_Mismatches.size() < 10)
        g_Mismatches.push_back(std::string(what) + ": " + std::to_string(got.size()) + " found, " +
                               std::to_string(want.size()) + " expected");
}

float R(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(g_Rng); }

// t_random_motion(): a random non-zero speed in each direction.
void F_RandomMotion(RValue&, CInstance* self, CInstance*, int, RValue*) {
    float h = R(-3, 3), v = R(-3, 3);
    if (std::fabs(h) < 0.5f) h = 1;
    if (std::fabs(v) < 0.5f) v = -1;
    self->SetHSpeed(h);
    self->SetVSpeed(v);
}

// t_check(): the probe (self) runs random queries of every kind and compares them with a scan of the room.
void F_Check(RValue&, CInstance* self, CInstance*, int, RValue*) {
    std::vector<CInstance*> all = RoomInstances();
    // Teleport a few instances (the tree must follow).
    for (int k = 0; k < 5; k++) {
        CInstance* i = all[size_t(g_Rng() % all.size())];
        if (i != self) i->SetPosition(R(-20, 420), R(-20, 420));
    }
    const int targets[] = {-3, OBJ_A, OBJ_B, OBJ_S, OBJ_C, all[size_t(g_Rng() % all.size())]->id};
    for (int q = 0; q < 30; q++) {
        const int target = targets[q % 6];
        const float x1 = R(-20, 400), y1 = R(-20, 400), x2 = x1 + R(-60, 60), y2 = y1 + R(-60, 60);
        InstanceMatches got;
        Command_CollisionRectangle(self, x1, y1, x2, y2, target, false, true, &got);
        std::vector<CInstance*> want;
        for (CInstance* i : RoomInstances())
            if (i != self && Names(i, target) && i->CollisionRectangle(x1, y1, x2, y2, false)) want.push_back(i);
        Compare("collision_rectangle", Ids(got), Ids(want));

        got.clear();
        want.clear();
        Command_CollisionLine(self, x1, y1, x2, y2, target, false, true, &got);
        for (CInstance* i : RoomInstances())
            if (i != self && Names(i, target) && i->CollisionLine(x1, y1, x2, y2, false)) want.push_back(i);
        Compare("collision_line", Ids(got), Ids(want));

        got.clear();
        want.clear();
        const float px = R(-20, 400), py = R(-20, 400);
        Command_InstancePlace(self, px, py, target, &got);
        const float sx = self->x, sy = self->y;
        self->SetPosition(px, py);
        for (CInstance* i : RoomInstances())
            if (i != self && Names(i, target) && self->CollisionInstance(i, true, true)) want.push_back(i);
        bool freeWant = true;
        for (CInstance* i : RoomInstances())
            if (i != self && (i->flags & INSTANCE_SOLID) && self->CollisionInstance(i, true, true)) freeWant = false;
        self->SetPosition(sx, sy);
        Compare("instance_place", Ids(got), Ids(want));
        Compare("place_meeting", {Command_PlaceMeeting(self, px, py, target) ? 1 : 0}, {want.empty() ? 0 : 1});
        Compare("place_free", {Command_PlaceFree(self, px, py) ? 1 : 0}, {freeWant ? 1 : 0});
        if (self->x != sx || self->y != sy) g_Mismatches.push_back("a placement query moved self");
    }
}

// t_hit(): A's collision event with B.
void F_Hit(RValue&, CInstance* self, CInstance* other, int, RValue*) { g_Hits.insert({self->id, other->id}); }
// t_check_hits(): the collision events of this frame against a scan of every A and B pair.
void F_CheckHits(RValue&, CInstance*, CInstance*, int, RValue*) {
    std::set<std::pair<int, int>> want;
    std::vector<CInstance*> all = RoomInstances();
    for (CInstance* a : all)
        if (a->object_index == OBJ_A)
            for (CInstance* b : all)
                if (b->object_index == OBJ_B && a->CollisionInstance(b, true, true)) want.insert({a->id, b->id});
    g_Checks++;
    if (g_Hits != want && g_Mismatches.size() < 10)
        g_Mismatches.push_back("collision events: " + std::to_string(g_Hits.size()) + " fired, " +
                               std::to_string(want.size()) + " expected");
    if (!want.empty()) g_HitFrames++;
    g_Hits.clear();
}

void RegisterCollisionBuiltins() {
    Function_Add("t_random_motion", F_RandomMotion, 0);
    Function_Add("t_check", F_Check, 0);
    Function_Add("t_hit", F_Hit, 0);
    Function_Add("t_check_hits", F_CheckHits, 0);
}

std::string RandomLayoutGame(unsigned seed, int count) {
    std::mt19937 rng(seed);
    std::string g = "game \"Layout\"\nroomorder 0\n";
    g += Code("moving", Call("t_random_motion"));
    g += Code("hit", Call("t_hit"));
    g += Code("k_create", Call("t_alarm", {0, 12}));
    g += Code("k_step", Call("t_check"));
    g += Code("k_end", Call("t_check_hits"));
    g += Code("k_alarm", Call("game_end"));
    g += "object objA sprite 0\n  event create moving\n  event collision objB hit\nend\n";
    g += "object objB sprite 0\n  event create moving\nend\n";
    g += "object objS sprite 0 solid\nend\n";
    g += "object objC sprite 0 parent objS\n  event create moving\nend\n";
    g += "object objK sprite 0\n  event create k_create\n  event step k_step\n  event step 2 k_end\n"
         "  event alarm 0 k_alarm\nend\n";
    g += "room rm0 size 400 400\n  instance objK 500 500\n";
    const char* names[] = {"objA", "objB", "objS", "objC"};
    std::uniform_int_distribution<int> pos(0, 399);
    for (int i = 0; i < count; i++)
        g += std::string("  instance ") + names[i % 4] + " " + std::to_string(pos(rng)) + " " +
             std::to_string(pos(rng)) + "\n";
    g += "end\n";
    return g;
}

TEST(CollisionQueries, RandomLayoutsAgreeWithBruteForce) {
    for (unsigned seed : {3u, 11u, 2024u}) {
        g_Rng.seed(seed);
        g_Checks = 0;
        g_Mismatches.clear();
        g_Hits.clear();
        g_HitFrames = 0;
        RunResult r = RunGame(RandomLayoutGame(seed, 160), 40, RegisterCollisionBuiltins);
        EXPECT_EQ(r.ticks, 12) << seed;
        EXPECT_GT(g_Checks, 1500) << seed;
        EXPECT_GT(g_HitFrames, 3) << seed; // the layouts are dense enough for collisions to happen
        for (const std::string& m : g_Mismatches) ADD_FAILURE() << "seed " << seed << ": " << m;
    }
}

// Two solid instances closing on each other: both get their collision events, are put back, moved again by their
// speeds and put back again while they would still overlap, frame after frame.
TEST(CollisionQueries, SolidInstancesBounceBack) {
    std::string g = "game \"Solid\"\nroomorder 0\n";
    g += Code("a_create", Call("t_motion", {4, 0}) + Call("t_alarm", {0, 4}));
    g += Code("b_create", Call("t_motion", {-4, 0}));
    g += Code("a_hit", Say("A hit"));
    g += Code("b_hit", Say("B hit"));
    g += Code("a_end", Say("A") + Call("t_print_x"));
    g += Code("b_end", Say("B") + Call("t_print_x"));
    g += Code("alarm", Call("game_end"));
    g += "object objA sprite 0 solid\n  event create a_create\n  event collision objB a_hit\n  event step 2 a_end\n"
         "  event alarm 0 alarm\nend\n";
    g += "object objB sprite 0 solid\n  event create b_create\n  event collision objA b_hit\n  event step 2 "
         "b_end\nend\n";
    g += "room rm0 size 200 100\n  instance objA 0 0\n  instance objB 30 0\nend\n";
    auto printX = [](RValue&, CInstance* self, CInstance*, int, RValue*) {
        Current().lines.push_back("x=" + std::to_string(int(self->x)));
    };
    static void (*s_printX)(RValue&, CInstance*, CInstance*, int, RValue*) = printX;
    RunResult r = RunGame(g, 10, [] { Function_Add("t_print_x", s_printX, 0); });
    // Frame 1: 4 and 26 (A covers 4..19, B 26..41). Frame 2: 8 and 22 overlap: events, back to 4 and 26, moved
    // again to 8 and 22, still overlapping, back to 4 and 26. Frame 3 the same. B moved last, so it heads the
    // collision list: the pair is found from B's side, and B's event runs first.
    EXPECT_EQ(Joined(r.lines), "A|x=4|B|x=26|B hit|A hit|A|x=4|B|x=26|B hit|A hit|A|x=4|B|x=26");
}

// place_free before any other query: only solid instances (and instances of objects with collision events) are
// in the tree; a query about an object adds that object's instances; a query about all adds every instance with
// a sprite or mask.
void F_TreeCounts(RValue&, CInstance* self, CInstance*, int, RValue*) {
    auto entries = [] {
        int n = 0;
        if (InstanceTree* t = CollisionTree_Get())
            t->ForEachNode([&](const InstanceTree::Node* node, const InstanceTree::Node*, int) {
                if (node->level == 0) n += node->count;
            });
        return n;
    };
    char buf[128];
    Command_PlaceFree(self, 1000, 1000);
    const int afterFree = entries();
    Command_CollisionRectangle(self, 0, 0, 1, 1, OBJ_C, false, true, nullptr);
    const int afterObject = entries();
    Command_CollisionRectangle(self, 0, 0, 1, 1, -3, false, true, nullptr);
    const int afterAll = entries();
    std::snprintf(buf, sizeof buf, "%d %d %d", afterFree, afterObject, afterAll);
    Current().lines.push_back(buf);
}

TEST(CollisionQueries, TheTreeFillsLazily) {
    std::string g = "game \"Lazy\"\nroomorder 0\n";
    g += Code("k_create", Call("t_counts") + Call("game_end"));
    // objN (no sprite) is never in the tree; objC is object 3 as in the other games of this file.
    g += "object objA sprite 0\nend\nobject objS sprite 0 solid\nend\nobject objN\nend\nobject objC sprite 0\nend\n";
    g += "object objK sprite 0\n  event create k_create\nend\n";
    g += "room rm0\n";
    for (int i = 0; i < 3; i++) g += "  instance objA 10 10\n  instance objS 50 50\n  instance objC 90 90\n";
    g += "  instance objN 0 0\n  instance objK 200 200\nend\n";
    RunResult r = RunGame(g, 10, [] { Function_Add("t_counts", F_TreeCounts, 0); });
    // 3 solid; then the 3 of objC; then every instance with a sprite: 3 A + 3 S + 3 C + K = 10.
    EXPECT_EQ(Joined(r.lines), "3 6 10");
}

// A query about an object without instances answers at once without making or touching the tree.
TEST(CollisionQueries, QueryAboutAnObjectWithoutInstances) {
    std::string g = "game \"Empty\"\nroomorder 0\n";
    g += Code("k_create", Call("t_empty_query") + Call("game_end"));
    g += "object objA sprite 0\nend\nobject objK sprite 0\n  event create k_create\nend\n";
    g += "room rm0\n  instance objK 0 0\nend\n";
    auto query = [](RValue&, CInstance* self, CInstance*, int, RValue*) {
        const int before = CollisionTree_DirtyCount();
        CInstance* hit = Command_CollisionRectangle(self, -100, -100, 100, 100, OBJ_A, false, true, nullptr);
        Current().lines.push_back(std::string(hit ? "hit" : "none") +
                                  (CollisionTree_AddObject(OBJ_A) == -1 ? " -1" : " ?") +
                                  (CollisionTree_DirtyCount() == before ? " same" : " changed"));
    };
    static void (*s_query)(RValue&, CInstance*, CInstance*, int, RValue*) = query;
    RunResult r = RunGame(g, 10, [] { Function_Add("t_empty_query", s_query, 0); });
    EXPECT_EQ(Joined(r.lines), "none -1 same");
}

} // namespace
