"""Plane geometry and the printing shared by the skeleton games' expected-pose scripts (written apart from the
runtime)."""
import math, sys


def deg(vx, vy):
    return math.degrees(math.atan2(vy, vx))


def wrap(a):
    while a > 180:
        a -= 360
    while a <= -180:
        a += 360
    return a


def elbow(shoulder, l1, l2, target, bend):
    """The elbow of a two-bone chain: an intersection of the circle around the shoulder with the upper bone's length
    and the one around the target with the lower bone's, the one on the bend side (counter-clockwise from the upper
    bone for a positive bend). Out of reach, the chain lies straight along the line to the target."""
    dx, dy = target[0] - shoulder[0], target[1] - shoulder[1]
    d = math.hypot(dx, dy)
    if d >= l1 + l2:
        return (shoulder[0] + dx / d * l1, shoulder[1] + dy / d * l1)
    a = (l1 * l1 - l2 * l2 + d * d) / (2 * d)  # along the line from the shoulder
    h = math.sqrt(max(0.0, l1 * l1 - a * a))  # off it
    mx, my = shoulder[0] + dx / d * a, shoulder[1] + dy / d * a
    candidates = [(mx - dy / d * h, my + dx / d * h), (mx + dy / d * h, my - dx / d * h)]
    for e in candidates:
        # The turn from the upper bone (shoulder -> elbow) to the lower one (elbow -> target).
        cross = (e[0] - shoulder[0]) * (target[1] - e[1]) - (e[1] - shoulder[1]) * (target[0] - e[0])
        if (cross >= 0) == (bend > 0):
            return e
    return candidates[0]


def text(v):
    """A value as the games print it: rounded to two decimals, whole numbers without them."""
    v = round(v * 100) / 100 + 0.0
    return "%d" % v if v == int(v) else "%.2f" % v


def warn_near_rounding(values, name):
    """Warns of a value so close to a rounding step that the runtime's float arithmetic could print it apart."""
    for v in values:
        if abs(abs(v * 100 - math.floor(v * 100)) - 0.5) < 0.02:
            sys.stderr.write("value %r of %s lies near a rounding step\n" % (v, name))
