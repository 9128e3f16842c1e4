#!/usr/bin/env python3
"""roll.py a|b OUTPUT.csv [--last]: the roll in degrees of each matrix handed back to the host,
measured as the tilt of its right axis out of the ground plane (z up in host A, y up in B);
positive turns the up axis towards the right axis."""
import csv
import math
import sys


def roll_deg(host, row):
    r = (float(row["m0"]), float(row["m4"]), float(row["m8"]))
    up = r[2] if host == "a" else r[1]
    return -math.degrees(math.asin(max(-1.0, min(1.0, up))))


def main():
    host, path = sys.argv[1], sys.argv[2]
    with open(path, newline="") as f:
        rolls = [roll_deg(host, row) for row in csv.DictReader(f)]
    if "--last" in sys.argv:
        print(f"{rolls[-1]:.3f}")
    else:
        print("\n".join(f"{v:.3f}" for v in rolls))


main()
