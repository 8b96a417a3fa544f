"""The module in the shapes of process that real programs give it: forked children,
subinterpreters, signals during long calls, texts without a UTF-8 form, and exceptions raised
while another is being handled."""

import multiprocessing
import os
import random
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest
from test_binding import MESSAGES

import tavrin

from argument_objects import (
    PYPY_NAMES_CLASSES_FIRST,
    PYPY_NAMES_CLASSES_FIRST_REASON,
    IndexRaises,
    Reentrant,
    ReentrantMeta,
    Unprintable,
)

PuzzleCore = tavrin.PuzzleCore
PYPY = sys.implementation.name == "pypy"

# Python 3.12 warns about a fork while other threads run; none of ours do, but a test run may
# hold threads of its own.
fork_while_threads_run = pytest.mark.filterwarnings("ignore:.*fork.*:DeprecationWarning")


# --- fork -----------------------------------------------------------------------------------


@fork_while_threads_run
def test_forked_child_deals_other_boards_than_its_parent():
    PuzzleCore(4)  # the parent's generator exists before the fork
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        status = 1
        try:
            os.write(write_end, PuzzleCore(4).get_cmds_str().encode())
            status = 0
        finally:
            os._exit(status)
    os.close(write_end)
    parent_log = PuzzleCore(4).get_cmds_str()
    child_log = b""
    while chunk := os.read(read_end, 4096):
        child_log += chunk
    os.close(read_end)
    assert os.waitpid(pid, 0)[1] == 0
    assert len(child_log) == 1000
    assert child_log.decode() != parent_log


def deal_in_worker(_):
    time.sleep(0.05)  # long enough that every worker gets tasks
    return os.getpid(), PuzzleCore(4).get_cmds_str()


@fork_while_threads_run
def test_fork_pool_workers_deal_distinct_boards():
    PuzzleCore(4)
    with multiprocessing.get_context("fork").Pool(4) as pool:
        dealt = pool.map(deal_in_worker, range(16), chunksize=1)
    assert len({pid for pid, _ in dealt}) >= 2
    logs = [log for _, log in dealt]
    assert len(set(logs)) == len(logs)


@fork_while_threads_run
def test_a_child_forked_while_another_thread_plays_answers_at_once():
    # Another thread may be inside a call on the board when the child is forked, and does not
    # exist in the child: the child's calls must answer, played or refused as on a board left
    # borrowed, never wait for it.
    core = PuzzleCore(4)
    stop = threading.Event()

    def play():
        while not stop.is_set():
            core.move_tile("U")
            core.move_tile("D")
            core.get_puzzle()

    player = threading.Thread(target=play)
    player.start()
    try:
        for _ in range(20):
            time.sleep(0.002)
            pid = os.fork()
            if pid == 0:
                signal.signal(signal.SIGALRM, signal.SIG_DFL)
                signal.alarm(10)  # a child that waits for good ends by the alarm
                status = 1
                try:
                    try:
                        core.move_tile("L")
                        core.get_puzzle()
                        status = 0
                    except RuntimeError as error:
                        status = 0 if str(error).startswith("Already ") else 1
                finally:
                    os._exit(status)
            _, status = os.waitpid(pid, 0)
            assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0
    finally:
        stop.set()
        player.join()


# --- subinterpreters ------------------------------------------------------------------------

SUBINTERPRETER_IMPORT = """
try:
    import {module}
except ImportError as error:
    outcome = type(error).__name__ + ": " + str(error)
else:
    outcome = "imported"
with open({path!r}, "w") as out:
    out.write(outcome)
"""

# Each extension module, and what the main interpreter must still get from it afterwards.
MAIN_INTERPRETER_USES = {
    "tavrin": "core = tavrin.PuzzleCore(3); print(core.get_mode(), len(core.get_cmds_str()))",
    "tavrin_solver._search": "print(tavrin_solver.hint([[1, 2, 3], [4, 5, 6], [7, 0, 8]]))",
}
MAIN_INTERPRETER_OUTPUT = {"tavrin": "3 1000\n", "tavrin_solver._search": "R\n"}


