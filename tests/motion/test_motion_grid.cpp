// Motion-planning grids: cells and rectangles, the breadth-first search into a path (straight and diagonal moves,
// failures that leave the path alone, the marks cleared after every search, the shared queue growing), the copy
// into a ds_grid and the potential-field settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "ds/DSGrid.h"
#include "ds/DSPools.h"
#include "ds/DSStackCommon.h"
#include "motion/MotionPlanning.h"
#include "motion/Path.h"
#include "value/Error.h"

namespace {

std::vector<std::string> g_errors;
void RecordError(const char* message) { g_errors.push_back(message); }

class GridTest : public ::testing::Test {
protected:
    void SetUp() override {
        MPGrid_DestroyAll();
        Path_FreeAll();
        g_errors.clear();
        previous_ = Runtime_SetErrorHandler(RecordError);
        path_ = Path_Add();
    }
    void TearDown() override {
        Runtime_SetErrorHandler(previous_);
        MPGrid_DestroyAll();
        Path_FreeAll();
    }
    // Every cell free (0) or blocked (-1): no search mark left behind.
    static void ExpectNoMarks(int id) {
        const CGrid* g = MPGrid_Get(id);
        int marked = 0;
        for (int h = 0; h < g->HCells(); ++h)
            for (int v = 0; v < g->VCells(); ++v) {
                const int c = g->Cell(h, v);
                marked += c == 0 || c == -1 ? 0 : 1;
            }
        EXPECT_EQ(marked, 0);
    }
    std::vector<PathPoint> Points() const {
        std::vector<PathPoint> out;
        const CPath* p = Path_Get(path_);
        for (int i = 0; i < p->GetNumber(); ++i) out.push_back(p->GetPoint(i));
        return out;
    }
    RuntimeErrorHandler previous_ = nullptr;
    int path_ = -1;
};

TEST_F(GridTest, CreateTakesTheFirstEmptySlotAndRefusesBadSizes) {
    EXPECT_EQ(MPGrid_Create(0, 0, 4, 3, 16, 16), 0);
    EXPECT_EQ(MPGrid_Create(0, 0, 4, 3, 16, 16), 1);
    MPGrid_Destroy(0);
    EXPECT_EQ(MPGrid_CountLive(), 1);
    EXPECT_EQ(MPGrid_Create(0, 0, 1, 1, 1, 1), 0);
    EXPECT_EQ(MPGrid_Create(0, 0, 0, 0, 8, 8), 2); // an empty grid is a grid
    EXPECT_TRUE(g_errors.empty());
    const int bad[][6] = {{0, 0, -1, 3, 16, 16},
                          {0, 0, 3, -1, 16, 16},
                          {0, 0, 3, 3, 0, 16},
                          {0, 0, 3, 3, 16, -2},
                          {0, 0, 100000, 100000, 1, 1}};
    for (const auto& b : bad) {
        g_errors.clear();
        EXPECT_EQ(MPGrid_Create(b[0], b[1], b[2], b[3], b[4], b[5]), -1);
        ASSERT_EQ(g_errors.size(), 1u);
        EXPECT_NE(g_errors[0].find("mp_grid_create"), std::string::npos);
    }
    EXPECT_EQ(MPGrid_CountLive(), 3);
    // Bad ids are ignored.
    MPGrid_Destroy(17);
    MPGrid_AddCell(-1, 0, 0);
    MPGrid_ClearAll(99);
    EXPECT_EQ(MPGrid_GetCell(99, 0, 0), -1);
    EXPECT_FALSE(MPGrid_Path(99, path_, 0, 0, 1, 1, false));
}

TEST_F(GridTest, CellsAndRectangles) {
    const int g = MPGrid_Create(10, 20, 5, 4, 10, 10); // covers x 10..59, y 20..59
    MPGrid_AddCell(g, 4, 3);
    MPGrid_AddCell(g, 5, 0); // outside: ignored
    EXPECT_EQ(MPGrid_GetCell(g, 4, 3), -1);
    EXPECT_EQ(MPGrid_GetCell(g, 5, 0), -1); // outside reads -1
    EXPECT_EQ(MPGrid_GetCell(g, 0, -1), -1);
    MPGrid_ClearCell(g, 4, 3);
    EXPECT_EQ(MPGrid_GetCell(g, 4, 3), 0);
    // Corners in any order; cells from the one holding the smaller to the one holding the larger coordinate.
    MPGrid_AddRectangle(g, 35, 45, 21, 31);
    for (int h = 0; h < 5; ++h)
        for (int v = 0; v < 4; ++v)
            EXPECT_EQ(MPGrid_GetCell(g, h, v), (h >= 1 && h <= 2 && v >= 1 && v <= 2) ? -1 : 0) << h << "," << v;
    // A rectangle reaching outside is clipped; one wholly left of the grid touches nothing.
    MPGrid_AddRectangle(g, -1000, -1000, 1000, 25);
    for (int h = 0; h < 5; ++h) EXPECT_EQ(MPGrid_GetCell(g, h, 0), -1);
    // Truncation toward zero: (5 - 10) / 10 is 0, so the cells of column 0 are cleared; (5 - 20) / 10 is -1, so a
    // rectangle above the grid clears nothing.
    MPGrid_ClearRectangle(g, 0, 0, 5, 5);
    EXPECT_EQ(MPGrid_GetCell(g, 0, 0), -1);
    MPGrid_ClearRectangle(g, 0, 20, 5, 25);
    EXPECT_EQ(MPGrid_GetCell(g, 0, 0), 0);
    EXPECT_EQ(MPGrid_GetCell(g, 1, 0), -1);
    MPGrid_ClearAll(g);
    for (int h = 0; h < 5; ++h)
        for (int v = 0; v < 4; ++v) EXPECT_EQ(MPGrid_GetCell(g, h, v), 0);
}

TEST_F(GridTest, SameCellGivesStartAndGoal) {
    const int g = MPGrid_Create(0, 0, 3, 3, 32, 32);
    ASSERT_TRUE(MPGrid_Path(g, path_, 3, 4, 30, 31, true));
    const auto p = Points();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].x, 3);
    EXPECT_EQ(p[0].y, 4);
    EXPECT_EQ(p[1].x, 30);
    EXPECT_EQ(p[1].y, 31);
    EXPECT_EQ(p[0].speed, 100);
    const CPath* path = Path_Get(path_);
    EXPECT_EQ(path->GetKind(), 0);
    EXPECT_FALSE(path->GetClosed());
    ExpectNoMarks(g);
}

