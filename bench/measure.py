"""Times tavrin, the floor extension and the pure-Python model side by side in this interpreter.

Run by bench/run.py inside a venv that has tavrin installed, with the floor's build directory on
the path; prints one JSON document on standard output. Every figure is the minimum over the
repeats, and the repeats of tavrin, the floor and the model are interleaved, so that a change in
the machine's load touches all three alike.

    python measure.py [--quick]            the operation and scaling tables
    python measure.py --memory KIND N      peak bytes per cell of one board, KIND tavrin or model
"""

import argparse
import gc
import json
import platform
import random
import sys
import timeit

IS_PYPY = platform.python_implementation() == "PyPy"
REPEATS = 15
TARGET = 0.05 if IS_PYPY else 0.02  # seconds per repeat; PyPy's JIT wants longer loops


# ---- inputs ---------------------------------------------------------------------------------

def random_text(alphabet, length, seed):
    return "".join(random.Random(seed).choices(alphabet, k=length))


def non_ascii_text(byte_length, seed):
    # Direction codes in both cases among letters that upper-case to several characters (ß, ǰ,
    # ﬁ), to another script's capitals (λ, ж), or stay as they are (中, €, 😀).
    pool = list("udlrUDLR") + list("ßǰﬁλжäéΣ中€😀")
    rng = random.Random(seed)
    parts, used = [], 0
    while True:
        character = rng.choice(pool)
        size = len(character.encode("utf-8"))
        if used + size > byte_length:
            break
        parts.append(character)
        used += size
    return "".join(parts)


def blank_position(puzzle):
    for row_index, row in enumerate(puzzle.get_puzzle()):
        if 0 in row:
            return row_index, row.index(0)
    raise AssertionError("board without a blank")


def prepare_legal(puzzle):
    """Leaves the blank off the top row, so that U then D are both legal moves."""
    if blank_position(puzzle)[0] == 0:
        puzzle.move_tile("D")
    puzzle.move_sequence("")  # empties the log so that it does not grow across repeats


def prepare_top(puzzle):
    """Puts the blank on the top row, so that U is refused."""
    while puzzle.move_tile("U"):
        pass
    puzzle.move_sequence("")


def solve(puzzle):
    """Brings the board back to the goal by undoing the shuffle that the log records."""
    size = puzzle.get_mode()
    row, column = blank_position(puzzle)
    # Replay the log from the goal to learn which of its codes moved the blank.
    steps = {"U": (-1, 0), "D": (1, 0), "L": (0, -1), "R": (0, 1)}
    inverse = {"U": "D", "D": "U", "L": "R", "R": "L"}
    r, c = size - 1, size - 1
    moved = []
    for code in puzzle.get_cmds_str():
        dr, dc = steps[code]
        if 0 <= r + dr < size and 0 <= c + dc < size:
            r, c = r + dr, c + dc
            moved.append(code)
    assert (r, c) == (row, column), "the log does not account for the board"
    undo = "".join(inverse[code] for code in reversed(moved))
    if undo:
        puzzle.move_sequence(undo)
    goal = [[i * size + j + 1 for j in range(size)] for i in range(size)]
    goal[-1][-1] = 0
    assert puzzle.get_puzzle() == goal, "the board did not come back to the goal"


# ---- timing ---------------------------------------------------------------------------------

class Bench:
    """One timed statement: `calls` operations per execution of `stmt`."""

    def __init__(self, stmt, namespace, setup="pass", calls=1):
        self.timer = timeit.Timer(stmt, setup, globals=namespace)
        self.calls = calls
        self.number = 1
        self.best = float("inf")

    def calibrate(self, target):
        # The first runs double as warm-up (and as the JIT's warm-up on PyPy).
        number = 1
        while True:
            elapsed = self.timer.timeit(number)
            if elapsed >= target / 4 or number >= 1 << 26:
                break
            number *= 4 if elapsed < target / 40 else 2
        self.number = max(1, int(number * target / max(elapsed, 1e-9)))
        self.best = min(self.best, elapsed / number / self.calls)

    def run(self):
        elapsed = self.timer.timeit(self.number)
        self.best = min(self.best, elapsed / self.number / self.calls)


