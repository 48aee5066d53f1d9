#!/usr/bin/env python3
"""The bone poses of ik_keys.json worked out by hand, independently of the runtime: a stretching, uniform one-bone
IK (scale = distance / length), a compressing one whose mix is keyed from 1 to 0, a stretching two-bone chain (parent
x scale = distance / (sum of the lengths), the chain straight) whose keys turn stretch off and the bend clockwise at
0.4 s (the elbow an intersection of two circles), a transform constraint whose rotate mix is keyed from 0 to 0.8, and a
path constraint whose position (percent) and translate mix are keyed (the path is the polyline (0, 0) - (100, 0) -
(100, 100), 200 long). Prints the lines skeleton_ik_keys.expected holds for one instance:
    ik_keys_expected.py <x> <y> <frame>"""
import math, sys
from poses import deg, elbow, text, warn_near_rounding

x0, y0, frame = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
t = frame / 30.0  # the animation lasts one second, 30 frames


pose = {}  # name -> (world x, world y, world angle, world x scale, world y scale), skeleton space with y up
# grow: stretch and uniform, to t1
t1 = (60 - 40 * t, 60 * t)
d = math.hypot(*t1)
s = max(1.0, d / 40)
arm_angle = deg(*t1)
pose["arm"] = (0, 0, arm_angle, s, s)
# shrink: compress only, mix keyed 1 -> 0, from the setup angle 90
mix = 1 - t
d = math.hypot(-30 - -50, 20 - 0)
s = (min(1.0, d / 40) - 1) * mix + 1
pose["squash"] = (-50, 0, 90 + (deg(20, 20) - 90) * mix, s, 1)
# leg: to t3; stretch until 0.4 s, then bend clockwise without stretch
t3 = (0, -110 + 70 * t)
hip = (0, -20)
D = math.hypot(t3[0] - hip[0], t3[1] - hip[1])
if t < 0.4:
    s = max(1.0, D / 60)
    pose["thigh"] = (0, -20, -90, s, 1)
    pose["calf"] = (0, -20 - 30 * s, -90, s, 1)
else:
    k = elbow(hip, 30, 30, t3, -1)
    pose["thigh"] = (0, -20, deg(k[0] - hip[0], k[1] - hip[1]), 1, 1)
    pose["calf"] = (k[0], k[1], deg(t3[0] - k[0], t3[1] - k[1]), 1, 1)
# follow: rotate mix keyed 0 -> 0.8 toward the arm's world angle
pose["tail"] = (50, -50, arm_angle * 0.8 * t, 1, 1)
# ride: position 0.1 -> 0.5 of 200 along the path, translate mix 1 -> 0 from the setup place (0, -40)
along = 200 * (0.1 + 0.4 * t)
mix = 1 - t
pose["rider"] = (along * mix, -40 + 40 * mix, 0, 1, 1)


for name in ["arm", "squash", "thigh", "calf", "tail", "rider"]:
    wx, wy, wa, sx, sy = pose[name]
    values = [x0 + wx, y0 - wy, -wa if wa != 0 else 0.0, sx, sy]
    warn_near_rounding(values, name)
    print("%s frame %d: %s %s angle %s scale %s %s" % (name, frame, *map(text, values)))
