"""tavrin_solver's figures, side by side in one run:

    python bench/solver.py [--quick] [--boards N] [--no-peer] [--no-engine]

from a venv with tavrin installed (`pip install .`). It prints:
- Korf's 100 random 15-puzzle instances (bench/korf100.txt) solved through the Python API: mean
  time and length, every length checked against the known optimum; the first optimal 4 x 4
  solve of a fresh process, tables included; and, unless --no-engine, the engine's own run
  (bench/solver_optimal.cpp, built here with CMake) for the nodes it expands;
- random 5 x 5 boards (uniform over the solvable states): tavrin_solver's mean time and length
  beside those of the peer `slidingpuzzle` (PyPI), its A* with weight 3 on the same boards, run
  in a venv of its own under build/ that this script makes on first use;
- PuzzleCore(n) boards for n = 8, 32, 100, 1000: solve and hint times and solution lengths,
  with how many answers are longer than the shuffle;
- random boards from 8 x 8 to 16 x 16: solve times and lengths, where the searches either answer
  within about a second or give way to the rule-based solver;
- two threads against one on the same batch of 4 x 4 boards;
- hint times by size, and how soon Ctrl-C stops a long search.

The machine is shared and its clocks are noisy: each timing is the best or the mean of repeated
runs, as labelled. Nothing here asserts a speed; targets are printed beside the figures.
"""

from __future__ import annotations

import argparse
import json
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

import tavrin
import tavrin_solver

BENCH = Path(__file__).resolve().parent
ROOT = BENCH.parent
KORF100 = BENCH / "korf100.txt"
PEER_VENV = ROOT / "build" / "solver-bench-peer"
ENGINE_BUILD = ROOT / "build" / "solver-bench-engine"


def goal(n):
    return [[(i * n + j + 1) % (n * n) for j in range(n)] for i in range(n)]


def rows(cells, n):
    return [list(cells[i * n:(i + 1) * n]) for i in range(n)]


def random_board(n, rng):
    cells = list(range(n * n))
    rng.shuffle(cells)
    board = rows(cells, n)
    if not tavrin_solver.is_solvable(board):
        tiles = [(i, j) for i in range(n) for j in range(n) if board[i][j] != 0][:2]
        (a, b), (c, d) = tiles
        board[a][b], board[c][d] = board[c][d], board[a][b]
    return board


def reaches_goal(board, codes):
    offsets = {"U": (-1, 0), "D": (1, 0), "L": (0, -1), "R": (0, 1)}
    n = len(board)
    board = [list(row) for row in board]
    row, column = next((i, j) for i in range(n) for j in range(n) if board[i][j] == 0)
    for code in codes:
        dr, dc = offsets[code]
        if not (0 <= row + dr < n and 0 <= column + dc < n):
            return False
        board[row][column] = board[row + dr][column + dc]
        row, column = row + dr, column + dc
        board[row][column] = 0
    return board == goal(n)


def timed(function, *args, **kwargs):
    started = time.perf_counter()
    result = function(*args, **kwargs)
    return time.perf_counter() - started, result


def korf_instances():
    """(number, optimal length, board under our goal) for each line of bench/korf100.txt."""
    instances = []
    for line in KORF100.read_text().splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        number, length, *cells = map(int, line.split())
        # Korf's goal has the blank first: half a turn and tile t renamed 16 - t give a board
        # at the same distance from our goal.
        turned = [0 if cell == 0 else 16 - cell for cell in reversed(cells)]
        instances.append((number, length, rows(turned, 4)))
    return instances


def heading(text):
    print(f"\n== {text}")


# --- Korf's 100 ------------------------------------------------------------------------------


FIRST_SOLVE = """
import json, sys, time, tavrin_solver
board = json.loads(sys.argv[1])
started = time.perf_counter()
codes = tavrin_solver.solve(board)
print(time.perf_counter() - started, len(codes))
"""


