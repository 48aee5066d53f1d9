// Tests of the game family's built-ins of this folder: the geometry tests through the function table, and headless
// games run through the runner for instance finding, copying, activation, distances, snapping, wrapping, random
// placement and the room order.
#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "BuiltinTest.h"
#include "GameRun.h"
#include "builtins/GameFamily.h"
#include "ds/DSServices.h"
#include "runner/TimerResolution.h"
#include "world/Room.h"

using namespace gamerun;

namespace {

// ---- geometry ----

class GameGeometry : public BuiltinTest {};

struct GeomCase {
    const char* fn;
    std::vector<double> args;
    double expected;
    const char* what;
};

TEST_F(GameGeometry, PointAndRectangleTests) {
    const GeomCase cases[] = {
        {"point_in_rectangle", {5, 5, 0, 0, 10, 10}, 1, "inside"},
        {"point_in_rectangle", {10, 10, 0, 0, 10, 10}, 1, "corner counts"},
        {"point_in_rectangle", {10.5, 5, 0, 0, 10, 10}, 0, "right of it"},
        {"point_in_rectangle", {5, 5, 10, 0, 0, 10}, 0, "corners are not reordered"},
        {"point_in_circle", {3, 4, 0, 0, 5}, 1, "on the circle"},
        {"point_in_circle", {3, 4.01, 0, 0, 5}, 0, "just outside"},
        {"point_in_triangle", {0, 0, 0, 0, 10, 0, 0, 10}, 1, "at the first corner"},
        {"point_in_triangle", {5, 5, 0, 0, 10, 0, 0, 10}, 0, "on the edge from the second to the third corner"},
        {"point_in_triangle", {5, 0, 0, 0, 10, 0, 0, 10}, 1, "on an edge through the first corner"},
        {"point_in_triangle", {2, 2, 0, 0, 10, 0, 0, 10}, 1, "inside"},
        {"point_in_triangle", {8, 8, 0, 0, 10, 0, 0, 10}, 0, "outside"},
        {"point_in_triangle", {1, 1, 0, 0, 5, 5, 10, 10}, 0, "degenerate triangle"},
        {"rectangle_in_rectangle", {2, 2, 4, 4, 0, 0, 10, 10}, 1, "inside"},
        {"rectangle_in_rectangle", {4, 4, 2, 2, 10, 10, 0, 0}, 1, "corners reordered first"},
        {"rectangle_in_rectangle", {10, 0, 20, 10, 0, 0, 10, 10}, 2, "sharing an edge"},
        {"rectangle_in_rectangle", {-5, -5, 15, 15, 0, 0, 10, 10}, 2, "around the other"},
        {"rectangle_in_rectangle", {11, 0, 20, 10, 0, 0, 10, 10}, 0, "apart"},
        {"rectangle_in_circle", {-1, -1, 1, 1, 0, 0, 5}, 1, "inside the circle"},
        {"rectangle_in_circle", {3, 3, 10, 10, 0, 0, 5}, 2, "overlapping"},
        {"rectangle_in_circle", {4, 4, 10, 10, 0, 0, 5}, 0, "apart, nearest corner outside"},
        {"rectangle_in_circle", {5, -1, 10, 1, 0, 0, 5}, 2, "touching the circle"},
        {"rectangle_in_triangle", {1, 1, 2, 2, 0, 0, 10, 0, 0, 10}, 1, "inside"},
        {"rectangle_in_triangle", {4, 4, 8, 8, 0, 0, 10, 0, 0, 10}, 2, "partly inside"},
        {"rectangle_in_triangle", {-5, -5, 15, 15, 0, 0, 10, 0, 0, 10}, 2, "around the triangle"},
        {"rectangle_in_triangle", {5, 5, 8, 8, 0, 0, 10, 0, 0, 10}, 0, "touching the far edge from outside"},
        {"rectangle_in_triangle", {20, 20, 30, 30, 0, 0, 10, 0, 0, 10}, 0, "apart"},
    };
    for (const GeomCase& c : cases) {
        std::vector<Val> args(c.args.begin(), c.args.end());
        const Val r = CallArgs(c.fn, args);
        EXPECT_EQ(r.Kind(), VALUE_REAL) << c.fn << ": " << c.what;
        EXPECT_EQ(r.Real(), c.expected) << c.fn << ": " << c.what;
    }
}

TEST_F(GameGeometry, RetiredTransitionsAndRoomsWithoutAGame) {
    EXPECT_EQ(Call("transition_exists", {3}).Real(), -1.0);
    EXPECT_EQ(Call("transition_define", {1, "x"}).Real(), -1.0);
    EXPECT_EQ(Call("room_next", {0}).Real(), -1.0);
    EXPECT_EQ(Call("room_previous", {0}).Real(), -1.0);
    EXPECT_EQ(Call("instance_id_get", {0}).Real(), -4.0);
    EXPECT_EQ(Call("instance_find", {-3, 0}).Real(), -4.0);
    // Built-ins on the calling instance do nothing without one.
    EXPECT_EQ(Call("place_snapped", {16, 16}).Real(), 0.0);
    EXPECT_EQ(Call("distance_to_object", {-3}).Real(), 1000000.0);
    EXPECT_EQ(CallError("move_wrap", {1, 1, 0}), "");
    EXPECT_EQ(CallError("motion_set", {0, 1}), "");
}

// ---- games ----

// Objects 0 objA (sprite 0), 1 objB (no sprite), 2 objCtl (the test body in its create event), 3 objD.
std::string Objects(const std::string& controlCreate, const std::string& controlStep = "",
                    const std::string& dBody = "") {
    std::string g = Code("ctl_create", controlCreate);
    g += Code("ctl_step", controlStep);
    g += Code("d_create", Text("D create"));
    g += Code("d_step", dBody);
    g += "object objA sprite 0\nend\n";
    g += "object objB\nend\n";
    g += "object objCtl\n  event create ctl_create\n  event step 0 ctl_step\nend\n";
    g += "object objD\n  event create d_create\n  event step 0 d_step\nend\n";
    return g;
}

std::string Game(const std::string& objects, const std::string& instances, const std::string& extraRooms = "") {
    const std::string order = extraRooms.empty() ? "roomorder 0\n" : "roomorder 0 1\n";
    return "game \"BuiltinGame\"\n" + order + objects + "room rm0 size 640 480\n" + instances + "end\n" + extraRooms;
}

const char* kInstances = "  instance objA 0 0 id 100010\n"
                         "  instance objA 100 0 id 100011\n"
                         "  instance objB 50 50 id 100020\n"
                         "  instance objCtl 300 300 id 100030\n";

TEST(GameBuiltins, FindIdGetAndCopy) {
    std::string body;
    body += Say("instance_find", {0, 0}) + Say("instance_find", {0, 1}) + Say("instance_find", {0, 2});
    body += Say("instance_find", {-3, 0}) + Say("instance_find", {1, 0}) + Say("instance_find", {0, -1});
    body += Say("instance_id_get", {0}) + Say("instance_id_get", {3}) + Say("instance_id_get", {4});
    body += Say("instance_id_get", {-1});
    body += Do("t_setvar", {7});
    body += Expr("instance_copy", {0}) + "  call.i t_var 1\n  call.i t_say 1\n  popz.v\n";
    body += Say("instance_number", {2});
    const RunResult r = RunGame(Game(Objects(body), kInstances), 1);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.ticks, 1);
    // The copy takes the next id above the data's highest and carries the variable; it runs no create event (the
    // controller's create event would report again).
    EXPECT_EQ(Joined(r.lines), "100010|100011|-4|100010|100020|-4|100010|100030|-4|-4|7|2");
}