TEST_F(GridTest, StraightPathThroughCellCentres) {
    const int g = MPGrid_Create(100, 0, 4, 3, 20, 10);
    // Wall in column 1 except its bottom cell: left to right goes down and round.
    MPGrid_AddCell(g, 1, 0);
    MPGrid_AddCell(g, 1, 1);
    ASSERT_TRUE(MPGrid_Path(g, path_, 101, 1, 178, 2, false));
    const auto p = Points();
    const std::vector<std::pair<float, float>> want = {{101, 1},  {110, 15}, {110, 25}, {130, 25},
                                                       {150, 25}, {150, 15}, {150, 5},  {178, 2}};
    ASSERT_EQ(p.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(p[i].x, want[i].first) << i;
        EXPECT_EQ(p[i].y, want[i].second) << i;
    }
    ExpectNoMarks(g);
}

TEST_F(GridTest, FailuresLeaveThePathAndTheCells) {
    Path_Get(path_)->AddPoint(7, 7, 7);
    const int g = MPGrid_Create(0, 0, 3, 1, 10, 10);
    MPGrid_AddCell(g, 1, 0);
    struct Case {
        const char* what;
        int xs, ys, xg, yg;
    } cases[] = {
        {"blocked between", 5, 5, 25, 5}, {"start outside", -1, 5, 25, 5}, {"goal outside", 5, 5, 30, 5},
        {"goal below", 5, 5, 25, 10},     {"start blocked", 15, 5, 25, 5}, {"goal blocked", 5, 5, 15, 5},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(MPGrid_Path(g, path_, c.xs, c.ys, c.xg, c.yg, true)) << c.what;
        ASSERT_EQ(Path_Get(path_)->GetNumber(), 1) << c.what;
        EXPECT_EQ(Path_Get(path_)->GetPoint(0).x, 7) << c.what;
        ExpectNoMarks(g);
        EXPECT_EQ(MPGrid_GetCell(g, 1, 0), -1);
    }
    EXPECT_FALSE(MPGrid_Path(g, 42, 5, 5, 5, 5, true)); // no such path
}

