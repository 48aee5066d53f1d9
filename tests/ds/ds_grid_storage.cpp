// Grid storage: cell operations, rectangles and disks, statistics, searches, resize, region copies, sort, shuffle.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "ds/DSCompare.h"
#include "ds/DSGrid.h"
#include "ds/DSPools.h"
#include "ds_grid_support.h"
#include "foundation/Random.h"
#include "vm/BuiltinRegistrars.h"

using dstest::V;

namespace {

// A grid of w x h whose cell (x, y) holds the real 10 * x + y.
void FillCoords(CDS_Grid& g) {
    // Each value names its own cell, so a dump shows where a cell came from: (2, 1) holds 21.
    // Values stay distinct while the height is at most 10, which the tests that count distinct
    // values rely on.
    for (int x = 0; x < g.Width(); ++x)
        for (int y = 0; y < g.Height(); ++y) g.SetUnchecked(x, y, V(10 * x + y).v);
}

// Reads the number field without looking at the kind, so the cell must hold a real and the
// coordinates must lie inside the grid.
double At(const CDS_Grid& g, int x, int y) { return g.CellUnchecked(x, y)->val; }

// The grid's cells as text, rows top to bottom ("0 10 20|1 11 21|...").
std::string Dump(const CDS_Grid& g) {
    std::string out;
    // Text runs row by row, while the grid's own operations visit column by column. Keep the two
    // orders apart when reading an expected string.
    for (int y = 0; y < g.Height(); ++y) {
        if (y) out += "|";
        for (int x = 0; x < g.Width(); ++x) {
            if (x) out += " ";
            const RValue* c = g.CellUnchecked(x, y);
            // Strings are quoted so that the text '4' differs from the real 4. Reals lose their
            // fraction here (2.5 prints as 2), and any other kind prints as k and its kind number,
            // an int32 included.
            if (RValue_Kind(c) == VALUE_STRING)
                out += std::string("'") + RefString::Text(c->pRefString) + "'";
            else if (RValue_Kind(c) == VALUE_REAL)
                out += std::to_string(static_cast<long long>(c->val));
            else
                out += "k" + std::to_string(RValue_Kind(c));
        }
    }
    return out;
}

} // namespace

TEST(DsGridStorage, NewGridCellsAreRealZeroAndSizesAreKept) {
    CDS_Grid g(4, 3);
    EXPECT_EQ(g.Width(), 4);
    EXPECT_EQ(g.Height(), 3);
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 3; ++y) EXPECT_TRUE(V::Of(*g.CellUnchecked(x, y)).IsReal(0.0));
    // Valid columns are 0 to 3, so x = 4 is the first one outside. Cell answers null there, and
    // callers must test for it before reading.
    EXPECT_EQ(g.Cell(4, 0), nullptr);
    EXPECT_EQ(g.Cell(0, -1), nullptr);
    // A zero width does not reset the height: the grid keeps 0 x 5 although it has no cell, not
    // even (0, 0).
    CDS_Grid empty(0, 5);
    EXPECT_EQ(empty.Width(), 0);
    EXPECT_EQ(empty.Height(), 5);
    EXPECT_EQ(empty.Cell(0, 0), nullptr);
}

