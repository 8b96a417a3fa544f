#!/usr/bin/env python3
"""Reference-leak check for tavrin; needs a debug CPython (sys.gettotalrefcount).

Every scenario is one call of the public API, a success or one error path, with its outcome
asserted. Each is warmed up, then run for several rounds of many iterations; a scenario leaks
when the interpreter's total reference count, its allocated block count or the process's resident
memory grew in every round by more than the noise allowance.

Usage: leak_check.py [--iterations N] [--rounds R] [--only TEXT] [--list]
Exit status: 0 no leak, 1 a scenario leaked, 2 a scenario misbehaved or the interpreter is unfit.
"""

import argparse
import contextlib
import gc
import os
import resource
import subprocess
import sys
import tempfile
import time

import tavrin

import argument_objects as arguments

PuzzleCore = tavrin.PuzzleCore

MAX_SIZE = 46340
# A board that needs far more address space than the limit the memory scenarios set.
HUGE_SIZE = MAX_SIZE
MEMORY_HEADROOM = 96 << 20
# A move log larger than MEMORY_HEADROOM, so copying it out must fail under the limit.
BIG_LOG_BYTES = 160 << 20


# Set by main(): the type is reached only through a raised exception.
InternalFault = None


class Misbehaved(Exception):
    """A scenario did not end the way it must; that is a bug, not a leak."""


def while_handling(call):
    """`call` made inside an except block, so that its exception takes a context."""

    def run():
        try:
            raise KeyError("handled")
        except KeyError:
            call()

    return run


# --- scenarios ----------------------------------------------------------------------------------

SCENARIOS = []
# Since 3.12 the cycle collector runs between bytecodes only, never inside a C call: no finalizer
# can run while a method holds the instance. (Arguments whose class name re-enters still can.)
COLLECTOR_IN_CALLS = sys.version_info < (3, 12)


def scenario(name, noisy=False, memory_limit=False, skip=None):
    def register(function):
        SCENARIOS.append((name, function, noisy, memory_limit, skip))
        return function

    return register


def succeeds(name, call, check=None, **options):
    def run():
        result = call()
        if check is not None and not check(result):
            raise Misbehaved(f"{name}: unexpected result {result!r:.200}")

    scenario(name, **options)(run)


def raises(name, call, exception, message=None, prefix=None, **options):
    def run():
        try:
            call()
        except exception as error:
            if type(error) is not exception:
                raise Misbehaved(f"{name}: {type(error).__name__} instead of {exception.__name__}")
            text = str(error)
            if message is not None and text != message:
                raise Misbehaved(f"{name}: message {text!r} instead of {message!r}")
            if prefix is not None and not text.startswith(prefix):
                raise Misbehaved(f"{name}: message {text!r} lacks {prefix!r}")
        else:
            raise Misbehaved(f"{name}: no {exception.__name__}")

    scenario(name, **options)(run)