def measure(benches, repeats, target, budget=4.0):
    """Many short interleaved repeats: on a busy machine the minimum catches a quiet moment.
    A statement slower than `target` per run gets fewer repeats, within `budget` seconds."""
    benches = [bench for bench in benches if bench is not None]
    for bench in benches:
        bench.calibrate(target)
    slowest = max(bench.best * bench.calls * bench.number for bench in benches)
    repeats = max(3, min(repeats, int(budget / max(slowest, 1e-9))))
    for _ in range(repeats):
        for bench in benches:
            bench.run()
    return [bench.best for bench in benches]


class Table:
    def __init__(self, repeats, target):
        self.repeats = repeats
        self.target = target
        self.rows = []

    def row(self, operation, tavrin, floor=None, model=None, note=None):
        names = [name for name, bench in (("tavrin", tavrin), ("floor", floor), ("model", model))
                 if bench is not None]
        times = measure([tavrin, floor, model], self.repeats, self.target)
        entry = {"operation": operation, "tavrin": None, "floor": None, "model": None}
        entry.update(zip(names, times))
        if note:
            entry["note"] = note
        self.rows.append(entry)
        print(f"  {operation}", file=sys.stderr, flush=True)
        return entry


# ---- the operations -------------------------------------------------------------------------

def operation_rows(quick):
    from model import PuzzleModel
    from tavrin_floor import Floor

    from tavrin import PuzzleCore

    kinds = {"tavrin": PuzzleCore, "floor": Floor, "model": PuzzleModel}
    table = Table(repeats=3 if quick else REPEATS, target=0.01 if quick else TARGET)

    def benches(stmt, make, setup="pass", calls=1, floor_stmt=None, skip=()):
        """The statement once per kind, each with its own object `p` made by make(kind)."""
        made = {}
        for kind, cls in kinds.items():
            if kind in skip:
                made[kind] = None
                continue
            namespace = {"p": make(cls), "prepare_legal": prepare_legal,
                         "prepare_top": prepare_top}
            text = floor_stmt if kind == "floor" and floor_stmt else stmt
            made[kind] = Bench(text, namespace, setup if kind != "floor" else "pass", calls)
        return made["tavrin"], made["floor"], made["model"]

    for n in (3, 4, 100, 1000):
        t, f, m = (Bench(f"C({n})", {"C": cls}) for cls in (PuzzleCore, Floor, PuzzleModel))
        table.row(f"PuzzleCore({n})", t, f, m)

    moves = [
        ("legal", "p.move_tile({a}'U'); p.move_tile({a}'D')", "prepare_legal(p)", 2),
        ("refused", "p.move_tile({a}'U')", "prepare_top(p)", 1),
        ("junk", "p.move_tile({a}'x')", "p.move_sequence('')", 1),
    ]
    for label, stmt, setup, calls in moves:
        for how, keyword in (("position", ""), ("keyword", "direction=")):
            table.row(f"move_tile {label}, by {how}",
                      *benches(stmt.format(a=keyword), lambda cls: cls(4), setup, calls))

    ascii_text = random_text("UDLR", 1_000_000, seed=1)
    mixed_text = random_text("UDLRudlr", 1_000_000, seed=2)
    other_text = non_ascii_text(64 * 1024, seed=3)
    texts = [("1 MB ASCII", ascii_text), ("1 MB mixed case", mixed_text),
             ("64 KB non-ASCII", other_text)]
    for label, text in texts:
        made = {}
        for kind in ("tavrin", "model"):
            puzzle = kinds[kind](4)
            assert puzzle.move_sequence(text) is False, f"the {label} text solved the board"
            made[kind] = Bench("p.move_sequence(s)", {"p": puzzle, "s": text})
        table.row(f"move_sequence, {label}", made["tavrin"], None, made["model"],
                  note="no floor: the cost is the text, not the call")

    solvers = {}
    for kind in ("tavrin", "model"):
        puzzle = kinds[kind](4)
        solve(puzzle)
        # From the goal: L, U and D leave it unsolved, R brings it back.
        assert puzzle.move_sequence("luDr") is True and puzzle.get_cmds_str() == "LUDR"
        solvers[kind] = Bench("p.move_sequence('luDr')", {"p": puzzle})
    floor = Floor(4)
    table.row("move_sequence, solves after 4 characters", solvers["tavrin"],
              Bench("p.move_tile('luDr')", {"p": floor}), solvers["model"],
              note="floor: one call with one str")

    for n in (4, 100, 1000):
        table.row(f"get_puzzle, n = {n}", *benches("p.get_puzzle()", lambda cls, n=n: cls(n)))

    def with_long_log(cls):
        puzzle = cls(4)
        if cls is Floor:
            puzzle.fill(1_000_000)
        else:
            assert puzzle.move_sequence(ascii_text) is False
        return puzzle

    def with_short_log(cls):
        puzzle = cls(4)
        if cls is Floor:
            puzzle.fill(1000)
        return puzzle

    table.row("get_cmds_str, 1 000 characters", *benches("p.get_cmds_str()", with_short_log))
    table.row("get_cmds_str, 1 000 000 characters", *benches("p.get_cmds_str()", with_long_log))
    table.row("get_mode", *benches("p.get_mode()", lambda cls: cls(4)))

    def with_clock_text(cls):
        puzzle = cls(4)
        if cls is Floor:
            puzzle.fill(5)  # as long as "0:0:0"
        return puzzle

    table.row("duration", *benches("p.duration()", with_clock_text,
                                   floor_stmt="p.get_cmds_str()"),
              note="floor: a no-argument method making a 5-character str")
    return table.rows, ascii_text


