"""Moves, the move log, the shuffle's trace, sequence play and the elapsed-time report."""

import json
import os
import re
import shutil
import subprocess
import sys
import textwrap
import time

import pytest

import tavrin

PuzzleCore = tavrin.PuzzleCore

GOAL3 = [[1, 2, 3], [4, 5, 6], [7, 8, 0]]
UP3 = [[1, 2, 3], [4, 5, 0], [7, 8, 6]]  # the goal after one "U"


@pytest.mark.parametrize("n", [1, 2, 3, 5])
def test_construction_log_replays_to_the_board(model_of, n):
    # The model plays the 1000 logged codes from the goal and must land on the real board.
    model = model_of(PuzzleCore(n))
    assert len(model.log) == 1000 and set(model.log) <= set("UDLR")


def test_every_construction_draws_a_new_shuffle():
    logs = [PuzzleCore(3).get_cmds_str() for _ in range(20)]
    assert len(set(logs)) == len(logs)
    # 20000 fair draws: each code is far inside 20-30 % unless the draw is broken.
    assert all(4000 < "".join(logs).count(code) < 6000 for code in "UDLR")


@pytest.mark.parametrize(
    "texts, results, board",
    [
        (["U"], ["U"], UP3),
        (["L"], ["L"], [[1, 2, 3], [4, 5, 6], [7, 0, 8]]),
        (["D"], [""], GOAL3),
        (["R"], [""], GOAL3),
        (["U", "D"], ["U", "D"], GOAL3),
        (["u"], [""], GOAL3),
        (["UU"], [""], GOAL3),
        (["X"], [""], GOAL3),
        ([" U"], [""], GOAL3),
        (["U "], [""], GOAL3),
        ([""], [""], GOAL3),
        (["Ü", "ＵL", "ß", "𐐨"], ["", "", "", ""], GOAL3),
        (["U", "U", "U", "L", "L", "L"], ["U", "U", "", "L", "L", ""],
         [[0, 1, 2], [4, 5, 3], [7, 8, 6]]),
        (["L", "U", "R", "D"], ["L", "U", "R", "D"], [[1, 2, 3], [4, 6, 8], [7, 5, 0]]),
    ],
    ids=["U", "L", "D-edge", "R-edge", "U-D", "lower-u", "UU", "X", "space-U", "U-space",
         "empty", "non-ascii", "top-left-corner", "cycle"],
)
def test_move_tile_from_goal(at_goal, texts, results, board):
    core = at_goal(3)
    got = [core.move_tile(text) for text in texts]
    assert got == results and all(type(result) is str for result in got)
    assert core.get_puzzle() == board
    # Every text lands in the log whole, whatever it did.
    assert core.get_cmds_str() == "".join(texts)


def test_move_tile_at_every_edge_of_a_two_by_two(at_goal):
    core = at_goal(2)
    walk = [
        ("D", "", [[1, 2], [3, 0]]), ("R", "", [[1, 2], [3, 0]]),
        ("U", "U", [[1, 0], [3, 2]]), ("U", "", [[1, 0], [3, 2]]), ("R", "", [[1, 0], [3, 2]]),
        ("L", "L", [[0, 1], [3, 2]]), ("L", "", [[0, 1], [3, 2]]), ("U", "", [[0, 1], [3, 2]]),
        ("D", "D", [[3, 1], [0, 2]]), ("D", "", [[3, 1], [0, 2]]), ("L", "", [[3, 1], [0, 2]]),
        ("R", "R", [[3, 1], [2, 0]]),
    ]
    for text, result, board in walk:
        assert (text, core.move_tile(text), core.get_puzzle()) == (text, result, board)
    assert core.get_cmds_str() == "".join(text for text, _, _ in walk)


def test_size_one_refuses_every_direction():
    core = PuzzleCore(1)
    for text in "UDLR":
        assert core.move_tile(text) == ""
    assert core.get_puzzle() == [[0]]
    assert core.get_cmds_str()[1000:] == "UDLR"


