"""Builds what the benchmark needs and prints tavrin's figures beside the floor and the model.

    python3 bench/run.py [--quick] [--only cpython|pypy] [--work-dir DIR]

For CPython and, where `pypy3` is installed, PyPy: makes a venv, installs tavrin into it from
this checkout, compiles the floor extension (bench/floor) against that interpreter, runs
bench/measure.py there and prints one table per interpreter. On PyPy, where tavrin is served
through cffi, the C-API module (built with TAVRIN_PYPY_CFFI=OFF) is measured in the same run as
the figures it replaces. bench/engine_timing.cpp, compiled
with the engine alone, times the shuffle's share of a construction beside each table. Nothing
here asserts a speed: the targets are printed as met or missed, measured side by side in the
same run.
"""

import argparse
import json
import os
import platform
import shutil
import subprocess
import sys
from pathlib import Path

BENCH = Path(__file__).resolve().parent
ROOT = BENCH.parent
FLOOR_SOURCE = BENCH / "floor" / "tavrin_floor.cpp"
ENGINE_TIMING_SOURCES = [ROOT / "engine" / "puzzle.cpp", ROOT / "engine" / "upper_case.cpp",
                         BENCH / "engine_timing.cpp"]
MEMORY_SIZE = 4096


class Unavailable(Exception):
    """An interpreter whose column cannot be measured; the text says why."""


def run(command, **kwargs):
    result = subprocess.run([str(part) for part in command], text=True, capture_output=True,
                            **kwargs)
    if result.returncode != 0:
        tail = (result.stderr or result.stdout).strip().splitlines()[-12:]
        raise Unavailable(f"`{' '.join(map(str, command[:4]))} ...` failed:\n    "
                          + "\n    ".join(tail))
    return result.stdout


def interpreters(only):
    found = []
    if only in (None, "cpython"):
        cpython = sys.executable if platform.python_implementation() == "CPython" else None
        found.append(("CPython", cpython or shutil.which("python3")))
    if only in (None, "pypy"):
        found.append(("PyPy", shutil.which("pypy3")))
    return found


def prepare(name, interpreter, work):
    """A venv with tavrin installed and the floor compiled; returns (python, floor_dir)."""
    if interpreter is None:
        raise Unavailable("no interpreter found on PATH")
    venv = work / f"venv-{name.lower()}"
    python = venv / "bin" / "python"
    if not python.exists():
        print(f"[{name}] creating {venv}", file=sys.stderr, flush=True)
        run([interpreter, "-m", "venv", venv])
        run([python, "-m", "pip", "install", "-q", "scikit-build-core>=0.8"])
    print(f"[{name}] installing tavrin from {ROOT}", file=sys.stderr, flush=True)
    env = dict(os.environ, SKBUILD_BUILD_DIR=str(work / f"skbuild-{name.lower()}"))
    run([python, "-m", "pip", "install", "-q", "--no-build-isolation", "--no-deps",
         "--force-reinstall", ROOT], env=env)

    if name == "PyPy":
        # The C-API module that PyPy was served before, beside the cffi path, for comparison.
        capi_env = dict(os.environ, SKBUILD_BUILD_DIR=str(work / "skbuild-pypy-capi"),
                        SKBUILD_CMAKE_DEFINE="TAVRIN_PYPY_CFFI=OFF")
        run([python, "-m", "pip", "install", "-q", "--no-build-isolation", "--no-deps",
             "--upgrade", "--target", work / "pypy-capi", ROOT], env=capi_env)

    config = json.loads(run([python, "-c", "import json, sysconfig; print(json.dumps("
                                           "[sysconfig.get_paths()['include'],"
                                           " sysconfig.get_config_var('EXT_SUFFIX')]))"]))
    include, suffix = config
    floor_dir = work / f"floor-{name.lower()}"
    floor_dir.mkdir(parents=True, exist_ok=True)
    target = floor_dir / f"tavrin_floor{suffix}"
    if not target.exists() or target.stat().st_mtime < FLOOR_SOURCE.stat().st_mtime:
        print(f"[{name}] compiling the floor", file=sys.stderr, flush=True)
        # The flags of tavrin's own release build, so that the two differ only in their code.
        run(["g++", "-std=c++20", "-O3", "-DNDEBUG", "-fPIC", "-shared", "-fvisibility=hidden",
             "-Wall", "-Wextra", "-Werror", f"-I{include}", FLOOR_SOURCE, "-o", target])
    return python, floor_dir