def scaling_rows(quick, ascii_text):
    """The same operation on a 4 x 4 and a 1000 x 1000 board: nothing should grow with n."""
    from model import PuzzleModel

    from tavrin import PuzzleCore

    repeats, target = (3, 0.01) if quick else (REPEATS, TARGET)
    rows = []

    def pair(label, unit, make_bench, kinds=("tavrin", "model")):
        entry = {"quantity": label, "unit": unit}
        for kind in kinds:
            small, large = make_bench(kind, 4), make_bench(kind, 1000)
            if small is None:
                continue
            best = measure([small, large], repeats, target)
            entry[kind] = {"n4": best[0], "n1000": best[1]}
        rows.append(entry)
        print(f"  {label}", file=sys.stderr, flush=True)

    classes = {"tavrin": PuzzleCore, "model": PuzzleModel}

    def per_character(kind, n):
        if kind == "model":
            return None  # the model compares whole boards: a 1000 x 1000 one would take hours
        puzzle = classes[kind](n)
        assert puzzle.move_sequence(ascii_text) is False
        return Bench("p.move_sequence(s)", {"p": puzzle, "s": ascii_text}, calls=len(ascii_text))

    def per_move(kind, n):
        puzzle = classes[kind](n)
        return Bench("p.move_tile('U'); p.move_tile('D')",
                     {"p": puzzle, "prepare_legal": prepare_legal}, "prepare_legal(p)", 2)

    pair("move_sequence per character, 1 MB ASCII", "character", per_character)
    pair("move_tile, legal, by position", "call", per_move)

    # What the shuffle alone costs is timed inside the engine (bench/engine_timing.cpp); here
    # the whole construction as a caller sees it.
    pair("PuzzleCore(n)", "construction",
         lambda kind, n: Bench(f"C({n})", {"C": PuzzleCore}) if kind == "tavrin" else None)
    return rows


# ---- memory ---------------------------------------------------------------------------------

def resident_kib(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"/proc/self/status has no {field}")


def memory(kind, n):
    """Peak resident bytes per cell that one n x n board adds to the process."""
    if kind == "tavrin":
        from tavrin import PuzzleCore as cls
    else:
        from model import PuzzleModel as cls
    cls(4)  # loads everything a construction touches
    gc.collect()
    baseline = resident_kib("VmRSS")
    board = cls(n)
    peak = resident_kib("VmHWM")
    del board
    return {"kind": kind, "n": n, "bytes_per_cell": (peak - baseline) * 1024 / (n * n)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="fewer and shorter repeats")
    parser.add_argument("--memory", nargs=2, metavar=("KIND", "N"))
    args = parser.parse_args()
    if args.memory:
        print(json.dumps(memory(args.memory[0], int(args.memory[1]))))
        return
    operations, ascii_text = operation_rows(args.quick)
    scaling = scaling_rows(args.quick, ascii_text)
    import tavrin

    print(json.dumps({
        "implementation": f"{platform.python_implementation()} {platform.python_version()}",
        "tavrin_file": tavrin.__file__,
        "operations": operations,
        "scaling": scaling,
    }))


if __name__ == "__main__":
    main()