TEST(DsGridStorage, CellOperationsByKind) {
    // One operation on one cell: the starting content, the operand, the operation and the content
    // expected afterwards, with the kind counting as part of the result.
    struct Case {
        const char* what;
        V cell, value;
        int32_t op;
        V expect;
    };
    const Case cases[] = {
        {"string + string concatenates", V("ab"), V("cd"), DS_GRID_ADD, V("abcd")},
        {"number added to a string cell replaces it", V("ab"), V(3), DS_GRID_ADD, V(3)},
        {"string added to a number cell replaces it", V(3), V("ab"), DS_GRID_ADD, V("ab")},
        {"numbers add", V(2.5), V(4), DS_GRID_ADD, V(6.5)},
        {"int32 and bool add as reals", V::Int32(2), V::Bool(true), DS_GRID_ADD, V(3)},
        {"numbers multiply", V(2.5), V(4), DS_GRID_MULTIPLY, V(10)},
        {"multiplying a string cell changes nothing", V("ab"), V(4), DS_GRID_MULTIPLY, V("ab")},
        {"multiplying by a string changes nothing", V(3), V("ab"), DS_GRID_MULTIPLY, V(3)},
        {"set replaces whatever was there", V("ab"), V(7), DS_GRID_SET, V(7)},
    };
    for (const Case& c : cases) {
        // A fresh grid for each case keeps one result from feeding the next.
        CDS_Grid g(1, 1);
        g.SetUnchecked(0, 0, c.cell.v);
        g.SetChecked(0, c.op, 0, 0, c.value.v);
        const V got = V::Of(*g.CellUnchecked(0, 0));
        // The kind is asserted first because it decides which field is read below. It also catches
        // a wrong result kind: int32 2 plus true must become the real 3, not an int32.
        ASSERT_EQ(got.Kind(), c.expect.Kind()) << c.what;
        if (got.Kind() == VALUE_STRING)
            EXPECT_EQ(got.Text(), c.expect.Text()) << c.what;
        else
            EXPECT_EQ(got.Real(), c.expect.Real()) << c.what;
    }
}

TEST(DsGridStorage, ConcatenationKeepsLongTextsWhole) {
    const std::string a(1500, 'a'), b(900, 'b');
    CDS_Grid g(1, 1);
    g.SetUnchecked(0, 0, V(a).v);
    // Corners are inclusive, so 0, 0, 0, 0 is a rectangle of exactly one cell. The joined text has
    // 1500 + 900 = 2400 characters and is compared in full, so a cut at either part would show.
    g.RegionOp(DS_GRID_ADD, 0, 0, 0, 0, V(b).v);
    EXPECT_EQ(V::Of(*g.CellUnchecked(0, 0)).Text(), a + b);
}

TEST(DsGridStorage, AddingUndefinedIsTheConversionErrorAndLeavesTheCell) {
    CDS_Grid g(1, 1);
    g.SetUnchecked(0, 0, V(5).v);
    // ErrorOf gives an empty string when nothing was raised, so a non-empty text means that the
    // error came. The cell must still hold 5 afterwards, so the conversion has to fail before
    // anything is written.
    EXPECT_NE(dstest::ErrorOf([&] { g.SetChecked(0, DS_GRID_ADD, 0, 0, V().v); }), "");
    EXPECT_TRUE(V::Of(*g.CellUnchecked(0, 0)).IsReal(5));
}

TEST(DsGridStorage, OutOfRangeCellOperationPrintsAndChangesNothing) {
    CDS_Grid g(3, 2);
    dstest::ConsoleLines console;
    // The leading 7 is the grid's id and shows up in the message. In a 3 x 2 grid, x = 3 is one
    // past the last column; the next call tests a negative y.
    g.SetChecked(7, DS_GRID_ADD, 3, 0, V(1).v);
    g.SetChecked(7, DS_GRID_MULTIPLY, 0, -1, V(1).v);
    EXPECT_TRUE(console.Has("Grid 7, index out of bounds writing [3,0] - size is [3,2]\n"));
    EXPECT_TRUE(console.Has("Grid 7, index out of bounds writing [0,-1] - size is [3,2]\n"));
    EXPECT_EQ(Dump(g), "0 0 0|0 0 0");
}

