// DSGrid.h: CDS_Grid, the storage behind ds_grid: a width x height array of values with whole-grid, rectangle and
// disk operations (set, add, multiply, statistics, value search), row sorting, shuffling and a content-keeping
// resize.
//
// Cell (x, y) lies at index x + y * width: rows of one y are contiguous. Every loop over a rectangle or a disk takes
// x as the outer loop and y as the inner one, both ascending; that order decides which cell a search or a minimum
// finds first and the order in which a sum adds. Rectangles and disks are clipped to the grid and never report.
//
// Cell operation codes (set, region, disk and grid-region operations): 1 set, 2 add, 3 multiply.
//   set:      the cell becomes a copy of the value.
//   add:      string + string concatenates; otherwise a string or struct on either side makes the cell a copy of the
//             value; otherwise the cell becomes the real sum (non-reals through the real conversion, which reports
//             undefined, arrays and unset).
//   multiply: a string on either side changes nothing; otherwise the real product.
//
// Grids are used on the main thread only and take no lock.
#pragma once

#include <cstdint>
#include <string>

#include "value/RValue.h"

class DS_GCProxy;

enum DSGridOp : int32_t { DS_GRID_SET = 1, DS_GRID_ADD = 2, DS_GRID_MULTIPLY = 3 };

// The largest number of cells a grid may hold (a larger size is refused with a runtime error, not allocated).
constexpr int64_t DS_GRID_MAX_CELLS = int64_t(1) << 26;

class CDS_Grid {
public:
    // A grid of w x h cells, every cell the real 0. A size that SizeAllowed refuses makes an empty grid (callers
    // check first and report).
    CDS_Grid(int32_t w, int32_t h);
    ~CDS_Grid();
    CDS_Grid(const CDS_Grid&) = delete;
    CDS_Grid& operator=(const CDS_Grid&) = delete;

    // Whether a grid may have this size: both dimensions at least 0 and at most DS_GRID_MAX_CELLS cells.
    static bool SizeAllowed(int32_t w, int32_t h);

    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    DS_GCProxy* Proxy() const { return m_proxy; }
    // Cell (x, y) without a bounds check; the caller guarantees 0 <= x < w and 0 <= y < h.
    RValue* CellUnchecked(int32_t x, int32_t y) { return &m_cells[x + static_cast<int64_t>(y) * m_width]; }
    const RValue* CellUnchecked(int32_t x, int32_t y) const { return &m_cells[x + static_cast<int64_t>(y) * m_width]; }
    // Cell (x, y), or null outside the grid.
    const RValue* Cell(int32_t x, int32_t y) const { return InGrid(x, y) ? CellUnchecked(x, y) : nullptr; }
    bool InGrid(int64_t x, int64_t y) const { return x >= 0 && x < m_width && y >= 0 && y < m_height; }

    // Releases every cell and gives the grid the new size, every cell the real 0. A size that SizeAllowed refuses
    // is reported ("ds_grid: ...") and leaves the grid as it was; returns false then.
    bool SetSize(int32_t w, int32_t h);
    // SetSize (0, 0), then the proxy detached.
    void Destroy();
    // Becomes a copy of the source (its size and a copy of every cell). Assigning a grid to itself changes nothing.
    void Assign(const CDS_Grid& source);
    // Changes the size keeping the cells that lie inside both sizes; new cells are the real 0. A refused size is
    // reported and changes nothing.
    bool Resize(int32_t w, int32_t h);

    // Stores a copy of the value into cell (x, y) (proxy made when needed); no bounds check.
    void SetUnchecked(int32_t x, int32_t y, const RValue& value);
    // Applies the operation to cell (x, y) when it lies inside the grid; else prints "Grid %d, index out of bounds
    // writing [%d,%d] - size is [%d,%d]\n" on the release console with the id and changes nothing.
    void SetChecked(int32_t id, int32_t op, int32_t x, int32_t y, const RValue& value);
    // Every cell becomes a copy of the value.
    void Clear(const RValue& value);
    void RegionOp(int32_t op, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue& value);
    void DiskOp(int32_t op, double xm, double ym, double r, const RValue& value);
    // Applies the operation between each cell of the source's rectangle and the destination cell at the same offset
    // from (x, y). The source may be this grid: overlapping copies read every source cell before it is overwritten.
    void RegionFromGrid(int32_t op, const CDS_Grid& source, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x,
                        int32_t y);

    // Rectangle statistics into *result. Sum: every cell through the real argument getter (a non-numeric cell is
    // that getter's error). Mean: plain reals only, 0 when there are none. Min and max: the first cell wins ties;
    // the result is left as it was when no cell is visited; while argument checks are on a warning line is printed
    // when strings and numbers were compared.
    void GetSum(int32_t x1, int32_t y1, int32_t x2, int32_t y2, RValue* result) const;
    void GetMean(int32_t x1, int32_t y1, int32_t x2, int32_t y2, RValue* result) const;
    void GetMin(int32_t x1, int32_t y1, int32_t x2, int32_t y2, RValue* result) const;
    void GetMax(int32_t x1, int32_t y1, int32_t x2, int32_t y2, RValue* result) const;
    // Disk statistics: the sum adds plain reals only.
    void GetDiskSum(double xm, double ym, double r, RValue* result) const;
    void GetDiskMean(double xm, double ym, double r, RValue* result) const;
    void GetDiskMin(double xm, double ym, double r, RValue* result) const;
    void GetDiskMax(double xm, double ym, double r, RValue* result) const;

    // The first cell (x-outer order) equal to the value; false and (-1, -1) when none.
    bool ValueFind(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue& value, int32_t* fx, int32_t* fy) const;
    bool ValueDiskFind(double xm, double ym, double r, const RValue& value, int32_t* fx, int32_t* fy) const;

    // Sorts the rows by the values in a column (direction +1 ascending, -1 descending). A column outside the grid
    // changes nothing. Rows whose keys compare equal keep no promised order.
    void Sort(int32_t column, int32_t direction);
    // 8 x w x h random exchanges of two cells drawn from the game's random generator.
    void Shuffle();

    // The text form (ds_grid_write / ds_grid_read).
    std::string WriteToString() const;
    bool ReadFromString(const char* text, bool legacy);

    // Visits every cell, rows of y outer, x inner (the collector's walks).
    template <class F>
    void ForEachCell(F&& f) const {
        const int64_t n = static_cast<int64_t>(m_width) * m_height;
        for (int64_t i = 0; i < n; ++i) f(&m_cells[i]);
    }

private:
    void EnsureProxyFor(const RValue* value);
    QBObjectBase* WriteOwner() const;
    // The cell operation on one cell. The caller has made the proxy when the value needs one and pushed it as the
    // write owner.
    void ApplyOp(RValue* cell, int32_t op, const RValue* value);
    void ReleaseAll();
    enum class Extreme { Min, Max };
    void Extremum(bool disk, Extreme which, int32_t x1, int32_t y1, int32_t x2, int32_t y2, double xm, double ym,
                  double r, RValue* result) const;

    RValue* m_cells = nullptr; // w x h cells, null when either dimension is 0
    int32_t m_width = 0;
    int32_t m_height = 0;
    DS_GCProxy* m_proxy = nullptr;
};

// Takes a slot of the grid pool and stores a new grid of w x h cells in it (the caller checks the size with
// CDS_Grid::SizeAllowed); returns the id.
int32_t DS_GridCreate(int32_t w, int32_t h);

// The grid builder of the CSV reader: a new grid in the grid pool holding the parsed fields as strings.
struct CsvGrid;
int DS_GridFromCSV(const CsvGrid& csv);
