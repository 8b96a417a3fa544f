"""Python threads on their own instances and on one shared instance.

The interpreter lock lets one call into the module at a time, so every call is atomic: a shared
instance's log is the record of the order in which the calls ran, and replaying it must give the
board. Access conflicts cannot arise between threads, only through re-entry.
"""

import random
import sys
import threading
import time

import pytest

import tavrin

PuzzleCore = tavrin.PuzzleCore


@pytest.fixture(autouse=True)
def frequent_switches():
    # Hand the lock over as often as the interpreter allows, to interleave the calls finely.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(interval)


def now_and_then_yield(rng):
    # A call into the module is short: without a sleep now and then, a thread would often
    # finish its whole loop within one switch interval.
    if rng.random() < 0.1:
        time.sleep(0)


def run_threads(count, work):
    """Runs work(index) on `count` threads started together; re-raises the first failure."""
    failures = []
    start = threading.Barrier(count)

    def body(index):
        try:
            start.wait()
            work(index)
        except BaseException as error:  # InternalFault included
            failures.append(error)

    threads = [threading.Thread(target=body, args=(index,)) for index in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=120)
        assert not thread.is_alive(), "a thread hung"
    if failures:
        raise failures[0]


def test_threads_each_playing_their_own_instances(model_of):
    def work(index):
        rng = random.Random(index)
        for _ in range(10):
            core = PuzzleCore(rng.randrange(1, 7))
            model = model_of(core)
            for _ in range(100):
                if rng.random() < 0.8:
                    code = rng.choice("UDLRx")
                    assert core.move_tile(code) == model.move_tile(code)
                else:
                    text = "".join(rng.choice("udlrUDLR\u00df") for _ in range(rng.randrange(30)))
                    assert core.move_sequence(text) is model.move_sequence(text)
                now_and_then_yield(rng)
            assert core.get_puzzle() == model.board
            assert core.get_cmds_str() == model.log

    run_threads(8, work)


def test_each_thread_shuffles_from_its_own_generator():
    logs = [None] * 8

    def work(index):
        rng = random.Random(300 + index)
        logs[index] = []
        for _ in range(3):
            logs[index].append(PuzzleCore(4).get_cmds_str())
            now_and_then_yield(rng)

    run_threads(8, work)
    every_log = [log for per_thread in logs for log in per_thread]
    assert all(len(log) == 1000 and set(log) <= set("UDLR") for log in every_log)
    # Generators seeded alike on two threads would repeat each other's shuffles.
    assert len(set(every_log)) == len(every_log)


def test_threads_sharing_one_instance(model_of):
    core = PuzzleCore(4)
    model = model_of(core)
    start_log = core.get_cmds_str()
    played = [[] for _ in range(6)]
    snapshots = []

    def mover(index):
        rng = random.Random(100 + index)
        for _ in range(400):
            code = rng.choice("UDLRx")
            core.move_tile(code)
            played[index].append(code)
            now_and_then_yield(rng)

    def reader(index):
        rng = random.Random(index)
        for _ in range(200):
            board, log = core.get_puzzle(), core.get_cmds_str()
            snapshots.append((board, log))
            assert core.get_mode() == 4
            assert core.duration().count(":") == 2
            now_and_then_yield(rng)

    run_threads(6, lambda index: mover(index) if index < 4 else reader(index))

    final_log = core.get_cmds_str()
    assert final_log.startswith(start_log)
    added = final_log[len(start_log):]
    # Every code every mover played is in the log once; the log gives their order.
    assert sorted(added) == sorted(code for codes in played for code in codes)
    for code in added:
        model.move_tile(code)
    assert core.get_puzzle() == model.board
    for board, log in snapshots:
        assert sorted(sum(board, [])) == list(range(16))
        assert final_log.startswith(log)


def test_threads_mixing_sequences_and_moves_on_one_instance(model_of):
    # move_sequence empties the log, so the log alone cannot give the order of the calls: each
    # call is recorded with its result as it returns. The lock only keeps a call and its record
    # together; the interpreter lock already lets one call into the module at a time.
    core = PuzzleCore(3)
    model = model_of(core)
    record_lock = threading.Lock()
    calls = []
    boards = []

    def work(index):
        rng = random.Random(200 + index)
        for _ in range(300):
            with record_lock:
                if index % 2:
                    code = rng.choice("UDLR")
                    calls.append(("move_tile", code, core.move_tile(code)))
                else:
                    text = "".join(rng.choice("udlr") for _ in range(rng.randrange(1, 40)))
                    calls.append(("move_sequence", text, core.move_sequence(text)))
            boards.append(core.get_puzzle())
            now_and_then_yield(rng)

    run_threads(6, work)
    assert len(calls) == 6 * 300
    for method, argument, result in calls:
        assert result == getattr(model, method)(argument), (method, argument)
    assert core.get_puzzle() == model.board
    assert core.get_cmds_str() == model.log
    assert all(sorted(sum(board, [])) == list(range(9)) for board in boards)
