// The built-in variable table: registration, lookup, dispatch by id, the setters' rounding and clamping rules and
// the instance and global variables.
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "WorldFixture.h"
#include "foundation/FileLayer.h"
#include "foundation/FrameClock.h"
#include "foundation/Path.h"
#include "foundation/Timing.h"
#include "value/Error.h"
#include "vm/VM.h"
#include "world/BuiltinVariables.h"

namespace {

// The fixture fills the built-in variable table and gives each test a current room holding one
// instance of object 0 at (10, 20). Tests turn a name into an id with Id, pass it to
// Variable_BuiltIn_Get or Variable_BuiltIn_Set through the small wrappers, then compare the
// reading with the instance, the room or another global. The table, Run_Room and the game
// variables are globals shared by the whole process, so SetUp builds them afresh and TearDown
// undoes them. Tests that change other globals put those back themselves.
class BuiltinVarTest : public WorldTest {
protected:
    // The order matters: the base fixture comes first, and object 0 and the current room must
    // exist before CreateInstance makes an instance of that object.
    void SetUp() override {
        WorldTest::SetUp();
        Variable_BuiltIn_Init();
        GameVariables_Reset();
        MakeObject(0, "obj_a", -1, 0);
        room = new CRoom();
        Room_Append(room, "rm");
        Run_Room = room;
        inst = room->CreateInstance(10, 20, 0);
    }
    // Run_Room is cleared before the base teardown, so the global no longer points at this test's
    // room while the world is taken down.
    void TearDown() override {
        Run_Room = nullptr;
        GameVariables_Reset();
        Variable_BuiltIn_Free();
        WorldTest::TearDown();
    }
    // An unknown name is only recorded as a failure: the -1 is still returned and the test goes
    // on, and the table then refuses that id.
    static int Id(const char* name) {
        const int id = Variable_BuiltIn_Find(name);
        EXPECT_GE(id, 0) << name;
        return id;
    }
    // A null target means the fixture's instance, so a test that wants to pass no instance has to
    // call Variable_BuiltIn_Get directly. When the variable yields a string, the caller frees the
    // returned value with RValue_Free.
    RValue Get(const char* name, int index = VARIABLE_NO_INDEX, QBObjectBase* target = nullptr) {
        RValue r = RValue_MakeUnset();
        EXPECT_TRUE(Variable_BuiltIn_Get(target ? target : inst, Id(name), index, &r)) << name;
        return r;
    }
    double Real(const char* name, int index = VARIABLE_NO_INDEX) {
        RValue r = Get(name, index);
        EXPECT_EQ(RValue_Kind(&r), VALUE_REAL) << name;
        return r.val;
    }
    // The result tells whether the table handled the write, not whether a value was stored:
    // writing 4 to mouse_button returns true and the old 2 stays. A read-only variable throws
    // instead of returning false.
    bool Set(const char* name, double v, int index = VARIABLE_NO_INDEX) {
        const RValue r = RValue_MakeReal(v);
        return Variable_BuiltIn_Set(inst, Id(name), index, &r);
    }
    // Gives back the text of the error that f throws, or an empty string when it throws none.
    // Other exception types pass through and fail the test.
    static std::string ErrorOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const QBQVLException& e) {
            return e.Text();
        }
        return "";
    }
    CRoom* room = nullptr;
    CInstance* inst = nullptr;
};

TEST_F(BuiltinVarTest, RegistrationOrderFixesIdsAndTheBoundary) {
    EXPECT_EQ(Variable_BuiltIn_Find("x"), 0);
    EXPECT_EQ(Variable_BuiltIn_Find("y"), 1);
    // The boundary is the first id after the instance variables, one past sequence_instance.
    // Inserting an entry on the wrong side of it would break both this check and the next.
    EXPECT_EQ(Variable_BuiltIn_Boundary(), Variable_BuiltIn_Find("argument_relative"));
    EXPECT_EQ(Variable_BuiltIn_Find("sequence_instance") + 1, Variable_BuiltIn_Boundary());
    // The sixteen numbered arguments have to span consecutive ids, so that argument0 plus 15 is
    // argument15.
    EXPECT_EQ(Variable_BuiltIn_Find("argument0") + 15, Variable_BuiltIn_Find("argument15"));
    EXPECT_EQ(Variable_BuiltIn_Find("browser_height"), Variable_BuiltIn_Count() - 1); // the platform list is last
    EXPECT_GT(Variable_BuiltIn_Count(), 200);
    EXPECT_LE(Variable_BuiltIn_Count(), BUILTIN_VARIABLE_CAPACITY);
    EXPECT_GE(Variable_BuiltIn_Find("NaN"), 0);
    EXPECT_EQ(Variable_BuiltIn_Find("nan"), -1); // case-sensitive
    EXPECT_STREQ(Variable_BuiltIn_GetName(-1), "<unknown built-in variable>");
    EXPECT_STREQ(Variable_BuiltIn_GetName(500), "<unknown built-in variable>");
    EXPECT_STREQ(Variable_BuiltIn_GetName(Variable_BuiltIn_Find("room")), "room");
    // Two names share one getter and setter.
    EXPECT_EQ(Variable_BuiltIn_Entry(Id("background_color"))->getter,
              Variable_BuiltIn_Entry(Id("background_colour"))->getter);
    // hasSetter tells a read-only variable apart without attempting a write, which would throw.
    EXPECT_FALSE(Variable_BuiltIn_Entry(Id("id"))->hasSetter);
    EXPECT_TRUE(Variable_BuiltIn_Entry(Id("x"))->hasSetter);
}

