"""tavrin_solver: answers that reach the goal (shortest where promised), hints that never cycle,
exact errors for bad boards, and long searches that threads share and Ctrl-C stops."""

import enum
import random
import subprocess
import sys
import textwrap
import threading
import time
from collections import deque

import pytest
from conftest import OFFSETS, goal

import tavrin
import tavrin_solver

UNSOLVABLE = (
    "the board cannot be solved: the parity of its permutation does not match the blank's "
    "distance from its goal cell (swapping any two tiles would make it solvable)"
)


# --- a plain model of the rules --------------------------------------------------------------


def blank_of(board):
    n = len(board)
    return next((i, j) for i in range(n) for j in range(n) if board[i][j] == 0)


def play(board, codes):
    """The board after `codes`, each of which must be a legal move of the blank."""
    board = [list(row) for row in board]
    row, column = blank_of(board)
    for code in codes:
        dr, dc = OFFSETS[code]
        assert 0 <= row + dr < len(board) and 0 <= column + dc < len(board), (code, codes)
        board[row][column] = board[row + dr][column + dc]
        row, column = row + dr, column + dc
        board[row][column] = 0
    return board


def reaches_goal(board, codes):
    return play(board, codes) == goal(len(board))


def distances(n):
    """Every solvable n x n state (as a flat tuple) with its distance from the goal, by a
    breadth-first search from the goal."""
    start = tuple(cell for row in goal(n) for cell in row)
    found = {start: 0}
    queue = deque([start])
    while queue:
        state = queue.popleft()
        blank = state.index(0)
        row, column = divmod(blank, n)
        for dr, dc in OFFSETS.values():
            if 0 <= row + dr < n and 0 <= column + dc < n:
                cell = (row + dr) * n + column + dc
                moved = list(state)
                moved[blank], moved[cell] = moved[cell], 0
                moved = tuple(moved)
                if moved not in found:
                    found[moved] = found[state] + 1
                    queue.append(moved)
    return found


def rows(state, n):
    return [list(state[i * n:(i + 1) * n]) for i in range(n)]


def random_board(n, rng, solvable=True):
    """A uniformly random board, solvable or not as asked."""
    cells = list(range(n * n))
    rng.shuffle(cells)
    board = rows(cells, n)
    return board if tavrin_solver.is_solvable(board) == solvable else swap_first_tiles(board)


def swap_first_tiles(board):
    """The board with its first two tiles swapped, which turns its parity."""
    board = [list(row) for row in board]
    tiles = [(i, j) for i in range(len(board)) for j in range(len(board)) if board[i][j] != 0]
    (a, b), (c, d) = tiles[:2]
    board[a][b], board[c][d] = board[c][d], board[a][b]
    return board


@pytest.fixture(scope="module")
def eight_puzzle_distances():
    return distances(3)


# --- answers ---------------------------------------------------------------------------------


@pytest.mark.parametrize("optimal", [None, True, False])
def test_3x3_solutions_are_shortest_where_promised(eight_puzzle_distances, optimal):
    rng = random.Random(3)
    for state in rng.sample(sorted(eight_puzzle_distances), 150):
        board = rows(state, 3)
        codes = tavrin_solver.solve(board, optimal=optimal)
        assert reaches_goal(board, codes), board
        if optimal is False:
            assert len(codes) >= eight_puzzle_distances[state]
        else:
            assert len(codes) == eight_puzzle_distances[state], board


def test_3x3_hint_is_the_first_move_of_a_shortest_solution(eight_puzzle_distances):
    rng = random.Random(4)
    for state in rng.sample(sorted(eight_puzzle_distances), 150):
        board = rows(state, 3)
        after = play(board, tavrin_solver.hint(board))
        after_state = tuple(cell for row in after for cell in row)
        assert eight_puzzle_distances[after_state] == eight_puzzle_distances[state] - 1, board


def test_2x2_every_board():
    for state, distance in distances(2).items():
        board = rows(state, 2)
        assert tavrin_solver.is_solvable(board)
        for optimal in (None, True):
            codes = tavrin_solver.solve(board, optimal=optimal)
            assert len(codes) == distance and reaches_goal(board, codes)
        assert reaches_goal(board, tavrin_solver.solve(board, optimal=False))
        with pytest.raises(ValueError, match="^the board cannot be solved: "):
            tavrin_solver.solve(swap_first_tiles(board))
        assert not tavrin_solver.is_solvable(swap_first_tiles(board))


