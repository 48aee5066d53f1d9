// MotionGrid.cpp: motion-planning grids, their table, the shared breadth-first queue, and the grid search.
#include "motion/MotionPlanning.h"

#include "ds/DSGrid.h"
#include "ds/DSPools.h"
#include "graphics/DrawState.h"
#include "motion/Path.h"
#include "value/Error.h"
#include "value/RValue.h"
#include "world/Instance.h"
#include "world/WorldServices.h"

#include <algorithm>
#include <memory>

namespace {

// One ring buffer of cell indices shared by every search. Its capacity is a power of two; one slot always stays
// free, and a push that would fill it doubles the buffer first (the queued items move to its start, in order).
struct GridQueue {
    std::unique_ptr<int32_t[]> items;
    // head is the next slot to read and tail the next to write, and count is their distance around
    // the ring. A capacity of 0 means no buffer has been allocated yet.
    int head = 0, tail = 0, count = 0, capacity = 0;

    // Drops the items but keeps the buffer, so later searches reuse the memory.
    void Reset() { head = tail = count = 0; }
    void Push(int32_t cell) {
        if (capacity == 0) {
            capacity = 4096;
            items = std::make_unique<int32_t[]>(size_t(capacity));
        } else if (((tail + 1) & (capacity - 1)) == head) {
            // With 4096 slots the ring holds 4095 items; the 4096th push lands here and grows it
            // to 8192.
            auto grown = std::make_unique<int32_t[]>(size_t(capacity) * 2);
            // The copy wraps with the old capacity, so capacity may be doubled only after this
            // loop.
            for (int i = 0; i < count; ++i) grown[size_t(i)] = items[size_t((head + i) & (capacity - 1))];
            items = std::move(grown);
            capacity *= 2;
            head = 0;
            tail = count;
        }
        items[size_t(tail)] = cell;
        // Masking with capacity - 1 wraps correctly only for a power of two.
        tail = (tail + 1) & (capacity - 1);
        ++count;
    }
    // Does not test for an empty queue: the caller must see count above 0 first, as FindPath does.
    int32_t Pop() {
        const int32_t cell = items[size_t(head)];
        head = (head + 1) & (capacity - 1);
        --count;
        return cell;
    }
};
// Since every search uses this one queue, a search must end before another begins.
GridQueue s_queue;

// An id is a position in this vector. Destroyed grids leave a null slot, so the other ids stay
// valid.
std::vector<std::unique_ptr<CGrid>>& Grids() {
    static std::vector<std::unique_ptr<CGrid>> grids;
    return grids;
}

// Cell ranges truncate toward zero, as integer division does.
int CellRangeLow(int coordinate, int origin, int size) {
    // The subtraction is done in 64 bits so that far apart values cannot overflow. With origin 0
    // and size 32, -10 gives 0 by truncation, and -40 gives -1, raised to 0.
    return std::max(0, int((int64_t(coordinate) - origin) / size));
}
// Only the upper end is limited here. With origin 0 and size 32, a high end of -40 gives -1, so
// the caller's loop runs over no cells; a range starting beyond the last cell is empty too, its
// low end exceeding count - 1.
int CellRangeHigh(int coordinate, int origin, int size, int count) {
    return int(std::min<int64_t>((int64_t(coordinate) - origin) / size, count - 1));
}

} // namespace

CGrid::CGrid(int left, int top, int hcells, int vcells, int cellWidth, int cellHeight)
    : m_left(left), m_top(top), m_cellWidth(cellWidth), m_cellHeight(cellHeight), m_hcells(hcells), m_vcells(vcells),
      m_cells(size_t(hcells) * size_t(vcells), 0) {}

void CGrid::SetRectangle(int x1, int y1, int x2, int y2, int32_t value) {
    // The corners are sorted first, and both end cells are included: from x 70 to x 20 with left 0
    // and width 32, columns 0 to 2 are set.
    const int h1 = CellRangeLow(std::min(x1, x2), m_left, m_cellWidth);
    const int h2 = CellRangeHigh(std::max(x1, x2), m_left, m_cellWidth, m_hcells);
    const int v1 = CellRangeLow(std::min(y1, y2), m_top, m_cellHeight);
    const int v2 = CellRangeHigh(std::max(y1, y2), m_top, m_cellHeight, m_vcells);
    for (int h = h1; h <= h2; ++h)
        for (int v = v1; v <= v2; ++v) Cell(h, v) = value;
}

// Frees blocked cells as well, unlike ClearMarks, which keeps them.
void CGrid::ClearAll() { std::fill(m_cells.begin(), m_cells.end(), 0); }

