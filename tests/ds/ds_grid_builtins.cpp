// The ds_grid_* built-ins called through the built-in table: id checks, single-cell messages, results, regions from
// other grids, sort direction, the text form and load_csv's grid builder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ds/DSGrid.h"
#include "ds/DSPools.h"
#include "ds_grid_support.h"
#include "foundation/Csv.h"

using dstest::Call;
using dstest::ConsoleLines;
using dstest::ErrorOf;
using dstest::V;

namespace {
// ErrorOf results are compared with this text for equality, so a change in the reported wording
// fails every check that uses it.
const std::string kMissing = "Data structure with index does not exist.";
}

TEST(DsGridBuiltins, CreateSizesAndDestroy) {
    const V id = Call("ds_grid_create", {4, 3});
    ASSERT_EQ(id.Kind(), VALUE_REAL);
    EXPECT_TRUE(Call("ds_grid_width", {id}).IsReal(4));
    EXPECT_TRUE(Call("ds_grid_height", {id}).IsReal(3));
    Call("ds_grid_destroy", {id});
    // The pool is asked directly, so this shows that the slot itself was emptied, not just that
    // later calls refuse the id.
    EXPECT_FALSE(g_DSGridPool.IsLive(static_cast<int32_t>(id.Real())));
    // A second destroy is an error, as is any use of the destroyed id.
    EXPECT_EQ(ErrorOf([&] { Call("ds_grid_destroy", {id}); }), kMissing);
    EXPECT_EQ(ErrorOf([&] { Call("ds_grid_get", {id, 0, 0}); }), kMissing);
    EXPECT_EQ(ErrorOf([&] { Call("ds_grid_width", {-1}); }), kMissing);
    // Sizes that cannot be a grid are refused before any slot is taken.
    const int32_t countBefore = g_DSGridPool.count;
    EXPECT_NE(ErrorOf([&] { Call("ds_grid_create", {-2, 5}); }), "");
    // Each side fits a 32-bit integer, but the product, 10,000,000,000 cells, does not, so
    // checking the sides one by one for sign would let this through.
    EXPECT_NE(ErrorOf([&] { Call("ds_grid_create", {100000, 100000}); }), "");
    EXPECT_LE(g_DSGridPool.count, countBefore + 0);
}

TEST(DsGridBuiltins, SingleCellReadsAndWrites) {
    const V id = Call("ds_grid_create", {3, 2});
    const int gid = static_cast<int>(id.Real());
    {
        ConsoleLines console;
        // Width 3 makes 0..2 the valid columns, so x = 3 is the first one past the edge. The read
        // yields undefined and a console line, not a runtime error.
        const V got = Call("ds_grid_get", {id, 3, 0});
        EXPECT_EQ(got.Kind(), VALUE_UNDEFINED);
        EXPECT_TRUE(
            console.Has("Grid " + std::to_string(gid) + ", index out of bounds reading [3,0] - size is [3,2]\n"));
    }
    // set_post hands back the cell's previous value, set_pre the value stored.
    const V post = Call("ds_grid_set_post", {id, 0, 0, "s"});
    // Cells of a new grid hold real 0, which is therefore the previous value here.
    EXPECT_TRUE(post.IsReal(0));
    EXPECT_EQ(Call("ds_grid_get", {id, 0, 0}).Text(), "s");
    EXPECT_TRUE(Call("ds_grid_set_pre", {id, 1, 1, 5}).IsReal(5));
    EXPECT_TRUE(Call("ds_grid_get", {id, 1, 1}).IsReal(5));
    {
        ConsoleLines console;
        const V pre = Call("ds_grid_set_pre", {id, -1, 0, 5});
        // A refused write returns undefined, not the 5 that was passed in.
        EXPECT_EQ(pre.Kind(), VALUE_UNDEFINED);
        EXPECT_TRUE(
            console.Has("Grid " + std::to_string(gid) + ", index out of bounds writing [-1,0] - size is [3,2]\n"));
        Call("ds_grid_set", {id, 0, 2, 1});
        Call("ds_grid_add", {id, 5, 5, 1});
        // One line per refused write: set_pre at [-1,0], set at [0,2] where the rows are 0..1, and
        // add at [5,5]. The earlier read's line belonged to the previous capture and is not
        // counted.
        EXPECT_EQ(console.Lines().size(), 3u);
    }
    // Adding text to a text cell appends it: the "s" left by set_post becomes "st".
    Call("ds_grid_add", {id, 0, 0, "t"});
    EXPECT_EQ(Call("ds_grid_get", {id, 0, 0}).Text(), "st");
    Call("ds_grid_multiply", {id, 1, 1, 3});
    EXPECT_TRUE(Call("ds_grid_get", {id, 1, 1}).IsReal(15));
    // A value argument left out stores undefined rather than reading past the arguments.
    Call("ds_grid_set", {id, 2, 1});
    EXPECT_EQ(Call("ds_grid_get", {id, 2, 1}).Kind(), VALUE_UNDEFINED);
    Call("ds_grid_destroy", {id});
}