def constructor_scenarios():
    new = "PuzzleCore.__new__()"
    succeeds("new: positional", lambda: PuzzleCore(3), lambda p: p.get_mode() == 3)
    succeeds("new: keyword", lambda: PuzzleCore(mode=2), lambda p: p.get_mode() == 2)
    succeeds("new: size 1", lambda: PuzzleCore(1), lambda p: p.get_puzzle() == [[0]])
    succeeds("new: True", lambda: PuzzleCore(True), lambda p: p.get_mode() == 1)
    succeeds("new: __index__", lambda: PuzzleCore(arguments.Index(4)), lambda p: p.get_mode() == 4)
    succeeds("new: 64x64 board", lambda: PuzzleCore(64), lambda p: p.get_mode() == 64)
    raises("new: missing", lambda: PuzzleCore(), TypeError,
           f"{new} missing 1 required positional argument: 'mode'")
    raises("new: too many", lambda: PuzzleCore(3, 4), TypeError,
           f"{new} takes 1 positional arguments but 2 were given")
    raises("new: too many with keyword", lambda: PuzzleCore(3, 4, mode=5), TypeError,
           f"{new} takes 1 positional arguments but 2 were given")
    raises("new: multiple values", lambda: PuzzleCore(3, mode=4), TypeError,
           f"{new} got multiple values for argument 'mode'")
    raises("new: unexpected keyword", lambda: PuzzleCore(n=3), TypeError,
           f"{new} got an unexpected keyword argument 'n'")
    raises("new: unexpected surrogate keyword", lambda: PuzzleCore(**{"\ud800": 3}), TypeError,
           prefix=f"{new} got an unexpected keyword argument ")
    raises("new: keyword whose str() fails",
           lambda: PuzzleCore(**{arguments.KeyStrRaises("k"): 3}), arguments.HookError,
           "key has no text")
    raises("new: float", lambda: PuzzleCore(3.0), TypeError, prefix="argument 'mode': ")
    raises("new: str", lambda: PuzzleCore("3"), TypeError, prefix="argument 'mode': ")
    raises("new: None", lambda: PuzzleCore(None), TypeError, prefix="argument 'mode': ")
    raises("new: __index__ gives a float", lambda: PuzzleCore(arguments.Index(2.5)), TypeError,
           prefix="argument 'mode': ")
    raises("new: __index__ raises TypeError with a cause",
           lambda: PuzzleCore(arguments.IndexRaises(arguments.type_error_with_cause)), TypeError,
           "argument 'mode': inner")
    raises("new: __index__ raises TypeError that cannot be printed",
           lambda: PuzzleCore(arguments.IndexRaises(lambda: TypeError(arguments.Unprintable()))),
           TypeError, "argument 'mode': <unprintable TypeError object>", noisy=True)
    raises("new: __index__ raises ValueError",
           lambda: PuzzleCore(arguments.IndexRaises(ValueError)), ValueError)
    raises("new: __index__ raises TypeError without a UTF-8 form",
           lambda: PuzzleCore(arguments.IndexRaises(lambda: TypeError("caf\udce9"))), TypeError,
           "argument 'mode': caf\udce9")
    raises("new: float while another exception is handled", while_handling(
        lambda: PuzzleCore(1.5)), TypeError, prefix="argument 'mode': ")
    raises("new: negative", lambda: PuzzleCore(-1), OverflowError)
    raises("new: 2**64", lambda: PuzzleCore(2**64), OverflowError)
    raises("new: __index__ gives 2**100", lambda: PuzzleCore(arguments.Index(2**100)),
           OverflowError)
    for size in (0, MAX_SIZE + 1, 2**61, 2**64 - 1):
        raises(f"new: size {size}", lambda size=size: PuzzleCore(size), InternalFault,
               prefix="Board size", noisy=True)
    raises("new: InternalFault resumed from __index__",
           lambda: PuzzleCore(arguments.IndexRaises(lambda: InternalFault("from Python"))),
           InternalFault, "from Python", noisy=True)
    raises("new: unprintable InternalFault resumed from __index__",
           lambda: PuzzleCore(
               arguments.IndexRaises(lambda: InternalFault(arguments.Unprintable()))),
           InternalFault, noisy=True)
    raises("new: board larger than the address space limit", lambda: PuzzleCore(HUGE_SIZE),
           MemoryError, memory_limit=True)