TEST_F(BuiltinVarTest, IdsWithoutAnEntryAreRefused) {
    // Count() is the first id past the last entry, and -1 is what Find answers for an unknown
    // name, so a lookup result used unchecked is refused too.
    for (int id : {Variable_BuiltIn_Count(), 499, 9999, -1}) {
        RValue r = RValue_MakeUnset();
        EXPECT_FALSE(Variable_BuiltIn_Get(inst, id, VARIABLE_NO_INDEX, &r)) << id;
        // A refused read leaves the result as the caller made it, here still unset.
        EXPECT_EQ(r.kind, VALUE_UNSET);
        const RValue v = RValue_MakeReal(1);
        EXPECT_FALSE(Variable_BuiltIn_Set(inst, id, VARIABLE_NO_INDEX, &v)) << id;
    }
    // An instance variable asked of no instance at all (the interpreter's built-in push passes none).
    RValue r = RValue_MakeUnset();
    EXPECT_FALSE(Variable_BuiltIn_Get(nullptr, Id("x"), VARIABLE_NO_INDEX, &r));
}

TEST_F(BuiltinVarTest, ReadOnlyWriteReportsTheName) {
    const int before = inst->id;
    EXPECT_EQ(ErrorOf([&] { Set("id", 5); }), "unable to set built in variable id\n");
    EXPECT_EQ(inst->id, before);
    EXPECT_EQ(ErrorOf([&] { Set("room_first", 5); }), "unable to set built in variable room_first\n");
}

TEST_F(BuiltinVarTest, RoundingAndTruncation) {
    struct Case {
        double in;
        int32_t round, trunc;
    };
    // Rounding goes to the nearest whole number with ties to the even one: 2.5 gives 2, 3.5 gives
    // 4. Truncation drops the fraction towards zero: -2.9 gives -2. NaN, the infinities and
    // results outside the 32-bit range become 0. The row 2147483647.5 separates the two: truncated
    // it is 2147483647 and still fits, rounded it is 2147483648, one too many, and becomes 0.
    const Case cases[] = {
        {2.5, 2, 2},
        {3.5, 4, 3},
        {-2.5, -2, -2},
        {-0.5, 0, 0},
        {1.4999, 1, 1},
        {2.9, 3, 2},
        {-2.9, -3, -2},
        {NAN, 0, 0},
        {3e9, 0, 0},
        {-3e9, 0, 0},
        {2147483647.0, 2147483647, 2147483647},
        {-2147483648.0, int32_t(-2147483648.0), int32_t(-2147483648.0)},
        {2147483647.5, 0, 2147483647},
        {INFINITY, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Variable_RoundInt(c.in), c.round) << c.in;
        EXPECT_EQ(Variable_TruncInt(c.in), c.trunc) << c.in;
    }
}

TEST_F(BuiltinVarTest, PositionAndMotion) {
    // The flag is lowered first, so that finding it raised afterwards proves the write to x did
    // it.
    inst->flags &= ~INSTANCE_BBOX_DIRTY;
    ASSERT_TRUE(Set("x", 42.5));
    EXPECT_EQ(inst->x, 42.5f);
    EXPECT_EQ(inst->y, 20.0f);
    EXPECT_TRUE(inst->flags & INSTANCE_BBOX_DIRTY);
    inst->flags &= ~INSTANCE_BBOX_DIRTY;
    ASSERT_TRUE(Set("xprevious", 3));
    EXPECT_EQ(inst->xprevious, 3.0f);
    EXPECT_EQ(inst->x, 42.5f);
    // xprevious is only a remembered place, so writing it must neither move the instance nor mark
    // the box for a new calculation.
    EXPECT_FALSE(inst->flags & INSTANCE_BBOX_DIRTY);
    ASSERT_TRUE(Set("hspeed", 3));
    ASSERT_TRUE(Set("vspeed", -4));
    // The speed is derived from the two components: 3 and -4 give the square root of 9 + 16, which
    // is 5. The comparison is loose because the value is calculated.
    EXPECT_NEAR(Real("speed"), 5.0, 1e-4);
    ASSERT_TRUE(Set("direction", 450));
    // 450 - 360 = 90. Turning the direction leaves the speed alone, which is why it is still 5 at
    // the end of the test.
    EXPECT_NEAR(Real("direction"), 90.0, 1e-4); // wrapped
    ASSERT_TRUE(Set("friction", 0.25));
    EXPECT_EQ(Real("friction"), 0.25);
    EXPECT_EQ(inst->speed, 5.0f); // friction alone changes nothing else
}

TEST_F(BuiltinVarTest, AlarmsClampTheIndexAndTruncate) {
    // Alarms truncate where most index variables round: 2.9 is stored as 2, and -2.9 below as -2,
    // where rounding would give 3 and -3.
    ASSERT_TRUE(Set("alarm", 2.9, 3));
    EXPECT_EQ(inst->alarm[3], 2);
    ASSERT_TRUE(Set("alarm", -2.9, 4));
    EXPECT_EQ(inst->alarm[4], -2);
    ASSERT_TRUE(Set("alarm", 7, 12)); // outside the range: alarm 0
    EXPECT_EQ(inst->alarm[0], 7);
    ASSERT_TRUE(Set("alarm", 8)); // no index: alarm 0
    EXPECT_EQ(inst->alarm[0], 8);
    // Reads follow the same index rule as writes: 12 and -1 both fall back to alarm 0, which now
    // holds 8, while alarm 3 still has its own 2.
    EXPECT_EQ(Real("alarm", 12), 8);
    EXPECT_EQ(Real("alarm", -1), 8);
    EXPECT_EQ(Real("alarm", 3), 2);
}