def test_move_tile_keyword_and_junk_on_a_new_instance(model_of):
    core = PuzzleCore(4)
    model = model_of(core)
    assert core.move_tile(direction="L") == model.move_tile("L")
    assert core.move_tile("x") == ""
    assert core.get_cmds_str() == model.log + "x"
    assert core.get_puzzle() == model.board


@pytest.mark.parametrize(
    "start, text, solved, board, log",
    [
        ("U", "d", True, GOAL3, "D"),
        ("U", "dd", True, GOAL3, "D"),
        ("U", "xd", True, GOAL3, "XD"),
        ("U", "l", False, [[1, 2, 3], [4, 0, 5], [7, 8, 6]], "L"),
        ("U", "", False, UP3, ""),
        ("", "", False, GOAL3, ""),
        ("", "r", True, GOAL3, "R"),
        ("", "x", True, GOAL3, "X"),
        ("", "u", False, UP3, "U"),
        ("", "ud", True, GOAL3, "UD"),
        ("", "LuRd", False, [[1, 2, 3], [4, 6, 8], [7, 5, 0]], "LURD"),
        ("", "UdLr", True, GOAL3, "UD"),
        ("U", "ß", False, UP3, "SS"),
        ("U", "ßD", True, GOAL3, "SSD"),
        ("U", "ŉd", True, GOAL3, "ʼND"),
        ("U", "ﬂ", False, [[1, 2, 3], [4, 0, 5], [7, 8, 6]], "FL"),
        ("U", "ﬀd", True, GOAL3, "FFD"),
        ("U", "\u01f0\u0390\U00010428d", True, GOAL3,
         "J\u030c\u0399\u0308\u0301\U00010400D"),
        ("U", "éÜ€ｄ", False, UP3, "ÉÜ€Ｄ"),
    ],
    ids=["d", "dd", "xd", "l", "empty-unsolved", "empty-solved", "refused-r", "junk-x", "u",
         "ud", "mixed-case", "stops-when-solved", "sharp-s", "sharp-s-then-d", "n-apostrophe",
         "fl-ligature", "ff-ligature", "several-code-points", "non-ascii-junk"],
)
def test_move_sequence(at_goal, start, text, solved, board, log):
    core = at_goal(3)
    for code in start:
        assert core.move_tile(code) == code
    result = core.move_sequence(text)
    assert result is solved
    assert core.get_puzzle() == board
    assert core.get_cmds_str() == log


def test_move_sequence_replaces_the_log_and_takes_a_keyword(model_at):
    core = PuzzleCore(2)
    model = model_at(core)
    assert core.move_sequence(sequence="xq") is model.move_sequence("xq")
    assert core.get_cmds_str() == model.log
    assert core.move_sequence("") is False
    assert core.get_cmds_str() == ""


def test_duration_right_after_construction():
    start = time.monotonic()
    text = PuzzleCore(3).duration()
    assert type(text) is str
    if time.monotonic() - start < 0.9:
        assert text == "0:0:0"
    else:
        assert re.fullmatch(r"\d+:\d+:\d+", text)


FAKE_CLOCK = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>