// The shortest number of moves when a diagonal may join two cells whose two orthogonal neighbours between them are
// free. (The search is stricter: it takes a diagonal only past cells it has not visited yet, so with diagonals its
// paths may be longer than this, never shorter.)
int Distance(const std::vector<std::vector<int>>& blocked, int hs, int vs, int hg, int vg, bool diagonal) {
    const int H = int(blocked.size()), V = int(blocked[0].size());
    auto free = [&](int h, int v) { return h >= 0 && h < H && v >= 0 && v < V && !blocked[h][v]; };
    std::vector<std::vector<int>> dist(H, std::vector<int>(V, -1));
    std::deque<std::pair<int, int>> q{{hs, vs}};
    dist[hs][vs] = 0;
    while (!q.empty()) {
        auto [h, v] = q.front();
        q.pop_front();
        for (int dh = -1; dh <= 1; ++dh)
            for (int dv = -1; dv <= 1; ++dv) {
                if ((dh == 0 && dv == 0) || (!diagonal && dh != 0 && dv != 0)) continue;
                if (!free(h + dh, v + dv) || dist[h + dh][v + dv] >= 0) continue;
                if (dh != 0 && dv != 0 && (!free(h + dh, v) || !free(h, v + dv))) continue;
                dist[h + dh][v + dv] = dist[h][v] + 1;
                q.push_back({h + dh, v + dv});
            }
    }
    return dist[hg][vg];
}

// Random grids: a path is found exactly where one exists; without diagonals it is a shortest one, with them no
// longer than the shortest path without; every move joins neighbouring cells and no diagonal passes a blocked cell.
TEST_F(GridTest, RandomGridsGiveShortestPathsThatCutNoCorner) {
    const int H = 11, V = 8, W = 16;
    std::srand(4242);
    int found = 0, missing = 0;
    for (int round = 0; round < 400; ++round) {
        const bool diagonal = round % 2 == 0;
        const int g = MPGrid_Create(0, 0, H, V, W, W);
        std::vector<std::vector<int>> blocked(H, std::vector<int>(V, 0));
        for (int h = 0; h < H; ++h)
            for (int v = 0; v < V; ++v)
                if (std::rand() % 100 < 35) {
                    blocked[h][v] = 1;
                    MPGrid_AddCell(g, h, v);
                }
        const int hs = std::rand() % H, vs = std::rand() % V, hg = std::rand() % H, vg = std::rand() % V;
        blocked[hs][vs] = blocked[hg][vg] = 0;
        MPGrid_ClearCell(g, hs, vs);
        MPGrid_ClearCell(g, hg, vg);
        const int want = Distance(blocked, hs, vs, hg, vg, diagonal);
        const int straight = Distance(blocked, hs, vs, hg, vg, false);
        const bool ok = MPGrid_Path(g, path_, hs * W + 3, vs * W + 5, hg * W + 9, vg * W + 1, diagonal);
        ExpectNoMarks(g);
        ASSERT_EQ(ok, want >= 0) << "round " << round;
        if (!ok) {
            ++missing;
            MPGrid_Destroy(g);
            continue;
        }
        ++found;
        const auto p = Points();
        const int moves = int(p.size()) - 1;
        if (want == 0)
            ASSERT_EQ(p.size(), 2u); // start and goal in one cell
        else if (!diagonal)
            ASSERT_EQ(moves, want) << "round " << round; // start, the centres between, goal
        else {
            ASSERT_GE(moves, want) << "round " << round;
            ASSERT_LE(moves, straight) << "round " << round;
        }
        EXPECT_EQ(p.front().x, float(hs * W + 3));
        EXPECT_EQ(p.back().y, float(vg * W + 1));
        // Cells along the path: the start cell, each centre's cell, the goal cell.
        std::vector<std::pair<int, int>> cells;
        for (const PathPoint& q : p) cells.push_back({int(q.x) / W, int(q.y) / W});
        for (size_t i = 1; i + 1 < p.size(); ++i) {
            EXPECT_EQ(int(p[i].x) % W, W / 2);
            EXPECT_EQ(int(p[i].y) % W, W / 2);
        }
        for (size_t i = 1; i < cells.size(); ++i) {
            const int dh = cells[i].first - cells[i - 1].first, dv = cells[i].second - cells[i - 1].second;
            if (i == cells.size() - 1 && want == 0) break; // start and goal share their cell
            ASSERT_LE(std::abs(dh), 1);
            ASSERT_LE(std::abs(dv), 1);
            ASSERT_NE(std::abs(dh) + std::abs(dv), 0);
            EXPECT_FALSE(blocked[cells[i].first][cells[i].second]);
            if (dh != 0 && dv != 0) {
                ASSERT_TRUE(diagonal);
                EXPECT_FALSE(blocked[cells[i - 1].first + dh][cells[i - 1].second]) << "round " << round;
                EXPECT_FALSE(blocked[cells[i - 1].first][cells[i - 1].second + dv]) << "round " << round;
            }
        }
        MPGrid_Destroy(g);
    }
    EXPECT_GT(found, 50);
    EXPECT_GT(missing, 10);
}

