// DSGrid.cpp: CDS_Grid storage and its operations.
#include "ds/DSGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ds/DSCompare.h"
#include "ds/DSPools.h"
#include "ds/DSStackCommon.h"
#include "foundation/Console.h"
#include "foundation/Csv.h"
#include "foundation/Random.h"
#include "value/ArgGetters.h"
#include "value/Convert.h"
#include "value/Error.h"
#include "value/GC.h"
#include "vm/BuiltinRegistrars.h"

namespace {

// Inclusive cell span of a rectangle clipped to the grid; empty when lo > hi.
struct Span {
    int32_t x0, x1, y0, y1;
    bool Empty() const { return x0 > x1 || y0 > y1; }
};

Span RectSpan(int32_t w, int32_t h, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    Span s;
    s.x0 = std::max(0, std::min(x1, x2));
    s.x1 = std::min(w - 1, std::max(x1, x2));
    s.y0 = std::max(0, std::min(y1, y2));
    s.y1 = std::min(h - 1, std::max(y1, y2));
    return s;
}

// The bounding cells of a disk clipped to the grid (floor(c - r) .. ceil(c + r)); empty for NaN input.
Span DiskSpan(int32_t w, int32_t h, double xm, double ym, double r) {
    Span s{0, -1, 0, -1};
    const double lx = std::max(0.0, std::floor(xm - r));
    const double hx = std::min(static_cast<double>(w) - 1.0, std::ceil(xm + r));
    const double ly = std::max(0.0, std::floor(ym - r));
    const double hy = std::min(static_cast<double>(h) - 1.0, std::ceil(ym + r));
    if (!(lx <= hx) || !(ly <= hy)) return s; // also false for NaN
    s.x0 = static_cast<int32_t>(lx);
    s.x1 = static_cast<int32_t>(hx);
    s.y0 = static_cast<int32_t>(ly);
    s.y1 = static_cast<int32_t>(hy);
    return s;
}

inline bool InDisk(int32_t x, int32_t y, double xm, double ym, double r) {
    const double dx = x - xm, dy = y - ym;
    return r * r >= dy * dy + dx * dx;
}

// Whether the cell operation on a cell of this kind can neither raise an error nor run script code: then the order in
// which a rectangle or disk is visited cannot be seen and rows can be walked in memory order.
bool QuietOperand(int32_t op, uint32_t kind) {
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_PTR:
    case VALUE_STRING: // add: concatenation or a store; multiply: nothing
        return true;
    case VALUE_OBJECT: // add stores a copy; multiply converts it to a number
        return op == DS_GRID_ADD;
    default: return false;
    }
}

// Visits the cells of a rectangle or disk in x-outer order; f returns false to stop.
template <class Grid, class F>
void VisitArea(Grid& g, bool disk, const Span& s, double xm, double ym, double r, F&& f) {
    for (int32_t x = s.x0; x <= s.x1; ++x)
        for (int32_t y = s.y0; y <= s.y1; ++y) {
            if (disk && !InDisk(x, y, xm, ym, r)) continue;
            if (!f(x, y, g.CellUnchecked(x, y))) return;
        }
}

// The same cells in memory order (rows of one y are contiguous), for work whose order nobody can observe.
template <class Grid, class F>
void VisitAreaByRows(Grid& g, bool disk, const Span& s, double xm, double ym, double r, F&& f) {
    for (int32_t y = s.y0; y <= s.y1; ++y) {
        auto* row = g.CellUnchecked(0, y);
        for (int32_t x = s.x0; x <= s.x1; ++x) {
            if (disk && !InDisk(x, y, xm, ym, r)) continue;
            f(&row[x]);
        }
    }
}

// Whether applying the operation with this value over the area can be done in memory order: a set always can; add
// and multiply can when neither the value nor any cell can make the arithmetic fail half-way.
template <class Grid>
bool OrderIsUnobservable(Grid& g, int32_t op, const RValue& value, bool disk, const Span& s, double xm, double ym,
                         double r) {
    if (op == DS_GRID_SET) return true;
    if (!QuietOperand(op, RValue_Kind(&value))) return false;
    bool quiet = true;
    VisitAreaByRows(g, disk, s, xm, ym, r,
                    [&](const RValue* cell) { quiet = quiet && QuietOperand(op, RValue_Kind(cell)); });
    return quiet;
}