/* CLOCK_REALTIME reads TAVRIN_TEST_NOW_NS (nanoseconds since the epoch) when it is set. */
int clock_gettime(clockid_t clock, struct timespec *now) {
    static int (*real)(clockid_t, struct timespec *);
    const char *fake = clock == CLOCK_REALTIME ? getenv("TAVRIN_TEST_NOW_NS") : NULL;
    if (fake != NULL) {
        long long ns = strtoll(fake, NULL, 10);
        long long seconds = ns / 1000000000LL, rest = ns % 1000000000LL;
        if (rest < 0) {
            rest += 1000000000LL;
            seconds -= 1;
        }
        now->tv_sec = seconds;
        now->tv_nsec = rest;
        return 0;
    }
    if (real == NULL) {
        real = (int (*)(clockid_t, struct timespec *))dlsym(RTLD_NEXT, "clock_gettime");
    }
    return real(clock, now);
}
"""

MS = 1_000_000  # nanoseconds
T = 1_700_000_000_000 * MS

# (creation time, reading time) in nanoseconds -> duration text
CLOCK_CASES = {
    "0ms": (T, T, "0:0:0"),
    "999ms": (T, T + 999 * MS, "0:0:0"),
    "1s": (T, T + 1000 * MS, "0:0:1"),
    "59.999s": (T, T + 59_999 * MS, "0:0:59"),
    "1min": (T, T + 60_000 * MS, "0:1:0"),
    "1h-less-1ms": (T, T + 3_599_999 * MS, "0:59:59"),
    "1h": (T, T + 3_600_000 * MS, "1:0:0"),
    "1h2min3s": (T, T + 3_723_000 * MS, "1:2:3"),
    "25h1min1s": (T, T + 90_061_000 * MS, "25:1:1"),
    "10000h": (T, T + 36_000_000_000 * MS, "10000:0:0"),
    "creation-ms-floored": (T + 999_999, T + 1000 * MS, "0:0:1"),
    "reading-ms-floored": (T, T + 1000 * MS - 1, "0:0:0"),
    "clock-set-back": (T, T - 5000 * MS, "0:0:0"),
    "clock-set-back-1ms": (T, T - MS, "0:0:0"),
    "epoch": (0, 3_723_000 * MS, "1:2:3"),
}


@pytest.fixture(scope="module")
def fake_clock(tmp_path_factory):
    """Runs Python code in a child whose wall clock the code sets; returns its JSON output."""
    compiler = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
    if compiler is None or not sys.platform.startswith("linux"):
        pytest.skip("needs a C compiler and LD_PRELOAD to fake the wall clock")
    directory = tmp_path_factory.mktemp("fake_clock")
    library = directory / "fake_clock.so"
    (directory / "fake_clock.c").write_text(FAKE_CLOCK)
    subprocess.run([compiler, "-shared", "-fPIC", "-o", str(library),
                    str(directory / "fake_clock.c"), "-ldl"], check=True)
    env = dict(os.environ)
    env["LD_PRELOAD"] = " ".join(filter(None, [env.get("LD_PRELOAD"), str(library)]))

    def run(body):
        script = "import json, os, tavrin\n" + textwrap.dedent(body)
        child = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True,
                               text=True, timeout=120)
        assert child.returncode == 0, child.stderr
        return json.loads(child.stdout.splitlines()[-1])

    return run


def test_duration_follows_the_wall_clock(fake_clock):
    got = fake_clock(f"""
        results = {{}}
        for name, (created, now, _) in {CLOCK_CASES!r}.items():
            os.environ["TAVRIN_TEST_NOW_NS"] = str(created)
            core = tavrin.PuzzleCore(2)
            os.environ["TAVRIN_TEST_NOW_NS"] = str(now)
            results[name] = core.duration()
        print(json.dumps(results))
    """)
    assert got == {name: text for name, (_, _, text) in CLOCK_CASES.items()}


def test_clock_before_the_epoch_is_an_internal_fault(fake_clock):
    got = fake_clock("""
        def fault(call):
            try:
                call()
            except Exception as error:
                return "Exception " + type(error).__name__
            except BaseException as error:
                return [type(error).__name__, str(error)]
            return "no fault"

        os.environ["TAVRIN_TEST_NOW_NS"] = "0"
        core = tavrin.PuzzleCore(3)
        board = core.get_puzzle()
        os.environ["TAVRIN_TEST_NOW_NS"] = "-1"
        results = [fault(core.duration), fault(lambda: tavrin.PuzzleCore(3))]
        os.environ["TAVRIN_TEST_NOW_NS"] = "1000000000"
        results.append([core.duration(), core.get_puzzle() == board, core.move_tile("x")])
        print(json.dumps(results))
    """)
    for name, text in got[:2]:
        assert name == "InternalFault"
        assert text.startswith("Time went backwards: ") and len(text) > 21
    # The instance is unchanged and still served.
    assert got[2] == ["0:0:1", True, ""]
