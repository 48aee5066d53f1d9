// The physics built-ins called directly in a room with a world: the bad arguments that the library would abort on
// (its assertions are compiled in) come back as runtime errors with a clear message, and the fixture definitions,
// bodies and categories behave as the scripts see them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "physics/PhysicsWorld.h"
#include "value/Error.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"
#include "world/Room.h"
#include "world/WorldFixture.h"

namespace {

// Each test gets a room with a physics world of 0.1 metres per pixel and two instances without
// bodies, `a` at (100, 100) and `b` at (200, 100). Tests go through the registered built-ins as a
// script would: Call gives the error text, Real expects success and gives the number, and BoxOn
// builds a body from several calls.
class PhysicsBuiltinsTest : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        // The table of built-ins outlives a single test, so they are registered only when a lookup
        // shows that they aren't there yet.
        if (Function_FindBuiltin("physics_world_create") < 0) InitPhysicsFunctions();
        MakeObject(0, "obj_a");
        MakeObject(1, "obj_b");
        room = new CRoom();
        Room_Append(room, "rm");
        room->physicsWorld = new CPhysicsWorld(0.1f, 60);
        Run_Room = room;
        a = Make(0, 100, 100);
        b = Make(1, 200, 100);
    }
    void TearDown() override {
        // Cast back to its own type so that the right destructor runs. The pointer is then
        // cleared, so nothing in the base TearDown can reach the deleted world.
        delete static_cast<CPhysicsWorld*>(room->physicsWorld);
        room->physicsWorld = nullptr;
        Run_Room = nullptr;
        // Fixture definitions and joint numbers are kept in maps of their own and would otherwise
        // carry over into the next test.
        PhysicsFixtures_FreeMap();
        PhysicsJoints_FreeMap();
        WorldTest::TearDown();
    }
    CInstance* Make(int object, float x, float y) {
        auto* inst = new CInstance(x, y, Instance_TakeNextId(), object, true);
        // Built-ins that take an instance id, such as the joint ones, find the instance through
        // this table.
        InstanceTable_Add(inst);
        return inst;
    }
    // Calls a built-in with real arguments as `self`; the error text, "" when none was raised.
    std::string Call(const char* name, std::vector<double> args, CInstance* self = nullptr, RValue* out = nullptr) {
        const int index = Function_FindBuiltin(name);
        EXPECT_GE(index, 0) << name;
        // Leaves before the record is looked up with a negative index. The text isn't empty, so
        // the caller's own check fails as well.
        if (index < 0) return "not registered";
        std::vector<RValue> values;
        for (double d : args) values.push_back(RValue_MakeReal(d));
        RValue result = RValue_MakeUndefined();
        try {
            // Without a `self` the call runs as `a`, and the same instance is passed as the other
            // one too.
            Function_GetRecord(index)->routine(result, self ? self : a, self ? self : a, int(values.size()),
                                               values.data());
        } catch (const QBQVLException& e) {
            return e.Text();
        }
        // Written only on success: after an error `out` keeps what the caller put in it.
        if (out) *out = result;
        return "";
    }
    double Real(const char* name, std::vector<double> args, CInstance* self = nullptr) {
        RValue r = RValue_MakeUndefined();
        EXPECT_EQ(Call(name, args, self, &r), "") << name;
        return r.val;
    }
    // A definition made through the built-ins.
    int Fixture() { return int(Real("physics_fixture_create", {})); }
    int BoxOn(CInstance* inst, double density) {
        const int f = Fixture();
        // The sizes are half extents: 10 pixels each way make a box of 20 x 20 pixels, or 2 x 2
        // metres.
        Call("physics_fixture_set_box_shape", {double(f), 10, 10});
        Call("physics_fixture_set_density", {double(f), density});
        // -1 stands for the calling instance, which is why `inst` is passed as self. The result is
        // the index of the fixture on that instance, from 0.
        return int(Real("physics_fixture_bind", {double(f), -1}, inst));
    }
    CRoom* room = nullptr;
    CInstance* a = nullptr;
    CInstance* b = nullptr;
};

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