TEST(DsGridStorage, RectanglesAreClippedAndCornersMayComeInAnyOrder) {
    CDS_Grid a(4, 3), b(4, 3);
    a.RegionOp(DS_GRID_SET, 1, 0, 2, 1, V(5).v);
    // The same rectangle given from its bottom right corner to its top left one. The corners have
    // to be put in order first, or the loops would visit nothing.
    b.RegionOp(DS_GRID_SET, 2, 1, 1, 0, V(5).v);
    EXPECT_EQ(Dump(a), "0 5 5 0|0 5 5 0|0 0 0 0");
    EXPECT_EQ(Dump(a), Dump(b));
    // Columns -10 to 100 become 0 to 3 and rows 2 to 200 become row 2 alone, so exactly four cells
    // gain 1.
    a.RegionOp(DS_GRID_ADD, -10, 2, 100, 200, V(1).v); // clipped to the last row
    EXPECT_EQ(Dump(a), "0 5 5 0|0 5 5 0|1 1 1 1");
    a.RegionOp(DS_GRID_SET, 10, 10, 20, 20, V(9).v); // wholly outside: nothing
    // Runs over the whole grid after the outside rectangle, so a stray 9 from that call would turn
    // up as 18 in the dump.
    a.RegionOp(DS_GRID_MULTIPLY, 0, 0, 3, 2, V(2).v);
    EXPECT_EQ(Dump(a), "0 10 10 0|0 10 10 0|2 2 2 2");
}

TEST(DsGridStorage, DiskCoversCellsWithinTheRadius) {
    CDS_Grid g(5, 5);
    // A cell is covered when its distance to the centre is at most the radius. The four direct
    // neighbours at distance 1 are in, the diagonal ones at about 1.41 are out.
    g.DiskOp(DS_GRID_SET, 2, 2, 1, V(1).v);
    EXPECT_EQ(Dump(g), "0 0 0 0 0|0 0 1 0 0|0 1 1 1 0|0 0 1 0 0|0 0 0 0 0");
    // Radius 1.5 now takes in the diagonal (1, 1) at about 1.41 but not (2, 0) at 2. Adding to the
    // zeros leaves 2 in four cells.
    g.DiskOp(DS_GRID_ADD, 0, 0, 1.5, V(2).v); // clipped at the corner: (0,0) (1,0) (0,1) (1,1)
    EXPECT_EQ(Dump(g), "2 2 0 0 0|2 2 1 0 0|0 1 1 1 0|0 0 1 0 0|0 0 0 0 0");
    // A NaN centre, a negative radius and a disk wholly outside visit nothing.
    g.DiskOp(DS_GRID_SET, std::nan(""), 2, 1, V(9).v);
    g.DiskOp(DS_GRID_SET, 2, 2, -1, V(9).v);
    g.DiskOp(DS_GRID_SET, 100, 100, 3, V(9).v);
    EXPECT_EQ(Dump(g), "2 2 0 0 0|2 2 1 0 0|0 1 1 1 0|0 0 1 0 0|0 0 0 0 0");
}

TEST(DsGridStorage, SumMeanAndTheirKinds) {
    CDS_Grid g(3, 2);
    FillCoords(g); // 0 10 20 | 1 11 21
    RValue r = RValue_MakeUndefined();
    // Both corners are included, so all six cells count: 0 + 10 + 20 + 1 + 11 + 21 = 63.
    g.GetSum(0, 0, 2, 1, &r);
    EXPECT_TRUE(V::Of(r).IsReal(63));
    g.SetUnchecked(1, 1, V("4").v);      // a digit-leading string counts in the sum
    g.SetUnchecked(2, 1, V::Int32(5).v); // an int32 too
    g.GetSum(0, 0, 2, 1, &r);
    EXPECT_TRUE(V::Of(r).IsReal(0 + 10 + 20 + 1 + 4 + 5));
    // The mean takes plain reals only: 0, 10, 20, 1.
    g.GetMean(0, 0, 2, 1, &r);
    // The text and the int32 are missing from the divisor as well as from the total: 31 / 4 =
    // 7.75, not 31 / 6.
    EXPECT_TRUE(V::Of(r).IsReal(31.0 / 4));
    // The disk sum skips everything that is not a plain real.
    g.GetDiskSum(1, 1, 5, &r);
    // Radius 5 around (1, 1) reaches the whole 3 x 2 grid, so the cells left out of 31 are left
    // out for their kind, not their distance.
    EXPECT_TRUE(V::Of(r).IsReal(31));
    // A non-numeric string makes the rectangle sum fail with the getter's error.
    g.SetUnchecked(0, 0, V("abc").v);
    const std::string err = dstest::ErrorOf([&] {
        // The scope supplies the built-in's name that the error text starts with; the storage
        // method is called directly here, without the function table.
        CurrentBuiltinScope scope("ds_grid_get_sum");
        g.GetSum(0, 0, 2, 1, &r);
    });
    EXPECT_EQ(err, "ds_grid_get_sum argument 1 incorrect type (string) expecting a Number (QBGR)");
    RValue_Free(&r);
}