def method_scenarios():
    # One instance per mover, so that their logs stay apart from the readers' board.
    tile = PuzzleCore(3)
    sequence = PuzzleCore(3)
    reader = PuzzleCore(5)
    moves = ("U", "D", "L", "R")

    succeeds("move_tile: codes", lambda: [tile.move_tile(code) for code in moves],
             lambda result: all(r in ("", c) for r, c in zip(result, moves)))
    succeeds("move_tile: other texts", lambda: [tile.move_tile(t) for t in ("x", "", "é", "UU")],
             lambda result: result == ["", "", "", ""])
    succeeds("move_tile: keyword", lambda: tile.move_tile(direction="L"),
             lambda result: result in ("", "L"))
    succeeds("move_tile: str subclass", lambda: tile.move_tile(arguments.Text("R")),
             lambda result: result in ("", "R"))
    succeeds("move_sequence: text", lambda: sequence.move_sequence("udlrUDLRx\u00df\u00e9"),
             lambda result: result in (True, False))
    succeeds("move_sequence: empty", lambda: sequence.move_sequence(""),
             lambda result: result is False)
    succeeds("move_sequence: keyword", lambda: sequence.move_sequence(sequence="ud"),
             lambda result: result in (True, False))
    succeeds("move_sequence: 4000 characters", lambda: sequence.move_sequence("lurd" * 1000),
             lambda result: result in (True, False))
    succeeds("get_puzzle", reader.get_puzzle, lambda rows: len(rows) == 5)
    succeeds("get_cmds_str", reader.get_cmds_str, lambda text: len(text) == 1000)
    succeeds("get_mode", reader.get_mode, lambda mode: mode == 5)
    succeeds("duration", reader.duration, lambda text: text.count(":") == 2)

    refusals = []

    def refused_reentry():
        # Runs while a move holds `tile` or `sequence` exclusively: the other one is free.
        for core in (tile, sequence):
            for call in (core.get_puzzle, lambda: core.move_sequence("u")):
                try:
                    call()
                except RuntimeError as error:
                    refusals.append(str(error))

    def reentering(bound):
        try:
            bound(arguments.Reentrant())
        finally:
            if refusals != ["Already mutably borrowed", "Already borrowed"]:
                raise Misbehaved(f"re-entry while a move holds the instance gave {refusals}")
            refusals.clear()

    arguments.ReentrantMeta.hook = refused_reentry

    for method, parameter, target in (("move_tile", "direction", tile),
                                      ("move_sequence", "sequence", sequence)):
        label = f"PuzzleCore.{method}()"
        bound = getattr(target, method)
        raises(f"{method}: missing", lambda b=bound: b(), TypeError,
               f"{label} missing 1 required positional argument: '{parameter}'")
        raises(f"{method}: too many", lambda b=bound: b("U", "D"), TypeError,
               f"{label} takes 1 positional arguments but 2 were given")
        raises(f"{method}: multiple values", lambda b=bound, p=parameter: b("U", **{p: "D"}),
               TypeError, f"{label} got multiple values for argument '{parameter}'")
        raises(f"{method}: unexpected keyword", lambda b=bound: b(5, x=1), TypeError,
               f"{label} got an unexpected keyword argument 'x'")
        raises(f"{method}: keyword whose str() fails",
               lambda b=bound: b(**{arguments.KeyStrRaises("k"): "U"}), arguments.HookError,
               "key has no text")
        raises(f"{method}: int", lambda b=bound: b(5), TypeError,
               f"argument '{parameter}': 'int' object cannot be converted to 'PyString'")
        raises(f"{method}: None", lambda b=bound: b(None), TypeError,
               f"argument '{parameter}': 'NoneType' object cannot be converted to 'PyString'")
        raises(f"{method}: bytes", lambda b=bound: b(b"U"), TypeError,
               f"argument '{parameter}': 'bytes' object cannot be converted to 'PyString'")
        raises(f"{method}: lone surrogate", lambda b=bound: b("U\udc80"), UnicodeEncodeError)
        raises(f"{method}: argument whose class name cannot be read",
               lambda b=bound: b(arguments.Nameless()), TypeError,
               f"argument '{parameter}': '<failed to extract type name>' object cannot be "
               "converted to 'PyString'")
        raises(f"{method}: argument whose class name re-enters the instance",
               lambda b=bound: reentering(b), TypeError,
               f"argument '{parameter}': 'Reentrant' object cannot be converted to 'PyString'")
        raises(f"{method}: unbound on another object",
               lambda m=method: getattr(PuzzleCore, m)(object(), "U"), TypeError)


    for method in ("get_puzzle", "get_cmds_str", "get_mode", "duration"):
        raises(f"{method}: an argument", lambda m=method: getattr(reader, m)(1), TypeError)

    # Finalizers that the cycle collector runs while a method holds the instance: the access
    # flag must refuse them and be free again afterwards.
    outcomes = []

    class Reenter:
        def __init__(self, action):
            self.cycle = self
            self.action = action

        def __del__(self):
            try:
                self.action()
                outcomes.append(None)
            except RuntimeError as error:
                outcomes.append(str(error))

    def reenter(action, call, expected):
        def run():
            threshold = gc.get_threshold()
            gc.collect()
            gc.set_threshold(1)
            try:
                Reenter(action)
                call()
            finally:
                gc.set_threshold(*threshold)
            if outcomes != [expected]:
                raise Misbehaved(f"re-entry gave {outcomes!r}, expected [{expected!r}]")
            outcomes.clear()

        return run

    def failing_move():
        try:
            tile.move_tile(5)
        except TypeError:
            pass

    skip = None if COLLECTOR_IN_CALLS else (
        f"Python {sys.version_info.major}.{sys.version_info.minor} runs no collection inside a "
        "C call")
    scenario("re-entry: move_tile while get_puzzle reads", skip=skip)(
        reenter(lambda: reader.move_tile("U"), reader.get_puzzle, "Already borrowed"))
    scenario("re-entry: get_mode while a failing move_tile holds the board", skip=skip)(
        reenter(tile.get_mode, failing_move, "Already mutably borrowed"))

    big = PuzzleCore(2)
    chunk = "x" * (BIG_LOG_BYTES // 8)
    for _ in range(8):
        big.move_tile(chunk)
    del chunk
    raises("get_cmds_str: copy of a log larger than the address space limit", big.get_cmds_str,
           InternalFault, "Python API call failed", noisy=True, memory_limit=True)


# --- measuring ----------------------------------------------------------------------------------


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def virtual_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")


@contextlib.contextmanager
def address_space_limit(enabled):
    if not enabled:
        yield
        return
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    limit = virtual_bytes() + MEMORY_HEADROOM
    if hard != resource.RLIM_INFINITY:
        limit = min(limit, hard)
    resource.setrlimit(resource.RLIMIT_AS, (limit, hard))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))