TEST_F(PhysicsBuiltinsTest, BadArgumentsAreRuntimeErrorsNotAborts) {
    // Comparisons with NaN are false, so a test such as "below 0" would let it through. That is
    // why it has cases of its own beside the negative numbers.
    const double nan = std::nan("");
    const int circle = Fixture();
    Call("physics_fixture_set_circle_shape", {double(circle), 5});
    // The order of the checks matters in some cases. physics_apply_force gets a NaN, yet the
    // missing body is what must be reported, since `a` has no fixture bound here. In the joint
    // cases -1 is the caller and 100001 an instance that exists, so the error is about its body,
    // not about finding it.
    struct Case {
        const char* name;
        std::vector<double> args;
        const char* message;
    } cases[] = {
        {"physics_fixture_set_box_shape", {double(circle), 0, 5}, "must be above 0"},
        {"physics_fixture_set_box_shape", {double(circle), -4, -4}, "must be above 0"},
        {"physics_fixture_set_circle_shape", {double(circle), -1}, "radius"},
        {"physics_fixture_set_circle_shape", {double(circle), nan}, "not a finite number"},
        {"physics_fixture_set_density", {double(circle), nan}, "not a finite number"},
        {"physics_fixture_set_density", {double(circle), -1}, "below 0"},
        {"physics_fixture_add_point",
         {double(circle), 1, 1},
         "The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points"},
        {"physics_fixture_set_box_shape", {999, 1, 1}, "The physics fixture does not exist"},
        {"physics_fixture_set_edge_shape", {double(circle), 5, 5, 5, 5}, "must lie apart"},
        {"physics_world_create", {0}, "must be a number above 0"},
        {"physics_world_create", {nan}, "must be a number above 0"},
        {"physics_world_gravity", {nan, 10}, "not a finite number"},
        {"physics_apply_force", {0, 0, nan, 1}, "The instance does not have an associated physics representation"},
        {"physics_joint_get_value", {77, 0}, "A joint does not exist"},
        {"physics_joint_distance_create", {-3, 0, 0, 0, 0, 0, 0}, "Unable to find instance: -3"},
        {"physics_joint_distance_create",
         {-1, 100001, 0, 0, 0, 0, 0},
         "physics_joint_distance_create: An instance does not have an associated physics representation"},
        {"physics_joint_rope_create",
         {-1, 100001, 0, 0, 0, 0, 5, 0},
         "physics_rope_distance_create: An instance does not have an associated physics representation"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(Contains(Call(c.name, c.args), c.message))
            << c.name << " gave \"" << Call(c.name, c.args) << "\", wanted \"" << c.message << "\"";
}

TEST_F(PhysicsBuiltinsTest, ShapesTheLibraryWouldRefuseAreRefusedAtTheBinding) {
    // These shapes can only be judged when all their points are known, so adding the points
    // succeeds and the binding raises the error. In the fourth case the last two points are 0.001
    // pixels apart, which is 0.0001 metres in this world.
    struct Case {
        const char* what;
        bool chain, loop;
        std::vector<double> points; // pixels
        const char* message;
    } cases[] = {
        {"two points", false, false, {0, 0, 10, 0}, "Too few vertices in polygon shape fixture for obj_a"},
        {"three points in a line", false, false, {0, 0, 10, 0, 20, 0}, "has no area"},
        {"two points on one spot", false, false, {0, 0, 10, 0, 10, 10, 10, 10.001}, "closer than"},
        {"a chain of one point", true, false, {0, 0}, "Too few vertices in chain shape fixture"},
        {"a loop of two points", true, true, {0, 0, 10, 0}, "Too few vertices in chain shape fixture"},
        {"a chain doubling back on a point", true, false, {0, 0, 10, 0, 10, 0, 20, 5}, "closer than"},
    };
    for (const Case& c : cases) {
        const int f = Fixture();
        if (c.chain)
            Call("physics_fixture_set_chain_shape", {double(f), c.loop ? 1.0 : 0.0});
        else
            Call("physics_fixture_set_polygon_shape", {double(f)});
        // The list holds x and y in turn, so it is read two at a time.
        for (size_t i = 0; i + 1 < c.points.size(); i += 2)
            Call("physics_fixture_add_point", {double(f), c.points[i], c.points[i + 1]});
        RValue r = RValue_MakeUndefined();
        const std::string error = Call("physics_fixture_bind", {double(f), -1}, a, &r);
        EXPECT_TRUE(Contains(error, c.message)) << c.what << ": \"" << error << "\"";
        // The check comes before the body is created. This also lets the next case start with `a`
        // still without one.
        EXPECT_EQ(a->physicsObject, nullptr) << c.what << ": no body was made";
    }
}

TEST_F(PhysicsBuiltinsTest, PolygonPointsAreCheckedAsTheyCome) {
    const int f = Fixture();
    EXPECT_EQ(Call("physics_fixture_set_polygon_shape", {double(f)}), "");
    EXPECT_EQ(Call("physics_fixture_add_point", {double(f), 0, 0}), "");
    EXPECT_EQ(Call("physics_fixture_add_point", {double(f), 0, 10}), "");
    // Anti-clockwise on screen: the third point fails with the concave message.
    EXPECT_EQ(Call("physics_fixture_add_point", {double(f), 10, 10}),
              "ERROR: The polygon shape for fixture " + std::to_string(f) + " is concave or ordered anti-clockwise");
    // Eight points fit; a ninth is refused without the concave message.
    const int g = Fixture();
    Call("physics_fixture_set_polygon_shape", {double(g)});
    for (int i = 0; i < 8; i++) {
        // Steps of 45 degrees around a circle. As y grows downwards, a rising angle runs clockwise
        // on screen, which is the order required.
        const double angle = i * 2 * M_PI / 8;
        EXPECT_EQ(Call("physics_fixture_add_point", {double(g), 50 * cos(angle), 50 * sin(angle)}), "") << i;
    }
    EXPECT_EQ(Call("physics_fixture_add_point", {double(g), 1, 1}),
              "The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points");
    // The refused ninth point left the eight others intact, so the polygon still binds, as the
    // instance's fixture 0.
    EXPECT_EQ(Real("physics_fixture_bind", {double(g), -1}, a), 0);
    ASSERT_NE(a->physicsObject, nullptr);
    // A chain's point array grows 8, 12, 18, 27.
    const int c = Fixture();
    Call("physics_fixture_set_chain_shape", {double(c), 0});
    CPhysicsFixture* chain = PhysicsFixture_Find(c);
    std::vector<int> capacities;
    for (int i = 0; i < 20; i++) {
        // The points zigzag so that neighbours never coincide.
        Call("physics_fixture_add_point", {double(c), i * 10.0, (i % 2) * 10.0});
        // Records only the changes. Each step grows the array by half: 8 + 4 = 12, 12 + 6 = 18, 18
        // + 9 = 27, which holds the 20 points.
        if (capacities.empty() || capacities.back() != chain->pointCapacity) capacities.push_back(chain->pointCapacity);
    }
    EXPECT_EQ(capacities, (std::vector<int>{8, 12, 18, 27}));
}

TEST_F(PhysicsBuiltinsTest, BodyTypesAndFixtureValues) {
    EXPECT_EQ(BoxOn(a, 0), 0);
    auto* obj = Physics_Object(a);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->body->GetType(), b2_staticBody) << "density 0";
    // The body takes its type from the first fixture bound. Density 2 would have made a dynamic
    // body had it come first.
    EXPECT_EQ(BoxOn(a, 2), 1) << "the second fixture's index";
    EXPECT_EQ(obj->body->GetType(), b2_staticBody) << "a second fixture does not change the type";
    const int k = Fixture();
    Call("physics_fixture_set_box_shape", {double(k), 5, 5});
    Call("physics_fixture_set_kinematic", {double(k)});
    Real("physics_fixture_bind", {double(k), -1}, b);
    EXPECT_EQ(Physics_Object(b)->body->GetType(), b2_kinematicBody);
    // Fixture values by index; an index the instance never received reads 0.
    EXPECT_EQ(Real("physics_get_density", {1}, a), 2);
    EXPECT_EQ(Real("physics_get_density", {5}, a), 0);
    const int f = Fixture();
    // Unlike a negative density, which is an error, a negative friction is accepted and raised to
    // 0.
    Call("physics_fixture_set_friction", {double(f), -0.5});
    EXPECT_EQ(PhysicsFixture_Find(f)->friction, 0) << "friction is clamped at 0";
    // A velocity given to a static body makes it kinematic.
    obj->SetLinearVelocity(1, 0);
    EXPECT_EQ(obj->body->GetType(), b2_kinematicBody);
    // A mass whose inertia leaves nothing about the centre is refused.
    CInstance* d = Make(0, 50, 50);
    BoxOn(d, 1);
    // The library takes the inertia about the body's origin and subtracts mass times the squared
    // distance of the centre. With mass 1 and a centre 100 pixels (10 metres) away that is 5 -
    // 100, which is below 0. With the centre at the origin, as in the next call, all 5 remain.
    EXPECT_TRUE(Contains(Call("physics_mass_properties", {1, 100, 0, 5}, d), "inertia"));
    EXPECT_EQ(Call("physics_mass_properties", {4, 0, 0, 5}, d), "");
    EXPECT_FLOAT_EQ(Physics_Object(d)->body->GetMass(), 4);
}

TEST_F(PhysicsBuiltinsTest, JointArgumentsTheLibraryWouldRefuse) {
    BoxOn(a, 1);
    BoxOn(b, 1);
    // Kept as doubles because the built-ins receive their arguments as real numbers.
    const double ia = a->id, ib = b->id;
    EXPECT_TRUE(Contains(Call("physics_joint_distance_create", {ia, ia, 0, 0, 10, 0, 0}), "two different"));
    // The ratio is the argument before the last: 0 here, 1 in the pulley that is accepted in the
    // next test.
    EXPECT_TRUE(Contains(Call("physics_joint_pulley_create", {ia, ib, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0}), "ratio"));
    EXPECT_TRUE(Contains(Call("physics_joint_friction_create", {ia, ib, 150, 100, -1, 1, 0}), "below 0"));
    const double rev = Real("physics_joint_revolute_create", {ia, ib, 150, 100, -45, 45, 1, 0, 0, 0, 0});
    // Selectors 19 and 20 read the lower and upper limit, in the degrees and the order the script
    // gave.
    EXPECT_EQ(Real("physics_joint_get_value", {rev, 19}), -45);
    EXPECT_EQ(Real("physics_joint_get_value", {rev, 20}), 45);
    // A lower limit of 60 would pass the upper one of 45. It must be refused before the joint is
    // touched, as the check below confirms.
    EXPECT_TRUE(Contains(Call("physics_joint_set_value", {rev, 19, 60}), "above the upper"));
    EXPECT_EQ(Real("physics_joint_get_value", {rev, 19}), -45) << "the refused limit left the joint as it was";
    const double fr = Real("physics_joint_friction_create", {ia, ib, 150, 100, 1, 1, 0});
    EXPECT_TRUE(Contains(Call("physics_joint_set_value", {fr, 24, -2}), "below 0"));
    EXPECT_TRUE(Contains(Call("physics_joint_set_value", {fr, 24, std::nan("")}), "not a finite number"));
    EXPECT_EQ(Real("physics_joint_get_value", {fr, 24}), 1);
    // Deleting the instance's body takes its joints with it.
    PhysicsObject_Destroy(a);
    // The script may still hold the number of a joint that went with its body. The lookup must
    // then fail with a message instead of reaching a freed joint.
    EXPECT_EQ(Call("physics_joint_get_value", {rev, 0}), "A joint does not exist");
}

TEST_F(PhysicsBuiltinsTest, EveryJointKindReadsAndWritesItsValues) {
    BoxOn(a, 1);
    BoxOn(b, 1);
    const double ia = a->id, ib = b->id;
    // prismatic along x, translations -10 to 10 pixels, motor force 3
    const double pr = Real("physics_joint_prismatic_create", {ia, ib, 150, 100, 1, 0, -10, 10, 1, 3, 0, 1, 0});
    EXPECT_EQ(Real("physics_joint_get_value", {pr, 11}), 0) << "no translation yet";
    EXPECT_FLOAT_EQ(Real("physics_joint_get_value", {pr, 14}), 3);
    Call("physics_joint_set_value", {pr, 14, 5});
    EXPECT_FLOAT_EQ(Real("physics_joint_get_value", {pr, 14}), 5);
    // 15 reads a length on pulley and distance joints, as further down. A prismatic joint has
    // none, and that isn't an error.
    EXPECT_EQ(Real("physics_joint_get_value", {pr, 15}), 0) << "a selector of another kind reads 0";
    // wheel with a spring of 4 Hz and damping ratio 0.7
    const double wh = Real("physics_joint_wheel_create", {ia, ib, 200, 100, 0, 1, 1, 10, 2, 4, 0.7, 0});
    EXPECT_FLOAT_EQ(Real("physics_joint_get_value", {wh, 18}), 4);
    // Compared with a float because the library stores floats, and 0.7 has no exact form in either
    // type.
    EXPECT_FLOAT_EQ(Real("physics_joint_get_value", {wh, 17}), 0.7f);
    Call("physics_joint_set_value", {wh, 18, 2});
    EXPECT_FLOAT_EQ(Real("physics_joint_get_value", {wh, 18}), 2);
    EXPECT_FLOAT_EQ(Real("physics_joint_get_value", {wh, 10}), 10);
    // pulley: ground anchors 50 pixels above each body, body anchors at the centres
    const double pu = Real("physics_joint_pulley_create", {ia, ib, 100, 50, 200, 50, 0, 0, 0, 0, 1, 0});
    // Selectors 15 and 16 are the two rope lengths, from each ground anchor at y 50 down to a body
    // at y 100.
    EXPECT_NEAR(Real("physics_joint_get_value", {pu, 15}), 50, 1e-3);
    EXPECT_NEAR(Real("physics_joint_get_value", {pu, 16}), 50, 1e-3);
    EXPECT_NEAR(Real("physics_joint_get_value", {pu, 0}), 100, 1e-3) << "anchor 1 x in pixels";
    // weld with a reference angle of 90: the library's -pi/2
    const double we = Real("physics_joint_weld_create", {ia, ib, 150, 100, 90, 0, 0, 0});
    EXPECT_NEAR(Real("physics_joint_get_value", {we, 8}), -M_PI / 2, 1e-5);
    // rope: the maximum length in pixels, written in metres
    const double ro = Real("physics_joint_rope_create", {ia, ib, 100, 100, 200, 100, 120, 0});
    EXPECT_NEAR(Real("physics_joint_get_value", {ro, 22}), 120, 1e-3);
    // Reading and writing use different units here: 5 is taken as metres, and 5 / 0.1 = 50 pixels
    // are read back.
    Call("physics_joint_set_value", {ro, 22, 5});
    EXPECT_NEAR(Real("physics_joint_get_value", {ro, 22}), 50, 1e-3);
    // distance: the length written in metres reads back in pixels; a spring switched on and off
    const double di = Real("physics_joint_distance_create", {ia, ib, 100, 100, 200, 100, 0});
    EXPECT_NEAR(Real("physics_joint_get_value", {di, 15}), 100, 1e-3);
    // The same rule for a distance joint: 8 metres read back as 80 pixels.
    Call("physics_joint_set_value", {di, 15, 8});
    EXPECT_NEAR(Real("physics_joint_get_value", {di, 15}), 80, 1e-3);
    Call("physics_joint_set_value", {di, 18, 3});
    EXPECT_FLOAT_EQ(Real("physics_joint_get_value", {di, 18}), 3);
    EXPECT_EQ(Real("physics_joint_get_value", {di, 7}), 0) << "a distance joint has no motor";
    // a gear over two revolute joints goes with either of them
    const double r1 = Real("physics_joint_revolute_create", {ia, ib, 150, 100, 0, 0, 0, 0, 0, 0, 0});
    // The bodies are given the other way round, so the gear joins two separate joints between the
    // same pair.
    const double r2 = Real("physics_joint_revolute_create", {ib, ia, 150, 100, 0, 0, 0, 0, 0, 0, 0});
    const double ge = Real("physics_joint_gear_create", {ia, ib, r1, r2, 2});
    EXPECT_GT(ge, 0);
    // An unsuitable joint gives -1 and raises nothing. Real would report an error text here.
    EXPECT_EQ(Real("physics_joint_gear_create", {ia, ib, r1, di, 2}), -1) << "a distance joint cannot be geared";
    // The gear refers to both revolute joints, so it must be destroyed before either of them.
    // Deleting r1 thus ends the gear too, while r2 remains usable.
    EXPECT_EQ(Call("physics_joint_delete", {r1}), "");
    EXPECT_EQ(Call("physics_joint_get_value", {ge, 0}), "A joint does not exist") << "the gear went first";
    EXPECT_NEAR(Real("physics_joint_get_value", {r2, 0}), 150, 1e-3) << "the other joint stays";
}

TEST_F(PhysicsBuiltinsTest, AForceActsOnEverySubStepOfTheNextUpdate) {
    auto* world = static_cast<CPhysicsWorld*>(room->physicsWorld);
    // Without gravity the force is the only thing that changes the velocity.
    world->SetGravity(0, 0);
    world->updateSpeed = 120; // two steps of 1/120 s a frame at 60 frames a second
    BoxOn(a, 1);              // 2 x 2 metres: a mass of 4
    // Applied at (100, 100), the centre of the body, so it causes no spin. 8 / 4 gives an
    // acceleration of 2.
    EXPECT_EQ(Call("physics_apply_force", {100, 100, 8, 0}, a), "");
    world->Update(60, false);
    CPhysicsObject* obj = Physics_Object(a);
    // Two steps of 1/120 s give 2 x 2 / 120, about 0.033 metres a second. Clearing the force after
    // the first sub-step would give half of that.
    EXPECT_NEAR(obj->body->GetLinearVelocity().x, 2.0f * 2 / 120, 1e-5) << "2 m/s/s for two sub-steps";
    world->Update(60, false);
    // If the force lasted into a second update the velocity would double to about 0.067.
    EXPECT_NEAR(obj->body->GetLinearVelocity().x, 2.0f * 2 / 120, 1e-5) << "the force was cleared after the update";
    EXPECT_GT(a->x, 100) << "the instance follows its body";
    // Speed 0: no step at all.
    const float x = a->x;
    // Compared exactly afterwards: the body still has its velocity, so even one step would have
    // moved the instance.
    world->Update(0, false);
    EXPECT_EQ(a->x, x);
}

} // namespace