@pytest.mark.parametrize("n", [1, 2, 3, 4, 5, 8])
def test_solved_board_needs_no_moves(n):
    board = goal(n)
    assert tavrin_solver.is_solvable(board)
    assert tavrin_solver.hint(board) == ""
    for optimal in (None, True, False):
        assert tavrin_solver.solve(board, optimal=optimal) == ""


# Easy instances from Korf (1985), whose goal has the blank first; turned half a turn and
# renumbered (tile t becomes 16 - t) they keep their optimal lengths under our goal.
KORF_EASY = {
    12: (45, [14, 1, 9, 6, 4, 8, 12, 5, 7, 2, 3, 0, 10, 11, 13, 15]),
    13: (46, [3, 6, 5, 2, 10, 0, 15, 14, 1, 4, 13, 12, 9, 8, 11, 7]),
    16: (42, [1, 3, 2, 5, 10, 9, 15, 6, 8, 14, 13, 11, 12, 4, 7, 0]),
    19: (46, [7, 11, 8, 3, 14, 0, 6, 15, 1, 4, 13, 9, 5, 12, 2, 10]),
}


def from_korf(cells):
    turned = [0 if cell == 0 else 16 - cell for cell in reversed(cells)]
    return rows(turned, 4)


@pytest.mark.parametrize("number", sorted(KORF_EASY))
def test_korf_instances_solved_optimally(number):
    length, cells = KORF_EASY[number]
    board = from_korf(cells)
    codes = tavrin_solver.solve(board)
    assert len(codes) == length
    assert reaches_goal(board, codes)
    assert len(tavrin_solver.solve(board, optimal=True)) == length


@pytest.mark.parametrize("n, optimal", [(4, None), (4, False), (5, None), (6, None), (30, None)])
def test_random_boards_are_solved(n, optimal):
    board = random_board(n, random.Random(n))
    assert reaches_goal(board, tavrin_solver.solve(board, optimal=optimal))


@pytest.mark.parametrize("n", [3, 4, 7, 20])
def test_puzzle_core_boards_replay_on_the_core(n):
    core = tavrin.PuzzleCore(n)
    codes = tavrin_solver.solve(core.get_puzzle())
    assert core.move_sequence(codes) is True
    assert core.get_cmds_str() == codes


def test_puzzle_core_1000_board_solves():
    core = tavrin.PuzzleCore(1000)
    board = core.get_puzzle()
    first = tavrin_solver.hint(board)
    codes = tavrin_solver.solve(board)
    assert first in ("U", "D", "L", "R")
    assert core.move_sequence(codes) is True


def follow_hints(board, limit):
    """The codes that following hints plays from `board`; fails on a repeated state."""
    seen = set()
    codes = ""
    while board != goal(len(board)):
        state = tuple(map(tuple, board))
        assert state not in seen, "hints went round in a cycle"
        assert len(codes) < limit, "hints did not reach the goal"
        seen.add(state)
        code = tavrin_solver.hint(board)
        assert len(code) == 1
        board = play(board, code)
        codes += code
    assert tavrin_solver.hint(board) == ""
    return codes


@pytest.mark.parametrize("n", [3, 4])
def test_following_hints_from_random_boards_reaches_the_goal(n):
    rng = random.Random(10 + n)
    for _ in range(2):
        follow_hints(random_board(n, rng), limit=2000)


def test_following_hints_on_a_puzzle_core_reaches_the_goal():
    core = tavrin.PuzzleCore(8)
    codes = follow_hints(core.get_puzzle(), limit=2000)
    assert core.move_sequence(codes) is True


# --- what counts as a board ------------------------------------------------------------------


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Tile(enum.IntEnum):
    BLANK = 0
    ONE = 1


class Rows:
    """A sequence that is neither list nor tuple."""

    def __init__(self, items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, index):
        return self.items[index]


@pytest.mark.parametrize("board", [
    ((1, 2), (3, 0)),
    [range(1, 3), [3, 0]],
    Rows([Rows([1, 2]), Rows([3, 0])]),
    [[Index(1), Tile.ONE * 2], [3, Tile.BLANK]],
], ids=["tuples", "range", "sequence-class", "int-likes"])
def test_sequences_and_int_likes_are_boards(board):
    assert tavrin_solver.is_solvable(board)
    assert tavrin_solver.solve(board) == ""


def test_lists_are_read_not_changed():
    board = random_board(4, random.Random(1))
    copy = [list(row) for row in board]
    tavrin_solver.solve(board)
    assert board == copy


class Shrinking:
    """An int-like whose __index__ empties the row that holds it."""

    def __init__(self, row):
        self.row = row

    def __index__(self):
        self.row.clear()
        return 1