TEST_F(BuiltinVarTest, FlagRules) {
    struct Case {
        const char* name;
        uint32_t bit;
        double value;
        bool on;
    };
    // The rows for visible fit rounding first and then testing for non-zero: 0.5 rounds to the
    // even 0 and is off, 1.5 rounds to 2 and is on, and -1 counts as on. timeline_running differs,
    // since a negative value switches it off.
    const Case cases[] = {
        {"visible", INSTANCE_VISIBLE, -1, true},
        {"visible", INSTANCE_VISIBLE, 0.4, false},
        {"visible", INSTANCE_VISIBLE, 0.5, false},
        {"visible", INSTANCE_VISIBLE, 1.5, true},
        {"persistent", INSTANCE_PERSISTENT, -3, true},
        {"persistent", INSTANCE_PERSISTENT, 0, false},
        {"timeline_running", INSTANCE_TIMELINE_RUNNING, 1, true},
        {"timeline_running", INSTANCE_TIMELINE_RUNNING, -1, false}, // 1-or-more rule: -1 stops it
        {"timeline_loop", INSTANCE_TIMELINE_LOOP, 0.6, true},
        {"timeline_loop", INSTANCE_TIMELINE_LOOP, 0.5, false},
        {"solid", INSTANCE_SOLID, -1, true},
        {"solid", INSTANCE_SOLID, 0, false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Set(c.name, c.value)) << c.name;
        EXPECT_EQ((inst->flags & c.bit) != 0, c.on) << c.name << " = " << c.value;
        // The getter answers from the flag bit, so the reading is exactly 1 or 0 whatever was
        // written: persistent set to -3 reads 1.
        EXPECT_EQ(Real(c.name), c.on ? 1.0 : 0.0) << c.name;
    }
}

TEST_F(BuiltinVarTest, ImageSingleAndSimpleDraw) {
    inst->image_speed = 1;
    inst->image_index = 2;
    // While the image is animating, image_single reads -1. Once the speed is 0 it reads
    // image_index, as the 3 further down shows.
    EXPECT_EQ(Real("image_single"), -1);
    ASSERT_TRUE(Set("image_single", 3));
    EXPECT_EQ(inst->image_speed, 0.0f);
    EXPECT_EQ(inst->image_index, 3.0f);
    EXPECT_EQ(Real("image_single"), 3);
    // Writing -1 starts the animation again at speed 1 and keeps the current image, so image_index
    // stays 3 and does not become -1.
    ASSERT_TRUE(Set("image_single", -1));
    EXPECT_EQ(inst->image_speed, 1.0f);
    EXPECT_EQ(inst->image_index, 3.0f);

    // Sets the starting state by hand. From here on the setters themselves must bring the flag up
    // to date: alpha 0.5 drops it, alpha 1 restores it and a blend of 255 drops it again, with no
    // further call to UpdateSimpleDraw.
    inst->UpdateSimpleDraw();
    ASSERT_TRUE(inst->flags & INSTANCE_SIMPLE_DRAW);
    ASSERT_TRUE(Set("image_alpha", 0.5));
    EXPECT_FALSE(inst->flags & INSTANCE_SIMPLE_DRAW);
    ASSERT_TRUE(Set("image_alpha", 1));
    EXPECT_TRUE(inst->flags & INSTANCE_SIMPLE_DRAW);
    ASSERT_TRUE(Set("image_blend", 255));
    EXPECT_EQ(inst->image_blend, 255u);
    EXPECT_FALSE(inst->flags & INSTANCE_SIMPLE_DRAW);
}

TEST_F(BuiltinVarTest, SingleRoundedIndexVariables) {
    ASSERT_TRUE(Set("mask_index", 2.5));
    EXPECT_EQ(inst->mask_index, 2);
    ASSERT_TRUE(Set("mask_index", 3.5));
    EXPECT_EQ(inst->mask_index, 4);
    ASSERT_TRUE(Set("path_endaction", 1.5));
    // This write creates the path block when there is none, so pathBlock may be dereferenced here.
    // 1.5 is a tie and goes to the even 2.
    EXPECT_EQ(inst->pathBlock->pathEndAction, 2);
    ASSERT_TRUE(Set("timeline_index", 5e9));
    // 5e9 does not fit in 32 bits and becomes 0, which is a valid index and not the -1 that stands
    // for no timeline.
    EXPECT_EQ(inst->pathBlock->timelineIndex, 0);
}