void CGrid::AddInstance(CInstance* inst, bool precise) {
    // The box is read right below, so it has to be brought up to date first.
    inst->RefreshBoundingBox();
    const IBox& box = inst->bbox;
    const int h1 = CellRangeLow(box.left, m_left, m_cellWidth);
    const int h2 = CellRangeHigh(box.right, m_left, m_cellWidth, m_hcells);
    const int v1 = CellRangeLow(box.top, m_top, m_cellHeight);
    const int v2 = CellRangeHigh(box.bottom, m_top, m_cellHeight, m_vcells);
    bool exact = precise;
    // Without the precise argument, cells are still tested one by one when the instance has no
    // mask sprite of its own and its sprite is precise. Otherwise every cell under the bounding
    // box is blocked.
    if (!exact && inst->mask_index < 0) {
        WorldSprite sprite;
        exact = World_SpriteGet(inst->sprite_index, &sprite) && sprite.precise;
    }
    for (int h = h1; h <= h2; ++h)
        for (int v = v1; v <= v2; ++v) {
            if (!exact) {
                Cell(h, v) = -1;
                continue;
            }
            // A blocked cell stays blocked whatever the test would say, so the collision test is
            // saved.
            if (Cell(h, v) == -1) continue;
            const float x1 = float(int64_t(m_left) + int64_t(h) * m_cellWidth);
            const float y1 = float(int64_t(m_top) + int64_t(v) * m_cellHeight);
            // The far edge is the cell's last pixel: with left 0 and width 32, column 1 is tested
            // from 32 to 63, so touching the next cell's first pixel does not block this one.
            const float x2 = float(int64_t(m_left) + int64_t(h + 1) * m_cellWidth - 1);
            const float y2 = float(int64_t(m_top) + int64_t(v + 1) * m_cellHeight - 1);
            if (inst->CollisionRectangle(x1, y1, x2, y2, true)) Cell(h, v) = -1;
        }
}

bool CGrid::CellOf(int x, int y, int* h, int* v) const {
    // The range is tested before dividing, because -5 / 32 truncates to 0 and would pass for
    // column 0. On false, *h and *v are left unset.
    const int64_t dx = int64_t(x) - m_left, dy = int64_t(y) - m_top;
    if (dx < 0 || dx >= int64_t(m_hcells) * m_cellWidth || dy < 0 || dy >= int64_t(m_vcells) * m_cellHeight)
        return false;
    *h = int(dx / m_cellWidth);
    *v = int(dy / m_cellHeight);
    return true;
}

// Search marks are positive and blocked cells are -1, so only the marks go. Marks left behind
// would look like occupied cells to the next search.
void CGrid::ClearMarks() {
    for (int32_t& c : m_cells)
        if (c > 0) c = 0;
}