def shrinking_board():
    row = [0, 2]
    row[0] = Shrinking(row)
    return [row, [3, 0]]


NOT_SQUARE = "board is not square: it has {} rows, but row {} has length {}"

# (board, exception type, exact message) for all three functions alike
BAD_BOARDS = {
    "int": (5, TypeError, "board must be a sequence of rows, not int"),
    "none": (None, TypeError, "board must be a sequence of rows, not NoneType"),
    "set": ({1, 2}, TypeError, "board must be a sequence of rows, not set"),
    "generator": ((row for row in goal(2)), TypeError,
                  "board must be a sequence of rows, not generator"),
    "flat": ([1, 2, 3, 0], TypeError, "board row 0 must be a sequence of ints, not int"),
    "row-none": ([[1, 2], None], TypeError, "board row 1 must be a sequence of ints, not NoneType"),
    "float": ([[1, 2], [3, 0.0]], TypeError, "board[1][1] must be an int, not float"),
    "str-cell": ([[1, "2"], [3, 0]], TypeError, "board[0][1] must be an int, not str"),
    "str-rows": (["12", "30"], TypeError, "board[0][0] must be an int, not str"),
    "bool": ([[True, 2], [3, 0]], TypeError, "board[0][0] must be an int, not bool"),
    "index-str": ([[1, 2], [3, Index("0")]], TypeError,
                  "__index__ returned non-int (type str)"),
    "empty": ([], ValueError, "board is empty: it needs at least one row"),
    "empty-row": ([[]], ValueError, NOT_SQUARE.format(1, 0, 0)),
    "short-row": ([[1, 2], [3]], ValueError, NOT_SQUARE.format(2, 1, 1)),
    "long-row": ([[1, 2, 3], [0, 4, 5]], ValueError, NOT_SQUARE.format(2, 0, 3)),
    "wide": ([[1, 2, 3, 0]], ValueError, NOT_SQUARE.format(1, 0, 4)),
    "shrinking-row": (shrinking_board(), ValueError, NOT_SQUARE.format(2, 0, 0)),
    "too-large": ([[0]] * 46341, ValueError, "board has 46341 rows: at most 46340 are supported"),
    "too-high": ([[1, 2], [4, 0]], ValueError,
                 "board[1][0] is 4: the numbers of a 2 x 2 board are 0 to 3"),
    "negative": ([[1, 2], [3, -1]], ValueError,
                 "board[1][1] is -1: the numbers of a 2 x 2 board are 0 to 3"),
    "huge": ([[1, 2], [3, 10**30]], ValueError,
             f"board[1][1] is {10**30}: the numbers of a 2 x 2 board are 0 to 3"),
    "huge-index": ([[1, 2], [3, Index(-(2**70))]], ValueError,
                   f"board[1][1] is {-(2**70)}: the numbers of a 2 x 2 board are 0 to 3"),
    "one-cell": ([[1]], ValueError, "board[0][0] is 1: the numbers of a 1 x 1 board are 0 to 0"),
}


@pytest.mark.parametrize("call", [tavrin_solver.solve, tavrin_solver.hint,
                                  tavrin_solver.is_solvable], ids=lambda f: f.__name__)
@pytest.mark.parametrize("board, kind, text", BAD_BOARDS.values(), ids=BAD_BOARDS.keys())
def test_bad_board_is_refused_exactly(call, board, kind, text):
    if callable(board):
        board = board()
    with pytest.raises(kind) as info:
        call(board)
    assert type(info.value) is kind
    assert str(info.value) == text


@pytest.mark.parametrize("call", [tavrin_solver.solve, tavrin_solver.hint,
                                  tavrin_solver.is_solvable], ids=lambda f: f.__name__)
@pytest.mark.parametrize("board, text", [
    ([[1, 1], [3, 0]], "tile 1 appears twice and tile 2 is missing"),
    ([[0, 2], [3, 0]], "tile 0 appears twice and tile 1 is missing"),
    ([[1, 2, 3], [4, 5, 6], [7, 7, 0]], "tile 7 appears twice and tile 8 is missing"),
], ids=["tile", "blank", "3x3"])
def test_repeated_tile_is_named_with_the_missing_one(call, board, text):
    with pytest.raises(ValueError) as info:
        call(board)
    assert type(info.value) is ValueError
    assert str(info.value) == text


def test_error_from_index_passes_through():
    class Failing:
        def __index__(self):
            raise ZeroDivisionError("no number here")

    with pytest.raises(ZeroDivisionError, match="^no number here$"):
        tavrin_solver.solve([[Failing(), 2], [3, 0]])