TEST(DsGridStorage, MeanOfStringsOnlyIsZero) {
    CDS_Grid g(2, 2);
    g.Clear(V("x").v);
    RValue r = RValue_MakeUndefined();
    // No cell is a plain real, so the count of values is zero. The mean must answer 0 rather than
    // divide by that count.
    g.GetDiskMean(0, 0, 10, &r);
    EXPECT_TRUE(V::Of(r).IsReal(0));
    g.GetMean(0, 0, 1, 1, &r);
    EXPECT_TRUE(V::Of(r).IsReal(0));
    RValue_Free(&r);
}

TEST(DsGridStorage, MinimumAndMaximumKeepTheFirstOfEqualCells) {
    CDS_Grid g(3, 1);
    g.SetUnchecked(0, 0, V(3).v);
    g.SetUnchecked(1, 0, V::Int32(7).v);
    g.SetUnchecked(2, 0, V(7).v);
    RValue r = RValue_MakeUndefined();
    // The int32 7 in column 1 is met before the real 7 in column 2. An equal value must not
    // replace the one already held, and the kind of the result shows which cell won.
    g.GetMax(0, 0, 2, 0, &r);
    EXPECT_EQ(RValue_Kind(&r), VALUE_INT32); // the first 7 in x-outer order
    EXPECT_EQ(r.v32, 7);
    g.GetMin(0, 0, 2, 0, &r);
    EXPECT_TRUE(V::Of(r).IsReal(3));
    // Radius 1 around the middle cell covers all three columns, so the disk form faces the same
    // tie.
    g.GetDiskMax(1, 0, 1, &r);
    EXPECT_EQ(RValue_Kind(&r), VALUE_INT32);
    // No cell visited: the result is left as it was.
    RValue_Free(&r);
    // A preset value makes an untouched result visible. It is a plain real that owns nothing, so
    // this test needs no release at the end.
    r = RValue_MakeReal(-42);
    g.GetMin(5, 5, 9, 9, &r);
    EXPECT_TRUE(V::Of(r).IsReal(-42));
    g.GetDiskMin(50, 50, 1, &r);
    EXPECT_TRUE(V::Of(r).IsReal(-42));
}

TEST(DsGridStorage, MixedStringsAndNumbersWarnOnlyWhileChecksAreOn) {
    CDS_Grid g(2, 1);
    g.SetUnchecked(0, 0, V(1).v);
    g.SetUnchecked(1, 0, V("b").v);
    RValue r = RValue_MakeUndefined();
    {
        // Each capture has its own block: its constructor empties the shared line list and its
        // destructor ends the capture, so the second block counts only its own lines.
        dstest::ConsoleLines console;
        g.GetMax(0, 0, 1, 0, &r);
        g.GetMin(0, 0, 1, 0, &r);
        g.GetDiskMax(0, 0, 3, &r);
        g.GetDiskMin(0, 0, 3, &r);
        EXPECT_TRUE(console.Has("Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n"));
        EXPECT_TRUE(console.Has("Warning:: ds_grid_get_min called on grid with mix of strings and numerical values\n"));
        EXPECT_TRUE(
            console.Has("Warning:: ds_grid_get_disk_max called on grid with mix of strings and numerical values\n"));
        EXPECT_TRUE(
            console.Has("Warning:: ds_grid_get_disk_min called on grid with mix of strings and numerical values\n"));
        // Four calls give four lines: one warning for each call and nothing else on the console.
        EXPECT_EQ(console.Lines().size(), 4u);
    }
    {
        // Release mode is global and outlives the test, so it is switched back right after the
        // call; left on, it would silence the warnings for later tests.
        Runner_SetReleaseMode(true);
        dstest::ConsoleLines console;
        g.GetMax(0, 0, 1, 0, &r);
        Runner_SetReleaseMode(false);
        EXPECT_TRUE(console.Lines().empty());
    }
    RValue_Free(&r);
}

