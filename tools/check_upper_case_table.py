#!/usr/bin/env python3
"""Compare engine/upper_case_table.inc with Python's str.upper() for every code point.

Python's unicodedata may be an older Unicode version than the table, so only code points
assigned in both are compared, and only where the table's result is assigned in Python's
version too. Exits 1 on any difference.

Usage: check_upper_case_table.py [--table FILE] [--unicode-dir DIR]
"""

import argparse
import re
import sys
import unicodedata
from itertools import takewhile
from pathlib import Path

REPO_ROOT = Path(__file__).resolve().parent.parent
DEFAULT_TABLE = REPO_ROOT / "engine" / "upper_case_table.inc"
DEFAULT_UNICODE_DIR = Path("/usr/share/unicode")

RANGE_ENTRY = re.compile(r"\{(0x[0-9A-F]+), (\d+), (\d+), (-?\d+)\},")
SPECIAL_ENTRY = re.compile(r"\{(0x[0-9A-F]+), \{(0x[0-9A-F]+), (0x[0-9A-F]+), (0x[0-9A-F]+)\}\},")


def table_block(text: str, name: str) -> str:
    match = re.search(rf"{name}\[\] = \{{\n(.*?)\n\}};", text, re.S)
    if not match:
        sys.exit(f"no {name} table found")
    return match.group(1)


def read_table(path: Path) -> dict[int, tuple[int, ...]]:
    """Expands the generated table into {code point: upper-case code points}."""
    text = path.read_text(encoding="utf-8")
    mapping = {}
    # The C++ lookup binary-searches both tables, so each must be sorted, and a range must end
    # before the next one starts.
    previous_last = -1
    for line in table_block(text, "kUpperRanges").splitlines():
        match = RANGE_ENTRY.fullmatch(line.strip())
        if not match:
            sys.exit(f"unreadable range entry {line!r}")
        first, count, stride, delta = (int(group, 0) for group in match.groups())
        if first <= previous_last:
            sys.exit(f"range at U+{first:04X} is out of order or overlaps the one before")
        previous_last = first + (count - 1) * stride
        for cp in range(first, previous_last + 1, stride):
            mapping[cp] = (cp + delta,)
    previous_cp = -1
    for line in table_block(text, "kUpperSpecials").splitlines():
        match = SPECIAL_ENTRY.fullmatch(line.strip())
        if not match:
            sys.exit(f"unreadable special entry {line!r}")
        cp, *upper = (int(group, 16) for group in match.groups())
        if cp <= previous_cp or cp in mapping:
            sys.exit(f"special entry U+{cp:04X} is out of order or also in a range")
        previous_cp = cp
        mapping[cp] = tuple(takewhile(lambda u: u != 0, upper))  # as the C++ reads the slots
    return mapping


def read_assigned(unicode_data: Path) -> set[int]:
    assigned = set()
    range_start = None
    for line in unicode_data.read_text(encoding="utf-8").splitlines():
        code, name = line.split(";", 2)[:2]
        cp = int(code, 16)
        if name.endswith(", First>"):
            range_start = cp
        elif name.endswith(", Last>"):
            assigned.update(range(range_start, cp + 1))
        else:
            assigned.add(cp)
    return assigned


def assigned_in_python(cp: int) -> bool:
    return unicodedata.category(chr(cp)) != "Cn"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--table", type=Path, default=DEFAULT_TABLE)
    parser.add_argument("--unicode-dir", type=Path, default=DEFAULT_UNICODE_DIR)
    args = parser.parse_args()

    mapping = read_table(args.table)
    assigned = read_assigned(args.unicode_dir / "UnicodeData.txt")

    compared = skipped_unassigned = skipped_new_result = 0
    differences = []
    for cp in range(0x110000):
        if not (cp in assigned and assigned_in_python(cp)):
            skipped_unassigned += 1
            continue
        ours = mapping.get(cp, (cp,))
        if not all(assigned_in_python(u) for u in ours):
            skipped_new_result += 1
            continue
        compared += 1
        theirs = tuple(map(ord, chr(cp).upper()))
        if ours != theirs:
            differences.append((cp, ours, theirs))

    def show(code_points):
        return " ".join(f"U+{u:04X}" for u in code_points)

    print(f"table: {args.table}; Python {sys.version.split()[0]}, "
          f"unicodedata {unicodedata.unidata_version}")
    print(f"compared {compared} code points ({len(mapping)} with a mapping in the table); "
          f"skipped {skipped_unassigned} not assigned in both versions, "
          f"{skipped_new_result} whose result is newer than Python's data")
    for cp, ours, theirs in differences:
        print(f"  U+{cp:04X}: table {show(ours)}, Python {show(theirs)}")
    print(f"{len(differences)} differences")
    sys.exit(1 if differences else 0)


if __name__ == "__main__":
    main()