def bench_korf(count):
    heading("Korf's 100: optimal 4 x 4 through tavrin_solver.solve (one core)")
    instances = korf_instances()[:count]
    seconds, length = subprocess.run(
        [sys.executable, "-c", FIRST_SOLVE, json.dumps(instances[0][2])], check=True,
        capture_output=True, text=True).stdout.split()
    print(f"first solve in a fresh process, tables included: {float(seconds):.2f} s "
          f"(instance 1, length {length}; target <= 5 s)")
    tavrin_solver.solve(instances[0][2])  # this process's tables, built before timing
    times, lengths, wrong = [], [], 0
    for _number, optimum, board in instances:
        elapsed, codes = timed(tavrin_solver.solve, board)
        times.append(elapsed)
        lengths.append(len(codes))
        wrong += len(codes) != optimum or not reaches_goal(board, codes)
    print(f"{len(instances)} instances: mean {1000 * statistics.mean(times):.1f} ms, "
          f"median {1000 * statistics.median(times):.1f} ms, max {1000 * max(times):.0f} ms, "
          f"mean length {statistics.mean(lengths):.2f}, {wrong} wrong (target: mean <= 20 ms)")
    return statistics.mean(times)


def bench_engine(count):
    heading("Korf's 100 in the engine alone (bench/solver_optimal.cpp): nodes expanded")
    if shutil.which("cmake") is None:
        print("skipped: no cmake")
        return
    configure = ["cmake", "-S", str(ROOT), "-B", str(ENGINE_BUILD), "-DCMAKE_BUILD_TYPE=Release",
                 "-DTAVRIN_BUILD_MODULE=OFF", "-DTAVRIN_BUILD_BENCH=ON"]
    build = ["cmake", "--build", str(ENGINE_BUILD), "--target", "solver_optimal_bench", "-j2"]
    for command in (configure, build):
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode != 0:
            print("skipped: the engine benchmark did not build:\n" + result.stdout[-2000:]
                  + result.stderr[-2000:])
            return
    output = subprocess.run([str(ENGINE_BUILD / "solver_optimal_bench"), str(KORF100),
                             "--first", str(count)], capture_output=True, text=True).stdout
    lines = output.splitlines()
    body = [line for line in lines if not line.strip()[:1].isdigit()]
    print("\n".join(body[-8:]))


# --- random 5 x 5 against the peer -----------------------------------------------------------


PEER_RUN = """
import json, sys, time
import numpy as np
from slidingpuzzle import from_rows, search
results = []
for board in json.loads(sys.stdin.read()):
    started = time.perf_counter()
    found = search(from_rows(*board), "a*", weight=3)
    results.append((time.perf_counter() - started, len(found.solution)))
print(json.dumps(results))
"""


def peer_python():
    python = PEER_VENV / "bin" / "python"
    if not python.exists():
        print(f"making the peer's venv {PEER_VENV} (pip install slidingpuzzle) ...")
        subprocess.run([sys.executable, "-m", "venv", str(PEER_VENV)], check=True)
        subprocess.run([str(python), "-m", "pip", "install", "-q", "slidingpuzzle"], check=True)
    return python


def bench_random_5x5(count, with_peer):
    heading(f"{count} random 5 x 5 boards: tavrin_solver.solve() beside slidingpuzzle A* w=3")
    rng = random.Random(2025)
    boards = [random_board(5, rng) for _ in range(count)]
    times, lengths = [], []
    for board in boards:
        elapsed, codes = timed(tavrin_solver.solve, board)
        assert reaches_goal(board, codes)
        times.append(elapsed)
        lengths.append(len(codes))
    print(f"{'':16}{'mean ms':>10}{'max ms':>10}{'mean length':>13}")
    print(f"{'tavrin_solver':16}{1000 * statistics.mean(times):10.1f}"
          f"{1000 * max(times):10.1f}{statistics.mean(lengths):13.1f}")
    if not with_peer:
        return
    try:
        python = peer_python()
        output = subprocess.run([str(python), "-c", PEER_RUN], input=json.dumps(boards),
                                capture_output=True, text=True, check=True).stdout
    except (subprocess.CalledProcessError, OSError) as error:
        print(f"peer unavailable: {error}")
        return
    peer = json.loads(output)
    peer_times = [seconds for seconds, _ in peer]
    peer_lengths = [length for _, length in peer]
    print(f"{'slidingpuzzle':16}{1000 * statistics.mean(peer_times):10.1f}"
          f"{1000 * max(peer_times):10.1f}{statistics.mean(peer_lengths):13.1f}")
    print(f"tavrin_solver: {statistics.mean(peer_times) / statistics.mean(times):.0f}x faster, "
          f"mean length {statistics.mean(lengths) / statistics.mean(peer_lengths):.2f} of the "
          f"peer's; shorter on {sum(a < b for a, b in zip(lengths, peer_lengths))}, equal on "
          f"{sum(a == b for a, b in zip(lengths, peer_lengths))} of {count} "
          f"(targets: mean <= 50 ms, length <= the peer's)")