@contextlib.contextmanager
def quiet(enabled, log):
    """Sends standard error to `log` and swallows unraisable reports, for scenarios that write
    a fault diagnostic or an unraisable report on every call."""
    if not enabled:
        yield
        return
    sys.stderr.flush()
    saved_fd = os.dup(2)
    saved_hook = sys.unraisablehook
    log.seek(0)
    log.truncate()
    os.dup2(log.fileno(), 2)
    sys.unraisablehook = lambda unraisable: None
    try:
        yield
    finally:
        sys.stderr.flush()
        sys.unraisablehook = saved_hook
        os.dup2(saved_fd, 2)
        os.close(saved_fd)


def counts():
    gc.collect()
    return sys.gettotalrefcount(), sys.getallocatedblocks(), resident_bytes()


def measure(run, iterations):
    loop = range(iterations)
    before = counts()
    for _ in loop:
        run()
    after = counts()
    return tuple(b - a for a, b in zip(before, after))


def counts_references(module_path):
    """Whether the module adds to the debug interpreter's reference total: one compiled with the
    release pyconfig.h does not, and every figure of the leak loop would be meaningless. The
    debug headers' Py_INCREF reaches the total through _Py_RefTotal up to 3.11, and through
    _Py_INCREF_IncRefTotal since 3.12."""
    symbols = subprocess.run(["nm", "-D", "--undefined-only", module_path], capture_output=True,
                             text=True, check=True).stdout.split()
    return "_Py_RefTotal" in symbols or "_Py_INCREF_IncRefTotal" in symbols


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--iterations", type=int, default=3000)
    # A leak grows every round; the interpreter's own caches and free lists, churned by scenarios
    # that raise and format exceptions, grow some rounds by more than the allowance and not
    # others. More rounds make a false alarm, which needs them all to be such, far rarer.
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--only", default="", help="run only scenarios whose name has this text")
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()

    if not hasattr(sys, "gettotalrefcount"):
        print("leak_check: needs a debug build of CPython (sys.gettotalrefcount)", file=sys.stderr)
        return 2
    if not counts_references(tavrin.__file__):
        print(f"leak_check: {tavrin.__file__} was not built with the debug interpreter's headers",
              file=sys.stderr)
        return 2

    global InternalFault
    with tempfile.TemporaryFile("w+") as log, quiet(True, log):
        InternalFault = arguments.internal_fault_type()
    constructor_scenarios()
    method_scenarios()
    selected = [s for s in SCENARIOS if args.only in s[0]]
    if args.list:
        print("\n".join(name for name, *_ in selected))
        return 0

    # Noise allowance per round: the measuring itself, caches the interpreter fills once, and
    # arena granularity for resident memory. A leak of one reference or block per call, or of a
    # 3x3 board per instance, exceeds it many times over.
    allowances = {"refs": 32, "blocks": 32, "rss": 1 << 20}
    print(f"tavrin leak check: {len(selected)} scenarios, {args.rounds} rounds of "
          f"{args.iterations} calls each after a warm-up, module {tavrin.__file__}")
    leaks = []
    started = time.monotonic()
    with tempfile.TemporaryFile("w+") as log:
        for name, run, noisy, memory_limit, skip in selected:
            if skip is not None:
                print(f"skipped {name}: {skip}")
                continue
            with quiet(noisy, log), address_space_limit(memory_limit):
                try:
                    for _ in range(max(50, args.iterations // 10)):
                        run()
                    rounds = [measure(run, args.iterations) for _ in range(args.rounds)]
                except BaseException as error:  # InternalFault included
                    failure = error
                else:
                    failure = None
            if failure is not None:
                print(f"MISBEHAVED {name}: {failure!r}")
                log.seek(0)
                print(log.read()[-4000:], end="")
                return 2
            growth = dict(zip(allowances, (min(values) for values in zip(*rounds))))
            leaked = [metric for metric in allowances if growth[metric] > allowances[metric]]
            verdict = f"LEAK ({', '.join(leaked)})" if leaked else "ok"
            print(f"{verdict} {name}: growth per round refs {[r[0] for r in rounds]}, "
                  f"blocks {[r[1] for r in rounds]}, rss KiB {[r[2] >> 10 for r in rounds]}")
            if leaked:
                leaks.append(f"{name} ({', '.join(leaked)})")
    elapsed = time.monotonic() - started
    if leaks:
        print(f"leak_check: {len(leaks)} of {len(selected)} scenarios leak ({elapsed:.0f} s):")
        for name in leaks:
            print(f"  {name}")
        return 1
    print(f"leak_check: no leak in {len(selected)} scenarios ({elapsed:.0f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