TEST(GameBuiltins, CopyWithEventsRunsThemOnTheCopy) {
    // D's step copies D with its events: the copy reports its create event and is a new instance.
    const std::string dStep = Say("instance_copy", {1}) + Say("instance_number", {3});
    const std::string instances = std::string(kInstances) + "  instance objD 10 10 id 100040\n";
    const RunResult r = RunGame(Game(Objects("", "", dStep), instances), 1);
    EXPECT_EQ(Joined(r.lines), "D create|D create|100041|2");
}

TEST(GameBuiltins, DeactivationInsideOneEvent) {
    std::string body;
    body += Do("instance_deactivate_all", {1});
    body += Say("instance_number", {-3}) + Say("t_deactivated", {100010}) + Say("t_deactivated", {100030});
    body += Do("instance_activate_all");
    body += Say("instance_number", {-3});
    body += Do("instance_deactivate_object", {0});
    body += Say("t_deactivated", {100010}) + Say("t_deactivated", {100011}) + Say("t_deactivated", {100020});
    body += Do("instance_activate_object", {100011});
    body += Say("t_deactivated", {100010}) + Say("t_deactivated", {100011});
    body += Do("instance_activate_object", {0});
    body += Say("t_deactivated", {100010});
    // Deactivating self and activating it again in the same event leaves it active.
    body += Do("instance_deactivate_object", {-1}) + Do("instance_activate_object", {-1});
    body += Say("t_deactivated", {100030});
    // Deactivated and reactivated within the event, each instance still counts once.
    body += Say("instance_number", {0}) + Say("instance_number", {2}) + Say("instance_number", {-3});
    // The controller's step still runs in the frame.
    const RunResult r = RunGame(Game(Objects(body, Text("step")), kInstances), 1);
    EXPECT_EQ(Joined(r.lines), "1|1|0|4|1|1|0|1|0|0|0|2|1|4|step");
}