// Back from the goal (1, 2), the first neighbour one step nearer is the diagonal (2, 3), but the cell (1, 3) beside
// that step is blocked (the goal was reached from (2, 1), past free cells): the way back takes a step that cuts no
// corner.
TEST_F(GridTest, TheWayBackTakesNoBlockedCorner) {
    const int g = MPGrid_Create(0, 0, 5, 4, 10, 10);
    for (auto [h, v] : {std::pair{1, 0}, {1, 3}, {3, 2}, {4, 0}}) MPGrid_AddCell(g, h, v);
    ASSERT_TRUE(MPGrid_Path(g, path_, 45, 25, 15, 25, true));
    const auto p = Points();
    ASSERT_GE(p.size(), 3u);
    for (size_t i = 1; i < p.size(); ++i) {
        const int h0 = int(p[i - 1].x) / 10, v0 = int(p[i - 1].y) / 10;
        const int h1 = int(p[i].x) / 10, v1 = int(p[i].y) / 10;
        EXPECT_LE(std::abs(h1 - h0), 1);
        EXPECT_LE(std::abs(v1 - v0), 1);
        if (h1 != h0 && v1 != v0) { // a diagonal: neither cell beside it is blocked
            EXPECT_NE(MPGrid_GetCell(g, h1, v0), -1) << "step " << i;
            EXPECT_NE(MPGrid_GetCell(g, h0, v1), -1) << "step " << i;
        }
    }
    ExpectNoMarks(g);
}

TEST_F(GridTest, TheQueueGrowsOnALargeOpenGridKeepingItsOrder) {
    // From the middle, with diagonals, the search's front grows to some 8 x 600 cells before it reaches a corner.
    const int g = MPGrid_Create(0, 0, 1201, 1201, 1, 1);
    ASSERT_TRUE(MPGrid_Path(g, path_, 600, 600, 1200, 0, true));
    EXPECT_GT(MPGrid_QueueCapacity(), 4096);
    // A shortest path all the same: 600 diagonal moves, 599 centres between the exact ends.
    const CPath* path = Path_Get(path_);
    ASSERT_EQ(path->GetNumber(), 601);
    for (int i = 1; i < path->GetNumber(); ++i) {
        const float dx = path->GetPoint(i).x - path->GetPoint(i - 1).x,
                    dy = path->GetPoint(i).y - path->GetPoint(i - 1).y;
        ASSERT_EQ(std::fabs(dx), 1) << i;
        ASSERT_EQ(std::fabs(dy), 1) << i;
    }
    ExpectNoMarks(g);
    // Again without diagonals: the queue is kept (it never shrinks); 1200 moves.
    const int capacity = MPGrid_QueueCapacity();
    ASSERT_TRUE(MPGrid_Path(g, path_, 600, 600, 1200, 0, false));
    EXPECT_GE(MPGrid_QueueCapacity(), capacity);
    EXPECT_EQ(Path_Get(path_)->GetNumber(), 1201);
    ExpectNoMarks(g);
}

