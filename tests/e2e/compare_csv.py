#!/usr/bin/env python3
"""compare_csv.py A.csv B.csv [--tol 1e-6]: the frames and matrices of two output CSVs agree
(m0..m15 within a relative tolerance, magnitudes under 1 compared absolutely)."""
import csv
import sys


def matrices(path):
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    return [(r["frame"], [float(r[f"m{k}"]) for k in range(16)]) for r in rows]


def main():
    tol = 1e-6
    args = sys.argv[1:]
    if "--tol" in args:
        i = args.index("--tol")
        tol = float(args[i + 1])
        del args[i:i + 2]
    a, b = matrices(args[0]), matrices(args[1])
    if len(a) != len(b) or not a:
        print(f"FAIL: {len(a)} rows against {len(b)}")
        return 1
    worst = 0.0
    bad = 0
    for (fa, ma), (fb, mb) in zip(a, b):
        if fa != fb:
            print(f"FAIL: frame {fa} against {fb}")
            return 1
        for k, (x, y) in enumerate(zip(ma, mb)):
            err = abs(x - y) / max(1.0, abs(x), abs(y))
            worst = max(worst, err)
            if not err <= tol:
                bad += 1
                if bad <= 5:
                    print(f"FAIL: frame {fa} m{k}: {x!r} against {y!r}")
    print(f"{len(a)} frames, largest relative difference {worst:.3g}")
    return 1 if bad else 0


sys.exit(main())