TEST(DsGridStorage, ValueSearchFindsTheFirstCellInXOuterOrder) {
    CDS_Grid g(3, 3);
    g.SetUnchecked(2, 0, V("key").v);
    g.SetUnchecked(0, 2, V("key").v);
    int32_t x = 9, y = 9;
    // Reading by rows would meet (2, 0) first. The search finishes column 0 before going on, so
    // (0, 2) is the answer.
    EXPECT_TRUE(g.ValueFind(0, 0, 2, 2, V("key").v, &x, &y));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 2);
    // Starting at column 1 leaves (0, 2) outside the rectangle, and the other match is found.
    EXPECT_TRUE(g.ValueFind(1, 0, 2, 2, V("key").v, &x, &y));
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y, 0);
    // A failed search overwrites both outputs with -1, so a position from an earlier success does
    // not survive it.
    EXPECT_FALSE(g.ValueFind(0, 0, 2, 2, V("nope").v, &x, &y));
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, -1);
    // The comparison is the data structures' one: the real 10 is found by the text "10".
    g.SetUnchecked(1, 1, V(10).v);
    // Radius 0.5 covers the centre cell alone, which makes this a test of a single comparison.
    EXPECT_TRUE(g.ValueDiskFind(1, 1, 0.5, V("10").v, &x, &y));
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 1);
    EXPECT_FALSE(g.ValueDiskFind(0, 0, 0.5, V(10).v, &x, &y));
}

TEST(DsGridStorage, ResizeKeepsTheCellsInsideBothSizes) {
    CDS_Grid g(4, 4);
    FillCoords(g);
    g.SetUnchecked(1, 3, V("kept").v);
    g.SetUnchecked(3, 3, V("dropped").v);
    // The width shrinks while the height grows. Columns 0 and 1 of rows 0 to 3 survive at their
    // coordinates, column 3 goes with its string, and the new rows 4 and 5 hold zeros.
    ASSERT_TRUE(g.Resize(2, 6));
    EXPECT_EQ(g.Width(), 2);
    EXPECT_EQ(g.Height(), 6);
    EXPECT_EQ(Dump(g), "0 10|1 11|2 12|3 'kept'|0 0|0 0");
}

TEST(DsGridStorage, RefusedSizesReportAndKeepTheGrid) {
    CDS_Grid g(2, 2);
    FillCoords(g);
    EXPECT_FALSE(CDS_Grid::SizeAllowed(-1, 5));
    // The cell count is 10,000,000,000, which wraps to the positive 1,410,065,408 in 32 bits. The
    // check therefore cannot rest on a 32-bit product, nor on that product being negative.
    EXPECT_FALSE(CDS_Grid::SizeAllowed(100000, 100000));
    EXPECT_TRUE(CDS_Grid::SizeAllowed(0, 0));
    EXPECT_NE(dstest::ErrorOf([&] { g.Resize(-3, 2); }), "");
    // 70000 x 70000 is 4,900,000,000, again more than 32 bits hold. The refusal has to come before
    // the old cells are given up, as the dump below shows them unchanged.
    EXPECT_NE(dstest::ErrorOf([&] { g.SetSize(70000, 70000); }), "");
    EXPECT_EQ(Dump(g), "0 10|1 11");
}

