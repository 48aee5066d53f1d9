// Path.h: paths (control points with speeds, straight or smooth, open or closed) and the path table.
//
// A path keeps its control points and a derived point list (the points actually travelled: the control points of
// a straight path, a subdivided quadratic curve through the control points' midpoints for a smooth one) with the
// distance of each derived point from the first, so that a position can be found at any fraction of the length.
// Every change of points, kind, closed flag or precision rebuilds the derived points at once: they always match.
//
// Paths come from the game file's PATH chunk (Path_Load) and from scripts (Path_Add, Path_Duplicate); the
// motion-planning code writes its results into paths. A path's speed factor is applied by the instance following
// it: 100 is the factor the planners write and the one an empty path reports.
//
// PATH chunk: u32 count, count x u32 entry offsets (0: an empty slot); an entry is {u32 name offset, u32 kind,
// u32 closed, u32 precision, u32 point count, point count x {f32 x, f32 y, f32 speed}}, offsets from the start of
// the file. The reader refuses an entry, a name or a point list outside the file with a one-line reason.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PathPoint {
    float x = 0, y = 0, speed = 0;
};

struct PathDerivedPoint {
    float x = 0, y = 0, speed = 0, distance = 0;
};

// The deepest subdivision of a smooth path (each level at most doubles the points of a curve).
constexpr int PATH_MAX_PRECISION = 8;

class CPath {
public:
    // A new path: no points, straight, closed, precision 4, length 0.
    CPath() = default;

    // Control points (n is an index into them). Out-of-range indices change nothing.
    int AddPoint(float x, float y, float speed);
    void InsertPoint(int n, float x, float y, float speed); // 0 <= n <= count
    void ChangePoint(int n, float x, float y, float speed);
    void DeletePoint(int n);
    // Removes every control point and derived point; kind, closed flag and precision stay.
    void Clear();
    // Appends the control points of other (nothing when it has none; other may be this path).
    void Append(const CPath& other);
    // Becomes a copy of other's kind, closed flag, precision and control points.
    void Assign(const CPath& other);

    // Geometry, about the centre of the control points' bounding box.
    void Shift(float dx, float dy);
    void Mirror();
    void Flip();
    void Rotate(float degrees);
    void Rescale(float sx, float sy);
    void Reverse();

    // Kinds other than 0 and 1 become 0; precision is clamped to 0..8.
    void SetKind(int kind);
    void SetClosed(bool closed);
    void SetPrecision(int precision);

    int GetNumber() const { return int(m_points.size()); }
    int GetKind() const { return m_kind; }
    bool GetClosed() const { return m_closed; }
    int GetPrecision() const { return m_precision; }
    float GetLength() const { return m_length; }
    // The control point, or (0, 0, 1) for an index out of range.
    PathPoint GetPoint(int n) const;
    // x, y and speed at fraction t (clamped to 0..1) of the length; (0, 0, 100) without derived points.
    PathPoint GetPosition(float t) const;
    float GetX(float t) const { return GetPosition(t).x; }
    float GetY(float t) const { return GetPosition(t).y; }
    float GetSpeed(float t) const { return GetPosition(t).speed; }

    const std::vector<PathDerivedPoint>& DerivedPoints() const { return m_derived; }

    // Draws the path as a line strip in the draw colour at the drawing depth: at its own place when absolute,
    // else moved so that its start lies at (x, y). One vertex every 4 units of length (none for a path shorter
    // than 2 units).
    void Draw(float x, float y, bool absolute) const;
    // The vertices Draw sends (x, y pairs before the offset is applied), for the tests.
    std::vector<PathPoint> DrawSamples(float x, float y, bool absolute) const;

    // Fills the path from a PATH entry already checked to lie in the file. Kind and precision are kept as read.
    void LoadFromChunk(const uint8_t* entry);

private:
    void Rebuild();
    void BuildStraight();
    void BuildSmooth();
    void Subdivide(int depth, const PathPoint& a, const PathPoint& b, const PathPoint& c);
    void ComputeLengths();
    void AddDerived(const PathPoint& p);
    template <class F>
    void TransformAboutCentre(F&& f);

    std::vector<PathPoint> m_points;
    std::vector<PathDerivedPoint> m_derived;
    int m_kind = 0;
    bool m_closed = true;
    int m_precision = 4;
    float m_length = 0;
};

// ---- the path table ----
// Slots are indices; an empty slot holds no path and no name. New paths are appended (slots are not reused).

int Path_Add();                // a new empty path named "__newpath<index>"; its index
int Path_Duplicate(int index); // a copy in a new slot, or -1 when index names no path
// Copies source into dest: false unless source names a path and dest is a slot of the table; dest = source is the
// runtime error "ERROR: Can not assign a path to itself!" and false. An empty dest slot gets a new path.
bool Path_Assign(int dest, int source);
bool Path_Delete(int index); // true when a path was there
CPath* Path_Get(int index);  // null outside the table or for an empty slot
bool Path_Exists(int index);
int Path_Find(const char* name);     // the first path of exactly that name, -1 when none
const char* Path_GetName(int index); // "<undefined>" for a missing path
int Path_Count();                    // the number of slots
int Path_CountLive();                // the number of paths
void Path_Init();                    // frees every path and name
void Path_FreeAll();
void Path_ResetTable();
// The PATH chunk reader (registered with the game-data dispatcher).
bool Path_Load(const uint8_t* payload, uint32_t size, const uint8_t* image);