@pytest.mark.skipif(PYPY, reason="PyPy has no subinterpreters")
@pytest.mark.parametrize("module", sorted(MAIN_INTERPRETER_USES))
@pytest.mark.parametrize("main_first", [True, False], ids=["main-first", "subinterpreter-first"])
def test_subinterpreter_import_is_refused_and_the_main_module_stays(tmp_path, module, main_first):
    testcapi = pytest.importorskip("_testcapi")
    if not hasattr(testcapi, "run_in_subinterp"):
        pytest.skip("this interpreter's _testcapi has no run_in_subinterp")
    outcome = tmp_path / "outcome"
    imported = SUBINTERPRETER_IMPORT.format(module=module, path=str(outcome))
    # A process of its own: a subinterpreter that got the module would clear it for the rest
    # of the process.
    script = textwrap.dedent(f"""
        import _testcapi, importlib, sys
        if {main_first}:
            first = importlib.import_module({module!r})
        assert _testcapi.run_in_subinterp({imported!r}) == 0
        import tavrin, tavrin_solver
        if {main_first}:
            assert sys.modules[{module!r}] is first
    """) + MAIN_INTERPRETER_USES[module]
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    assert outcome.read_text() == (f"ImportError: module {module} supports only the main "
                                   "interpreter and cannot be imported in a subinterpreter")
    assert result.stdout == MAIN_INTERPRETER_OUTPUT[module]


# --- signals --------------------------------------------------------------------------------


class Alarm(Exception):
    pass


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.fixture(params=["alarm", "ctrl-c"])
def interrupt(request):
    """interrupt.arm(seconds) makes a signal arrive that soon; its handler records when and at
    what resident memory it ran, then raises interrupt.raised."""
    if threading.current_thread() is not threading.main_thread():
        pytest.skip("only the main thread runs signal handlers")

    class Interrupt:
        handled = []  # (monotonic time, resident bytes) when the handler ran

    def handler(signum, frame):
        Interrupt.handled.append((time.monotonic(), resident_bytes()))
        raise Interrupt.raised

    senders = []
    if request.param == "alarm":
        number, Interrupt.raised = signal.SIGALRM, Alarm

        def arm(seconds):
            signal.setitimer(signal.ITIMER_REAL, seconds)

    else:
        # From another process, as a terminal sends it: a thread of ours could not run while
        # the call holds the interpreter.
        number, Interrupt.raised = signal.SIGINT, KeyboardInterrupt

        def arm(seconds):
            senders.append(subprocess.Popen(
                ["/bin/sh", "-c", f"sleep {seconds}; kill -INT {os.getpid()}"]))

    Interrupt.arm = staticmethod(arm)
    previous = signal.signal(number, handler)
    try:
        yield Interrupt
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        for sender in senders:
            sender.wait()
        signal.signal(number, previous)


def one_move_from_goal(at_goal):
    # From here "lurd" circles the blank around a 2 x 2 square away from its goal cell, so a
    # text of such units never solves the board.
    core = at_goal(4)
    assert core.move_tile("U") == "U"
    return core