TEST(DsGridStorage, RegionCopyOntoItselfReadsBeforeItWrites) {
    // Every shift direction gives what a copy from a separate grid gives.
    const int shifts[][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {2, -1}};
    for (const auto& s : shifts) {
        // The copy stays untouched and serves as the source for the expected grid, so that result
        // cannot suffer from overlap.
        CDS_Grid g(5, 4), copy(5, 4), expect(5, 4);
        FillCoords(g);
        copy.Assign(g);
        expect.Assign(g);
        expect.RegionFromGrid(DS_GRID_SET, copy, 1, 1, 3, 2, 1 + s[0], 1 + s[1]);
        // Source and destination overlap. With the shift (1, 0), a plain walk from left to right
        // would write column 1 over column 2 and then copy that new value on to column 3. The
        // shift (2, -1) also runs past the right edge, so clipping is tested together with the
        // overlap.
        g.RegionFromGrid(DS_GRID_SET, g, 1, 1, 3, 2, 1 + s[0], 1 + s[1]);
        EXPECT_EQ(Dump(g), Dump(expect)) << s[0] << "," << s[1];
    }
}

TEST(DsGridStorage, RegionCopyClipsToBothGrids) {
    CDS_Grid src(3, 3), dst(4, 4);
    FillCoords(src);
    // A destination near the right edge takes only the columns that fit.
    dst.RegionFromGrid(DS_GRID_SET, src, 0, 0, 2, 1, 3, 0);
    // Source columns 0 to 2 would land on 3 to 5. Only column 0 fits, bringing its values 0 and 1
    // to rows 0 and 1.
    EXPECT_EQ(Dump(dst), "0 0 0 0|0 0 0 1|0 0 0 0|0 0 0 0");
    // A negative destination moves the source start: source (1,1)..(2,2) lands at (0,0).
    CDS_Grid d2(4, 4);
    d2.RegionFromGrid(DS_GRID_SET, src, 0, 0, 2, 2, -1, -1);
    EXPECT_EQ(Dump(d2), "11 21 0 0|12 22 0 0|0 0 0 0|0 0 0 0");
    // Extreme positions and corners neither crash nor write outside.
    CDS_Grid d3(4, 4);
    // Adding or subtracting such positions and corners overflows 32 bits, so the clipping has to
    // work out its offsets in something wider or limit them first.
    d3.RegionFromGrid(DS_GRID_SET, src, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX);
    d3.RegionFromGrid(DS_GRID_SET, src, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN);
    EXPECT_EQ(Dump(d3), "0 0 0 0|0 0 0 0|0 0 0 0|0 0 0 0");
    // Add and multiply work cell by cell.
    CDS_Grid d4(3, 3);
    d4.Clear(V(1).v);
    // Source row 0 holds 0 10 20 and is added to the ones in row 2, giving 1 11 21.
    d4.RegionFromGrid(DS_GRID_ADD, src, 0, 0, 2, 0, 0, 2);
    // The one source cell (1, 1) holds 11 and multiplies the 1 at (0, 0).
    d4.RegionFromGrid(DS_GRID_MULTIPLY, src, 1, 1, 1, 1, 0, 0);
    EXPECT_EQ(Dump(d4), "11 1 1|1 1 1|1 11 21");
}

TEST(DsGridStorage, SortOrdersRowsByAColumn) {
    CDS_Grid g(2, 4);
    const double keys[] = {3, 1, 4, 2};
    for (int y = 0; y < 4; ++y) {
        g.SetUnchecked(0, y, V(keys[y]).v);
        // The letter ties each row to its key, so the dumps show that whole rows move and not just
        // the sorted column.
        g.SetUnchecked(1, y, V(std::string(1, char('a' + y))).v);
    }
    g.Sort(0, 1);
    EXPECT_EQ(Dump(g), "1 'b'|2 'd'|3 'a'|4 'c'");
    // The second argument gives the direction: 1 ascending, -1 descending.
    g.Sort(0, -1);
    EXPECT_EQ(Dump(g), "4 'c'|3 'a'|2 'd'|1 'b'");
    // Now the strings are the keys and the numbers travel along, back to the order in which the
    // rows were filled.
    g.Sort(1, 1);
    EXPECT_EQ(Dump(g), "3 'a'|1 'b'|4 'c'|2 'd'");
    // A column outside the grid changes nothing.
    g.Sort(2, 1);
    g.Sort(-1, 1);
    EXPECT_EQ(Dump(g), "3 'a'|1 'b'|4 'c'|2 'd'");
}

