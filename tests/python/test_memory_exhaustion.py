"""Exhausted memory: a process whose address space is capped (RLIMIT_AS) gets MemoryError or the
documented fault from the module, and both the interpreter and the instance stay sound.

Each case runs in a child interpreter, so the cap never reaches the test process. The size
limits themselves (0, 46341, 2**61, 2**64 - 1, 2**64) are in test_binding.py.
"""

import os
import subprocess
import sys
import textwrap

import pytest

import tavrin


def sanitizer_loaded():
    with open("/proc/self/maps") as maps:
        return any(runtime in maps.read() for runtime in ("libasan", "asan-x86_64"))


pytestmark = [
    pytest.mark.skipif(not sys.platform.startswith("linux"), reason="needs Linux /proc"),
    pytest.mark.skipif(
        sys.platform.startswith("linux") and sanitizer_loaded(),
        reason="AddressSanitizer reserves terabytes of address space: no cap can apply",
    ),
]

# Caps the child's address space at what it maps now plus `headroom` bytes.
PRELUDE = """
import os, resource, sys
import tavrin
from argument_objects import internal_fault_type

def cap(headroom):
    with open("/proc/self/statm") as statm:
        mapped = int(statm.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
    resource.setrlimit(resource.RLIMIT_AS,
                       (mapped + headroom, resource.getrlimit(resource.RLIMIT_AS)[1]))

def uncap():
    hard = resource.getrlimit(resource.RLIMIT_AS)[1]
    resource.setrlimit(resource.RLIMIT_AS, (hard, hard))

InternalFault = internal_fault_type()

def sound():
    # The interpreter and the module go on working: new objects, new boards, plain play.
    core = tavrin.PuzzleCore(3)
    assert sorted(sum(core.get_puzzle(), [])) == list(range(9))
    core.move_sequence("udlr")
    assert [list(range(1000))][0][-1] == 999
"""


def run_capped(body):
    """Runs PRELUDE and `body` in a child interpreter; returns its standard error."""
    code = PRELUDE + textwrap.dedent(body) + "\nprint('done')\n"
    # The module as this process found it, and the shared argument objects beside this file.
    module_dir = os.path.dirname(tavrin.__file__)
    helpers_dir = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [module_dir, helpers_dir] + [p for p in [os.environ.get("PYTHONPATH")] if p]))
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                           env=env, timeout=120)
    assert child.returncode == 0, child.stderr
    assert child.stdout.splitlines()[-1] == "done"
    return child.stderr


def test_board_larger_than_the_address_space_is_a_memory_error():
    # The largest accepted size needs 8.6 GB of cells.
    run_capped("""
        cap(256 << 20)
        for size in (46340, 30000):
            try:
                tavrin.PuzzleCore(size)
            except MemoryError:
                pass
            else:
                raise AssertionError(f"PuzzleCore({size}) fitted in the cap")
        sound()
    """)


def test_log_that_cannot_grow_leaves_the_instance_as_it_was():
    run_capped("""
        core = tavrin.PuzzleCore(2)
        core.move_tile("x" * (96 << 20))  # a log buffer with no room left
        board, logged = core.get_puzzle(), len(core.get_cmds_str())
        cap(64 << 20)  # the log's next buffer needs 192 MB
        for text in ("U", "D", "L", "R", "x" * 1000):
            try:
                core.move_tile(text)
            except MemoryError:
                pass
            else:
                raise AssertionError(f"the log took {text[:5]!r} beyond the cap")
        # Nothing moved unlogged, and each failed call gave the instance back.
        assert core.get_mode() == 2
        assert core.get_puzzle() == board
        uncap()
        core.move_tile("U")
        assert len(core.get_cmds_str()) == logged + 1
        sound()
    """)


def test_result_that_cannot_be_created_is_an_internal_fault():
    stderr = run_capped("""
        core = tavrin.PuzzleCore(2)
        for _ in range(4):
            core.move_tile("x" * (40 << 20))
        cap(64 << 20)  # a copy of the 160 MB log does not fit
        try:
            core.get_cmds_str()
        except InternalFault as fault:
            assert str(fault) == "Python API call failed", fault
        else:
            raise AssertionError("the log was copied beyond the cap")
        assert core.move_sequence("") is False
        assert core.get_cmds_str() == ""
        sound()
    """)
    # The interpreter printed why the str could not be made.
    assert "MemoryError" in stderr
