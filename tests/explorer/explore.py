#!/usr/bin/env python3
"""explore.py --seeds FIRST-LAST[,SEED...] [--lanes N] [--known FILE] [--keep DIR] [--plan]: player
set-ups made from those seeds (setups.py), each run in the simulated host under Wine in a lane
of its own and held to what the READMEs promise (oracle.py). Prints each disagreement with its
set-up, then the set-ups tried by kind and the disagreements; a disagreement that matches a row
of the known table (known.txt) is expected until its fault is mended, any other fails the run.
--plan prints the set-ups and their kinds without running them. Exit code 77 (a skip) on a
machine that cannot run the hosts.

Environment: KRV_WIN32_BUILD, KRV_NATIVE_BUILD name the build trees (build/win32, build/native)."""
import argparse
import collections
import os
import shutil
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lane import Builds, cannot_run, run_setup  # noqa: E402
from setups import describe, make_setup  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def read_known(path):
    """Rows `rules | kinds | fault`: a disagreement of one of those rules (comma-separated, "*"
    any) in a set-up of all those kinds (a kind with '!' in front: not of it) is that fault's."""
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            rule, kinds, fault = (c.strip() for c in line.split("|", 2))
            rows.append((rule, kinds.split(), fault))
    return rows


def known_fault(rows, rule, kinds):
    for i, (r, need, fault) in enumerate(rows):
        if (r == "*" or rule in r.split(",")) and all((k[1:] not in kinds) if k.startswith("!") else (k in kinds)
                                    for k in need):
            return i
    return None


def print_kinds(tried, disagreeing=None):
    print(f"  {'kind':40} {'tried':>6}" + (f" {'disagreeing':>12}" if disagreeing is not None
                                          else ""))
    for k in sorted(tried):
        print(f"  {k:40} {tried[k]:6d}" + (f" {disagreeing[k]:12d}" if disagreeing is not None
                                           else ""))


def plan(seeds):
    tried = collections.Counter()
    for seed in seeds:
        s = make_setup(seed)
        tried.update(s.kinds())
        print(describe(s))
    print(f"\nset-ups by kind ({len(seeds)} set-ups, none run):")
    print_kinds(tried)
    return 0


def seeds_of(text):
    """"1-40,179": the seeds of each range or single seed, in order."""
    seeds = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        seeds += range(int(first), int(last or first) + 1)
    return seeds


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--seeds", required=True)
    ap.add_argument("--lanes", type=int, default=2)
    ap.add_argument("--known", default=os.path.join(HERE, "known.txt"))
    ap.add_argument("--keep", help="keep each set-up's folder under DIR")
    ap.add_argument("--plan", action="store_true", help="print the set-ups, run none")
    args = ap.parse_args()
    builds = Builds(ROOT, os.environ.get("KRV_WIN32_BUILD", os.path.join(ROOT, "build/win32")),
                    os.environ.get("KRV_NATIVE_BUILD", os.path.join(ROOT, "build/native")))
    known = read_known(args.known)
    if args.plan:
        return plan(seeds_of(args.seeds))
    why = cannot_run(builds)
    if why:
        print(f"explorer: skipped, the set-ups cannot run here: {why}")
        return 77
    base = args.keep or tempfile.mkdtemp(prefix="krv-explorer.")
    os.makedirs(base, exist_ok=True)

    def one(seed):
        s = make_setup(seed)
        work = os.path.join(base, f"setup-{seed}")
        shutil.rmtree(work, ignore_errors=True)
        try:
            d, _, out = run_setup(s, builds, work)
        finally:
            if not args.keep:
                shutil.rmtree(work, ignore_errors=True)
        return s, d, out

    tried = collections.Counter()
    disagreeing = collections.Counter()
    by_fault = collections.Counter()
    unknown = 0
    with ThreadPoolExecutor(max_workers=max(1, args.lanes)) as pool:
        for s, ds, out in pool.map(one, seeds_of(args.seeds)):
            kinds = s.kinds()
            tried.update(kinds)
            if not ds:
                continue
            disagreeing.update(kinds)
            print(f"-- {describe(s)}")
            for d in ds:
                row = known_fault(known, d.rule, kinds)
                if row is None:
                    unknown += 1
                    print(f"   DISAGREES ({d.rule}): {d.detail}\n     README: {d.says}")
                else:
                    by_fault[row] += 1
                    print(f"   expected to fail until mended: {known[row][2]} ({d.rule}: "
                          f"{d.detail})")
            if any(known_fault(known, d.rule, kinds) is None for d in ds):
                shown = [l for l in out.splitlines() if not l[:1].isdigit()][:12]
                print("     host said: " + "\n                ".join(shown))
    if not args.keep:
        shutil.rmtree(base, ignore_errors=True)
    n = len(seeds_of(args.seeds))
    print(f"\nset-ups tried by kind ({n} set-ups, seeds {args.seeds}):")
    print_kinds(tried, disagreeing)
    print("known disagreements seen (expected to fail until mended):")
    for i, (rule, need, fault) in enumerate(known):
        print(f"  {by_fault[i]:4d}  {fault}  [{rule}: {' '.join(need)}]")
    print(f"explorer: {n} set-ups, {sum(by_fault.values())} known disagreements, "
          f"{unknown} new disagreements")
    return 1 if unknown else 0


if __name__ == "__main__":
    sys.exit(main())