TEST_F(BuiltinVarTest, PathAndTimelineBlockDefaults) {
    ASSERT_EQ(inst->pathBlock, nullptr);
    // Without a block these variables read -1, and reading must not create one: if it did,
    // timeline_speed on the next line would already give the block's own 1.
    EXPECT_EQ(Real("timeline_position"), -1);
    EXPECT_EQ(Real("timeline_speed"), -1);
    EXPECT_EQ(Real("path_index"), -1);
    EXPECT_EQ(Real("timeline_index"), -1);
    ASSERT_TRUE(Set("path_speed", 4));
    // The first write to a path variable creates the whole block, so the timeline variables change
    // from -1 to the block's starting values, 0 and 1, without being written.
    ASSERT_NE(inst->pathBlock, nullptr);
    EXPECT_EQ(Real("timeline_position"), 0);
    EXPECT_EQ(Real("timeline_speed"), 1);
    EXPECT_EQ(Real("path_speed"), 4);
    ASSERT_TRUE(Set("path_position", 1.5));
    // Path positions are clamped to the range 0 to 1: 1.5 is stored as 1, and the -2 below as 0.
    EXPECT_EQ(Real("path_position"), 1);
    ASSERT_TRUE(Set("path_positionprevious", -2));
    EXPECT_EQ(Real("path_positionprevious"), 0);
}

TEST_F(BuiltinVarTest, DepthQueuesOnceAndOnlyOnChange) {
    // Starts from an empty queue, so the counts below come from this test's writes alone.
    Run_ResortList.Clear();
    ASSERT_TRUE(Set("depth", inst->depth));
    EXPECT_EQ(Run_ResortList.count, 0);
    ASSERT_TRUE(Set("depth", 5));
    ASSERT_TRUE(Set("depth", 6));
    // Two real changes in a row leave a single entry, while the depth itself follows the last
    // write.
    EXPECT_EQ(Run_ResortList.count, 1);
    EXPECT_EQ(Real("depth"), 6);
    // The list is global, so the queued instance is taken out before the test ends.
    Run_ResortList.Clear();
}

TEST_F(BuiltinVarTest, SpriteSizesAndBox) {
    EXPECT_EQ(Real("sprite_width"), 0);          // no sprite
    FakeAssets::AddSprite(3, 0, 0, 15, 7, 4, 2); // without the sprite code: the extent of the sprite's box
    ASSERT_TRUE(Set("sprite_index", 3));
    ASSERT_TRUE(Set("image_xscale", -2));
    // The box runs from 0 to 15 with both ends included, so it is 16 wide, and the scale of -2
    // makes that -32. The height is 7 - 0 + 1 = 8 at scale 1, and the x origin 4 times -2 gives an
    // offset of -8: the sign of the scale is kept.
    EXPECT_EQ(Real("sprite_width"), -32);
    EXPECT_EQ(Real("sprite_height"), 8);
    EXPECT_EQ(Real("sprite_xoffset"), -8);
    inst->SetPosition(100, 50);
    EXPECT_TRUE(inst->flags & INSTANCE_BBOX_DIRTY);
    const double right = Real("bbox_right"); // the read brings the box up to date first
    EXPECT_FALSE(inst->flags & INSTANCE_BBOX_DIRTY);
    // The box fields may only be compared after the read above, because until then they still
    // describe the old position.
    EXPECT_EQ(right, inst->bbox.right);
    EXPECT_EQ(Real("bbox_left"), inst->bbox.left);
}

TEST_F(BuiltinVarTest, IdentityReads) {
    EXPECT_EQ(Real("id"), inst->id);
    EXPECT_EQ(Real("object_index"), 0);
    EXPECT_EQ(Real("webgl_enabled"), 1);
    EXPECT_EQ(Real("layer"), -1); // not on a layer
    RValue s = Get("sequence_instance");
    EXPECT_EQ(s.kind, VALUE_UNDEFINED);
}

// ---- global variables --------------------------------------------------------------------------------------------

struct ArgsScope {
    // Points the interpreter's current arguments at a test's own array. The destructor puts the
    // old ones back even when a failed ASSERT leaves the test early, so the globals do not keep a
    // pointer to a dead array. The array is borrowed, not owned.
    ArgsScope(RValue* args, int n) : savedArgs(VM_CurrentArgs), savedCount(VM_CurrentArgCount) {
        VM_CurrentArgs = args;
        VM_CurrentArgCount = n;
    }
    ~ArgsScope() {
        VM_CurrentArgs = savedArgs;
        VM_CurrentArgCount = savedCount;
    }
    RValue* savedArgs;
    int savedCount;
};

TEST_F(BuiltinVarTest, ArgumentsStayInsideTheCallsOwnArguments) {
    RValue args[2] = {RValue_MakeReal(11), RValue_MakeReal(22)};
    // Declared after args and therefore destroyed before it, so the globals are restored while the
    // array is still alive.
    ArgsScope scope(args, 2);
    EXPECT_EQ(Real("argument_count"), 2);
    EXPECT_EQ(Real("argument1"), 22);
    RValue a3 = Get("argument3");
    // A numbered argument that was not given reads as undefined, while the indexed form below
    // throws for an index at or past the count.
    EXPECT_EQ(a3.kind, VALUE_UNDEFINED);
    EXPECT_EQ(Real("argument", 1), 22);
    EXPECT_EQ(ErrorOf([&] { Get("argument", 2); }), "illegal access of argument, argument is not provided to script");
    // A negative index throws on a read. Writes are more lenient: the index 40 below is taken as
    // argument 0.
    EXPECT_EQ(ErrorOf([&] {
                  RValue r = RValue_MakeUnset();
                  Variable_BuiltIn_Get(inst, Id("argument"), -1, &r);
              }),
              "illegal access of argument, argument is not provided to script");
    ASSERT_TRUE(Set("argument0", 5));
    // The write lands in the caller's own array, since the globals point at it and not at a copy.
    EXPECT_EQ(args[0].val, 5);
    ASSERT_TRUE(Set("argument5", 9));    // beyond the arguments given: nothing is written anywhere
    ASSERT_TRUE(Set("argument", 7, 40)); // index outside 0..15 means argument 0
    EXPECT_EQ(args[0].val, 7);
    ASSERT_TRUE(Set("argument", 8, 3)); // argument 3 was not given
    // With two arguments given, the write to argument 3 is dropped and the last real argument
    // keeps its 22.
    EXPECT_EQ(args[1].val, 22);
    // A global variable ignores the target: a struct gets the same answer.
    QBObjectBase* st = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    RValue viaStruct = Get("argument_count", VARIABLE_NO_INDEX, st);
    EXPECT_EQ(viaStruct.val, 2);
}