TEST(GameBuiltins, RegionsAndLaterFrames) {
    std::string body;
    // objA at 0,0 has the box 0..15; the second objA 100..115; objB has no sprite and stands at 50,50.
    body += Do("instance_deactivate_region", {0, 0, 50, 20, 1, 1});
    body += Say("t_deactivated", {100010}) + Say("t_deactivated", {100011}) + Say("t_deactivated", {100020});
    body += Do("instance_activate_region", {16, 0, 10, 10, 1});
    body += Say("t_deactivated", {100010});
    body += Do("instance_activate_region", {-10, 0, 10, 10, 1}); // touches the box's left edge
    body += Say("t_deactivated", {100010});
    // Outside: everything not meeting the region, the controller spared by notme.
    body += Do("instance_deactivate_region", {0, 0, 20, 20, 0, 1});
    body += Say("t_deactivated", {100010}) + Say("t_deactivated", {100011}) + Say("t_deactivated", {100020});
    body += Say("t_deactivated", {100030});
    // An instance without a sprite is judged by its position.
    body += Do("instance_activate_region", {0, 0, 49, 49, 1});
    body += Say("t_deactivated", {100020});
    body += Do("instance_activate_region", {0, 0, 50, 50, 1});
    body += Say("t_deactivated", {100020});
    // In the step the room's lists agree with the flags: one objA is still deactivated.
    const std::string step = Say("instance_number", {0}) + Say("instance_number", {-3}) + Say("instance_find", {0, 0}) +
                             Say("instance_find", {0, 1});
    const RunResult r = RunGame(Game(Objects(body, step), kInstances), 1);
    EXPECT_EQ(Joined(r.lines), "1|0|0|1|0|0|1|1|0|1|0|1|3|100010|-4");
}

TEST(GameBuiltins, DistancesSnapsAndWrapping) {
    std::string body;
    // The controller has no sprite: its box is its position.
    body += Do("t_pos", {0, 0});
    body += Say("distance_to_point", {0, 0}) + Say("distance_to_point", {3, 4});
    body += Say("distance_to_object", {0}) + Say("distance_to_object", {3});
    body += Do("t_pos", {32.0005, 0}) + Say("place_snapped", {16, 0});
    body += Do("t_pos", {32.002, 0}) + Say("place_snapped", {16, 0}) + Say("place_snapped", {0, 0});
    body += Do("t_pos", {-1, 10}) + Do("move_wrap", {1, 0, 0}) + Say("t_x");
    body += Do("t_pos", {641, 10}) + Do("move_wrap", {1, 0, 0}) + Say("t_x");
    body += Do("t_pos", {10, -5}) + Do("move_wrap", {0, 1, 0}) + Say("t_y");
    body += Do("t_pos", {-1, -30}) + Do("move_wrap", {0, 1, 10}) + Say("t_x") + Say("t_y");
    body += Do("motion_set", {90, 4}) + Say("t_direction") + Say("t_speed");
    body += Do("motion_add", {0, 3}) + Say("t_hspeed") + Say("t_speed");
    const RunResult r = RunGame(Game(Objects(body), kInstances), 1);
    // The nearest box of object 0 is objA 100010's, 0..15, which holds the controller's point. Object 3 has no
    // instance.
    EXPECT_EQ(Joined(r.lines), "0|5|0|1000000|1|0|1|639|1|475|-1|470|90|4|3|5");
}