# --- PuzzleCore boards -----------------------------------------------------------------------


def bench_puzzle_cores(sizes, count):
    heading(f"PuzzleCore(n) boards (1000 random blank moves), {count} each "
            "(target: each <= 1 s, length <= 1000)")
    print(f"{'n':>6}{'solve ms':>10}{'max ms':>9}{'hint ms':>9}{'length':>8}{'max':>6}"
          f"{'> 1000':>8}{'replays':>9}")
    for n in sizes:
        times, hints, lengths, replays = [], [], [], True
        for _ in range(count):
            core = tavrin.PuzzleCore(n)
            board = core.get_puzzle()
            solve_time, codes = timed(tavrin_solver.solve, board)
            hint_time, _ = timed(tavrin_solver.hint, board)
            times.append(solve_time)
            hints.append(hint_time)
            lengths.append(len(codes))
            replays &= core.move_sequence(codes) or codes == ""
        print(f"{n:6}{1000 * statistics.mean(times):10.1f}{1000 * max(times):9.1f}"
              f"{1000 * statistics.mean(hints):9.1f}{statistics.mean(lengths):8.0f}"
              f"{max(lengths):6}{sum(length > 1000 for length in lengths):8}{str(replays):>9}")


def bench_random_large(sizes, count):
    heading(f"random n x n boards (uniform over the solvable states), {count} each: solve()")
    print(f"{'n':>6}{'solve ms':>10}{'max ms':>9}{'length':>8}{'max':>7}{'replays':>9}")
    rng = random.Random(2026)
    for n in sizes:
        times, lengths, replays = [], [], True
        for _ in range(count):
            board = random_board(n, rng)
            solve_time, codes = timed(tavrin_solver.solve, board)
            times.append(solve_time)
            lengths.append(len(codes))
            replays &= reaches_goal(board, codes)
        print(f"{n:6}{1000 * statistics.mean(times):10.1f}{1000 * max(times):9.1f}"
              f"{statistics.mean(lengths):8.0f}{max(lengths):7}{str(replays):>9}")


# --- threads ---------------------------------------------------------------------------------