inline double AsReal(const RValue* v) { return RValue_Kind(v) == VALUE_REAL ? v->val : RValue_ToReal(v); }

void SetReal(RValue* v, double d) {
    RValue_Free(v);
    *v = RValue_MakeReal(d);
}

bool ArgumentChecksOn() { return !Runner_GetReleaseMode(); }

} // namespace

// ---- Size -----------------------------------------------------------------------------------------------------------

CDS_Grid::CDS_Grid(int32_t w, int32_t h) {
    if (SizeAllowed(w, h)) SetSize(w, h);
}

CDS_Grid::~CDS_Grid() { Destroy(); }

bool CDS_Grid::SizeAllowed(int32_t w, int32_t h) {
    return w >= 0 && h >= 0 && static_cast<int64_t>(w) * h <= DS_GRID_MAX_CELLS;
}

void CDS_Grid::ReleaseAll() {
    const int64_t n = static_cast<int64_t>(m_width) * m_height;
    for (int64_t i = 0; i < n; ++i) RValue_Free(&m_cells[i]);
}

bool CDS_Grid::SetSize(int32_t w, int32_t h) {
    if (!SizeAllowed(w, h)) {
        Runtime_Error("ds_grid: a grid of %d x %d cells cannot be made (each size must be 0 or more, and at most %lld "
                      "cells in all)",
                      w, h, static_cast<long long>(DS_GRID_MAX_CELLS));
        return false;
    }
    RValue* cells = nullptr;
    if (w > 0 && h > 0) {
        // calloc: every cell is the real 0 (payload 0.0, flags 0, kind 0).
        cells = static_cast<RValue*>(std::calloc(static_cast<size_t>(w) * static_cast<size_t>(h), sizeof(RValue)));
        if (!cells) {
            Runtime_Error("ds_grid: out of memory for a grid of %d x %d cells", w, h);
            return false;
        }
    }
    ReleaseAll();
    std::free(m_cells);
    m_cells = cells;
    m_width = w;
    m_height = h;
    return true;
}

void CDS_Grid::Destroy() {
    ReleaseAll();
    std::free(m_cells);
    m_cells = nullptr;
    m_width = 0;
    m_height = 0;
    DS_GCProxy_Detach(&m_proxy);
}

void CDS_Grid::Assign(const CDS_Grid& source) {
    if (&source == this) return;
    if (!SetSize(source.m_width, source.m_height)) return;
    DS_GCProxy_Ensure(&m_proxy, ds_type_grid, this, source.m_proxy != nullptr);
    GCProtectScope owner(WriteOwner());
    const int64_t n = static_cast<int64_t>(m_width) * m_height;
    for (int64_t i = 0; i < n; ++i) RValue_CopyInto(&m_cells[i], &source.m_cells[i]); // cells are fresh reals
}

bool CDS_Grid::Resize(int32_t w, int32_t h) {
    if (!SizeAllowed(w, h)) return SetSize(w, h); // reports and keeps the grid
    RValue* cells = nullptr;
    if (w > 0 && h > 0) {
        cells = static_cast<RValue*>(std::calloc(static_cast<size_t>(w) * static_cast<size_t>(h), sizeof(RValue)));
        if (!cells) {
            Runtime_Error("ds_grid: out of memory for a grid of %d x %d cells", w, h);
            return false;
        }
    }
    // Cells inside both sizes move whole (their references go with them); the others are released.
    for (int32_t y = 0; y < m_height; ++y)
        for (int32_t x = 0; x < m_width; ++x) {
            RValue* old = CellUnchecked(x, y);
            if (x < w && y < h)
                cells[x + static_cast<int64_t>(y) * w] = *old;
            else
                RValue_Free(old);
        }
    std::free(m_cells);
    m_cells = cells;
    m_width = w;
    m_height = h;
    return true;
}

// ---- Stores ---------------------------------------------------------------------------------------------------------

