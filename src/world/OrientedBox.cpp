// OrientedBox.cpp: turned collision boxes and their separating-axis tests.
#include "world/OrientedBox.h"

#include <algorithm>
#include <cmath>

namespace {

// Sets lo and hi to the smallest and largest dot product of the n points with the axis; n must be
// at least 1.
void Project(const double* xs, const double* ys, int n, double ax, double ay, double* lo, double* hi) {
    *lo = *hi = xs[0] * ax + ys[0] * ay;
    for (int i = 1; i < n; i++) {
        const double p = xs[i] * ax + ys[i] * ay;
        *lo = std::min(*lo, p);
        *hi = std::max(*hi, p);
    }
}

// Touching intervals count as separated, so boxes that only share an edge do not overlap.
bool Separated(double loA, double hiA, double loB, double hiB) { return hiA <= loB || hiB <= loA; }

bool SeparatedOnAxis(const OrientedBox& box, const double* px, const double* py, int n, double ax, double ay) {
    double l1, h1, l2, h2;
    Project(box.cx, box.cy, 4, ax, ay, &l1, &h1);
    Project(px, py, n, ax, ay, &l2, &h2);
    return Separated(l1, h1, l2, h2);
}

} // namespace

void OrientedBox_ComputeAxes(OrientedBox* b) {
    for (int e = 0; e < 2; e++) {
        const double dx = b->cx[e + 1] - b->cx[e], dy = b->cy[e + 1] - b->cy[e];
        const double len = std::sqrt(dx * dx + dy * dy);
        // The normal is (-dy, dx) over the edge length; a zero-length edge, as with zero scale,
        // gives a zero axis on which everything projects to 0 and counts as separated.
        b->ax[e] = len > 0 ? -dy / len : 0;
        b->ay[e] = len > 0 ? dx / len : 0;
    }
}

OrientedBox OrientedBox_Make(int left, int top, int right, int bottom, int originX, int originY, float xscale,
                             float yscale, float angle, float x, float y) {
    const double l = double(std::min(left, right) - originX) * xscale;
    // The +1 carries the inclusive right edge past its last pixel: left 0, right 15, origin 8 and
    // scale 1 give l = -8 and r = 8.
    const double r = double(std::max(left, right) - originX + 1) * xscale;
    const double t = double(std::min(top, bottom) - originY) * yscale;
    const double b = double(std::max(top, bottom) - originY + 1) * yscale;
    // At 90 degrees c is 0 and s is -1, so the corner (u 8, v 0) lands at (X, Y - 8).
    const double a = -double(angle) * 3.14159265358979323846 / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    const double X = double(x) - 0.5, Y = double(y) - 0.5;
    const double us[4] = {l, r, r, l}, vs[4] = {t, t, b, b};
    OrientedBox box;
    for (int i = 0; i < 4; i++) {
        box.cx[i] = X + c * us[i] - s * vs[i];
        box.cy[i] = Y + c * vs[i] + s * us[i];
    }
    OrientedBox_ComputeAxes(&box);
    return box;
}

bool OrientedBox_OverlapsPoints(const OrientedBox& box, const double* points, int pointCount, const double* extraAxes,
                                int extraAxisCount) {
    double px[8], py[8];
    // At most 8 points are kept; the point set's own edge normals are tried only when passed in
    // extraAxes.
    const int n = std::min(pointCount, 8);
    for (int i = 0; i < n; i++) {
        px[i] = points[2 * i];
        py[i] = points[2 * i + 1];
    }
    for (int e = 0; e < 2; e++)
        if (SeparatedOnAxis(box, px, py, n, box.ax[e], box.ay[e])) return false;
    for (int e = 0; e < extraAxisCount; e++)
        if (SeparatedOnAxis(box, px, py, n, extraAxes[2 * e], extraAxes[2 * e + 1])) return false;
    return true;
}

bool OrientedBox_Overlaps(const OrientedBox& a, const OrientedBox& b) {
    for (int e = 0; e < 2; e++) {
        if (SeparatedOnAxis(a, b.cx, b.cy, 4, a.ax[e], a.ay[e])) return false;
        if (SeparatedOnAxis(a, b.cx, b.cy, 4, b.ax[e], b.ay[e])) return false;
    }
    return true;
}

bool OrientedBox_OverlapsCircle(const OrientedBox& box, double cx, double cy, double rx, double ry) {
    // With rx 20 and ry 10, k is 0.5 and the ellipse becomes a circle of radius 10; a zero rx
    // leaves x unscaled.
    const double k = rx != 0 ? std::fabs(ry / rx) : 1.0;
    OrientedBox scaled = box;
    for (int i = 0; i < 4; i++) scaled.cx[i] *= k;
    // Scaling x turns the edges, so the axes are recomputed from the scaled corners.
    OrientedBox_ComputeAxes(&scaled);
    const double ccx = cx * k, radius = std::fabs(ry);
    for (int e = 0; e < 2; e++) {
        double lo, hi;
        Project(scaled.cx, scaled.cy, 4, scaled.ax[e], scaled.ay[e], &lo, &hi);
        const double p = ccx * scaled.ax[e] + cy * scaled.ay[e];
        if (p - radius >= hi || p + radius <= lo) return false;
    }
    return true;
}
