// MotionPlanning.h: grid planning (breadth-first paths over a grid of free and blocked cells) and local planning
// (an instance stepping straight towards a goal, or steering around obstacles on a potential field).
//
// A grid divides a rectangle of the room into cells, stored column by column (cell (h, v) at v + h x vertical
// count). A cell holds 0 when free and -1 when blocked; during a search a visited cell holds its distance from the
// start plus one, and every such mark is cleared again before the search returns. All searches share one queue
// that only grows (no allocation per query once it is large enough).
//
// Local planning moves the calling instance; the path-making forms try the steps, record them in a path and put
// the instance back where it was. A spot is free for object obj when the instance placed there meets no instance
// of obj; for obj -3 (any) with checkall, when it meets no instance at all; otherwise when it meets no solid one.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CInstance;
class CPath;

class CGrid {
public:
    CGrid(int left, int top, int hcells, int vcells, int cellWidth, int cellHeight);
    virtual ~CGrid() = default;

    bool InGrid(int h, int v) const { return h >= 0 && h < m_hcells && v >= 0 && v < m_vcells; }
    int32_t& Cell(int h, int v) { return m_cells[size_t(v) + size_t(h) * size_t(m_vcells)]; }
    int32_t Cell(int h, int v) const { return m_cells[size_t(v) + size_t(h) * size_t(m_vcells)]; }

    void SetRectangle(int x1, int y1, int x2, int y2, int32_t value);
    void ClearAll();
    void AddInstance(CInstance* inst, bool precise);
    // The breadth-first path from the start to the goal (room coordinates) into the path: true when one was found.
    bool FindPath(CPath* path, int xstart, int ystart, int xgoal, int ygoal, bool diagonal);
    void Draw() const;

    int Left() const { return m_left; }
    int Top() const { return m_top; }
    int HCells() const { return m_hcells; }
    int VCells() const { return m_vcells; }
    int CellWidth() const { return m_cellWidth; }
    int CellHeight() const { return m_cellHeight; }

private:
    // The cell of a room point, false when the point lies outside the grid.
    bool CellOf(int x, int y, int* h, int* v) const;
    void ClearMarks();

    int m_left, m_top, m_cellWidth, m_cellHeight, m_hcells, m_vcells;
    std::vector<int32_t> m_cells;
};

// The largest number of cells a grid may hold.
constexpr int64_t MP_GRID_MAX_CELLS = int64_t(1) << 26;

// ---- the grid table (a bad id is ignored, or gives the failure value stated) ----
// A new grid with every cell free; -1 (after the runtime error) for negative counts, cell sizes below 1 or more
// than MP_GRID_MAX_CELLS cells.
int MPGrid_Create(int left, int top, int hcells, int vcells, int cellWidth, int cellHeight);
void MPGrid_Destroy(int id);
void MPGrid_DestroyAll();
int MPGrid_CountLive();
CGrid* MPGrid_Get(int id);
void MPGrid_AddCell(int id, int h, int v);
void MPGrid_ClearCell(int id, int h, int v);
int MPGrid_GetCell(int id, int h, int v); // -1 for a bad grid or cell
void MPGrid_AddRectangle(int id, int x1, int y1, int x2, int y2);
void MPGrid_ClearRectangle(int id, int x1, int y1, int x2, int y2);
void MPGrid_ClearAll(int id);
void MPGrid_AddInstances(int id, CInstance* inst, bool precise);
bool MPGrid_Path(int id, int path, int xstart, int ystart, int xgoal, int ygoal, bool diagonal);
void MPGrid_Draw(int id);
// Copies the cells (0 or -1) into the ds_grid of the same size; a missing grid or ds_grid and a size mismatch are
// runtime errors.
void MPGrid_ToDSGrid(int id, int dsGrid);
// The shared search queue's capacity (0 before the first search), for the tests.
int MPGrid_QueueCapacity();

// ---- local planning (obj: an object index, or -3 for any instance with checkall) ----
constexpr int MP_ANY = -3;

struct MPPotentialSettings {
    float maxRotation = 30, rotationStep = 10, ahead = 3;
    bool onSpot = true;
};
const MPPotentialSettings& MP_GetPotentialSettings();
// The first three are raised to 1 when below 1.
void MP_PotentialSettings(float maxRotation, float rotationStep, float ahead, bool onSpot);

bool MP_LinearStep(CInstance* inst, float xgoal, float ygoal, float step, int obj, bool checkall);
bool MP_LinearPath(CInstance* inst, int path, float xgoal, float ygoal, float step, int obj, bool checkall);
bool MP_PotentialStep(CInstance* inst, float xgoal, float ygoal, float step, int obj, bool checkall);
bool MP_PotentialPath(CInstance* inst, int path, float xgoal, float ygoal, float step, float factor, int obj,
                      bool checkall);

// Direction from (x1, y1) to (x2, y2) in degrees, 0 to the right, counter-clockwise with y growing downwards.
float MP_PointDirection(float x1, float y1, float x2, float y2);
// The smaller angle between two directions, 0 to 180.
float MP_AngleDifference(float a, float b);
