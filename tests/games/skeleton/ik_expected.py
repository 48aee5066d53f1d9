#!/usr/bin/env python3
"""The bone poses of ik.json worked out from plane geometry, independently of the runtime: each two-bone chain's
elbow is an intersection of two circles (around the shoulder with the upper bone's length and around the target with
the lower bone's), the one on the bend side (counter-clockwise from the upper bone for a positive bend). Softness
eases the distance past (reach - softness) as reach - s * exp(-(d - (reach - s)) / s) + ..., mix blends each local
angle from its animated value. Prints the lines skeleton_ik.expected holds for one instance:
    ik_expected.py <x> <y> <xscale> <frame> [<frames a second> <animation seconds>]"""
import math, sys
from poses import deg, elbow, text, warn_near_rounding, wrap

x0, y0, flip, frame = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
t = frame / 30.0  # the animation lasts one second, 30 frames


def soften(shoulder, target, reach, soft):
    dx, dy = target[0] - shoulder[0], target[1] - shoulder[1]
    d = math.hypot(dx, dy)
    knee = reach - soft
    if soft <= 0 or d <= knee:
        return target
    eased = knee + soft * (1 - math.exp(-(d - knee) / soft))
    return (shoulder[0] + dx / d * eased, shoulder[1] + dy / d * eased)


pose = {}  # name -> (world x, world y, world angle, applied local angle), skeleton space with y up
# arm: order 0
target = (60 + 30 * t, 40 - 120 * t)
e = elbow((0, 0), 50, 40, target, 1)
upper = deg(*e)
lower_world = deg(target[0] - e[0], target[1] - e[1])
pose["upper"] = (0, 0, upper, upper)
pose["lower"] = (e[0], e[1], lower_world, wrap(lower_world - upper))
hand = (e[0] + 40 * math.cos(math.radians(lower_world)), e[1] + 40 * math.sin(math.radians(lower_world)))
pose["hand"] = (hand[0], hand[1], lower_world, 0)
# stride: order 1, bend negative, mix 0.5, softness 8, from the setup angles -90 and 0
foot = (20, -60 - 30 * t)
hip = (0, -10)
soft_target = soften(hip, foot, 60, 8)
k = elbow(hip, 30, 30, soft_target, -1)
leg_solved = deg(k[0] - hip[0], k[1] - hip[1])
shin_solved = wrap(deg(soft_target[0] - k[0], soft_target[1] - k[1]) - leg_solved)
leg = -90 + wrap(leg_solved - -90) * 0.5
shin = 0 + wrap(shin_solved - 0) * 0.5
knee = (hip[0] + 30 * math.cos(math.radians(leg)), hip[1] + 30 * math.sin(math.radians(leg)))
pose["leg"] = (hip[0], hip[1], leg, leg)
pose["shin"] = (knee[0], knee[1], leg + shin, shin)
# look: order 2, after the arm has moved the hand
eye = deg(hand[0] - -30, hand[1] - 12)
pose["eye"] = (-30, 12, eye, eye)


for name in ["upper", "lower", "hand", "eye", "leg", "shin"]:
    wx, wy, wa, la = pose[name]
    sx, sy = x0 + flip * wx, y0 - wy
    # On screen (y down, x flipped by the instance's x scale) the x axis of angle wa points to (flip cos, -sin).
    sa = deg(flip * math.cos(math.radians(wa)), -math.sin(math.radians(wa)))
    values = [sx, sy, sa, la]
    warn_near_rounding(values, name)
    print("%s frame %d: %s %s angle %s applied %s" % (name, frame, *map(text, values)))