TEST(GameBuiltins, DistanceBetweenBoxes) {
    // objA 100011's box is 100..115 on x and 0..15 on y; the controller stands at (130, 20) with a point box.
    const std::string body = Do("t_pos", {130, 20}) + Say("distance_to_object", {100011}) +
                             Say("distance_to_object", {0}) + Do("t_pos", {130, 10}) +
                             Say("distance_to_object", {100011});
    const RunResult r = RunGame(Game(Objects(body), kInstances), 1);
    ASSERT_EQ(r.lines.size(), 3u);
    EXPECT_NEAR(std::stod(r.lines[0]), std::sqrt(15.0 * 15 + 5 * 5), 0.01); // printed with two decimals
    EXPECT_NEAR(std::stod(r.lines[1]), std::sqrt(15.0 * 15 + 5 * 5), 0.01); // printed with two decimals
    EXPECT_EQ(r.lines[2], "15");
}

TEST(GameBuiltins, MoveRandomKeepsToTheGridAndTheRoom) {
    // objD is given sprite 0 (16 x 16): its random places are multiples of 32 with the box inside the room.
    std::string dStep;
    for (int i = 0; i < 8; ++i) dStep += Do("move_random", {32, 32}) + Say("t_x") + Say("t_y");
    dStep += Say("place_snapped", {32, 32});
    std::string g = Objects("", "", dStep);
    const size_t at = g.find("object objD");
    g.replace(at, std::string("object objD").size(), "object objD sprite 0");
    const RunResult r = RunGame(Game(g, std::string(kInstances) + "  instance objD 3 5 id 100040\n"), 1);
    ASSERT_EQ(r.lines.size(), 18u); // "D create", eight positions, the snap test
    bool moved = false;
    for (int i = 0; i < 8; ++i) {
        const double x = std::stod(r.lines[1 + 2 * i]), y = std::stod(r.lines[2 + 2 * i]);
        EXPECT_EQ(std::fmod(x, 32.0), 0.0) << x;
        EXPECT_EQ(std::fmod(y, 32.0), 0.0) << y;
        EXPECT_GE(x, 0.0);
        EXPECT_LE(x + 15, 640.0);
        EXPECT_GE(y, 0.0);
        EXPECT_LE(y + 15, 480.0);
        moved = moved || x != 3 || y != 5;
    }
    EXPECT_TRUE(moved);
    EXPECT_EQ(r.lines[17], "1");
}

TEST(GameBuiltins, RoomOrder) {
    const std::string body = Say("room_next", {0}) + Say("room_next", {1}) + Say("room_previous", {0}) +
                             Say("room_previous", {1}) + Say("room_next", {99}) + Say("room_previous", {-1});
    const RunResult r = RunGame(Game(Objects(body), kInstances, "room rm1\nend\n"), 1);
    EXPECT_EQ(Joined(r.lines), "1|-1|-1|0|-1|-1");
}

// The family's selector forms of instance_destroy, instance_exists, instance_number and instance_create_depth, put
// in place of whatever registered those names first.
void UseFamilyForms() {
    for (const char* name : {"instance_destroy", "instance_exists", "instance_number", "instance_create_depth",
                             "instance_create_layer", "position_meeting"})
        Function_Replace(name, Game_SelectorRoutine(name));
}