def bench_threads(repeats):
    heading("threads: Korf's 100 on one thread, then shared by two (longest first)")
    boards = [board for _, _, board in korf_instances()]
    tavrin_solver.solve(boards[0])  # tables built before timing
    # The instances' times differ a hundredfold: handed out longest first, to whichever thread is
    # free, they keep both threads busy to the end.
    seconds = [timed(tavrin_solver.solve, board)[0] for board in boards]
    ordered = [board for _, board in sorted(zip(seconds, boards), key=lambda pair: pair[0])]

    def run(batch):
        while True:
            try:
                board = batch.pop()
            except IndexError:
                return
            tavrin_solver.solve(board)

    def one():
        run(list(ordered))

    def two():
        batch = list(ordered)
        workers = [threading.Thread(target=run, args=(batch,)) for _ in range(2)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()

    def cpu_and_wall(run):
        cpu = time.process_time()
        wall, _ = timed(run)
        return wall, (time.process_time() - cpu) / wall

    single, _ = min(cpu_and_wall(one) for _ in range(repeats))
    double, cores = min(cpu_and_wall(two) for _ in range(repeats))
    print(f"one thread {single:.3f} s, two threads {double:.3f} s: speedup {single / double:.2f}x"
          f", best of {repeats} (target >= 1.8x); the two threads kept {cores:.2f} of "
          f"{os.cpu_count()} cores busy, load average {os.getloadavg()[0]:.1f}")


# --- hints and interruption ------------------------------------------------------------------


def bench_hints(count):
    heading(f"hint(): mean and max over {count} boards (target: <= 0.1 s to 5 x 5, <= 1 s "
            "beyond)")
    rng = random.Random(7)
    cases = [(f"random {n} x {n}", lambda n=n: random_board(n, rng), count) for n in (3, 4, 5)]
    cases += [(f"PuzzleCore({n})", lambda n=n: tavrin.PuzzleCore(n).get_puzzle(), count)
              for n in (100, 1000)]
    # Far from the goal everywhere: the exact searches give up at their bound of states.
    cases += [(f"random {n} x {n}", lambda n=n: random_board(n, rng), min(count, 3))
              for n in (30, 1000)]
    for label, make, boards in cases:
        times = [timed(tavrin_solver.hint, make())[0] for _ in range(boards)]
        print(f"{label:>18}: mean {1000 * statistics.mean(times):8.1f} ms, "
              f"max {1000 * max(times):8.1f} ms")


INTERRUPTED_CHILD = """
import random, signal, sys, time, tavrin_solver
# A shell starts background jobs with SIGINT ignored, and Python keeps that.
signal.signal(signal.SIGINT, signal.default_int_handler)
rng = random.Random(1)
cells = list(range(25))
rng.shuffle(cells)
board = [cells[i:i + 5] for i in range(0, 25, 5)]
if not tavrin_solver.is_solvable(board):
    board[0][0], board[0][1] = board[0][1], board[0][0]
print("searching", flush=True)
try:
    tavrin_solver.solve(board, optimal=True)
except KeyboardInterrupt:
    print(time.time(), flush=True)
"""


def bench_interrupt(repeats):
    heading("Ctrl-C during optimal=True on a random 5 x 5: time from SIGINT to "
            "KeyboardInterrupt (target ~0.1 s)")
    delays = []
    for _ in range(repeats):
        child = subprocess.Popen([sys.executable, "-c", INTERRUPTED_CHILD],
                                 stdout=subprocess.PIPE, text=True)
        child.stdout.readline()
        time.sleep(0.5)
        sent = time.time()
        child.send_signal(signal.SIGINT)
        try:
            out, _ = child.communicate(timeout=60)
        finally:
            child.kill()
            child.communicate()
        delays.append(float(out) - sent)
    print(f"mean {1000 * statistics.mean(delays):.1f} ms, max {1000 * max(delays):.1f} ms "
          f"over {repeats} runs")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="fewer boards everywhere")
    parser.add_argument("--boards", type=int, help="random 5 x 5 boards (default 20, quick 5)")
    parser.add_argument("--no-peer", action="store_true", help="skip slidingpuzzle")
    parser.add_argument("--no-engine", action="store_true", help="skip the C++ engine run")
    options = parser.parse_args()
    quick = options.quick
    print(f"{sys.implementation.name} {sys.version.split()[0]}, {os.cpu_count()} cores, "
          f"tavrin_solver from {Path(tavrin_solver.__file__).parent}")
    korf = 10 if quick else 100
    bench_korf(korf)
    if not options.no_engine:
        bench_engine(korf)
    bench_random_5x5(options.boards or (5 if quick else 20), not options.no_peer)
    bench_puzzle_cores([8, 32, 100, 1000], 4 if quick else 20)
    bench_random_large([8, 10, 12, 16], 2 if quick else 8)
    bench_threads(2 if quick else 5)
    bench_hints(3 if quick else 10)
    bench_interrupt(2 if quick else 5)


if __name__ == "__main__":
    main()