void CDS_Grid::EnsureProxyFor(const RValue* value) {
    DS_GCProxy_Ensure(&m_proxy, ds_type_grid, this, DS_IsTrackedValue(value));
}

QBObjectBase* CDS_Grid::WriteOwner() const { return m_proxy; }

void CDS_Grid::SetUnchecked(int32_t x, int32_t y, const RValue& value) {
    EnsureProxyFor(&value);
    GCProtectScope owner(WriteOwner());
    DS_StoreCopy(CellUnchecked(x, y), &value);
}

void CDS_Grid::ApplyOp(RValue* cell, int32_t op, const RValue* value) {
    const uint32_t ck = RValue_Kind(cell), vk = RValue_Kind(value);
    switch (op) {
    case DS_GRID_SET: DS_StoreCopy(cell, value); return;
    case DS_GRID_ADD:
        if (cell->kind == VALUE_STRING && value->kind == VALUE_STRING) {
            // The whole of both texts: the sum is never cut short.
            const RefString* a = cell->pRefString;
            const RefString* b = value->pRefString;
            const size_t la = (a && a->text) ? static_cast<size_t>(a->length) : 0;
            const size_t lb = (b && b->text) ? static_cast<size_t>(b->length) : 0;
            char* text = RefString_AllocText(la + lb);
            if (la) std::memcpy(text, a->text, la);
            if (lb) std::memcpy(text + la, b->text, lb);
            text[la + lb] = '\0';
            RefString* sum = RefString_Adopt(text, la + lb);
            RValue_Free(cell);
            cell->pRefString = sum;
            cell->flags = 0;
            cell->kind = VALUE_STRING;
            return;
        }
        if (ck == VALUE_STRING || vk == VALUE_STRING || ck == VALUE_OBJECT || vk == VALUE_OBJECT) {
            DS_StoreCopy(cell, value);
            return;
        }
        {
            const double sum = AsReal(cell) + AsReal(value);
            SetReal(cell, sum);
        }
        return;
    case DS_GRID_MULTIPLY:
        if (ck == VALUE_STRING || vk == VALUE_STRING) return;
        {
            const double product = AsReal(cell) * AsReal(value);
            SetReal(cell, product);
        }
        return;
    default: return;
    }
}

void CDS_Grid::SetChecked(int32_t id, int32_t op, int32_t x, int32_t y, const RValue& value) {
    if (!InGrid(x, y)) {
        ReleaseConsole->Output("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", id, x, y, m_width,
                               m_height);
        return;
    }
    EnsureProxyFor(&value);
    GCProtectScope owner(WriteOwner());
    ApplyOp(CellUnchecked(x, y), op, &value);
}

void CDS_Grid::Clear(const RValue& value) {
    EnsureProxyFor(&value);
    GCProtectScope owner(WriteOwner());
    // Row order: every cell ends the same whatever the order, and rows are contiguous.
    const int64_t n = static_cast<int64_t>(m_width) * m_height;
    for (int64_t i = 0; i < n; ++i) DS_StoreCopy(&m_cells[i], &value);
}

void CDS_Grid::RegionOp(int32_t op, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue& value) {
    const Span s = RectSpan(m_width, m_height, x1, y1, x2, y2);
    if (s.Empty()) return;
    EnsureProxyFor(&value);
    GCProtectScope owner(WriteOwner());
    if (OrderIsUnobservable(*this, op, value, false, s, 0, 0, 0)) {
        VisitAreaByRows(*this, false, s, 0, 0, 0, [&](RValue* cell) { ApplyOp(cell, op, &value); });
        return;
    }
    // An add or multiply that may stop half-way at a conversion error keeps the x-outer order.
    VisitArea(*this, false, s, 0, 0, 0, [&](int32_t, int32_t, RValue* cell) {
        ApplyOp(cell, op, &value);
        return true;
    });
}

void CDS_Grid::DiskOp(int32_t op, double xm, double ym, double r, const RValue& value) {
    const Span s = DiskSpan(m_width, m_height, xm, ym, r);
    if (s.Empty()) return;
    EnsureProxyFor(&value);
    GCProtectScope owner(WriteOwner());
    if (OrderIsUnobservable(*this, op, value, true, s, xm, ym, r)) {
        VisitAreaByRows(*this, true, s, xm, ym, r, [&](RValue* cell) { ApplyOp(cell, op, &value); });
        return;
    }
    VisitArea(*this, true, s, xm, ym, r, [&](int32_t, int32_t, RValue* cell) {
        ApplyOp(cell, op, &value);
        return true;
    });
}