TEST(GameBuiltins, DestroyWithAndWithoutEventsExistsAndNumber) {
    std::string body;
    // In the create event other is the instance itself.
    body += Say("instance_number", {-1}) + Say("instance_number", {-2}) + Say("instance_exists", {0});
    body += Say("instance_exists", {-1}) + Say("instance_exists", {3});
    body += Do("instance_destroy", {100010, 0}); // only the clean-up event
    body += Say("instance_number", {0});
    // A deactivated instance is left alone.
    body += Do("instance_deactivate_object", {100020}) + Do("instance_destroy", {100020});
    body += Do("instance_activate_object", {100020}) + Say("instance_exists", {100020});
    body += Do("instance_destroy", {0}); // the rest of object 0, with both events
    body += Say("instance_exists", {0}) + Say("instance_number", {0});
    body += Say("instance_create_depth", {5, 5, -3, 3});
    body += Do("instance_destroy"); // self
    body += Say("instance_number", {-1}) + Say("instance_exists", {-1});
    std::string g = Code("a_destroy", Text("A destroy")) + Code("a_cleanup", Text("A cleanup"));
    g += Code("c_destroy", Text("C destroy"));
    g += Objects(body);
    g.replace(g.find("object objA sprite 0\n"), std::string("object objA sprite 0\n").size(),
              "object objA sprite 0\n  event destroy a_destroy\n  event cleanup a_cleanup\n");
    g.replace(g.find("  event create ctl_create\n"), std::string("  event create ctl_create\n").size(),
              "  event create ctl_create\n  event destroy c_destroy\n");
    const RunResult r = RunGame(Game(g, kInstances), 1, "", UseFamilyForms);
    EXPECT_EQ(Joined(r.lines), "1|1|1|1|0|A cleanup|1|1|A destroy|A cleanup|0|0|D create|100031|C destroy|0|0");
}

// Inherited and object events, and reflection of built-in instance variables, through the runner's services.
TEST(GameBuiltins, InheritedEventsAndBuiltinVariables) {
    std::string g = "game \"Events\"\nroomorder 0\n";
    g += Code("p_create", Text("P create"));
    g += Code("p_user0", Text("P user0"));
    std::string k =
        Text("K create") + Do("event_inherited") + Do("event_user", {0}) + Do("event_perform_object", {0, 0, 0});
    k += Say("variable_instance_get", {-1, "x"}) + Say("variable_instance_exists", {-1, "x"});
    k += Do("variable_instance_set", {-1, "y", 20}) + Say("t_y");
    g += Code("k_create", k);
    g += "object objP\n  event create p_create\n  event other 10 p_user0\nend\n";
    g += "object objK parent objP\n  event create k_create\nend\n";
    g += "room rm0\n  instance objK 7 9\nend\n";
    const RunResult r = RunGame(g, 1);
    EXPECT_EQ(Joined(r.lines), "K create|P create|P user0|P create|7|1|20");
}

TEST(GameBuiltins, CreateOnLayersByNameAndId) {
    std::string g = "game \"Layers\"\nruntime 2\nroomorder 0\n";
    std::string body = Say("instance_create_layer", {5, 5, "Back", 1}) + Say("instance_create_layer", {6, 6, 8, 1});
    body += Say("instance_create_layer", {7, 7, 99, 1}); // no such layer id: a console line and no instance
    body += Say("instance_number", {1}) + Say("t_layer", {100031}) + Say("t_layer", {100032});
    body += Say("instance_create_depth", {1, 1, -5, 1});
    g += Code("c", body);
    g += "object objC\n  event create c\nend\nobject objB\nend\n";
    g += "room rm0 layout 2\n  instance objC 0 0 id 100030\n  layer instances Actors 7 -20 100030\n"
         "  layer empty Back 8 100\nend\n";
    const RunResult r = RunGame(g, 1, "", UseFamilyForms);
    EXPECT_EQ(Joined(r.lines), "100031|100032|-4|2|8|8|100033");
}

TEST(GameBuiltins, PositionMeetingGivesABool) {
    auto kindOf = [](std::initializer_list<A> args) {
        return Expr("position_meeting", args) + "  call.i is_bool 1\n  call.i t_say 1\n  popz.v\n";
    };
    std::string body = kindOf({5, 5, 0}) + kindOf({500, 5, 0});
    body += Say("position_meeting", {5, 5, 0}) + Say("position_meeting", {50, 5, 0});
    // An instance id is tested without the tree; an object with instances through it, at the integer point.
    body += Say("position_meeting", {5, 5, 100011}) + Say("position_meeting", {105, 5, 100011});
    body += Say("position_meeting", {-0.5, 5, 0}) + Say("position_meeting", {5, 5, 3});
    const RunResult r = RunGame(Game(Objects(body), kInstances), 1, "", UseFamilyForms);
    EXPECT_EQ(Joined(r.lines), "1|1|1|0|0|1|1|0");
}