def build_engine_timing(work):
    """Compiles bench/engine_timing.cpp with the engine, as the module's release build does."""
    target = work / "engine_timing"
    newest = max(path.stat().st_mtime for path in
                 [*ENGINE_TIMING_SOURCES, *(ROOT / "engine").glob("*.[hi]*")])
    if not target.exists() or target.stat().st_mtime < newest:
        print("[engine] compiling bench/engine_timing.cpp", file=sys.stderr, flush=True)
        run(["g++", "-std=c++20", "-O3", "-DNDEBUG", "-Wall", "-Wextra", "-Werror", f"-I{ROOT}",
             *ENGINE_TIMING_SOURCES, "-o", target])
    return target


def engine_timing(program, quick):
    return json.loads(run([program, *(["--quick"] if quick else [])]))


def measure(python, floor_dir, arguments, first_on_path=None):
    path = ([str(first_on_path)] if first_on_path else []) + [str(floor_dir), str(BENCH)]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(path))
    result = subprocess.run([str(python), str(BENCH / "measure.py"), *arguments], env=env,
                            text=True, stdout=subprocess.PIPE)
    if result.returncode != 0:
        raise Unavailable(f"measure.py {' '.join(arguments)} exited with {result.returncode}")
    return json.loads(result.stdout)


def best_of(first, second):
    """Two runs of measure.py merged: each operation's best time per kind."""
    merged = dict(first)
    merged["operations"] = []
    for row in first["operations"]:
        other = find(second["operations"], row["operation"])
        merged["operations"].append({
            key: (min(value, other[key]) if isinstance(value, float) and other.get(key) is not None
                  else value) for key, value in row.items()})
    return merged


# ---- printing -------------------------------------------------------------------------------

def duration_text(seconds):
    if seconds is None:
        return "—"
    for unit, scale in (("s", 1), ("ms", 1e-3), ("µs", 1e-6), ("ns", 1e-9)):
        if seconds >= scale or unit == "ns":
            value = seconds / scale
            return f"{value:.3g} {unit}" if value < 100 else f"{value:.0f} {unit}"
    raise AssertionError


def ratio(numerator, denominator, suffix=""):
    if numerator is None or denominator is None:
        return "—"
    value = numerator / denominator
    return (f"{value:.2g}" if value < 0.1 else f"{value:.2f}" if value < 10
            else f"{value:.3g}" if value < 1000 else f"{value:.0f}") + suffix


def operation_table(rows):
    lines = ["| operation | tavrin | floor | tavrin / floor | model | speed-up over model |",
             "|---|---:|---:|---:|---:|---:|"]
    for row in rows:
        lines.append(f"| {row['operation']} | {duration_text(row['tavrin'])} | "
                     f"{duration_text(row['floor'])} | {ratio(row['tavrin'], row['floor'])} | "
                     f"{duration_text(row['model'])} | {ratio(row['model'], row['tavrin'], '×')} |")
    return lines


def share_text(engine):
    share = (engine["shuffled"] - engine["unshuffled"]) / engine["shuffled"]
    return f"{100 * share:.2g} %" if abs(share) < 0.1 else f"{100 * share:.0f} %"


def scaling_table(rows, engine):
    lines = ["| per unit | n = 4 | n = 1000 | 1000 / 4 |", "|---|---:|---:|---:|"]
    for row in rows:
        for kind in ("tavrin", "model"):
            if kind in row:
                figures = row[kind]
                lines.append(f"| {kind}: {row['quantity']}, per {row['unit']} | "
                             f"{duration_text(figures['n4'])} | "
                             f"{duration_text(figures['n1000'])} | "
                             f"{ratio(figures['n1000'], figures['n4'])} |")
    small, large = engine["n4"], engine["n1000"]
    for label, key in (("Puzzle(n), shuffled", "shuffled"),
                       ("Puzzle::unshuffled(n)", "unshuffled"),
                       ("shuffle() alone, on a fresh goal board", "shuffle")):
        lines.append(f"| engine: {label} | {duration_text(small[key])} | "
                     f"{duration_text(large[key])} | {ratio(large[key], small[key])} |")
    small_difference = small["shuffled"] - small["unshuffled"]
    large_difference = large["shuffled"] - large["unshuffled"]
    growth = ratio(large_difference, small_difference) if small_difference > 0 else "—"
    lines.append(f"| engine: Puzzle(n) − Puzzle::unshuffled(n) | "
                 f"{duration_text(small_difference)} | {duration_text(large_difference)} | "
                 f"{growth} |")
    lines.append(f"| engine: the shuffle's share of construction, (shuffled − unshuffled) / "
                 f"shuffled | {share_text(small)} | {share_text(large)} | |")
    return lines


