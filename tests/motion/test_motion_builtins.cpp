// The path and mp_* built-ins called through the built-in table: the errors they report for paths and grids that
// are not there (and what they give when the report comes back), and their results for bad arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "motion/Motion.h"
#include "motion/MotionPlanning.h"
#include "motion/Path.h"
#include "value/Error.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"

namespace {

// Each message the error handler receives, in order; a test clears it before a call so that the
// count checks only that call's reports.
std::vector<std::string> g_errors;
void RecordError(const char* message) { g_errors.push_back(message); }

class MotionBuiltinsTest : public ::testing::Test {
protected:
    // Order matters: the built-in table is emptied and then filled from the path, path-draw and
    // planning tables so Function_FindBuiltin finds every name; paths and grids are freed so new
    // ids start at 0; the handler goes in last.
    void SetUp() override {
        Function_FreeAll();
        Path_RegisterFunctions();
        Path_RegisterDrawFunctions();
        MotionPlanning_RegisterFunctions();
        Path_FreeAll();
        MPGrid_DestroyAll();
        g_errors.clear();
        previous_ = Runtime_SetErrorHandler(RecordError);
    }
    void TearDown() override {
        // The previous handler is put back before anything is freed, so teardown reports do not
        // reach this test's list.
        Runtime_SetErrorHandler(previous_);
        Path_FreeAll();
        MPGrid_DestroyAll();
        Function_FreeAll();
    }
    // Calls the built-in with real arguments; the result as the VM presets it (undefined) unless written.
    static RValue Call(const char* name, std::vector<double> args) {
        const int index = Function_FindBuiltin(name);
        EXPECT_GE(index, 0) << name;
        TRoutine routine = nullptr;
        BuiltinFunction* record = nullptr;
        int count = 0;
        // Only the routine pointer is used; an index below zero has already failed the EXPECT
        // above.
        Function_Get(index, &record, &routine, &count);
        std::vector<RValue> values;
        for (double a : args) values.push_back(RValue_MakeReal(a));
        RValue result = RValue_MakeUndefined();
        // The instance arguments are null, so built-ins that move an instance have none to move.
        routine(result, nullptr, nullptr, int(values.size()), values.data());
        return result;
    }
    // Fails the test when the result is not a real, then reads its number anyway.
    static double Real(const RValue& v) {
        EXPECT_EQ(RValue_Kind(&v), VALUE_REAL);
        return v.val;
    }
    // Handler that was in place before SetUp, kept so TearDown can restore it.
    RuntimeErrorHandler previous_ = nullptr;
};

TEST_F(MotionBuiltinsTest, MissingPathsAreReportedWhereTheRowsSaySo) {
    struct Case {
        const char* name;
        std::vector<double> args;
        const char* error;
        int result; // -2: left undefined
    } cases[] = {
        {"path_delete", {3}, "Trying to delete non-existing path.", 0},
        {"path_duplicate", {3}, "Trying to duplicate non-existing path.", 0},
        {"path_append", {3, 0}, "Appending to non-existing path.", -2},
        {"path_append", {0, 3}, "Appending a non-existing path.", -2},
        {"path_assign", {0, 3}, "Error assigning a path.", -2},
        {"path_assign", {9, 0}, "Error assigning a path.", -2},
        {"draw_path", {3, 0, 0, 1}, "Trying to drawn non-existing path.", -2},
        {"mp_linear_path", {3, 10, 10, 2, 1}, "Trying to assign to a non-existing path.", -2},
        {"mp_linear_path_object", {3, 10, 10, 2, 0}, "Trying to assign to a non-existing path.", -2},
        {"mp_potential_path", {3, 10, 10, 2, 4, 1}, "Trying to assign to a non-existing path.", -2},
        {"mp_potential_path_object", {3, 10, 10, 2, 4, 0}, "Trying to assign to a non-existing path.", -2},
        {"mp_grid_path", {0, 3, 0, 0, 5, 5, 1}, "Trying to assign to a non-existing path.", -2},
    };
    // Path 0 exists with one point, so rows naming id 0 refer to a real path and ids 3 and 9 to
    // missing ones; every row must give exactly one report.
    ASSERT_EQ(Path_Add(), 0);
    Path_Get(0)->AddPoint(1, 1, 100);
    for (const Case& c : cases) {
        g_errors.clear();
        const RValue r = Call(c.name, c.args);
        ASSERT_EQ(g_errors.size(), 1u) << c.name;
        EXPECT_EQ(g_errors[0], c.error) << c.name;
        // The built-in never wrote its result, so it keeps the undefined value that Call preset.
        if (c.result == -2) {
            EXPECT_EQ(RValue_Kind(&r), VALUE_UNDEFINED) << c.name;
        } else {
            EXPECT_EQ(Real(r), c.result) << c.name;
        }
    }
    EXPECT_EQ(Path_Get(0)->GetNumber(), 1); // nothing was appended or assigned
    g_errors.clear();
    // Assigning path 0 to itself gives two reports: the self-assignment message, then the general
    // assignment error.
    Call("path_assign", {0, 0});
    ASSERT_EQ(g_errors.size(), 2u);
    EXPECT_EQ(g_errors[0], "ERROR: Can not assign a path to itself!");
    EXPECT_EQ(g_errors[1], "Error assigning a path.");
}

TEST_F(MotionBuiltinsTest, QueriesOfMissingPathsGiveTheirValues) {
    struct Case {
        const char* name;
        std::vector<double> args;
        double result;
    } cases[] = {
        {"path_exists", {0}, 0},          {"path_get_length", {0}, -1},     {"path_get_kind", {0}, -1},
        {"path_get_closed", {0}, 0},      {"path_get_precision", {0}, -1},  {"path_get_number", {0}, -1},
        {"path_get_point_x", {0, 0}, -1}, {"path_get_point_y", {0, 0}, -1}, {"path_get_point_speed", {0, 0}, -1},
        {"path_get_x", {0, 0.5}, -1},     {"path_get_y", {0, 0.5}, -1},     {"path_get_speed", {0, 0.5}, -1},
    };
    // No path exists in this test, so each query gives its missing-path value (-1, or 0 for yes/no
    // answers) without any report.
    for (const Case& c : cases) EXPECT_EQ(Real(Call(c.name, c.args)), c.result) << c.name;
    // Setters on a missing path do nothing, leave the result undefined and create no path.
    for (const char* name : {"path_add_point", "path_set_kind", "path_clear_points", "path_mirror", "path_shift"})
        EXPECT_EQ(RValue_Kind(&static_cast<const RValue&>(Call(name, {0, 1, 1, 1}))), VALUE_UNDEFINED) << name;
    EXPECT_TRUE(g_errors.empty());
    EXPECT_EQ(Path_Count(), 0);
}

TEST_F(MotionBuiltinsTest, GridBuiltinsWithBadGridsAndSizes) {
    // A 4 by 4 grid of 8-pixel cells takes id 0; a negative width gives -1 and one report naming
    // mp_grid_create.
    EXPECT_EQ(Real(Call("mp_grid_create", {0, 0, 4, 4, 8, 8})), 0);
    EXPECT_EQ(Real(Call("mp_grid_create", {0, 0, -4, 4, 8, 8})), -1);
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_NE(g_errors[0].find("mp_grid_create"), std::string::npos);
    g_errors.clear();
    EXPECT_EQ(Real(Call("mp_grid_get_cell", {7, 0, 0})), -1);
    Call("mp_grid_add_cell", {0, 1, 1});
    EXPECT_EQ(Real(Call("mp_grid_get_cell", {0, 1, 1})), -1);
    // The pixel rectangle 0..100 covers the whole 32 by 32 pixel grid, so cell (1, 1) is cleared.
    Call("mp_grid_clear_rectangle", {0, 0, 0, 100, 100});
    EXPECT_EQ(Real(Call("mp_grid_get_cell", {0, 1, 1})), 0);
    // With 8-pixel cells, x 8..23 covers columns 1..2 and y 8..15 covers row 1, so cell (2, 1)
    // becomes blocked.
    Call("mp_grid_add_rectangle", {0, 8, 8, 23, 15});
    EXPECT_EQ(Real(Call("mp_grid_get_cell", {0, 2, 1})), -1);
    Call("mp_grid_clear_cell", {0, 2, 1});
    Call("mp_grid_clear_all", {0});
    EXPECT_EQ(Real(Call("mp_grid_get_cell", {0, 1, 1})), 0);
    // A grid that is not there: ignored, or 0 where a result is due.
    for (const char* name : {"mp_grid_destroy", "mp_grid_clear_all", "mp_grid_draw"}) Call(name, {5});
    Call("mp_grid_add_instances", {5, -3, 1});
    ASSERT_EQ(Path_Add(), 0);
    // Grid 5 does not exist, so the path search gives 0.
    EXPECT_EQ(Real(Call("mp_grid_path", {5, 0, 0, 0, 5, 5, 1})), 0);
    // The grid was cleared, and pixels (1, 1) and (30, 30) lie in cells (0, 0) and (3, 3), so a
    // diagonal route is found.
    EXPECT_EQ(Real(Call("mp_grid_path", {0, 0, 1, 1, 30, 30, 1})), 1);
    EXPECT_EQ(Path_Get(0)->GetNumber(), 4); // start, two diagonal centres between, goal
    // Planning without an instance to move: nothing moves, nothing is made.
    EXPECT_EQ(Real(Call("mp_linear_step", {10, 10, 2, 1})), 0);
    EXPECT_EQ(Real(Call("mp_potential_path", {0, 10, 10, 2, 4, 1})), 0);
    EXPECT_EQ(Path_Get(0)->GetNumber(), 4);
    Call("mp_grid_destroy", {0});
    // Grid 0 was the only live grid; the single report from the failed create was cleared earlier,
    // so none remain.
    EXPECT_EQ(MPGrid_CountLive(), 0);
    EXPECT_TRUE(g_errors.empty());
}

} // namespace