TEST_F(BuiltinVarTest, ValueConstants) {
    RValue nan = Get("NaN");
    uint64_t bits;
    // NaN compares unequal even to itself, so the bits are compared, which also fixes the sign bit
    // and the quiet form.
    std::memcpy(&bits, &nan.val, 8);
    EXPECT_EQ(bits, 0xFFF8000000000000ull);
    EXPECT_TRUE(std::isinf(Real("infinity")));
    RValue p = Get("pointer_invalid");
    EXPECT_EQ(p.kind, VALUE_PTR);
    // The invalid pointer has every bit set, and only the kind tells it apart from a number.
    EXPECT_EQ(p.v64, -1);
    EXPECT_EQ(p.flags, 0u);
    RValue n = Get("pointer_null");
    EXPECT_EQ(n.kind, VALUE_PTR);
    EXPECT_EQ(n.ptr, nullptr);
    RValue u = Get("undefined");
    EXPECT_EQ(u.kind, VALUE_UNDEFINED);
}

// (Running out of lives or health performs an event: the runner's own definitions, tests/runner.)
TEST_F(BuiltinVarTest, LivesHealthAndScoreKeepTheirValues) {
    ASSERT_TRUE(Set("lives", 0.4)); // rounds to 0
    EXPECT_EQ(Real("lives"), 0);
    ASSERT_TRUE(Set("health", 0.5));
    EXPECT_EQ(Real("health"), 0.5); // unrounded
    ASSERT_TRUE(Set("score", 2.5));
    // 2.5 is a tie and goes to the even 2.
    EXPECT_EQ(Real("score"), 2);
}

TEST_F(BuiltinVarTest, RoomVariables) {
    // 0.4 becomes 0 as a whole number and is refused before anything is stored, so the room keeps
    // its 30. The 59.7 below is truncated to 59, not rounded to 60.
    EXPECT_EQ(ErrorOf([&] { Set("room_speed", 0.4); }), "Trying to set the room speed to a value <= 0.");
    EXPECT_EQ(room->speed, 30);
    ASSERT_TRUE(Set("room_speed", 59.7));
    EXPECT_EQ(room->speed, 59);
    ASSERT_TRUE(Set("room_width", 800.5));
    EXPECT_EQ(room->width, 800);
    RValue cap;
    RValue_CreateString(&cap, "Level 1");
    cap.flags = 0;
    ASSERT_TRUE(Variable_BuiltIn_Set(inst, Id("room_caption"), VARIABLE_NO_INDEX, &cap));
    // The local reference is released before the caption is read back, so the text must be held by
    // the room's side and not borrowed from this value.
    RValue_Free(&cap);
    RValue back = Get("room_caption");
    EXPECT_STREQ(RValue_StringText(&back), "Level 1");
    RValue_Free(&back);
    EXPECT_EQ(Real("instance_count"), 1);
    EXPECT_EQ(Real("instance_id", 0), inst->id);
    // An index past the last instance gives -4, the same answer as having no current room at all.
    EXPECT_EQ(Real("instance_id", 1), -4);
    ASSERT_TRUE(Set("room", 3.5));
    EXPECT_EQ(Real("room"), 4); // the stand-in room command records it

    // With no current room, reads give their fallback, -1 for most of these and -4 for
    // instance_id, and writes report success but are dropped. The checks after the room is put
    // back show that its 800 and 59 survived.
    Run_Room = nullptr;
    EXPECT_EQ(Real("room_width"), -1);
    EXPECT_EQ(Real("instance_count"), -1);
    EXPECT_EQ(Real("instance_id", 0), -4);
    EXPECT_EQ(Real("room_persistent"), -1);
    ASSERT_TRUE(Set("room_width", 5)); // nothing to store into
    ASSERT_TRUE(Set("room_speed", 20));
    Run_Room = room;
    EXPECT_EQ(room->width, 800);
    EXPECT_EQ(room->speed, 59);
}

TEST_F(BuiltinVarTest, EmptyRoomInstanceId) {
    room->DeleteAllInstances();
    // The instance is gone after DeleteAllInstances, so the pointer is cleared to keep it from
    // being used again.
    inst = nullptr;
    RValue r = RValue_MakeUnset();
    // A null target is accepted here because instance_id is a global variable. The same call for x
    // is refused.
    ASSERT_TRUE(Variable_BuiltIn_Get(nullptr, Id("instance_id"), 0, &r));
    EXPECT_EQ(r.val, -4);
}