void CDS_Grid::RegionFromGrid(int32_t op, const CDS_Grid& src, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                              int32_t xpos, int32_t ypos) {
    // 64-bit arithmetic throughout: coordinates come from scripts and may lie anywhere in the 32-bit range.
    int64_t sx0 = std::max<int64_t>(0, std::min(x1, x2));
    int64_t sx1 = std::min<int64_t>(int64_t(src.m_width) - 1, std::max(x1, x2));
    int64_t sy0 = std::max<int64_t>(0, std::min(y1, y2));
    int64_t sy1 = std::min<int64_t>(int64_t(src.m_height) - 1, std::max(y1, y2));
    int64_t x = xpos, y = ypos;
    if (x < 0) {
        sx0 -= x;
        x = 0;
    }
    if (y < 0) {
        sy0 -= y;
        y = 0;
    }
    if (sx1 - sx0 + x > int64_t(m_width) - 1) sx1 = sx0 + m_width - x - 1;
    if (sy1 - sy0 + y > int64_t(m_height) - 1) sy1 = sy0 + m_height - y - 1;
    if (sx0 > sx1 || sy0 > sy1) return;

    DS_GCProxy_Ensure(&m_proxy, ds_type_grid, this, src.m_proxy != nullptr);
    GCProtectScope owner(WriteOwner());

    // Descending when the destination lies after the source, so a copy onto an overlapping place of the same grid
    // reads every source cell before it is overwritten.
    const bool xDown = sx0 < x, yDown = sy0 < y;
    for (int64_t i = 0; i <= sx1 - sx0; ++i) {
        const int64_t sx = xDown ? sx1 - i : sx0 + i;
        const int64_t dx = x + sx - sx0;
        for (int64_t j = 0; j <= sy1 - sy0; ++j) {
            const int64_t sy = yDown ? sy1 - j : sy0 + j;
            const int64_t dy = y + sy - sy0;
            if (!InGrid(dx, dy) || !src.InGrid(sx, sy)) continue;
            const RValue* from = src.CellUnchecked(static_cast<int32_t>(sx), static_cast<int32_t>(sy));
            RValue* to = CellUnchecked(static_cast<int32_t>(dx), static_cast<int32_t>(dy));
            if (!m_proxy && DS_IsTrackedValue(from)) {
                DS_GCProxy_Ensure(&m_proxy, ds_type_grid, this, true);
                GCProtectScope late(WriteOwner());
                ApplyOp(to, op, from);
                continue;
            }
            ApplyOp(to, op, from);
        }
    }
}

// ---- Statistics -----------------------------------------------------------------------------------------------------

void CDS_Grid::GetSum(int32_t x1, int32_t y1, int32_t x2, int32_t y2, RValue* result) const {
    SetReal(result, 0.0);
    const Span s = RectSpan(m_width, m_height, x1, y1, x2, y2);
    double sum = 0.0;
    VisitArea(*this, false, s, 0, 0, 0, [&](int32_t, int32_t, const RValue* cell) {
        sum += Arg_GetReal(cell, 1, 0);
        return true;
    });
    result->val = sum;
}

void CDS_Grid::GetDiskSum(double xm, double ym, double r, RValue* result) const {
    SetReal(result, 0.0);
    const Span s = DiskSpan(m_width, m_height, xm, ym, r);
    double sum = 0.0;
    VisitArea(*this, true, s, xm, ym, r, [&](int32_t, int32_t, const RValue* cell) {
        if (cell->kind == VALUE_REAL) sum += cell->val;
        return true;
    });
    result->val = sum;
}