TEST(DsGridBuiltins, RegionsDisksStatisticsAndSearches) {
    const V id = Call("ds_grid_create", {5, 5});
    Call("ds_grid_clear", {id, 1});
    // The corners are passed high to low, and the region still covers the same nine cells.
    Call("ds_grid_add_region", {id, 3, 3, 1, 1, 1});  // (1..3, 1..3) become 2
    // Radius 1 reaches the centre and its four direct neighbours, 2 * 10 = 20. The diagonal cells
    // lie about 1.41 away and stay 2.
    Call("ds_grid_multiply_disk", {id, 2, 2, 1, 10}); // the plus around (2,2) becomes 20
    // A disk of radius 0 is just its centre cell.
    Call("ds_grid_set_disk", {id, 0, 0, 0, "corner"});
    EXPECT_TRUE(Call("ds_grid_get", {id, 2, 1}).IsReal(20));
    EXPECT_TRUE(Call("ds_grid_get", {id, 1, 1}).IsReal(2));
    EXPECT_EQ(Call("ds_grid_get", {id, 0, 0}).Text(), "corner");
    EXPECT_TRUE(Call("ds_grid_get_sum", {id, 1, 1, 3, 3}).IsReal(5 * 20 + 4 * 2));
    // Starting at row 1 keeps the text in (0,0) out of the region.
    EXPECT_TRUE(Call("ds_grid_get_max", {id, 0, 1, 4, 4}).IsReal(20));
    EXPECT_TRUE(Call("ds_grid_get_min", {id, 1, 1, 4, 4}).IsReal(1));
    // Cells (1,1) and (2,1) hold 2 and 20, so the mean is 22 / 2 = 11.
    EXPECT_TRUE(Call("ds_grid_get_mean", {id, 1, 1, 2, 1}).IsReal(11));
    EXPECT_TRUE(Call("ds_grid_get_disk_sum", {id, 2, 2, 1}).IsReal(100));
    // The two numeric cells give 2 / 2 = 1; counting the text cell in the divisor would give 2 /
    // 3.
    EXPECT_TRUE(Call("ds_grid_get_disk_mean", {id, 0, 0, 1}).IsReal(1)); // the string corner is skipped
    EXPECT_TRUE(Call("ds_grid_get_disk_max", {id, 2, 2, 2}).IsReal(20));
    EXPECT_TRUE(Call("ds_grid_get_disk_min", {id, 2, 2, 1}).IsReal(20));
    EXPECT_TRUE(Call("ds_grid_value_exists", {id, 0, 0, 4, 4, 20}).IsReal(1));
    // The search runs down each column before moving to the next x, so (1,2) is found first. A
    // row-by-row search would meet (2,1) earlier and return x = 2.
    EXPECT_TRUE(Call("ds_grid_value_x", {id, 0, 0, 4, 4, 20}).IsReal(1));
    EXPECT_TRUE(Call("ds_grid_value_y", {id, 0, 0, 4, 4, 20}).IsReal(2));
    EXPECT_TRUE(Call("ds_grid_value_x", {id, 0, 0, 4, 4, 99}).IsReal(-1));
    EXPECT_TRUE(Call("ds_grid_value_y", {id, 0, 0, 4, 4, 99}).IsReal(-1));
    EXPECT_TRUE(Call("ds_grid_value_exists", {id, 0, 0, 4, 4, 99}).IsReal(0));
    EXPECT_TRUE(Call("ds_grid_value_disk_exists", {id, 0, 0, 0.5, "corner"}).IsReal(1));
    // Of the cells holding 20, (2,2) is about 2.83 from (4,4) and inside radius 3, while (1,2) and
    // (2,1) are about 3.6 away and outside.
    EXPECT_TRUE(Call("ds_grid_value_disk_x", {id, 4, 4, 3, 20}).IsReal(2));
    EXPECT_TRUE(Call("ds_grid_value_disk_y", {id, 4, 4, 3, 20}).IsReal(2)); // (2,2) comes before (3,2) and (2,3)
    EXPECT_TRUE(Call("ds_grid_value_disk_y", {id, 4, 4, 0.5, 20}).IsReal(-1));
    Call("ds_grid_destroy", {id});
}