TEST_F(BuiltinVarTest, InputWritesOnlyInRange) {
    ASSERT_TRUE(Set("mouse_button", 2));
    // Values out of range are ignored, not clamped: the button stays 2, the key stays 65 and the
    // transition kind stays 0, though the writes still return true.
    ASSERT_TRUE(Set("mouse_button", 4));
    EXPECT_EQ(Real("mouse_button"), 2);
    ASSERT_TRUE(Set("keyboard_key", 65));
    ASSERT_TRUE(Set("keyboard_key", 300));
    EXPECT_EQ(Real("keyboard_key"), 65);
    ASSERT_TRUE(Set("transition_kind", 5));
    EXPECT_EQ(Real("transition_kind"), 0);
    RValue text;
    RValue_CreateString(&text, std::string(2000, 'k').c_str());
    text.flags = 0;
    ASSERT_TRUE(Variable_BuiltIn_Set(inst, Id("keyboard_string"), VARIABLE_NO_INDEX, &text));
    RValue_Free(&text);
    RValue back = Get("keyboard_string");
    // Of the 2000 characters written, 1024 are kept. The rest is cut off without an error.
    EXPECT_EQ(std::strlen(RValue_StringText(&back)), 1024u);
    RValue_Free(&back);
}

TEST_F(BuiltinVarTest, CaptionsKeepTheStringRecord) {
    RValue cap;
    RValue_CreateString(&cap, "Pts: ");
    cap.flags = 0;
    ASSERT_TRUE(Variable_BuiltIn_Set(inst, Id("caption_score"), VARIABLE_NO_INDEX, &cap));
    // Two references to one string record, the local value's and the stored caption's, so the text
    // is shared and not copied.
    EXPECT_EQ(cap.pRefString->count, 2);
    const RValue num = RValue_MakeReal(3);
    ASSERT_TRUE(Variable_BuiltIn_Set(inst, Id("caption_score"), VARIABLE_NO_INDEX, &num)); // not a string: kept
    RValue back = Get("caption_score");
    EXPECT_STREQ(RValue_StringText(&back), "Pts: ");
    RValue_Free(&back);
    RValue_Free(&cap);
}

TEST_F(BuiltinVarTest, WorkingDirectory) {
    struct Case {
        const char* path;
        const char* dir;
    };
    const Case cases[] = {
        {"/games/a\\b\\data.win", "/games/"}, // the last '/' wins over later '\\'
        {"C:\\games\\data.win", "C:\\games\\"},
        {"data.win", ""},
        {"/data.win", ""}, // the separator is the first character
    };
    for (const Case& c : cases) {
        // The directory is made once and then kept, so without the reset each later row would see
        // the first row's answer.
        Variable_ResetWorkingDirectory();
        Variable_InitWorkingDirectory(c.path);
        EXPECT_EQ(Variable_WorkingDirectory(), c.dir) << c.path;
    }
    // The last row left the directory empty, yet it counts as made, so whether it was set cannot
    // be judged from the text being empty.
    Variable_InitWorkingDirectory("/other/x.win"); // once made, kept
    EXPECT_EQ(Variable_WorkingDirectory(), "");
    RValue r = Get("working_directory");
    // The script variable always ends in a separator, so an empty directory reads as the separator
    // alone.
    EXPECT_STREQ(RValue_StringText(&r), "\\");
    RValue_Free(&r);
    Variable_ResetWorkingDirectory();
}

TEST_F(BuiltinVarTest, ViewsAndBackgrounds) {
    room->views[0].x = 12;
    room->views[7].x = 70;
    // Index 9 lies outside the views and falls back to view 0, which holds 12, while 7 is the last
    // one and reads its own 70.
    EXPECT_EQ(Real("view_xview", 9), 12);
    EXPECT_EQ(Real("view_xview", 7), 70);
    g_ViewMatricesChanged = false;
    ASSERT_TRUE(Set("view_hborder", 3, 2));
    EXPECT_FALSE(g_ViewMatricesChanged); // a border is no place
    EXPECT_EQ(room->views[2].borderX, 3);
    ASSERT_TRUE(Set("view_angle", 45, 1));
    EXPECT_TRUE(g_ViewMatricesChanged);
    g_ViewMatricesChanged = false;
    // 0.5 rounds to the even 0 and hides the background, 1.5 rounds to 2 and shows it.
    ASSERT_TRUE(Set("background_visible", 0.5, 1));
    EXPECT_FALSE(room->backgrounds[1].visible);
    ASSERT_TRUE(Set("background_visible", 1.5, 1));
    EXPECT_TRUE(room->backgrounds[1].visible);
    ASSERT_TRUE(Set("background_x", 5.5));
    EXPECT_EQ(room->backgrounds[0].x, 5.5f);
    room->colour = 0xFFFFFF;
    // Both spellings work on the room's one colour: 0xFFFFFF reads as 16777215, and the 255
    // written through the other name lands in the same field.
    EXPECT_EQ(Real("background_color"), 16777215);
    ASSERT_TRUE(Set("background_colour", 255));
    EXPECT_EQ(room->colour, 255u);

    Run_Room = nullptr;
    // The fallbacks without a room differ by variable: views read -1, background sizes read 0.
    EXPECT_EQ(Real("view_xview"), -1);
    EXPECT_EQ(Real("background_width"), 0);
    ASSERT_TRUE(Set("view_angle", 10)); // still marks the matrices
    EXPECT_TRUE(g_ViewMatricesChanged);
    g_ViewMatricesChanged = false;
    Run_Room = room;
}

} // namespace