// With bit 15 of the header's flags the finders and creators hand out references; the other built-ins keep ids.
// In a collision event other is the instance met: place_meeting with -2 tests against it.
TEST(GameBuiltins, PlaceMeetingWithOther) {
    std::string g = "game \"Meet\"\nroomorder 0\n";
    g += Code("p_hit", Say("place_meeting", {0, 0, -2}) + Say("place_meeting", {100, 100, -2}) +
                           Say("place_meeting", {0, 0, -4}) + Say("place_meeting", {0, 0, 1}) + Do("game_end"));
    g += "object objP sprite 0\n  event collision objQ p_hit\nend\nobject objQ sprite 0\nend\n";
    g += "room rm0\n  instance objP 0 0\n  instance objQ 8 8\nend\n";
    const RunResult r = RunGame(g, 2);
    EXPECT_EQ(Joined(r.lines), "1|0|0|1");
}

TEST(GameBuiltins, ReferenceModeHandsOutReferences) {
    auto typeOf = [](const char* fn, std::initializer_list<A> args) {
        return Expr(fn, args) + "  call.i typeof 1\n  call.i t_say 1\n  popz.v\n";
    };
    std::string body = typeOf("instance_find", {0, 0}) + typeOf("instance_find", {0, 5});
    body += typeOf("instance_create_depth", {0, 0, 0, 1}) + typeOf("instance_id_get", {0});
    // Nothing found is a null reference: still a struct, shown as null.
    body += Say("instance_find", {0, 5});
    std::string g = Game(Objects(body), kInstances);
    g.replace(g.find("roomorder"), 0, "flags 0x8000\n");
    const RunResult r = RunGame(g, 1, "", UseFamilyForms);
    ASSERT_EQ(r.lines.size(), 5u);
    EXPECT_EQ(r.lines[0], "struct");
    EXPECT_EQ(r.lines[1], "struct");
    EXPECT_EQ(r.lines[2], r.lines[0]);
    EXPECT_EQ(r.lines[3], "number");
    EXPECT_EQ(r.lines[4], "null");
}

// The yes/no queries give the reals 1 and 0 (only position_meeting gives a bool); place_empty reads its object only
// when exactly three arguments are passed; move_outside_* leave the result as preset.
TEST(GameBuiltins, YesNoQueriesGiveReals) {
    auto typeOf = [](const char* fn, std::initializer_list<A> args) {
        return Expr(fn, args) + "  call.i typeof 1\n  call.i t_say 1\n  popz.v\n";
    };
    std::string body;
    body += typeOf("place_meeting", {0, 0, 1}) + typeOf("place_free", {0, 0}) + typeOf("place_empty", {0, 0});
    body += typeOf("position_empty", {5, 5}) + typeOf("position_meeting", {5, 5, 1});
    body += typeOf("move_outside_solid", {0, 0}) + typeOf("move_outside_all", {0, 0});
    body += Say("place_meeting", {0, 0, 1}) + Say("place_meeting", {200, 200, 1});
    body += Say("place_free", {0, 0}) + Say("place_free", {200, 200}); // Q is solid, R is not
    body += Say("place_empty", {40, 0}) + Say("place_empty", {40, 0, 1}) + Say("place_empty", {40, 0, 1, 0});
    body += Say("position_empty", {10, 10}) + Say("position_empty", {300, 300});
    std::string g = "game \"YesNo\"\nroomorder 0\n" + Code("p_create", body);
    g += "object objP sprite 0\n  event create p_create\nend\nobject objQ sprite 0 solid\nend\n"
         "object objR sprite 0\nend\n";
    g += "room rm0\n  instance objQ 8 8\n  instance objR 40 0\n  instance objP 0 0\nend\n";
    const RunResult r = RunGame(g, 1);
    EXPECT_EQ(Joined(r.lines), "number|number|number|number|bool|undefined|undefined|1|0|0|1|0|1|0|0|1");
}

// t_list(v): a new ds_list holding v; t_list_text(list): its items joined by commas.
void F_TList(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const int32_t id = DS_ListCreate();
    DS_ListAddReal(id, Arg_GetReal(args, argc, 0));
    result = RValue_MakeReal(id);
}
void F_TListText(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const int32_t id = Arg_GetInt32(args, argc, 0);
    std::string text;
    for (int32_t i = 0; i < DS_ListSize(id); ++i)
        text += (text.empty() ? "" : ",") + std::to_string(int(DS_ListFindReal(id, i)));
    RValue_CreateString(&result, text.c_str());
}
void InstallLists() {
    Function_Add("t_list", F_TList, 1);
    Function_Add("t_list_text", F_TListText, 1);
}

