#!/usr/bin/env python3
"""The bone poses of transform.json worked out with 2 x 2 matrices on the screen (y down), independently of the
runtime: a bone's world matrix is its parent's times its local one (rotation, scales, shear), and each constraint
moves its bone toward (absolute) or by (relative) the target's values, world ones taken from the matrices, local ones
from the target's local values. Prints the lines skeleton_transform.expected holds for one instance:
    transform_expected.py <x> <y> <frame>"""
import math, sys
from poses import text, warn_near_rounding, wrap

x0, y0, frame = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
t = frame / 30.0


def local(x, y, rot, sx=1, sy=1, shx=0, shy=0):
    r = math.radians
    return [[math.cos(r(rot + shx)) * sx, math.cos(r(rot + 90 + shy)) * sy],
            [math.sin(r(rot + shx)) * sx, math.sin(r(rot + 90 + shy)) * sy]], (x, y)


def times(parent, child):
    (pm, pp), (cm, cp) = parent, child
    m = [[pm[0][0] * cm[0][0] + pm[0][1] * cm[1][0], pm[0][0] * cm[0][1] + pm[0][1] * cm[1][1]],
         [pm[1][0] * cm[0][0] + pm[1][1] * cm[1][0], pm[1][0] * cm[0][1] + pm[1][1] * cm[1][1]]]
    p = (pm[0][0] * cp[0] + pm[0][1] * cp[1] + pp[0], pm[1][0] * cp[0] + pm[1][1] * cp[1] + pp[1])
    return m, p


def angle(x, y):
    return math.degrees(math.atan2(y, x))


def column(m, i):
    return m[0][i], m[1][i]


def polar(deg, length):
    return math.cos(math.radians(deg)) * length, math.sin(math.radians(deg)) * length


root = ([[1, 0], [0, -1]], (x0, y0))  # y down
T = dict(x=40, y=20, rot=30 + 60 * t, sx=1.5, sy=2, shy=0)
target = times(root, local(T["x"], T["y"], T["rot"], T["sx"], T["sy"]))
tm, tp = target
flip = -1 if tm[0][0] * tm[1][1] - tm[0][1] * tm[1][0] < 0 else 1
tr = angle(*column(tm, 0))
ts1, ts2 = math.hypot(*column(tm, 0)), math.hypot(*column(tm, 1))
tshear = wrap(angle(*column(tm, 1)) - tr)
out = {}

# world, absolute: rotation 15 (mix 1), point (12, 0) of the target (mix 0.5), x scale to target's + 0.5 (mix 1),
# shear 20 past the target's (mix 0.5)
m, p = times(root, local(-40, 0, 0))
x_axis, y_axis = column(m, 0), column(m, 1)
a1 = angle(*x_axis) + wrap(tr - angle(*x_axis) + 15 * flip) * 1
a2 = angle(*y_axis) + wrap(tr - angle(*x_axis) + 15 * flip) * 1  # the y axis turns with the x axis
s1 = math.hypot(*x_axis)
s1 = s1 + (ts1 + 0.5 - s1) * 1
s2 = math.hypot(*y_axis) * (1 + 0)  # scale y offset 0, mix 1: toward the target's y scale
s2 = s2 + (ts2 - s2) * 1
shear = wrap(a2 - a1)
a2 = a2 + wrap(tshear + 20 * flip - shear) * 0.5
px = tm[0][0] * 12 + tp[0]
py = tm[1][0] * 12 + tp[1]
out["worldAbs"] = ((p[0] + (px - p[0]) * 0.5, p[1] + (py - p[1]) * 0.5), a1, a2, s1, s2)

# world, relative: rotation + (target's + 5) x 0.5, position + target's x 0.25, scales x (1 + (t + offset - 1) x 0.5)
m, p = times(root, local(0, -30, 10))
x_axis, y_axis = column(m, 0), column(m, 1)
turn = (tr + 5 * flip) * 0.5
a1, a2 = angle(*x_axis) + turn, angle(*y_axis) + turn
s1 = math.hypot(*x_axis) * (1 + (ts1 - 1) * 0.5)
s2 = math.hypot(*y_axis) * (1 + (ts2 - 1 - 1) * 0.5)
out["worldRel"] = ((p[0] + tp[0] * 0.25, p[1] + tp[1] * 0.25), a1, a2, s1, s2)


def from_local(name, x, y, rot, sx, sy, shy):
    m, p = times(root, local(x, y, rot, sx, sy, 0, shy))
    out[name] = (p, angle(*column(m, 0)), angle(*column(m, 1)), math.hypot(*column(m, 0)), math.hypot(*column(m, 1)))
    return m, p


# local, absolute: rotation toward 30+60t - 10 (mix 0.5), position toward (45, 20) (mix 1), scales halfway
la = from_local("localAbs", 0 + (T["x"] + 5 - 0), 30 + (T["y"] - 30), 0 + wrap(T["rot"] - 10 - 0) * 0.5,
                2 + (T["sx"] - 2) * 0.5, 1 + (T["sy"] - 1) * 0.5, 0)
fm, fp = times(la, local(10, 0, 0))
out["follower"] = (fp, angle(*column(fm, 0)), angle(*column(fm, 1)), math.hypot(*column(fm, 0)),
                   math.hypot(*column(fm, 1)))
# local, relative: rotation + target's, position + target's x 0.5, scales x target's, shear y + 10
from_local("localRel", 20 + T["x"] * 0.5, -20 + T["y"] * 0.5, 45 + T["rot"], 1 * T["sx"], 1 * T["sy"], 10)


for name in ["worldAbs", "worldRel", "localAbs", "localRel", "follower"]:
    (wx, wy), a1, a2, s1, s2 = out[name]
    values = [wx, wy, wrap(a1), wrap(a2), s1, s2]
    warn_near_rounding(values, name)
    print("%s frame %d: %s %s angles %s %s scales %s %s" % (name, frame, *map(text, values)))