namespace {
template <class Grid>
void MeanOver(Grid& g, bool disk, const Span& s, double xm, double ym, double r, RValue* result) {
    double sum = 0.0;
    int64_t count = 0;
    VisitArea(g, disk, s, xm, ym, r, [&](int32_t, int32_t, const RValue* cell) {
        if (cell->kind == VALUE_REAL) {
            sum += cell->val;
            ++count;
        }
        return true;
    });
    SetReal(result, count > 0 ? sum / static_cast<double>(count) : 0.0);
}
} // namespace

void CDS_Grid::GetMean(int32_t x1, int32_t y1, int32_t x2, int32_t y2, RValue* result) const {
    MeanOver(*this, false, RectSpan(m_width, m_height, x1, y1, x2, y2), 0, 0, 0, result);
}

void CDS_Grid::GetDiskMean(double xm, double ym, double r, RValue* result) const {
    MeanOver(*this, true, DiskSpan(m_width, m_height, xm, ym, r), xm, ym, r, result);
}

void CDS_Grid::Extremum(bool disk, Extreme which, int32_t x1, int32_t y1, int32_t x2, int32_t y2, double xm, double ym,
                        double r, RValue* result) const {
    const Span s = disk ? DiskSpan(m_width, m_height, xm, ym, r) : RectSpan(m_width, m_height, x1, y1, x2, y2);
    const RValue* best = nullptr;
    bool mixed = false;
    VisitArea(*this, disk, s, xm, ym, r, [&](int32_t, int32_t, const RValue* cell) {
        if (!best) {
            best = cell;
            return true;
        }
        if ((RValue_Kind(best) == VALUE_STRING) != (RValue_Kind(cell) == VALUE_STRING)) mixed = true;
        const int32_t c = DS_Compare(best, cell);
        if (which == Extreme::Max ? c < 0 : c > 0) best = cell;
        return true;
    });
    if (!best) return;
    RValue copy;
    RValue_CopyInto(&copy, best);
    RValue_Free(result);
    *result = copy;
    if (mixed && ArgumentChecksOn()) {
        const char* name = disk ? (which == Extreme::Max ? "ds_grid_get_disk_max" : "ds_grid_get_disk_min")
                                : (which == Extreme::Max ? "ds_grid_get_max" : "ds_grid_get_min");
        ReleaseConsole->Output("Warning:: %s called on grid with mix of strings and numerical values\n", name);
    }
}

void CDS_Grid::GetMin(int32_t x1, int32_t y1, int32_t x2, int32_t y2, RValue* result) const {
    Extremum(false, Extreme::Min, x1, y1, x2, y2, 0, 0, 0, result);
}
void CDS_Grid::GetMax(int32_t x1, int32_t y1, int32_t x2, int32_t y2, RValue* result) const {
    Extremum(false, Extreme::Max, x1, y1, x2, y2, 0, 0, 0, result);
}
void CDS_Grid::GetDiskMin(double xm, double ym, double r, RValue* result) const {
    Extremum(true, Extreme::Min, 0, 0, 0, 0, xm, ym, r, result);
}
void CDS_Grid::GetDiskMax(double xm, double ym, double r, RValue* result) const {
    Extremum(true, Extreme::Max, 0, 0, 0, 0, xm, ym, r, result);
}

// ---- Searches -------------------------------------------------------------------------------------------------------

namespace {
template <class Grid>
bool FindIn(Grid& g, bool disk, const Span& s, double xm, double ym, double r, const RValue& value, int32_t* fx,
            int32_t* fy) {
    *fx = -1;
    *fy = -1;
    if (s.Empty()) return false;
    // The first equal cell in x-outer order is the one of smallest x, then smallest y. Rows are walked in memory
    // order, each only up to the best x found so far. An unset value or cell makes the comparison report an error,
    // and where that happens depends on the order: then the cells are visited in x-outer order itself.
    bool ordered = RValue_Kind(&value) == VALUE_UNSET;
    int32_t bestX = s.x1 + 1, bestY = -1;
    for (int32_t y = s.y0; y <= s.y1 && !ordered; ++y) {
        const RValue* row = g.CellUnchecked(0, y);
        for (int32_t x = s.x0; x < bestX; ++x) {
            if (disk && !InDisk(x, y, xm, ym, r)) continue;
            if (RValue_Kind(&row[x]) == VALUE_UNSET) {
                ordered = true;
                break;
            }
            if (DS_Equal(&row[x], &value)) {
                bestX = x;
                bestY = y;
                break;
            }
        }
    }
    if (ordered) {
        bool found = false;
        VisitArea(g, disk, s, xm, ym, r, [&](int32_t x, int32_t y, const RValue* cell) {
            if (!DS_Equal(cell, &value)) return true;
            found = true;
            *fx = x;
            *fy = y;
            return false;
        });
        return found;
    }
    if (bestY < 0) return false;
    *fx = bestX;
    *fy = bestY;
    return true;
}
} // namespace