TEST(GameBuiltins, CollisionListsAppendInSearchOrDistanceOrder) {
    // Three boxes at distances 30, 10 and 20 from (200, 200), made in that order.
    const char* instances = "  instance objA 230 200 id 100050\n  instance objA 210 200 id 100051\n"
                            "  instance objA 220 200 id 100052\n  instance objCtl 0 0 id 100030\n";
    // Each call gets a new list already holding 99 and reports the count it returned and the list's contents.
    std::string body;
    auto run = [&body](const char* fn, std::initializer_list<A> before, std::initializer_list<A> after) {
        body += "  push.d 99\n  conv.d.v\n  call.i t_list 1\n  pop.v.v self.lst\n";
        // the arguments go on last first: those after the list, the list, those before it
        std::string pushes;
        for (auto it = after.end(); it != after.begin();) pushes += (--it)->text;
        pushes += "  push.v self.lst\n";
        for (auto it = before.end(); it != before.begin();) pushes += (--it)->text;
        body += pushes + "  call.i " + std::string(fn) + " " + std::to_string(before.size() + after.size() + 1) +
                "\n  call.i t_say 1\n  popz.v\n  push.v self.lst\n  call.i t_list_text 1\n  call.i t_say 1\n"
                "  popz.v\n";
    };
    run("collision_circle_list", {200, 200, 100, 0, 0, 0}, {1});
    run("collision_circle_list", {200, 200, 100, 0, 0, 0}, {0});
    run("collision_rectangle_list", {205, 190, 226, 210, 0, 0, 0}, {1}); // centre 215.5: 210 and 220 tie-free
    run("collision_line_list", {0, 205, 215, 205, 0, 0, 0}, {1});
    run("collision_point_list", {225, 205, 0, 0, 0}, {1});
    run("collision_ellipse_list", {100, 100, 300, 300, 0, 0, 0}, {1});
    run("instance_position_list", {231, 201, 0}, {1});
    run("instance_place_list", {0, 0, 0}, {1}); // the controller has no shape: it meets nothing
    const RunResult r = RunGame(Game(Objects(body), instances), 1, "", [] {
        InstallLists();
        UseFamilyForms();
    });
    ASSERT_EQ(r.lines.size(), 16u) << Joined(r.lines);
    EXPECT_EQ(r.lines[0], "3");
    EXPECT_EQ(r.lines[1], "99,100051,100052,100050"); // nearest first, after what the list held
    EXPECT_EQ(r.lines[2], "3");
    std::vector<std::string> unordered;
    std::stringstream ss(r.lines[3]);
    for (std::string item; std::getline(ss, item, ',');) unordered.push_back(item);
    std::sort(unordered.begin(), unordered.end());
    EXPECT_EQ(unordered, (std::vector<std::string>{"100050", "100051", "100052", "99"}));
    EXPECT_EQ(r.lines[4], "2"); // the rectangle 205..226 meets the boxes at 210 and 220 (230's starts at 230)
    EXPECT_EQ(r.lines[5], "99,100052,100051");
    EXPECT_EQ(r.lines[6], "1"); // the line ends at x 215: only the box from 210 reaches it
    EXPECT_EQ(r.lines[7], "99,100051");
    EXPECT_EQ(r.lines[8], "2"); // (225, 205) lies in the boxes from 210 and from 220
    EXPECT_EQ(r.lines[9], "99,100052,100051");
    EXPECT_EQ(r.lines[10], "3");
    EXPECT_EQ(r.lines[12], "2"); // (231, 201) lies in the boxes from 220 and 230
    EXPECT_EQ(r.lines[13], "99,100050,100052");
    EXPECT_EQ(r.lines[14], "0");
    EXPECT_EQ(r.lines[15], "99");
}

// Path 0: a straight line from (0, 0) to (100, 0), point speed 100.
void StraightPath(const void*, float f, float* x, float* y, float* speed) {
    *x = 100 * f;
    *y = 0;
    *speed = 100;
}
bool PathGet(int index, WorldPath* out) {
    if (index != 0) return false;
    *out = WorldPath{nullptr, 100.0f, StraightPath};
    return true;
}