TEST(DsGridBuiltins, GridRegionsCopyResizeAndMissingSources) {
    const V a = Call("ds_grid_create", {3, 3});
    const V b = Call("ds_grid_create", {3, 3});
    Call("ds_grid_set", {a, 0, 0, 7});
    Call("ds_grid_set", {a, 1, 0, "x"});
    // After the two ids come the source corners (0,0) and (1,0), then the target position (1,2).
    // The 7 lands in (1,2) and the "x" in (2,2).
    Call("ds_grid_set_grid_region", {b, a, 0, 0, 1, 0, 1, 2});
    EXPECT_TRUE(Call("ds_grid_get", {b, 1, 2}).IsReal(7));
    EXPECT_EQ(Call("ds_grid_get", {b, 2, 2}).Text(), "x");
    // The single source cell holds 7, so the target goes 7 + 7 = 14 here and 14 * 7 = 98 in the
    // multiply below.
    Call("ds_grid_add_grid_region", {b, a, 0, 0, 0, 0, 1, 2});
    EXPECT_TRUE(Call("ds_grid_get", {b, 1, 2}).IsReal(14));
    Call("ds_grid_multiply_grid_region", {b, a, 0, 0, 0, 0, 1, 2});
    EXPECT_TRUE(Call("ds_grid_get", {b, 1, 2}).IsReal(98));

    const V c = Call("ds_grid_create", {1, 1});
    // The copy takes over the source's size as well as its cells, so the 1x1 target becomes 3x3.
    Call("ds_grid_copy", {c, a});
    EXPECT_TRUE(Call("ds_grid_width", {c}).IsReal(3));
    EXPECT_EQ(Call("ds_grid_get", {c, 1, 0}).Text(), "x");
    Call("ds_grid_resize", {c, 1, 5});
    EXPECT_TRUE(Call("ds_grid_height", {c}).IsReal(5));
    EXPECT_TRUE(Call("ds_grid_get", {c, 0, 0}).IsReal(7));

    Call("ds_grid_destroy", {a});
    // The target b is still live, so the error can only come from the source id. Create no grid
    // between the destroy and these checks: pools reuse the lowest empty slot, and a's id could
    // become live again.
    EXPECT_EQ(ErrorOf([&] { Call("ds_grid_set_grid_region", {b, a, 0, 0, 1, 1, 0, 0}); }), kMissing);
    EXPECT_EQ(ErrorOf([&] { Call("ds_grid_copy", {c, a}); }), kMissing);
    Call("ds_grid_destroy", {b});
    Call("ds_grid_destroy", {c});
}