namespace {

TEST_F(BuiltinVarTest, RoutinesForAccessorProperties) {
    BuiltinVariableRoutine get = Variable_BuiltIn_GetterRoutine(Id("x"));
    BuiltinVariableRoutine set = Variable_BuiltIn_SetterRoutine(Id("x"));
    ASSERT_NE(get, nullptr);
    ASSERT_NE(set, nullptr);
    // The routine's parameters have no place for a variable id, so every variable needs a routine
    // of its own that knows which one it serves.
    EXPECT_NE(get, Variable_BuiltIn_GetterRoutine(Id("y"))); // one routine per variable
    RValue result = RValue_MakeUndefined();
    RValue arg = RValue_MakeReal(77);
    set(result, inst, inst, 1, &arg);
    EXPECT_EQ(inst->x, 77.0f);
    get(result, inst, inst, 0, nullptr);
    EXPECT_EQ(result.val, 77);
    // A read-only variable gives a null setter routine, so a caller must test the pointer before
    // using it. Ids outside the table give null as well.
    EXPECT_EQ(Variable_BuiltIn_SetterRoutine(Id("id")), nullptr); // read-only
    EXPECT_NE(Variable_BuiltIn_GetterRoutine(Id("id")), nullptr);
    EXPECT_EQ(Variable_BuiltIn_GetterRoutine(Variable_BuiltIn_Count()), nullptr);
    EXPECT_EQ(Variable_BuiltIn_GetterRoutine(-1), nullptr);

    // New instances get their properties only in games that ask for them.
    const CInstance* plain = room->CreateInstance(0, 0, 0);
    // An instance without properties may have no slot map at all, which counts as 0 here.
    EXPECT_EQ(plain->GetSlotMap() ? plain->GetSlotMap()->count : 0, 0);
    // The switch is read when an instance is created, so the earlier instance is unaffected. It is
    // global and is lowered again at the end.
    g_InstanceBuiltinProperties = true;
    const CInstance* exposed = room->CreateInstance(0, 0, 0);
    EXPECT_GT(exposed->GetSlotMap() ? exposed->GetSlotMap()->count : 0, 0);
    g_InstanceBuiltinProperties = false;
}

} // namespace

namespace {

TEST_F(BuiltinVarTest, DirectoriesEndInASeparator) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A backslash is added unless the text already ends in either kind of slash. The empty text
    // also gets one, so the result is never empty.
    const Case cases[] = {{"/tmp", "/tmp\\"}, {"/tmp/", "/tmp/"}, {"C:\\x\\", "C:\\x\\"}, {"", "\\"}};
    for (const Case& c : cases) {
        RValue r = RValue_MakeUndefined();
        Variable_DirWithSlash(&r, c.in);
        EXPECT_STREQ(RValue_StringText(&r), c.out) << c.in;
        RValue_Free(&r);
    }
    // The save folder (none before the file layer knows the project: the separator alone) and the temporary folder.
    const std::string save = FileLayer_GetSaveDirectory(), temp = File_GetTempDirectoryCopy();
    RValue r = Get("game_save_id");
    EXPECT_EQ(RValue_StringText(&r), save.empty() ? std::string("\\") : save);
    RValue_Free(&r);
    r = Get("temp_directory");
    EXPECT_EQ(RValue_StringText(&r), temp.empty() ? std::string("\\") : Variable_FolderText(temp));
    RValue_Free(&r);
    EXPECT_EQ(Variable_FolderText("/tmp"), "/tmp/");
    EXPECT_EQ(Variable_FolderText("/tmp/"), "/tmp/");
    // Unlike Variable_DirWithSlash, this helper adds a forward slash and leaves an empty folder
    // empty. That is why the check above handles an empty temporary folder separately.
    EXPECT_EQ(Variable_FolderText(""), "");
}

TEST_F(BuiltinVarTest, EventAndTimeComeFromTheirOwners) {
    // Without the event dispatch no event runs; the runner defines these (tests/runner).
    for (const char* name : {"event_type", "event_number", "event_object", "event_action"})
        EXPECT_EQ(Real(name), -1) << name;
    // The clock is read before and after, and the variable must lie between the two, so the check
    // does not depend on how fast the test runs.
    const int64_t before = Timing_Time() / 1000;
    const double now = Real("current_time"); // whole milliseconds of the process clock
    EXPECT_GE(now, double(before));
    EXPECT_LE(now, double(Timing_Time() / 1000));
    // The date stand-in reads the platform's clock in UTC (the date family defines them, tests/builtins).
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::time_t a = std::time(nullptr);
        const double year = Real("current_year"), month = Real("current_month"), day = Real("current_day");
        const double weekday = Real("current_weekday"), hour = Real("current_hour");
        const std::time_t b = std::time(nullptr);
        std::tm ta{}, tb{};
        gmtime_r(&a, &ta);
        gmtime_r(&b, &tb);
        // Comparing the hour is enough, since a new day, month or year also brings a new hour.
        // Such a round is repeated, at most three times in all.
        if (ta.tm_hour != tb.tm_hour) continue; // the hour turned over between the reads
        EXPECT_EQ(year, ta.tm_year + 1900);
        EXPECT_EQ(month, ta.tm_mon + 1);
        EXPECT_EQ(day, ta.tm_mday);
        EXPECT_EQ(weekday, ta.tm_wday);
        EXPECT_EQ(hour, ta.tm_hour);
        break;
    }
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so 126 and 11 stand for 2026 and December.
    // The field numbers run year, month, day, weekday, hour, minute, second.
    t.tm_year = 126, t.tm_mon = 11, t.tm_mday = 12, t.tm_wday = 6, t.tm_hour = 18, t.tm_min = 30, t.tm_sec = 5;
    const int fields[7] = {2026, 12, 12, 6, 18, 30, 5}; // 2026-12-12, a Saturday, 18:30:05
    for (int f = 0; f < 7; ++f) EXPECT_EQ(Variable_DateField(t, f), fields[f]) << f;
    // The write below changes the global frame clock, so a copy is kept and put back at the end.
    const FrameClock savedClock = g_FrameClock;
    g_NewerRuntimeMode = true; // the frame clock's speed, unrounded
    ASSERT_TRUE(Set("room_speed", 59.7));
    EXPECT_EQ(Real("room_speed"), 59.7);
    // In this mode the speed goes to the frame clock alone, and the room keeps its own 30.
    EXPECT_EQ(room->speed, 30);
    EXPECT_EQ(FrameClock_GetSpeed(&g_FrameClock), 59.7);
    g_NewerRuntimeMode = false;
    g_FrameClock = savedClock;
}

} // namespace

