// OrientedBox.h: an instance's collision box turned by its image angle, and separating-axis overlap tests.
#pragma once

// Four corners in cyclic order (left-top, right-top, right-bottom, left-bottom of the unturned box) and the unit
// normals of the edges corner 0 -> 1 and corner 1 -> 2.
struct OrientedBox {
    double cx[4], cy[4];
    double ax[2], ay[2];
};

// The box of a sprite's collision rectangle (inclusive, in sprite pixels, with its origin), scaled, turned by
// angle degrees and placed at (x, y); pixel centres sit half a pixel in, hence the 0.5 shift.
OrientedBox OrientedBox_Make(int left, int top, int right, int bottom, int originX, int originY, float xscale,
                             float yscale, float angle, float x, float y);
// Recomputes the two axes from the corners.
void OrientedBox_ComputeAxes(OrientedBox* box);

// Two intervals are separated when one's maximum is at or below the other's minimum; the shapes overlap when no
// axis separates them.
// The box against a convex point set (pointCount x, y pairs), trying the box's axes and `extraAxes` more.
bool OrientedBox_OverlapsPoints(const OrientedBox& box, const double* points, int pointCount, const double* extraAxes,
                                int extraAxisCount);
// Two boxes, on the four axes of both.
bool OrientedBox_Overlaps(const OrientedBox& a, const OrientedBox& b);
// The box against an ellipse with centre (cx, cy) and radii (rx, ry): x is scaled by |ry / rx| so that the
// ellipse becomes a circle of radius |ry|, then the box's two axes are tried.
bool OrientedBox_OverlapsCircle(const OrientedBox& box, double cx, double cy, double rx, double ry);