TEST(DsGridStorage, SortSurvivesKeysWithoutAnOrder) {
    // NaN keys and mixed kinds make the comparison inconsistent; the sort must still keep every row once.
    CDS_Grid g(2, 40);
    for (int y = 0; y < 40; ++y) {
        // Rows take turns: NaN for y = 0, 3, 6, the text for 1, 4, 7, and the real y for 2, 5, 8.
        // NaN is neither below nor above a number, so no total order exists and no particular
        // result is expected.
        const V key = y % 3 == 0 ? V(std::nan("")) : (y % 3 == 1 ? V("s") : V(y));
        g.SetUnchecked(0, y, key.v);
        g.SetUnchecked(1, y, V(y).v);
    }
    g.Sort(0, 1);
    std::map<int, int> seen;
    // Column 1 carries the original row number. Forty different numbers in forty rows mean that
    // none was lost or doubled.
    for (int y = 0; y < 40; ++y) ++seen[static_cast<int>(At(g, 1, y))];
    EXPECT_EQ(seen.size(), 40u);
}

TEST(DsGridStorage, ShuffleMovesValuesWithoutLosingAny) {
    // A single cell has nothing to trade places with and must keep its string.
    CDS_Grid one(1, 1);
    one.SetUnchecked(0, 0, V("only").v);
    one.Shuffle();
    EXPECT_EQ(Dump(one), "'only'");

    CDS_Grid g(4, 4);
    FillCoords(g);
    const std::string before = Dump(g);
    // The fixed seed makes the shuffle repeatable, so the check that the order changed does not
    // depend on chance.
    Random_Seed(1234);
    g.Shuffle();
    EXPECT_NE(Dump(g), before);
    std::map<int, int> seen;
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y) ++seen[static_cast<int>(At(g, x, y))];
    // The 16 starting values are all different, so 16 distinct values in 16 cells prove a pure
    // rearrangement.
    EXPECT_EQ(seen.size(), 16u);
    // The same seed gives the same order.
    CDS_Grid h(4, 4);
    FillCoords(h);
    // Seeding again puts the generator back where it stood before the first shuffle; without it
    // the second shuffle would go on from a later state.
    Random_Seed(1234);
    h.Shuffle();
    EXPECT_EQ(Dump(h), Dump(g));
}

TEST(DsGridStorage, CopiesShareStringsAndAssignToItselfIsHarmless) {
    CDS_Grid a(2, 1), b(5, 5);
    a.SetUnchecked(0, 0, V("s").v);
    b.Assign(a);
    EXPECT_EQ(b.Width(), 2);
    EXPECT_EQ(b.Height(), 1);
    EXPECT_EQ(a.CellUnchecked(0, 0)->pRefString, b.CellUnchecked(0, 0)->pRefString);
    // The temporary that brought the string in is gone by now, so the two holders are the cells of
    // a and b.
    EXPECT_EQ(a.CellUnchecked(0, 0)->pRefString->count, 2);
    // Emptying the target before reading the source would destroy the very cells to be copied.
    a.Assign(a);
    EXPECT_EQ(Dump(a), "'s' 0");
    // Setting a cell from its own value keeps the string alive.
    a.SetUnchecked(0, 0, *a.CellUnchecked(0, 0));
    EXPECT_EQ(Dump(a), "'s' 0");
}

TEST(DsGridStorage, AnArrayMakesTheProxyAndDestroyDetachesIt) {
    CDS_Grid g(2, 2);
    g.Clear(V(1).v);
    // Plain reals need no proxy, so none exists until an array is stored.
    EXPECT_EQ(g.Proxy(), nullptr);
    g.SetUnchecked(1, 1, V::Array({1, 2}).v);
    ASSERT_NE(g.Proxy(), nullptr);
    EXPECT_EQ(g.Proxy()->m_dsKind, ds_type_grid);
    CDS_Grid copy(1, 1);
    copy.Assign(g);
    // Assigning a grid that contains an array must give the target a proxy too, although no array
    // was set in it directly.
    EXPECT_NE(copy.Proxy(), nullptr);
    g.Destroy();
    EXPECT_EQ(g.Proxy(), nullptr);
    EXPECT_EQ(g.Width(), 0);
}