TEST_F(GridTest, CopyIntoADsGrid) {
    const int g = MPGrid_Create(0, 0, 3, 2, 8, 8);
    MPGrid_AddCell(g, 2, 1);
    DS_RegisterGridStackHooks(); // how grids are destroyed
    const int ds = DS_GridCreate(3, 2);
    const int other = DS_GridCreate(2, 3);
    struct Release {
        int a, b;
        ~Release() {
            DS_DestroyId(ds_type_grid, a);
            DS_DestroyId(ds_type_grid, b);
        }
    } release{ds, other};
    MPGrid_ToDSGrid(g, ds);
    EXPECT_TRUE(g_errors.empty());
    int32_t count = 0;
    CDS_Grid* grid = DS_GetGridPool(&count)[ds];
    EXPECT_EQ(grid->Cell(2, 1)->val, -1);
    EXPECT_EQ(grid->Cell(0, 0)->val, 0);
    EXPECT_EQ(grid->Cell(1, 1)->val, 0);
    MPGrid_ToDSGrid(g, other);
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0], "Error, grid sizes do not match (mp_grid_to_ds_grid) ");
    MPGrid_ToDSGrid(g, 999);
    MPGrid_ToDSGrid(77, ds);
    ASSERT_EQ(g_errors.size(), 3u);
    EXPECT_EQ(g_errors[1], "Invalid source or destination grid");
    EXPECT_EQ(g_errors[2], "Invalid source or destination grid");
}

TEST(PotentialSettings, BelowOneBecomesOne) {
    MP_PotentialSettings(0, 0, 0, false);
    EXPECT_EQ(MP_GetPotentialSettings().maxRotation, 1);
    EXPECT_EQ(MP_GetPotentialSettings().rotationStep, 1);
    EXPECT_EQ(MP_GetPotentialSettings().ahead, 1);
    EXPECT_FALSE(MP_GetPotentialSettings().onSpot);
    MP_PotentialSettings(45, 15, 2.5f, true);
    EXPECT_EQ(MP_GetPotentialSettings().maxRotation, 45);
    EXPECT_EQ(MP_GetPotentialSettings().ahead, 2.5f);
    MP_PotentialSettings(30, 10, 3, true); // the defaults again
}

TEST(PlanningAngles, DirectionsAndDifferences) {
    struct Case {
        float x1, y1, x2, y2, dir;
    } dirs[] = {{0, 0, 10, 0, 0}, {0, 0, 0, -10, 90}, {0, 0, -10, 0, 180}, {0, 0, 0, 10, 270},
                {0, 0, 0, 0, 0},  {5, 5, 15, -5, 45}, {0, 0, 10, 10, 315}};
    for (const Case& c : dirs) EXPECT_NEAR(MP_PointDirection(c.x1, c.y1, c.x2, c.y2), c.dir, 1e-4);
    EXPECT_FLOAT_EQ(MP_AngleDifference(350, 10), 20);
    EXPECT_FLOAT_EQ(MP_AngleDifference(-90, 90), 180);
    EXPECT_FLOAT_EQ(MP_AngleDifference(720, 30), 30);
    EXPECT_FLOAT_EQ(MP_AngleDifference(1e30f, 0), MP_AngleDifference(std::fmod(1e30f, 360.0f), 0)); // no endless wrap
}

} // namespace