TEST(DsGridBuiltins, SortShuffleAndText) {
    const V id = Call("ds_grid_create", {2, 3});
    const double keys[] = {2, 9, 5};
    for (int y = 0; y < 3; ++y) {
        Call("ds_grid_set", {id, 0, y, keys[y]});
        // Column 1 records each row's original index, which shows whether whole rows move with
        // their sort key.
        Call("ds_grid_set", {id, 1, y, y});
    }
    Call("ds_grid_sort", {id, 0, V::Bool(false)});
    EXPECT_TRUE(Call("ds_grid_get", {id, 0, 0}).IsReal(9));
    // Key 9 started in row 1, so its companion value 1 must now be in row 0.
    EXPECT_TRUE(Call("ds_grid_get", {id, 1, 0}).IsReal(1));
    EXPECT_TRUE(Call("ds_grid_get", {id, 0, 2}).IsReal(2));
    Call("ds_grid_sort", {id, 0, V::Bool(true)});
    EXPECT_TRUE(Call("ds_grid_get", {id, 0, 0}).IsReal(2));

    const V text = Call("ds_grid_write", {id});
    ASSERT_EQ(text.Kind(), VALUE_STRING);
    // The text opens with three words of eight hex digits, low byte first; the second and third
    // are the width 2 and the height 3.
    EXPECT_EQ(text.Text().substr(0, 24), "5B020000"
                                         "02000000"
                                         "03000000");
    const V other = Call("ds_grid_create", {1, 1});
    Call("ds_grid_read", {other, text, 0});
    EXPECT_EQ(Call("ds_grid_write", {other}).Text(), text.Text());
    // Clearing first makes the next comparison depend on the second read, which omits the last
    // argument and must act as the 0 did.
    Call("ds_grid_clear", {other, 0});
    Call("ds_grid_read", {other, text});
    EXPECT_EQ(Call("ds_grid_write", {other}).Text(), text.Text());

    Call("ds_grid_shuffle", {id});
    // Shuffling leaves the order unpredictable but keeps every value, so the total stays 19.
    EXPECT_TRUE(Call("ds_grid_get_sum", {id, 0, 0, 1, 2}).IsReal(2 + 9 + 5 + 0 + 1 + 2));
    Call("ds_grid_destroy", {id});
    Call("ds_grid_destroy", {other});
}

TEST(DsGridBuiltins, CsvBuilderMakesAGridOfStrings) {
    dstest::RegisterFamilies();
    // The quoted comma belongs to its field, so the first row has two fields and the second only
    // one.
    const char* text = "a,\"b,c\"\nd\n";
    std::optional<CsvGrid> csv = File_ParseCSV(text, std::strlen(text));
    // This must stop the test on failure, because the next step dereferences the optional.
    ASSERT_TRUE(csv.has_value());
    const int id = DS_GridFromCSV(*csv);
    ASSERT_GE(id, 0);
    CDS_Grid* g = g_DSGridPool.Get(id);
    ASSERT_NE(g, nullptr);
    // The widest row sets the width, and the short second row is padded.
    EXPECT_EQ(g->Width(), 2);
    EXPECT_GE(g->Height(), 2);
    EXPECT_EQ(V::Of(*g->CellUnchecked(0, 0)).Text(), "a");
    EXPECT_EQ(V::Of(*g->CellUnchecked(1, 0)).Text(), "b,c");
    EXPECT_EQ(V::Of(*g->CellUnchecked(0, 1)).Text(), "d");
    EXPECT_TRUE(V::Of(*g->CellUnchecked(1, 1)).IsReal(0)); // no field: the new grid's value
    Call("ds_grid_destroy", {id});
    EXPECT_EQ(ErrorOf([&] { Call("load_csv", {5}); }), "load_csv - parameter should be a filename");
}