def find(rows, operation):
    for row in rows:
        if row["operation"] == operation:
            return row
    raise KeyError(operation)


def cpython_targets(result, memory):
    rows = result["operations"]
    checks = []
    for operation in ("get_mode", "get_cmds_str, 1 000 characters", "get_puzzle, n = 4",
                      "get_puzzle, n = 100", "move_tile legal, by position",
                      "move_tile legal, by keyword", "move_tile refused, by position",
                      "move_tile refused, by keyword", "move_tile junk, by position",
                      "move_tile junk, by keyword"):
        row = find(rows, operation)
        value = row["tavrin"] / row["floor"]
        checks.append((f"{operation}: at most 1.5× the floor", f"{value:.2f}×", value <= 1.5))
    row = find(rows, "move_sequence, 1 MB ASCII")
    value = row["model"] / row["tavrin"]
    checks.append(("move_sequence 1 MB ASCII: at least 150× the model", f"{value:.0f}×",
                   value >= 150))
    per_character = next(r for r in result["scaling"] if r["quantity"].startswith("move_sequence"))
    value = per_character["tavrin"]["n1000"] / per_character["tavrin"]["n4"]
    checks.append(("move_sequence per character: n = 1000 at most 1.2× n = 4", f"{value:.2f}×",
                   value <= 1.2))
    row = find(rows, "PuzzleCore(4)")
    value = row["model"] / row["tavrin"]
    checks.append(("PuzzleCore(4): at least 150× the model", f"{value:.0f}×", value >= 150))
    if memory.get("tavrin") is not None:
        value = memory["tavrin"]
        checks.append((f"memory of PuzzleCore({MEMORY_SIZE}): at most 4.2 bytes per cell",
                       f"{value:.2f}", value <= 4.2))
    lines = ["| target | measured | met |", "|---|---:|---|"]
    lines += [f"| {text} | {value} | {'yes' if met else 'NO'} |" for text, value, met in checks]
    return lines


PYPY_MODEL_TARGETS = ("move_tile legal, by position", "move_tile legal, by keyword",
                      "move_tile refused, by position", "move_tile refused, by keyword",
                      "move_tile junk, by position", "move_tile junk, by keyword", "get_mode",
                      "duration", "get_cmds_str, 1 000 characters", "get_puzzle, n = 4",
                      "get_puzzle, n = 100", "get_puzzle, n = 1000")


def pypy_table(result, capi):
    """tavrin through cffi beside the C-API module it replaces on PyPy, and the model."""
    before = {row["operation"]: row["tavrin"] for row in capi["operations"]} if capi else {}
    lines = ["| operation | tavrin (cffi) | C-API module | model | cffi / model | "
             "cffi / C-API module |", "|---|---:|---:|---:|---:|---:|"]
    for row in result["operations"]:
        old = before.get(row["operation"])
        lines.append(f"| {row['operation']} | {duration_text(row['tavrin'])} | "
                     f"{duration_text(old)} | {duration_text(row['model'])} | "
                     f"{ratio(row['tavrin'], row['model'])} | {ratio(row['tavrin'], old)} |")
    return lines


def pypy_targets(result, capi):
    checks = []
    for operation in PYPY_MODEL_TARGETS:
        row = find(result["operations"], operation)
        value = row["tavrin"] / row["model"]
        checks.append((f"{operation}: at most 1.5× the model", f"{value:.2f}×", value <= 1.5))
    if capi:
        for row in result["operations"]:
            if row["operation"].startswith(("PuzzleCore(", "move_sequence")):
                value = row["tavrin"] / find(capi["operations"], row["operation"])["tavrin"]
                checks.append((f"{row['operation']}: no slower than the C-API module",
                               f"{value:.2f}×", value <= 1.0))
    lines = ["| target | measured | met |", "|---|---:|---|"]
    lines += [f"| {text} | {value} | {'yes' if met else 'NO'} |" for text, value, met in checks]
    return lines


