"""PuzzleCore through cffi on PyPy, where calls release the interpreter lock: each board keeps a
lock of its own, which a call from another thread waits for, where re-entry on the holding
thread is refused as the C-API module's access flag refuses it (the shared suite checks that)."""

import signal
import threading

import pytest

import tavrin

from argument_objects import Reentrant, ReentrantMeta

if not tavrin.__file__.endswith(".py"):
    pytest.skip("the C-API module runs every call under the interpreter lock",
                allow_module_level=True)

PuzzleCore = tavrin.PuzzleCore


@pytest.fixture
def held_by_a_conversion(monkeypatch):
    """A board that another thread holds while it names an argument's class, until the test
    returns or calls release(). `events` records the order of what happened."""
    core = PuzzleCore(3)
    converting, released = threading.Event(), threading.Event()
    events = []

    def hook():
        converting.set()
        released.wait(60)
        events.append("released")

    monkeypatch.setattr(ReentrantMeta, "hook", staticmethod(hook))

    def hold():
        with pytest.raises(TypeError):
            core.move_tile(Reentrant())

    holder = threading.Thread(target=hold)
    holder.start()
    assert converting.wait(60)

    def release():
        released.set()
        holder.join(60)
        assert not holder.is_alive()

    yield core, events, release
    release()


@pytest.mark.parametrize(
    "call, waits",
    [
        (lambda core: core.move_tile("U"), True),
        (lambda core: core.move_tile(direction="x"), True),
        (lambda core: core.move_sequence("lurd"), True),
        (lambda core: core.get_puzzle(), True),
        (lambda core: core.get_cmds_str(), True),
        # The size and the starting time never change: nothing to wait for.
        (lambda core: core.get_mode(), False),
        (lambda core: core.duration(), False),
    ],
    ids=["move_tile", "move_tile-junk", "move_sequence", "get_puzzle", "get_cmds_str",
         "get_mode", "duration"],
)
def test_a_call_from_another_thread_waits_for_the_holder(held_by_a_conversion, call, waits):
    # Re-entry from the holding thread is refused (the shared suite checks that); another
    # thread's call waits, since there it is the interpreter lock's place to keep calls apart.
    core, events, release = held_by_a_conversion
    outcome = []

    def waiter():
        try:
            call(core)
            outcome.append(None)
        except BaseException as error:
            outcome.append(error)
        events.append("answered")

    thread = threading.Thread(target=waiter)
    thread.start()
    thread.join(0.2 if waits else 60)
    release()
    thread.join(60)
    assert outcome == [None]
    assert events == (["released", "answered"] if waits else ["answered", "released"])


def test_a_signal_ends_the_wait_for_another_thread(held_by_a_conversion):
    core, events, release = held_by_a_conversion

    class Alarm(Exception):
        pass

    def handler(signum, frame):
        raise Alarm

    previous = signal.signal(signal.SIGALRM, handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.1)
        with pytest.raises(Alarm):
            core.get_puzzle()
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert events == []
    release()
    # Nothing is left held.
    assert core.move_sequence("") is False
    assert len(core.get_puzzle()) == 3


def test_two_threads_each_holding_a_board_never_wait_for_each_other():
    # Each thread's conversion reads the board the other thread holds. Waiting would deadlock;
    # the second to ask is refused, as CPython refuses a board whose holder runs Python code.
    first, second = PuzzleCore(4), PuzzleCore(4)
    both_holding = threading.Barrier(2, timeout=60)
    outcomes = {}

    def naming_reads(other, key):
        class Meta(type):
            def __getattribute__(cls, name):
                if name == "__qualname__":
                    both_holding.wait()
                    try:
                        other.get_puzzle()
                        outcomes[key] = "read"
                    except RuntimeError as error:
                        outcomes[key] = str(error)
                return type.__getattribute__(cls, name)

        return Meta("Argument", (), {})

    def hold(board, argument_type):
        with pytest.raises(TypeError):
            board.move_tile(argument_type())

    threads = [
        threading.Thread(target=hold, args=(first, naming_reads(second, "first"))),
        threading.Thread(target=hold, args=(second, naming_reads(first, "second"))),
    ]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
        assert not thread.is_alive(), "the threads waited for each other"
    assert sorted(outcomes.values()) in (
        ["Already mutably borrowed", "read"],
        ["Already mutably borrowed", "Already mutably borrowed"],
    )