@pytest.mark.parametrize("unit", ["lurd", "lu\u00e9rd"], ids=["ascii", "mixed"])
def test_signal_stops_a_long_sequence_with_the_characters_played(at_goal, interrupt, unit):
    core = one_move_from_goal(at_goal)
    text = unit * (100_000_000 // len(unit))
    interrupt.arm(0.05)
    with pytest.raises(interrupt.raised):
        core.move_sequence(text)
    answered = time.monotonic()
    [(handled_at, _)] = interrupt.handled
    assert answered - handled_at < 1
    # The call stopped inside the text, and the board is exactly where its log leads.
    log = core.get_cmds_str()
    assert 0 < len(log) < len(text)
    assert log == text[:len(log)].upper()
    replay = one_move_from_goal(at_goal)
    assert replay.move_sequence(log) is False
    assert replay.get_puzzle() == core.get_puzzle()
    # The instance is free and plays on.
    assert core.move_sequence("lurd") is False
    assert core.get_cmds_str() == "LURD"


def test_signal_stops_a_large_construction_and_frees_its_memory(interrupt):
    size = 20_000  # 1.6 GB of cells: filling them takes a second or more
    board_bytes = size * size * 4
    before = resident_bytes()
    made = []
    interrupt.arm(0.1)
    with pytest.raises(interrupt.raised):
        made.append(PuzzleCore(size))
    [(_, resident_when_handled)] = interrupt.handled
    # The handler ran while the board was being filled, not after, and no instance came of it.
    assert resident_when_handled - before < board_bytes // 2
    assert made == []
    assert resident_bytes() - before < 64 << 20
    assert PuzzleCore(3).get_mode() == 3


class Storm(Exception):
    pass


# An exception that cuts short the text of a conversion's error goes to the unraisable hook.
@pytest.mark.filterwarnings("ignore::pytest.PytestUnraisableExceptionWarning")
def test_a_signal_anywhere_in_a_call_leaves_the_board_free():
    # A handler's exception may land between any two steps of a call; whatever it cut short, the
    # board must be free afterwards, for this thread and for others.
    core = PuzzleCore(4)
    calls = [core.get_puzzle, lambda: core.move_tile(1), core.get_cmds_str,
             lambda: core.move_sequence("lu"), lambda: core.move_tile("U"), core.duration]
    armed = [False]

    def handler(signum, frame):
        if armed[0]:
            armed[0] = False
            raise Storm

    rng = random.Random(5)
    previous = signal.signal(signal.SIGALRM, handler)
    try:
        for index in range(20_000):
            try:
                armed[0] = True
                signal.setitimer(signal.ITIMER_REAL, rng.uniform(1e-6, 6e-5))
                try:
                    calls[index % len(calls)]()
                finally:
                    armed[0] = False
            except (Storm, TypeError):
                pass
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    other = threading.Thread(target=lambda: core.move_sequence("ud"))
    other.start()
    other.join(30)
    assert not other.is_alive(), "the board stayed held"
    assert core.move_sequence("lr") is False
    assert core.get_cmds_str() == "LR"


def test_a_signal_handler_reading_another_board_leaves_each_call_its_own_answer():
    first = PuzzleCore(3)
    time.sleep(1.1)
    second = PuzzleCore(3)
    seen_by_handler = []

    def handler(signum, frame):
        seen_by_handler.append(second.duration())

    previous = signal.signal(signal.SIGALRM, handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, 2e-4, 2e-4)
        answers = {first.duration() for _ in range(20_000)}
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    # The first board is more than a second older than the second one.
    assert seen_by_handler and "0:0:0" not in answers


# --- texts without a UTF-8 form -------------------------------------------------------------


class Surrogate:
    pass


Surrogate.__qualname__ = "caf\udce9"


@pytest.fixture(scope="module")
def internal_fault():
    with pytest.raises(BaseException) as info:
        PuzzleCore(0)
    return type(info.value)


@pytest.mark.parametrize(
    "call, kind, text",
    [
        (lambda fault: PuzzleCore(IndexRaises(TypeError("caf\udce9"))), TypeError,
         "argument 'mode': caf\udce9"),
        (lambda fault: PuzzleCore(mode=IndexRaises(TypeError("\ud800"))), TypeError,
         "argument 'mode': \ud800"),
        (lambda fault: PuzzleCore(3).move_tile(Surrogate()), TypeError,
         "argument 'direction': 'caf\udce9' object cannot be converted to 'PyString'"),
        (lambda fault: PuzzleCore(3).move_sequence(sequence=Surrogate()), TypeError,
         "argument 'sequence': 'caf\udce9' object cannot be converted to 'PyString'"),
        (lambda fault: PuzzleCore(IndexRaises(fault("caf\udce9"))), None, "caf\udce9"),
    ],
    ids=["relabelled", "relabelled-keyword", "type-name", "type-name-keyword", "resumed-fault"],
)
def test_texts_without_utf8_form_are_shown_as_they_are(internal_fault, monkeypatch, capfd,
                                                       call, kind, text):
    reported = []
    monkeypatch.setattr("sys.unraisablehook", reported.append)
    with pytest.raises(BaseException) as info:
        call(internal_fault)
    assert type(info.value) is (kind or internal_fault)
    assert str(info.value) == text
    assert info.value.args == (text,)
    assert reported == []


def test_unprintable_typeerror_still_goes_to_the_unraisable_hook(monkeypatch):
    reported = []
    monkeypatch.setattr("sys.unraisablehook", reported.append)
    with pytest.raises(TypeError) as info:
        PuzzleCore(IndexRaises(TypeError(Unprintable())))
    assert str(info.value) == "argument 'mode': <unprintable TypeError object>"
    assert [type(report.exc_value) for report in reported] == [ValueError]


# --- exception context ----------------------------------------------------------------------


def raised_while_handling(call):
    """The exception `call` raises inside an except block, and the exception handled there."""
    try:
        raise KeyError("being handled")
    except KeyError as handled:
        with pytest.raises(BaseException) as info:
            call()
        return info.value, handled


def test_an_unprintable_error_reaches_the_interpreters_own_unraisable_hook():
    output = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(
            """
            import tavrin

            class Unprintable:
                def __str__(self):
                    raise ValueError("no text")

            class Index:
                def __index__(self):
                    raise TypeError(Unprintable())

            try:
                tavrin.PuzzleCore(Index())
            except TypeError as error:
                print(error)
            """
        )],
        capture_output=True, text=True, timeout=120,
    )
    assert output.stdout == "argument 'mode': <unprintable TypeError object>\n", output.stderr
    assert "ValueError: no text" in output.stderr