bool CDS_Grid::ValueFind(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue& value, int32_t* fx,
                         int32_t* fy) const {
    return FindIn(*this, false, RectSpan(m_width, m_height, x1, y1, x2, y2), 0, 0, 0, value, fx, fy);
}

bool CDS_Grid::ValueDiskFind(double xm, double ym, double r, const RValue& value, int32_t* fx, int32_t* fy) const {
    return FindIn(*this, true, DiskSpan(m_width, m_height, xm, ym, r), xm, ym, r, value, fx, fy);
}

// ---- Sort and shuffle -----------------------------------------------------------------------------------------------

void CDS_Grid::Sort(int32_t column, int32_t direction) {
    if (column < 0 || column >= m_width || m_height < 2) return;
    std::vector<int32_t> order(static_cast<size_t>(m_height));
    for (int32_t i = 0; i < m_height; ++i) order[static_cast<size_t>(i)] = i;
    // A merge sort: a comparison that is not a strict order (NaN keys, mixed kinds) cannot make it read outside the
    // row list, and a comparison that raises an error leaves the grid untouched.
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        return DS_Compare(CellUnchecked(column, a), CellUnchecked(column, b)) * direction < 0;
    });
    // Rows move whole, byte for byte: no reference changes hands.
    const size_t rowBytes = sizeof(RValue) * static_cast<size_t>(m_width);
    std::vector<RValue> scratch(static_cast<size_t>(m_width) * static_cast<size_t>(m_height));
    std::memcpy(static_cast<void*>(scratch.data()), m_cells, rowBytes * static_cast<size_t>(m_height));
    for (int32_t i = 0; i < m_height; ++i) {
        const size_t from = static_cast<size_t>(order[static_cast<size_t>(i)]) * static_cast<size_t>(m_width);
        std::memcpy(static_cast<void*>(CellUnchecked(0, i)), &scratch[from], rowBytes);
    }
}

void CDS_Grid::Shuffle() {
    const int64_t steps = 8 * static_cast<int64_t>(m_width) * m_height;
    for (int64_t i = 0; i < steps; ++i) {
        const int32_t xa = static_cast<int32_t>(Random_NextMod(m_width));
        const int32_t xb = static_cast<int32_t>(Random_NextMod(m_width));
        const int32_t ya = static_cast<int32_t>(Random_NextMod(m_height));
        const int32_t yb = static_cast<int32_t>(Random_NextMod(m_height));
        if (xa == xb && ya == yb) continue;
        std::swap(*CellUnchecked(xa, ya), *CellUnchecked(xb, yb)); // whole values: references move with them
    }
}

// ---- CSV ------------------------------------------------------------------------------------------------------------

int DS_GridFromCSV(const CsvGrid& csv) {
    if (!CDS_Grid::SizeAllowed(csv.width, csv.height)) return -1;
    const int32_t id = DS_GridCreate(csv.width, csv.height);
    CDS_Grid* grid = g_DSGridPool.Get(id);
    if (!grid) return -1;
    for (int32_t y = 0; y < csv.height; ++y)
        for (int32_t x = 0; x < csv.width; ++x) {
            const std::optional<std::string>& field = csv.At(x, y);
            if (!field) continue;
            RValue* cell = grid->CellUnchecked(x, y);
            RValue_Free(cell);
            RValue_CreateStringLen(cell, field->data(), field->size());
        }
    return id;
}

int32_t DS_GridCreate(int32_t w, int32_t h) {
    const int32_t id = g_DSGridPool.Allocate();
    g_DSGridPool.slots[id] = new CDS_Grid(w, h);
    return id;
}
