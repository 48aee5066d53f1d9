#!/usr/bin/env python3
"""The bone poses of path.json worked out on the path as a polyline, independently of the runtime: the path's
curves have their handles at the thirds of straight lines, so it is the polyline (0, 0) - (100, 0) - (100, 100)
(moved up by the animation's track bone, 20 over the second), and a distance along it is plain arithmetic. Prints
the lines skeleton_path.expected holds for one instance:
    path_expected.py <x> <y> <frame>"""
import math, sys
from poses import text, warn_near_rounding, wrap

x0, y0, frame = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
lift = 20 * frame / 30.0
L = 200.0


def at(d):
    # point and direction (degrees) at distance d, straight on past the ends
    if d <= 100:
        return (d, lift), 0.0
    return (100.0, d - 100 + lift), 90.0


pose = {}  # name -> (x, y, world angle, world x scale), skeleton space, y up
# tangent: position 0.3 of 200, gaps of each length (30) + 5
for i, name in enumerate(["t1", "t2", "t3"]):
    p, a = at(60 + 35 * i)
    pose[name] = (p[0], p[1], a, 1)
# chain: fixed position 30, fixed gaps 45, each bone toward the next one's place
places = [at(30 + 45 * i)[0] for i in range(3)]
for i, name in enumerate(["c1", "c2"]):
    (ax, ay), (bx, by) = places[i], places[i + 1]
    pose[name] = (ax, ay, math.degrees(math.atan2(by - ay, bx - ax)), 1)
# chain scale: position 0.6 of 200, gaps of 0.1 of 200, stretched to reach the next place; moved half way there
places = [at(120 + 20 * i)[0] for i in range(3)]
setups = {"s1": (-20, -20), "s2": (-20, -60)}
for i, name in enumerate(["s1", "s2"]):
    (ax, ay), (bx, by) = places[i], places[i + 1]
    sx, sy = setups[name]
    pose[name] = (sx + (ax - sx) * 0.5, sy + (ay - sy) * 0.5, math.degrees(math.atan2(by - ay, bx - ax)),
                  math.hypot(bx - ax, by - ay) / 30)
# proportional: the path's length x 0.5 shared 10 : 30 between the bones; tangent + 10, half mixed from 90
gaps = [L * 0.5 * 10 / 40, L * 0.5 * 30 / 40]
d = 0
for i, name in enumerate(["p1", "p2"]):
    p, a = at(d)
    pose[name] = (p[0], p[1], 90 + wrap(a + 10 - 90) * 0.5, 1)
    d += gaps[i]


for name in ["t1", "t2", "t3", "c1", "c2", "s1", "s2", "p1", "p2"]:
    wx, wy, wa, ws = pose[name]
    values = [x0 + wx, y0 - wy, wrap(-wa), ws]  # on the screen, y down
    warn_near_rounding(values, name)
    print("%s frame %d: %s %s angle %s scale %s" % (name, frame, *map(text, values)))