def pypy_notes(result):
    lines = []
    for row in result["operations"]:
        if row["floor"] is not None and row["tavrin"] / row["floor"] > 1.5:
            lines.append(f"- {row['operation']}: {row['tavrin'] / row['floor']:.2f}× the floor")
    over = lines or ["- none"]
    faster = [f"- {row['operation']}: the model takes {ratio(row['model'], row['tavrin'])}× "
              f"tavrin's time" for row in result["operations"]
              if row["model"] is not None and row["model"] < row["tavrin"]]
    return (["Operations over 1.5× their floor:"] + over +
            ["", "Where pure Python under the JIT beats the extension:"] + (faster or ["- none"]))


def report(name, result, memory, engine, repeats, capi=None):
    print(f"\n## {name}: {result['implementation']}\n")
    if name == "PyPy":
        print("tavrin through cffi (what PyPy installs), the C-API module it replaces (measured "
              "in runs of its own, alternating with tavrin's) and the model:\n")
        print("\n".join(pypy_table(result, capi)))
        print()
        print("\n".join(pypy_targets(result, capi)))
        print()
    print(f"Time per call, minimum of up to {repeats} interleaved repeats; floor = bench/floor "
          f"(calling convention and result objects only), model = bench/model.py.\n")
    print("\n".join(operation_table(result["operations"])))
    print("\nScaling: the same work on a 1000 × 1000 board against a 4 × 4 board. The engine "
          "rows come from bench/engine_timing.cpp (no interpreter; the shuffle is 1000 moves "
          "at every size).\n")
    print("\n".join(scaling_table(result["scaling"], engine)))
    memory_line = f"\nMemory of PuzzleCore({MEMORY_SIZE}) (peak RSS of a subprocess minus its " \
                  f"baseline, over n²): "
    parts = [f"{kind} {value:.2f} bytes per cell" if value is not None else f"{kind} —"
             for kind, value in memory.items()]
    print(memory_line + ", ".join(parts))
    print()
    if name == "CPython":
        print("\n".join(cpython_targets(result, memory)))
    else:
        print("\n".join(pypy_notes(result)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer, shorter repeats")
    parser.add_argument("--only", choices=("cpython", "pypy"))
    parser.add_argument("--no-model-memory", action="store_true",
                        help="skip the model's memory figure (a few seconds on CPython)")
    parser.add_argument("--work-dir", type=Path,
                        default=Path(os.environ.get("TAVRIN_BENCH_DIR", ROOT / "build" / "bench")))
    args = parser.parse_args()
    args.work_dir.mkdir(parents=True, exist_ok=True)
    repeats = 3 if args.quick else 15
    failed = False
    try:
        timing_program = build_engine_timing(args.work_dir)
    except Unavailable as error:
        print(f"\n## engine timing: not available ({error})")
        return 1
    for name, interpreter in interpreters(args.only):
        try:
            python, floor_dir = prepare(name, interpreter, args.work_dir)
            result = measure(python, floor_dir, ["--quick"] if args.quick else [])
            capi = None
            if name == "PyPy":
                # Two builds cannot share a process: their runs alternate, and each row keeps
                # its best, so that a change in the machine's load touches both alike.
                for round_index in range(1 if args.quick else 2):
                    if round_index:
                        result = best_of(result, measure(python, floor_dir, []))
                    run_capi = measure(python, floor_dir, ["--quick"] if args.quick else [],
                                       first_on_path=args.work_dir / "pypy-capi")
                    if run_capi["tavrin_file"] == result["tavrin_file"]:
                        raise Unavailable("the C-API module was not the one measured")
                    capi = best_of(capi, run_capi) if capi else run_capi
            # Beside each interpreter's run, so that both see the machine in the same state.
            engine = engine_timing(timing_program, args.quick)
            memory = {}
            for kind in ("tavrin", "model"):
                if kind == "model" and args.no_model_memory:
                    continue
                memory[kind] = measure(python, floor_dir, ["--memory", kind, str(MEMORY_SIZE)])[
                    "bytes_per_cell"]
        except Unavailable as error:
            print(f"\n## {name}: not available ({error})")
            failed = failed or name == "CPython"
            continue
        report(name, result, memory, engine, repeats, capi)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
