#!/usr/bin/env python3
"""The plug-in's source is a house of rooms, each a folder of src/; a room may include its own
files and those of the rooms below it, never one above it or beside it, nor anything of the
tools or tests. Prints each include that breaks this and exits 1; exits 0 when none does.

usage: check_rooms.py [SRC_DIR]   (default: the src/ beside tests/)
"""
import os
import re
import sys

# Bottom first; rooms on one line stand beside each other.
ROOMS = [
    ("platform", "hookkit"),
    ("math",),
    ("settings", "capture"),
    ("control",),
    ("startup",),
]
LEVEL = {room: level for level, rooms in enumerate(ROOMS) for room in rooms}
ORDER = " < ".join(" = ".join(rooms) for rooms in ROOMS)
SOURCES = (".cpp", ".h", ".S", ".inc", ".rc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def room_of(src, path):
    """The room a path under src lies in, or None outside src."""
    rel = os.path.relpath(path, src)
    if rel.startswith(".."):
        return None
    return rel.split(os.sep)[0]


def check(src):
    src = os.path.abspath(src)
    outside = os.path.dirname(src)  # where tools/ and tests/ would be
    faults = []
    for dirpath, _, names in sorted(os.walk(src)):
        for name in sorted(names):
            if not name.endswith(SOURCES):
                continue
            path = os.path.join(dirpath, name)
            room = room_of(src, path)
            shown = os.path.relpath(path, outside)
            with open(path, encoding="utf-8", errors="replace") as f:
                lines = f.read().splitlines()
            for number, line in enumerate(lines, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                included = m.group(1)
                first = included.split("/")[0]
                if first in LEVEL:
                    target = first
                elif included.startswith("."):
                    target = room_of(src, os.path.normpath(os.path.join(dirpath, included)))
                    if target is None:
                        faults.append(f"{shown}:{number}: {room} includes {included}, outside src/")
                        continue
                elif "/" not in included:
                    target = room  # beside the includer, or made by the build (version_info.rc)
                elif os.path.exists(os.path.join(outside, included)) or any(
                    os.path.exists(os.path.join(outside, top, included)) for top in ("tools", "tests")
                ):
                    faults.append(f"{shown}:{number}: {room} includes {included}, outside src/")
                    continue
                else:
                    continue  # made by the build
                if room not in LEVEL:
                    faults.append(f"{shown}:{number}: {room}/ is no room of the house ({ORDER})")
                    break
                if target == room:
                    continue
                if target not in LEVEL:
                    faults.append(f"{shown}:{number}: {room} includes {included}, in no room")
                elif LEVEL[target] > LEVEL[room]:
                    faults.append(
                        f"{shown}:{number}: {room} includes {included}, a room above it ({ORDER})")
                elif LEVEL[target] == LEVEL[room]:
                    faults.append(
                        f"{shown}:{number}: {room} includes {included}, a room beside it ({ORDER})")
    return faults


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    src = argv[1] if len(argv) > 1 else os.path.join(here, "..", "..", "src")
    if not os.path.isdir(src):
        print(f"check_rooms: no such folder: {src}", file=sys.stderr)
        return 2
    faults = check(src)
    for f in faults:
        print(f)
    if faults:
        print(f"rooms: {len(faults)} include(s) against the order {ORDER}")
        return 1
    print(f"rooms: no room includes one above or beside it ({ORDER})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