TEST(DsGridStorage, AnAddThatFailsHalfWayHasChangedTheCellsBeforeItInXOuterOrder) {
    // Column 0 comes first: the failing cell (1, 0) is reached after (0, 0), (0, 1) and (0, 2).
    CDS_Grid g(3, 3);
    g.Clear(V(1).v);
    g.SetUnchecked(1, 0, V().v);
    EXPECT_NE(dstest::ErrorOf([&] { g.RegionOp(DS_GRID_ADD, 0, 0, 2, 2, V(1).v); }), "");
    // The undefined cell shows as k5. Column 0 is already at 2 and is not rolled back, while
    // nothing after the failing cell has changed.
    EXPECT_EQ(Dump(g), "2 k5 1|2 1 1|2 1 1");
    CDS_Grid d(3, 3);
    d.Clear(V(1).v);
    d.SetUnchecked(1, 0, V().v);
    // Radius 5 around the centre covers all nine cells, so the disk form stops at the same place
    // as the rectangle, this time while multiplying.
    EXPECT_NE(dstest::ErrorOf([&] { d.DiskOp(DS_GRID_MULTIPLY, 1, 1, 5, V(3).v); }), "");
    EXPECT_EQ(Dump(d), "3 k5 1|3 1 1|3 1 1");
    // Without such a cell every cell is reached whatever the value's kind.
    CDS_Grid q(3, 2);
    q.Clear(V::Int32(2).v);
    q.SetUnchecked(2, 1, V("s").v);
    q.RegionOp(DS_GRID_MULTIPLY, 0, 0, 2, 1, V::Bool(true).v);
    q.RegionOp(DS_GRID_ADD, 0, 0, 2, 1, V(0.5).v);
    // The dump drops fractions, so 2.5 reads as 2 and 0.5 as 0; the two checks below compare the
    // exact values. Multiplying by true left the string cell alone, and the add then replaced it.
    EXPECT_EQ(Dump(q), "2 2 2|2 2 0");
    EXPECT_TRUE(V::Of(*q.CellUnchecked(0, 0)).IsReal(2.5));
    EXPECT_TRUE(V::Of(*q.CellUnchecked(2, 1)).IsReal(0.5)); // a number added to a string cell replaces it
}

TEST(DsGridStorage, SearchesAgreeWithXOuterOrderOnLargerGrids) {
    // Many equal cells: the answer is the one of smallest x, then smallest y, for rectangles and disks alike.
    CDS_Grid g(30, 20);
    // The two hits in column 9 are written with the larger y first, so the order of writing cannot
    // pass for the order of the search. By rows, (25, 0) would come first.
    const int hits[][2] = {{17, 3}, {9, 15}, {9, 11}, {25, 0}, {12, 2}};
    for (const auto& h : hits) g.SetUnchecked(h[0], h[1], V("k").v);
    int32_t x = 0, y = 0;
    ASSERT_TRUE(g.ValueFind(0, 0, 29, 19, V("k").v, &x, &y));
    EXPECT_EQ(x, 9);
    EXPECT_EQ(y, 11);
    ASSERT_TRUE(g.ValueFind(10, 0, 29, 19, V("k").v, &x, &y));
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, 2);
    // The hit at (17, 3) is nearer to the centre, about 2.24 against 3 for (12, 2), yet the
    // smaller x decides. Distance only settles whether a cell belongs to the disk.
    ASSERT_TRUE(g.ValueDiskFind(15, 2, 4, V("k").v, &x, &y));
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, 2);
    // The disk spans columns 13 to 17 and rows 8 to 12, and none of the five hits lies there.
    EXPECT_FALSE(g.ValueDiskFind(15, 10, 2, V("k").v, &x, &y));
}