// Searches breadth-first from the start, marking each reached cell with its step count plus 1,
// then walks from the goal down the marks to build the path. Between searches the cells hold only
// 0 (free) or -1 (blocked).
bool CGrid::FindPath(CPath* path, int xstart, int ystart, int xgoal, int ygoal, bool diagonal) {
    if (!path) return false;
    int hs, vs, hg, vg;
    // Start and goal must both lie in free cells; a failure here leaves the path and the grid
    // untouched.
    if (!CellOf(xstart, ystart, &hs, &vs) || Cell(hs, vs) != 0) return false;
    if (!CellOf(xgoal, ygoal, &hg, &vg) || Cell(hg, vg) != 0) return false;

    const int32_t vcount = m_vcells;
    // Packs a cell into one number that the loop unpacks again: with 10 rows, column 3 row 4 is
    // 34, and 34 / 10 = 3, 34 % 10 = 4.
    auto index = [vcount](int h, int v) { return int32_t(v + h * vcount); };
    auto freeAt = [this](int h, int v) { return InGrid(h, v) && Cell(h, v) == 0; };

    s_queue.Reset();
    // The start is marked 1 because 0 means free, and the search would otherwise enter it again.
    Cell(hs, vs) = 1;
    s_queue.Push(index(hs, vs));
    bool found = false;
    while (s_queue.count > 0) {
        const int32_t at = s_queue.Pop();
        const int h = at / vcount, v = at % vcount;
        if (h == hg && v == vg) {
            found = true;
            break;
        }
        const int32_t d = Cell(h, v) + 1;
        // All eight neighbours are sampled before any is marked. The diagonal tests below need to
        // know that the side cells were free, and a visit to left would already have made it
        // nonzero.
        const bool left = freeAt(h - 1, v), right = freeAt(h + 1, v), up = freeAt(h, v - 1), down = freeAt(h, v + 1);
        const bool downLeft = freeAt(h - 1, v + 1), upLeft = freeAt(h - 1, v - 1);
        const bool downRight = freeAt(h + 1, v + 1), upRight = freeAt(h + 1, v - 1);
        auto visit = [&](int ch, int cv) {
            Cell(ch, cv) = d;
            s_queue.Push(index(ch, cv));
        };
        if (left) visit(h - 1, v);
        if (right) visit(h + 1, v);
        if (up) visit(h, v - 1);
        if (down) visit(h, v + 1);
        if (diagonal) {
            // A diagonal needs both cells beside it free, so the path cannot cut a corner. It
            // raises the mark by 1 like a straight step.
            if (downLeft && down && left) visit(h - 1, v + 1);
            if (upLeft && up && left) visit(h - 1, v - 1);
            if (downRight && down && right) visit(h + 1, v + 1);
            if (upRight && up && right) visit(h + 1, v - 1);
        }
    }
    // When the goal cannot be reached, the path keeps its former points.
    if (!found) {
        ClearMarks();
        return false;
    }

    path->Clear();
    path->SetKind(0);
    path->SetClosed(false);
    // The ends use the exact positions asked for, not cell centres. Points are added from goal to
    // start and reversed at the end.
    path->AddPoint(float(xgoal), float(ygoal), 100);
    // Back from the goal to the start through cells one step nearer each time. A diagonal step back is taken only
    // where neither cell beside it is blocked, as the search itself requires: a neighbour one step nearer may have
    // been reached from elsewhere, and the first one found must not cut a blocked corner.
    auto holds = [this](int h, int v, int32_t want) { return InGrid(h, v) && Cell(h, v) == want; };
    // Unlike freeAt, this accepts marked cells, since by now the search has marked most of the
    // cells around the route.
    auto open = [this](int h, int v) { return InGrid(h, v) && Cell(h, v) != -1; };
    int h = hg, v = vg;
    bool walked = true;
    while (h != hs || v != vs) {
        // A goal marked 4 leads through cells marked 3 and 2 to the start, marked 1.
        const int32_t want = Cell(h, v) - 1;
        static const int kStraight[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        static const int kDiagonal[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
        bool moved = false;
        // Straight steps are tried first, so a diagonal is used only when no straight neighbour
        // has the wanted mark.
        for (const auto& s : kStraight)
            if (holds(h + s[0], v + s[1], want)) {
                h += s[0], v += s[1];
                moved = true;
                break;
            }
        if (!moved && diagonal)
            for (const auto& s : kDiagonal)
                if (holds(h + s[0], v + s[1], want) && open(h + s[0], v) && open(h, v + s[1])) {
                    h += s[0], v += s[1];
                    moved = true;
                    break;
                }
        if (!moved) { // cannot happen for marks the search made; stop rather than loop
            walked = false;
            break;
        }
        // The start cell adds no centre, as the exact start point follows below. Other cells give
        // their middle: column 2 with left 0 and width 32 gives x = 64 + 16 = 80.
        if (h != hs || v != vs)
            path->AddPoint(float(int64_t(m_left) + int64_t(h) * m_cellWidth + m_cellWidth / 2),
                           float(int64_t(m_top) + int64_t(v) * m_cellHeight + m_cellHeight / 2), 100);
    }
    // Comes before the test of walked so that both outcomes leave the grid without marks.
    ClearMarks();
    if (!walked) {
        path->Clear();
        return false;
    }
    // When start and goal share a cell, the path is just these two points.
    path->AddPoint(float(xstart), float(ystart), 100);
    path->Reverse();
    return true;
}

void CGrid::Draw() const {
    for (int h = 0; h < m_hcells; ++h)
        for (int v = 0; v < m_vcells; ++v) {
            // Any value other than -1 gets the second colour.
            const uint32_t colour = Cell(h, v) == -1 ? 0x0000FFu : 0x008000u;
            const float x1 = float(int64_t(m_left) + int64_t(h) * m_cellWidth);
            const float y1 = float(int64_t(m_top) + int64_t(v) * m_cellHeight);
            // Here the far edge is the next cell's near edge, without the 1 taken off in
            // AddInstance.
            const float x2 = float(int64_t(m_left) + int64_t(h + 1) * m_cellWidth);
            const float y2 = float(int64_t(m_top) + int64_t(v + 1) * m_cellHeight);
            Draw_Rectangle(x1, y1, x2, y2, colour, colour, colour, colour, false);
        }
}

// ---- the table ----

int MPGrid_Create(int left, int top, int hcells, int vcells, int cellWidth, int cellHeight) {
    // Keeps the later divisions by cell size away from zero and limits the allocation. A cell
    // count of 0 is accepted; such a grid contains no position, so every path search in it fails.
    if (hcells < 0 || vcells < 0 || cellWidth < 1 || cellHeight < 1 ||
        int64_t(hcells) * int64_t(vcells) > MP_GRID_MAX_CELLS) {
        Runtime_Error("mp_grid_create: a grid of %d x %d cells of %d x %d cannot be made (cell counts must be 0 or "
                      "more, at most %lld cells in all, and cell sizes 1 or more)",
                      hcells, vcells, cellWidth, cellHeight, static_cast<long long>(MP_GRID_MAX_CELLS));
        return -1;
    }
    auto& grids = Grids();
    auto grid = std::make_unique<CGrid>(left, top, hcells, vcells, cellWidth, cellHeight);
    // The lowest empty slot is used first: with grids 0, 1 and 2, destroying 1 makes the next grid
    // 1 again. An old id can therefore come to name a new grid.
    for (size_t i = 0; i < grids.size(); ++i)
        if (!grids[i]) {
            grids[i] = std::move(grid);
            return int(i);
        }
    grids.push_back(std::move(grid));
    return int(grids.size()) - 1;
}

// Gives null for an id out of range and for a destroyed grid. The table keeps ownership, so the
// pointer is good only until the grid is destroyed.
CGrid* MPGrid_Get(int id) {
    auto& grids = Grids();
    return id >= 0 && id < int(grids.size()) ? grids[size_t(id)].get() : nullptr;
}

void MPGrid_Destroy(int id) {
    if (MPGrid_Get(id)) Grids()[size_t(id)].reset();
}

// Unlike single destroys, this removes the slots too, so ids start again from 0.
void MPGrid_DestroyAll() {
    Grids().clear();
    Grids().shrink_to_fit();
}

int MPGrid_CountLive() {
    int n = 0;
    for (const auto& g : Grids())
        if (g) ++n;
    return n;
}

void MPGrid_AddCell(int id, int h, int v) {
    if (CGrid* g = MPGrid_Get(id); g && g->InGrid(h, v)) g->Cell(h, v) = -1;
}

void MPGrid_ClearCell(int id, int h, int v) {
    if (CGrid* g = MPGrid_Get(id); g && g->InGrid(h, v)) g->Cell(h, v) = 0;
}

// Outside the grid, or without one, the answer is -1, the value of a blocked cell.
int MPGrid_GetCell(int id, int h, int v) {
    const CGrid* g = MPGrid_Get(id);
    return g && g->InGrid(h, v) ? g->Cell(h, v) : -1;
}

void MPGrid_AddRectangle(int id, int x1, int y1, int x2, int y2) {
    if (CGrid* g = MPGrid_Get(id)) g->SetRectangle(x1, y1, x2, y2, -1);
}

void MPGrid_ClearRectangle(int id, int x1, int y1, int x2, int y2) {
    if (CGrid* g = MPGrid_Get(id)) g->SetRectangle(x1, y1, x2, y2, 0);
}

void MPGrid_ClearAll(int id) {
    if (CGrid* g = MPGrid_Get(id)) g->ClearAll();
}

void MPGrid_AddInstances(int id, CInstance* inst, bool precise) {
    if (CGrid* g = MPGrid_Get(id); g && inst) g->AddInstance(inst, precise);
}

bool MPGrid_Path(int id, int path, int xstart, int ystart, int xgoal, int ygoal, bool diagonal) {
    CGrid* g = MPGrid_Get(id);
    // Path_Get may give null here; FindPath tests for that first and returns false.
    return g && g->FindPath(Path_Get(path), xstart, ystart, xgoal, ygoal, diagonal);
}

void MPGrid_Draw(int id) {
    if (const CGrid* g = MPGrid_Get(id)) g->Draw();
}

void MPGrid_ToDSGrid(int id, int dsGrid) {
    const CGrid* g = MPGrid_Get(id);
    int32_t count = 0;
    CDS_Grid** pool = DS_GetGridPool(&count);
    // The index is checked against the pool's count before the pool is read, and an empty slot
    // gives null, reported below like a missing grid.
    CDS_Grid* ds = dsGrid >= 0 && dsGrid < count && pool ? pool[dsGrid] : nullptr;
    if (!g || !ds) {
        Runtime_Error("Invalid source or destination grid");
        return;
    }
    // The sizes must be equal because the loop below writes with SetUnchecked, using this grid's
    // own column and row counts as its limits.
    if (ds->Width() != g->HCells() || ds->Height() != g->VCells()) {
        Runtime_Error("Error, grid sizes do not match (mp_grid_to_ds_grid) ");
        return;
    }
    for (int h = 0; h < g->HCells(); ++h)
        for (int v = 0; v < g->VCells(); ++v) ds->SetUnchecked(h, v, RValue_MakeReal(double(g->Cell(h, v))));
}

// Gives 0 until the first search pushes a cell, then 4096 or a doubling of it; the buffer is never
// made smaller.
int MPGrid_QueueCapacity() { return s_queue.capacity; }