TEST(GameBuiltins, PathsOnTheCallingInstance) {
    // At speed 10 along path 0: P1 in absolute placement (it jumps to the path's start), P2 relative to where it
    // stands, P3 starts a relative path and at once ends it (it stays). Each reports its x in its step, before the
    // motion.
    std::string g = Code("p1_create", Do("path_start", {0, 10, 0, 1}));
    g += Code("p2_create", Do("path_start", {0, 10, 0, 0}));
    g += Code("p3_create", Do("path_start", {0, 10, 0, 0}) + Do("path_end"));
    g += Code("p_report", Say("t_x"));
    g += Objects("");
    for (const char* n : {"1", "2", "3"})
        g += std::string("object objP") + n + "\n  event create p" + n + "_create\n  event step 0 p_report\nend\n";
    const std::string instances =
        std::string(kInstances) + "  instance objP1 50 50\n  instance objP2 50 50\n" + "  instance objP3 70 70\n";
    const RunResult r = RunGame(Game(g, instances), 3, "", [] { g_WorldResources.pathGet = PathGet; });
    EXPECT_EQ(Joined(r.lines), "0|50|70|10|60|70|20|70|70");
}

TEST_F(GameGeometry, CollisionListWithABadListIdSearchesNothing) {
    EXPECT_EQ(CallError("collision_point_list", {0, 0, -3, 0, 0, 77, 1}), "Data structure with index does not exist.");
    EXPECT_EQ(CallError("instance_place_list", {0, 0, -3, 77, 0}), "Data structure with index does not exist.");
}

TEST_F(GameGeometry, CreateOnAMissingLayerNameIsAnError) {
    CRoom room;
    CRoom* saved = Run_Room;
    Run_Room = &room;
    EXPECT_EQ(CallError("instance_create_layer", {0, 0, "Nowhere", 0}),
              "instance_create_layer :: specified layer \"Nowhere\" does not exist");
    Run_Room = saved;
}

// A timer device with periods from 2 to 16 milliseconds that records what it began and ended.
std::vector<std::string>& TimerLog() {
    static std::vector<std::string> log;
    return log;
}
const TimerDevice kFakeTimer = {
    [](uint32_t* lo, uint32_t* hi) {
        *lo = 2;
        *hi = 16;
        return true;
    },
    [](uint32_t p) {
        TimerLog().push_back("begin " + std::to_string(p));
        return true;
    },
    [](uint32_t p) { TimerLog().push_back("end " + std::to_string(p)); },
};

TEST_F(GameGeometry, SchedulerResolutionOnTheTimerDevice) {
    TimerLog().clear();
    Runner_SetTimerDevice(&kFakeTimer);
    EXPECT_EQ(Call("scheduler_resolution_get", {}).Real(), -1.0);
    Call("scheduler_resolution_set", {5});
    EXPECT_EQ(Call("scheduler_resolution_get", {}).Real(), 5.0);
    Call("scheduler_resolution_set", {100}); // clamped to the device's range, the previous period ended first
    EXPECT_EQ(Call("scheduler_resolution_get", {}).Real(), 16.0);
    Call("scheduler_resolution_set", {1});
    EXPECT_EQ(Call("scheduler_resolution_get", {}).Real(), 2.0);
    Call("scheduler_resolution_set", {0}); // below 1: only the period in force ends
    EXPECT_EQ(Call("scheduler_resolution_get", {}).Real(), -1.0);
    Runner_SetTimerDevice(nullptr);
    EXPECT_EQ(TimerLog(), (std::vector<std::string>{"begin 5", "end 5", "begin 16", "end 16", "begin 2", "end 2"}));
}

TEST_F(GameGeometry, SelectorFormsWithoutARoom) {
    // Code run without an instance as self: self and other count 0, nothing exists, nothing is made.
    EXPECT_EQ(Call("instance_number", {-1}).Real(), 0.0);
    EXPECT_EQ(Call("instance_number", {-3}).Real(), 0.0);
    EXPECT_EQ(Call("instance_exists", {-3}).Real(), 0.0);
    EXPECT_EQ(Call("instance_create_depth", {0, 0, 0, 0}).Real(), -1.0);
    EXPECT_EQ(CallError("instance_destroy", {}), "");
}

} // namespace