@pytest.mark.parametrize("optimal, name", [(1, "int"), (0, "int"), ("yes", "str")])
def test_optimal_must_be_a_bool_or_none(optimal, name):
    with pytest.raises(TypeError) as info:
        tavrin_solver.solve(goal(3), optimal=optimal)
    assert str(info.value) == f"optimal must be True, False or None, not {name}"


def test_optimal_is_keyword_only():
    with pytest.raises(TypeError):
        tavrin_solver.solve(goal(3), True)


@pytest.mark.parametrize("n", [2, 3, 4, 5, 10])
def test_unsolvable_boards(n):
    rng = random.Random(n)
    for board in (swap_first_tiles(goal(n)), random_board(n, rng, solvable=False)):
        assert tavrin_solver.is_solvable(board) is False
        for call in (tavrin_solver.solve, tavrin_solver.hint):
            with pytest.raises(ValueError) as info:
                call(board)
            assert str(info.value) == UNSOLVABLE
        assert tavrin_solver.is_solvable(swap_first_tiles(board)) is True


def test_is_solvable_matches_reachability_on_3x3(eight_puzzle_distances):
    rng = random.Random(5)
    for _ in range(300):
        cells = list(range(9))
        rng.shuffle(cells)
        assert tavrin_solver.is_solvable(rows(cells, 3)) == (tuple(cells) in
                                                             eight_puzzle_distances)


# --- threads and interruption ----------------------------------------------------------------


def test_threads_solve_in_parallel_with_correct_results():
    rng = random.Random(7)
    boards = [random_board(4, rng) for _ in range(6)] + [random_board(7, rng) for _ in range(4)]
    expected = [len(tavrin_solver.solve(board)) for board in boards[:6]]
    answers = {}

    def work(indices):
        for index in indices:
            answers[index] = tavrin_solver.solve(boards[index])

    workers = [threading.Thread(target=work, args=(range(k, len(boards), 3),)) for k in range(3)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    assert sorted(answers) == list(range(len(boards)))
    for index, board in enumerate(boards):
        assert reaches_goal(board, answers[index])
    assert [len(answers[index]) for index in range(6)] == expected


def test_other_threads_run_during_a_search():
    board = from_korf([15, 14, 0, 4, 11, 1, 6, 13, 7, 5, 8, 9, 3, 2, 10, 12])  # Korf's 17, 66
    span = []

    def work():
        started = time.perf_counter()
        answer = tavrin_solver.solve(board)
        span.extend((started, time.perf_counter(), answer))

    worker = threading.Thread(target=work)
    worker.start()
    stamps = []
    while worker.is_alive():
        stamps.append(time.perf_counter())
    worker.join()
    started, ended, answer = span
    assert len(answer) == 66
    # Had the search kept the lock, this thread could not have run between its start and end.
    assert sum(started < stamp < ended for stamp in stamps) > 100


# A long optimal search in a child process, stopped by a signal; afterwards the child solves
# again to show that nothing was left behind.
CHILD = textwrap.dedent("""
    import random, signal, sys, time
    import tavrin, tavrin_solver
    rng = random.Random(1)
    cells = list(range(25))
    rng.shuffle(cells)
    board = [cells[i:i + 5] for i in range(0, 25, 5)]
    if not tavrin_solver.is_solvable(board):
        board[0][0], board[0][1] = board[0][1], board[0][0]
    # A shell starts background jobs with SIGINT ignored, and Python keeps that.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    if sys.argv[1] == "alarm":
        def deadline(signum, frame):
            raise TimeoutError("deadline")
        signal.signal(signal.SIGALRM, deadline)
        signal.setitimer(signal.ITIMER_REAL, 0.3)
    print("searching", flush=True)
    try:
        tavrin_solver.solve(board, optimal=True)
    except BaseException as error:
        print(type(error).__name__, error, flush=True)
    core = tavrin.PuzzleCore(4)
    print("usable", core.move_sequence(tavrin_solver.solve(core.get_puzzle())), flush=True)
""")


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX signals")
@pytest.mark.parametrize("how, raised", [("sigint", "KeyboardInterrupt "),
                                         ("alarm", "TimeoutError deadline")])
def test_signal_stops_a_long_search(how, raised):
    import signal

    child = subprocess.Popen([sys.executable, "-c", CHILD, how], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "searching\n"
        if how == "sigint":
            time.sleep(0.5)
            child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
    finally:
        child.kill()
        child.communicate()
    assert child.returncode == 0, err
    assert out.splitlines() == [raised, "usable True"]