namespace {

int g_registrarRuns = 0;
// Ignores its target and index. The fixed 42 cannot be mistaken for a stored score, so reading it
// proves that this getter was called.
bool GetFortyTwo(QBObjectBase*, int, RValue* r) {
    *r = RValue_MakeReal(42);
    return true;
}
// Called while the table is being filled. The null setter is what makes score read-only.
void DefineScore() {
    g_registrarRuns++;
    EXPECT_TRUE(Variable_BuiltIn_Define("score", GetFortyTwo, nullptr));
}

// A folder above the world defines its variables in their places: each time the table is filled its registrar (kept
// once) gives the name its getter and setter; the id, the order and the instance range stay the lists'.
TEST_F(BuiltinVarTest, AFolderAboveDefinesItsVariablesInTheirPlaces) {
    const int score = Id("score"), count = Variable_BuiltIn_Count(), boundary = Variable_BuiltIn_Boundary();
    // Define only replaces the accessors of a name already in the table and adds no new one, so
    // ids cannot shift.
    EXPECT_FALSE(Variable_BuiltIn_Define("no_such_variable", GetFortyTwo, nullptr));
    g_registrarRuns = 0;
    Variable_BuiltIn_AddRegistrar(DefineScore);
    Variable_BuiltIn_AddRegistrar(DefineScore);
    Variable_BuiltIn_AddRegistrar(nullptr);
    Variable_BuiltIn_Init();
    // The second registration of the same function and the null one are both dropped, so one fill
    // runs the registrar once.
    EXPECT_EQ(g_registrarRuns, 1);
    EXPECT_EQ(Id("score"), score);
    EXPECT_EQ(Variable_BuiltIn_Count(), count);
    EXPECT_EQ(Variable_BuiltIn_Boundary(), boundary);
    EXPECT_EQ(Real("score"), 42);
    EXPECT_EQ(ErrorOf([&] { Set("score", 1); }), "unable to set built in variable score\n"); // now read-only
    // Clearing the registrars does not touch the filled table, so the list's own getter and setter
    // return only with the Init that follows. Without the clearing, later tests would also get the
    // fixed score.
    Variable_BuiltIn_ClearRegistrars();
    Variable_BuiltIn_Init(); // the lists' own entry again
    EXPECT_EQ(g_registrarRuns, 1);
    ASSERT_TRUE(Set("score", 7));
    EXPECT_EQ(Real("score"), 7);
}

TEST_F(BuiltinVarTest, TheTableHoldsAtMostItsCapacity) {
    std::vector<std::string> names;
    // Numbering starts at the current count, so a name's number equals the id it receives. The
    // last three names find the table full.
    for (int i = Variable_BuiltIn_Count(); i < BUILTIN_VARIABLE_CAPACITY + 3; ++i)
        names.push_back("extra_" + std::to_string(i));
    // The names are complete before the first one is added, because growing the vector could move
    // the strings and invalidate the pointers passed here.
    for (const std::string& n : names) Variable_BuiltIn_Add(n.c_str(), Variable_BuiltIn_Entry(0)->getter, nullptr);
    EXPECT_EQ(Variable_BuiltIn_Count(), BUILTIN_VARIABLE_CAPACITY); // the rest was refused with a message
    EXPECT_EQ(Variable_BuiltIn_Find(("extra_" + std::to_string(BUILTIN_VARIABLE_CAPACITY - 1)).c_str()),
              BUILTIN_VARIABLE_CAPACITY - 1);
    EXPECT_EQ(Variable_BuiltIn_Find(("extra_" + std::to_string(BUILTIN_VARIABLE_CAPACITY)).c_str()), -1);
    RValue r = RValue_MakeUnset(); // the last entry is served, ids past the table are refused
    EXPECT_TRUE(Variable_BuiltIn_Get(inst, BUILTIN_VARIABLE_CAPACITY - 1, VARIABLE_NO_INDEX, &r));
    EXPECT_FALSE(Variable_BuiltIn_Get(inst, BUILTIN_VARIABLE_CAPACITY, VARIABLE_NO_INDEX, &r));
}

} // namespace