@pytest.mark.parametrize("call, kind, text", MESSAGES.values(), ids=MESSAGES.keys())
def test_argument_errors_keep_the_handled_exception_as_context(monkeypatch, call, kind, text):
    monkeypatch.setattr("sys.unraisablehook", lambda unraisable: None)
    core = PuzzleCore(3)
    error, handled = raised_while_handling(lambda: call(core))
    assert type(error) is kind
    assert error.__context__ is handled
    assert error.__cause__ is None


@pytest.mark.parametrize(
    "call",
    [
        lambda: PuzzleCore(-1),
        lambda: PuzzleCore(IndexRaises(ValueError("passed on"))),
        lambda: PuzzleCore(0),
        lambda: PuzzleCore(46341),
    ],
    ids=["overflow", "passed-on", "size-0", "too-large"],
)
def test_other_errors_keep_the_handled_exception_as_context(call):
    error, handled = raised_while_handling(call)
    assert error.__context__ is handled


def test_resumed_fault_keeps_the_handled_exception_as_context(internal_fault, capfd):
    error, handled = raised_while_handling(lambda: PuzzleCore(IndexRaises(internal_fault("back"))))
    assert type(error) is internal_fault
    assert error.__context__ is handled


def test_relabelled_error_keeps_its_cause_and_gains_the_context():
    root = LookupError("root cause")
    try:
        raise TypeError("inner") from root
    except TypeError as caught:
        original = caught
    error, handled = raised_while_handling(lambda: PuzzleCore(IndexRaises(original)))
    assert str(error) == "argument 'mode': inner"
    assert error.__cause__ is root
    assert error.__context__ is handled


@pytest.mark.skipif(PYPY_NAMES_CLASSES_FIRST, reason=PYPY_NAMES_CLASSES_FIRST_REASON)
def test_access_conflicts_keep_the_handled_exception_as_context(monkeypatch):
    core = PuzzleCore(3)
    seen = []

    def hook():
        for call in (core.get_mode, lambda: core.move_tile("U")):
            error, handled = raised_while_handling(call)
            seen.append((str(error), error.__context__ is handled))

    monkeypatch.setattr(ReentrantMeta, "hook", hook)
    with pytest.raises(TypeError):
        core.move_tile(Reentrant())
    assert seen == [("Already mutably borrowed", True), ("Already borrowed", True)]


def test_no_context_outside_an_except_block():
    with pytest.raises(TypeError) as info:
        PuzzleCore(1.5)
    assert info.value.__context__ is None
