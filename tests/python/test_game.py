"""The terminal game in examples/play.py: its scripted mode, its command line and size limit, its
screen layout, the solver's hint and solution keys, and interactive sessions driven through a
pseudo-terminal, suspended and resumed by signals and by a real shell's job control."""

import heapq
import importlib.util
import os
import re
import select
import shlex
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path
from types import SimpleNamespace

import pytest

import tavrin

TESTS = Path(__file__).resolve().parent
PLAY = TESTS.parents[1] / "examples" / "play.py"
OFFSETS = {"U": (-1, 0), "D": (1, 0), "L": (0, -1), "R": (0, 1)}
ANSI = re.compile(rb"\x1b(\[[0-9;?]*[ -/]*[@-~]|[@-Z\\-_])")
FRAME_END = b"\x1b[J"


@pytest.fixture(scope="module")
def play():
    spec = importlib.util.spec_from_file_location("play", PLAY)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def goal(n):
    return [[(i * n + j + 1) % (n * n) for j in range(n)] for i in range(n)]


class SolverDouble:
    """Stands in for tavrin_solver (hint and solve, as the game calls them) where that module is
    not built: A* over the Manhattan distance, so its solutions are shortest. Quick on the 2 x 2
    and 3 x 3 boards these tests deal; exponential beyond."""

    def solve(self, board, *, optimal=None):
        n = len(board)
        start = tuple(v for row in board for v in row)
        target = (*range(1, n * n), 0)

        def estimate(state):
            return sum(
                abs(i // n - (v - 1) // n) + abs(i % n - (v - 1) % n)
                for i, v in enumerate(state)
                if v
            )

        cost = {start: 0}
        frontier = [(estimate(start), 0, start, "")]
        while frontier:
            _, steps, state, path = heapq.heappop(frontier)
            if state == target:
                return path
            if steps > cost[state]:
                continue  # reached more cheaply since this entry was queued
            row, col = divmod(state.index(0), n)
            for code, (dr, dc) in OFFSETS.items():
                if 0 <= row + dr < n and 0 <= col + dc < n:
                    cells = list(state)
                    into = (row + dr) * n + col + dc
                    cells[row * n + col], cells[into] = cells[into], 0
                    after = tuple(cells)
                    if steps + 1 < cost.get(after, steps + 2):
                        cost[after] = steps + 1
                        entry = (steps + 1 + estimate(after), steps + 1, after, path + code)
                        heapq.heappush(frontier, entry)
        raise ValueError("the board cannot be solved")

    def hint(self, board):
        return self.solve(board)[:1]


@pytest.fixture(params=["double", "tavrin_solver"])
def solver(request):
    """The solver the game is given: the double, and the real module where it is built."""
    if request.param == "tavrin_solver":
        return pytest.importorskip("tavrin_solver")
    return SolverDouble()


def parse_boards(text, n):
    """Every n x n board drawn in text, in order; the drawn cells must line up. A highlighted
    tile is drawn in brackets."""
    rows = [line for line in text.splitlines() if line.startswith("|")]
    assert len(rows) % n == 0 and rows, text
    boards = []
    for k in range(0, len(rows), n):
        block = rows[k : k + n]
        assert len({len(line) for line in block}) == 1, block
        assert len({tuple(m.start() for m in re.finditer(r"\|", line)) for line in block}) == 1
        cells = [[int(cell.strip(" []") or 0) for cell in line.split("|")[1:-1]] for line in block]
        assert all(len(row) == n for row in cells), block
        boards.append(cells)
    return boards


def highlighted(text):
    return [int(tile) for tile in re.findall(r"\[ *(\d+)\]", text)]


def field(text, name):
    values = re.findall(rf"^{name}: *(\S+)", text, re.MULTILINE)
    assert values, f"no {name!r} line in:\n{text}"
    return values[-1]


def assert_permutation(board):
    n = len(board)
    assert sorted(v for row in board for v in row) == list(range(n * n))


def model_move(board, code):
    """Moves the blank by one code in place; True when it moved."""
    n = len(board)
    r, c = next((i, j) for i in range(n) for j in range(n) if board[i][j] == 0)
    tr, tc = r + OFFSETS[code][0], c + OFFSETS[code][1]
    if not (0 <= tr < n and 0 <= tc < n):
        return False
    board[r][c], board[tr][tc] = board[tr][tc], 0
    return True


def tile_moved_by(board, code):
    row, col = next((r, c) for r, cells in enumerate(board) for c, v in enumerate(cells) if not v)
    return board[row + OFFSETS[code][0]][col + OFFSETS[code][1]]


def run_play(*args, **kwargs):
    kwargs.setdefault("stdin", subprocess.DEVNULL)
    return subprocess.run(
        [sys.executable, str(PLAY), *args], capture_output=True, text=True, timeout=60, **kwargs
    )


@pytest.fixture
def dealing(monkeypatch, play):
    """dealing(factory): the game deals factory(n) in place of PuzzleCore(n)."""
    return lambda factory: monkeypatch.setattr(play, "tavrin", SimpleNamespace(PuzzleCore=factory))


@pytest.fixture
def one_move_from_goal(at_goal):
    """A new core whose board the move "D" solves."""

    def make(n):
        core = at_goal(n)
        assert core.move_tile("U") == "U"
        return core

    return make


@pytest.mark.parametrize(
    "n, moves",
    [
        (3, ""),
        (3, "UULDR"),
        (3, "udlrUDLRuuullldddrrr" * 5),
        (3, "xß\u00e9Ur d"),
        (2, "ULDR" * 5),
        (1, "u"),
        (1, ""),
        (1, "LLx"),
    ],
)
def test_moves_prints_the_board_before_and_after_and_says_what_happened(
    play, dealing, model_at, capsys, n, moves
):
    dealt = []

    def recording(size):
        core = tavrin.PuzzleCore(size)
        dealt.append(model_at(core))
        return core

    dealing(recording)
    assert play.main(["--size", str(n), "--moves", moves]) == 0
    out = capsys.readouterr().out
    (model,) = dealt
    before, after = parse_boards(out, n)
    assert before == model.board
    reached = model.move_sequence(moves)
    assert after == model.board
    assert field(out, "solved") == ("yes" if after == goal(n) else "no")
    said = " ".join(out.split("\nsolved: ")[1].split()[1:])
    total, played = len(moves.upper()), len(model.log)
    if not total:
        assert "Nothing was played: the text of moves is empty." in said
    elif not reached:
        assert "Not solved" in said
    elif played < total:
        rest = "the last code was" if total - played == 1 else f"the last {total - played} codes"
        assert f"Solved after {played} of {total} codes" in said and rest in said
    else:
        assert "Solved: the last code left the board at the goal." in said
    assert ("The board was dealt solved." in said) == (before == goal(n))
    assert "move_sequence: " not in out  # the verdict is told in words
    assert not re.search(r"\b1 (codes|moves)\b", out)


@pytest.mark.parametrize("size", ["0", "-2", "x", "2.5", "", "1001"])
def test_bad_size_is_refused_cleanly(size):
    done = run_play("--size", size, "--moves", "U")
    assert done.returncode == 2
    assert "argument --size" in done.stderr
    assert "Traceback" not in done.stderr
    assert done.stdout == ""


def test_a_board_for_a_pipe_may_exceed_any_terminal():
    done = run_play("--size", "150", "--moves", "")
    assert done.returncode == 0, done.stderr
    assert all(len(board) == 150 for board in parse_boards(done.stdout, 150))


def test_missing_module_is_explained():
    isolated = [sys.executable, "-I", "-S"]
    if subprocess.run([*isolated, "-c", "import tavrin"], capture_output=True).returncode == 0:
        pytest.skip("tavrin is importable even without site-packages")
    done = subprocess.run([*isolated, str(PLAY)], capture_output=True, text=True, timeout=60)
    assert done.returncode == 1
    assert "python3 tools/dev.py play" in done.stderr
    assert "Traceback" not in done.stderr


class TestGame:
    def test_counts_moves_and_stops_the_clock_when_solved(self, play):
        game = play.Game(2)
        path = SolverDouble().solve(game.board)
        for code in path:
            assert not game.solved
            game.play(code)
        assert game.solved and game.moves == len(path)
        assert game.elapsed() == game.solved_after
        for code in "UDLR":  # the solved board takes no more moves
            game.play(code)
        assert game.board == goal(2) and game.moves == len(path)
        game.play("n")
        assert game.moves == 0 and game.board == game.puzzle.get_puzzle()

    def test_refused_moves_are_not_counted(self, play):
        game = play.Game(1)
        assert game.solved
        game.play("n")
        for code in "UDLR":
            game.play(code)
        assert game.moves == 0 and game.board == [[0]]

    def test_one_move_is_one_move(self, play, dealing, one_move_from_goal):
        dealing(one_move_from_goal)
        game = play.Game(3)
        game.play("D")
        assert game.solved and game.moves == 1
        (footer,) = [line for line in game.frame(80, 24) if "Solved in" in line]
        assert footer.startswith("Solved in 1 move and ")

    def test_hints_lead_home_by_a_shortest_way(self, play, solver):
        game = play.Game(3, solver)
        shortest = len(SolverDouble().solve(game.board))
        while not game.solved:
            game.play("h")
            code = re.fullmatch(r"Hint: ([UDLR]): .*", game.message)[1]
            tile = tile_moved_by(game.board, code)
            assert game.hinted == tile
            assert f"tile {tile} moves" in game.message
            shown = "\n".join(game.frame(80, 24))
            assert highlighted(shown) == [tile]
            game.play(code)
            assert game.hinted is None  # a move clears the hint
            assert game.moves <= shortest
        assert game.moves == shortest
        game.play("h")
        assert game.message == "The board is solved already." and game.hinted is None

    def test_solution_is_played_through_move_tile(self, play, solver, model_of):
        game = play.Game(3, solver)
        log_before = game.puzzle.get_cmds_str()
        shortest = len(SolverDouble().solve(game.board))
        game.play("s")
        assert len(game.solution) == shortest
        while game.solution:
            assert not game.solved
            game.step()
        assert game.solved and game.moves == game.solver_moves == shortest
        assert game.elapsed() == game.solved_after  # the clock stopped at the goal
        # the module's log holds the dealing shuffle and then every move, replayable from the goal
        log = game.puzzle.get_cmds_str()
        assert log.startswith(log_before) and len(log) == len(log_before) + shortest
        assert model_of(game.puzzle).board == goal(3)
        assert game.message == ""  # the footer tells the rest
        footer = [line for line in game.frame(80, 24) if "Solved in" in line]
        assert footer == [
            f"Solved in {shortest} moves ({shortest} by the solver) and {game.elapsed()}! "
            "n: new board, q: quit."
        ]

    def test_any_key_stops_the_solution(self, play, solver):
        game = play.Game(3, solver)
        game.play("s")
        length = len(game.solution)
        game.step()
        game.step()
        board = game.board
        game.play("U")  # stops, and moves nothing
        assert game.solution == "" and game.board == board and game.moves == 2
        assert game.message == f"Stopped the solution after 2 of its {length} moves."
        game.play("U")  # the next key plays again
        assert game.moves == 3 or game.board == board

    @pytest.mark.parametrize(
        "key, answer, moved, message",
        [
            ("s", ValueError("cannot be solved"), 0, "The solver failed: ValueError: cannot be"),
            ("h", ValueError("cannot be solved"), 0, "The solver failed: ValueError: cannot be"),
            ("s", "", 0, "The solver gave no answer for this unsolved board."),
            ("h", "R", 0, "The solver's hint 'R' is no move on this board."),
            ("h", "x", 0, "The solver's hint 'x' is no move on this board."),
            ("s", "UUUU", 1, "The solver's move 'U' was refused; the solution stops here."),
            ("s", "L", 1, "The solution ended before the goal."),
        ],
    )
    def test_a_faulty_solver_is_reported_and_the_count_stays_true(
        self, play, dealing, one_move_from_goal, key, answer, moved, message
    ):
        def answering(board):
            if isinstance(answer, Exception):
                raise answer
            return answer

        dealing(one_move_from_goal)  # its blank is at the right edge, one row from the top
        game = play.Game(3, SimpleNamespace(hint=answering, solve=answering))
        game.play(key)
        while game.solution:
            game.step()
        assert game.message.startswith(message)
        assert not game.solved and game.moves == game.solver_moves == moved
        assert game.hinted is None

    def test_without_the_solver_h_and_s_say_why(self, play):
        game = play.Game(3, None, "No module named 'tavrin_solver'")
        board = game.board
        for key in "hs":
            game.play(key)
            assert game.message == (
                "h and s need tavrin_solver, which cannot be imported: "
                "No module named 'tavrin_solver'"
            )
            assert game.board == board and game.moves == 0 and not game.solution

    @pytest.mark.parametrize("state", ["playing", "hinted", "no solver", "solved"])
    @pytest.mark.parametrize("size", [1, 2, 3, 4, 10])
    def test_the_board_shows_whenever_it_fits(
        self, play, dealing, one_move_from_goal, size, state
    ):
        if state in ("solved", "hinted") and size > 1:  # the 1 x 1 board is always solved
            dealing(one_move_from_goal)
        game = play.Game(size, SolverDouble() if state == "hinted" else None, "the reason")
        game.play({"playing": "?", "hinted": "h", "no solver": "h", "solved": "D"}[state])
        board_lines = play.render(game.board, game.hinted)
        for columns in range(1, 70):
            for rows in range(1, 30):
                lines = game.frame(columns, rows)
                assert 0 < len(lines) <= rows and all(len(line) <= columns for line in lines)
                text = "\n".join(lines)
                if len(board_lines[0]) <= columns and len(board_lines) <= rows:
                    assert parse_boards(text, size) == [game.board], (columns, rows)
                    if len(board_lines) < rows and len(f"moves: {game.moves}") <= columns:
                        assert field(text, "moves") == str(game.moves)
                else:
                    assert not any(line.startswith("|") for line in lines)
                    assert play.TOO_SMALL.startswith(lines[0])

    def test_the_help_wraps_at_the_width_that_a_3_by_3_board_needs(self, play):
        game = play.Game(3)
        lines = game.frame(54, 24)
        assert parse_boards("\n".join(lines), 3) == [game.board]
        assert play.HELP in " ".join(lines)  # wrapped, every word kept
        lines = game.frame(30, 12)
        assert parse_boards("\n".join(lines), 3) == [game.board]
        assert play.SHORT_HELP in " ".join(lines)


@pytest.mark.parametrize(
    "data, actions, rest",
    [
        (b"\x1b[A\x1b[B\x1b[C\x1b[D", ["U", "D", "R", "L"], b""),
        (b"\x1bOA\x1bOD", ["U", "L"], b""),  # application cursor mode
        (b"\x1b[1;5C", ["R"], b""),  # arrow with a modifier
        (b"uUdDlLrR", ["U", "U", "D", "D", "L", "L", "R", "R"], b""),
        (b"hHsSnN", ["h", "h", "s", "s", "n", "n"], b""),
        (b"x\x1b[3~\x1b[15~\xc3\xa9z", [], b""),  # other keys and non-ASCII are skipped
        (b"u\x1b", ["U"], b"\x1b"),  # a sequence cut between two reads waits for its rest
        (b"\x1b[", [], b"\x1b["),
        (b"\x1b[1;5", [], b"\x1b[1;5"),
        (b"\x1bq", ["q"], b""),  # a lone Escape press before a key
        (b"Uq\x04N", ["U", "q", "q", "n"], b""),
        (b"\x1b[\x04", ["q"], b""),  # a key that breaks off a sequence still counts
    ],
)
def test_decode_keys(play, data, actions, rest):
    assert play.decode_keys(data) == (actions, rest)


def test_decode_keys_joins_a_split_arrow(play):
    actions, rest = play.decode_keys(b"\x1b[1")
    assert (actions, rest) == ([], b"\x1b[1")
    assert play.decode_keys(rest + b";2A") == (["U"], b"")


def open_pty():
    """A (master, slave) pair, or a skip where this system has no pseudo-terminals."""
    pty = pytest.importorskip("pty")
    try:
        return pty.openpty()
    except OSError as error:
        pytest.skip(f"no pseudo-terminal: {error}")


# Runs play.py (argv[2:]) with tavrin_solver as argv[1] says: the test double, "missing" (the
# import fails), or the installed module.
LAUNCH = """
import runpy, sys
solver, sys.argv = sys.argv[1], sys.argv[2:]
if solver == "double":
    sys.path.insert(0, sys.argv.pop(0))
    from test_game import SolverDouble
    sys.modules["tavrin_solver"] = SolverDouble()
elif solver == "missing":
    sys.modules["tavrin_solver"] = None
runpy.run_path(sys.argv[0], run_name="__main__")
"""


class Terminal:
    """examples/play.py on the slave side of a pseudo-terminal; the test types on the master.

    With shell=True the game runs under an interactive bash that owns the terminal, as a user
    starts it, so that Ctrl-Z and fg go through the terminal and the shell's job control."""

    def __init__(self, *args, rows=24, columns=80, term="xterm", solver="double", shell=False):
        self.master, self.slave = open_pty()
        import fcntl
        import termios

        self.termios = termios
        self.resize(rows, columns)
        self.cooked = termios.tcgetattr(self.slave)
        env = {k: v for k, v in os.environ.items() if k not in ("COLUMNS", "LINES")}
        env.update(TERM=term, PS1="play-test$ ", HISTFILE="/dev/null", INPUTRC="/dev/null")
        command = [sys.executable, "-c", LAUNCH, solver]
        command += [str(TESTS)] if solver == "double" else []
        command += [str(PLAY), *args]
        self.output = b""
        if shell:

            def own_the_terminal():
                os.setsid()
                fcntl.ioctl(0, termios.TIOCSCTTY, 0)

            bash = shutil.which("bash") or pytest.skip("no bash for job control")
            self.process = subprocess.Popen(
                [bash, "--norc", "--noprofile", "-i"],
                stdin=self.slave,
                stdout=self.slave,
                stderr=self.slave,
                env=env,
                preexec_fn=own_the_terminal,
            )
            self.read_until(b"play-test$ ")
            self.type(shlex.join(command).encode() + b"\n")
            return
        self.process = subprocess.Popen(
            command,
            stdin=self.slave,
            stdout=self.slave,
            stderr=self.slave,
            env=env,
            # its own process group, whose parent is in this session, so that a stop signal
            # really stops it (the kernel drops those sent to an orphaned group)
            preexec_fn=os.setpgrp,
        )

    def resize(self, rows, columns):
        import fcntl
        import struct
        import termios

        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))

    def read_until(self, marker=None, timeout=20, since=0):
        """Collects output until marker appears after offset since or, without a marker, the
        game has exited; returns where the marker ends."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if marker is not None and marker in self.output[since:]:
                return self.output.index(marker, since) + len(marker)
            if select.select([self.master], [], [], 0.05)[0]:
                self.output += os.read(self.master, 65536)
            elif marker is None and self.process.poll() is not None:
                return len(self.output)
        waited_for = f"draw {marker!r}" if marker else "exit"
        pytest.fail(f"play.py did not {waited_for} in {timeout} s:\n{self.text()[-3000:]}")

    def drain(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if select.select([self.master], [], [], 0.02)[0]:
                self.output += os.read(self.master, 65536)

    def frame(self, since=0):
        """The text of the first whole frame drawn after offset since."""
        end = self.read_until(FRAME_END, since=since)
        return self.text(self.output[since:end])

    def frame_with(self, marker, since=0):
        """The text of the first whole frame after offset since that shows marker."""
        shown_at = self.read_until(marker, since=since)
        return self.frame(since=self.output.rindex(b"\x1b[H", 0, shown_at))

    def wait_stopped(self, timeout=20):
        """Waits, reading the output meanwhile, until the game is stopped by a signal."""
        deadline = time.monotonic() + timeout
        while True:
            pid, status = os.waitpid(self.process.pid, os.WNOHANG | os.WUNTRACED)
            if pid and os.WIFSTOPPED(status):
                return
            assert pid == 0, f"play.py ended instead of stopping:\n{self.text()[-3000:]}"
            assert time.monotonic() < deadline, "play.py did not stop on SIGTSTP"
            self.drain(0.02)

    def type(self, keys):
        os.write(self.master, keys)

    def text(self, output=None):
        output = self.output if output is None else output
        return ANSI.sub(b"", output).decode(errors="replace").replace("\r\n", "\n")

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=20)
        os.close(self.master)
        os.close(self.slave)


@pytest.fixture
def terminal():
    opened = []

    def start(*args, **kwargs):
        opened.append(Terminal(*args, **kwargs))
        return opened[-1]

    yield start
    for term in opened:
        term.close()


def test_interactive_game_through_a_pseudo_terminal(terminal):
    # 54 columns: narrower than the help line, wide enough for the board
    term = terminal("--size", "3", columns=54)
    dealt = parse_boards(term.frame(), 3)[0]
    assert_permutation(dealt)
    keys = [
        (b"\x1b[A", "U"),
        (b"\x1bOD", "L"),
        (b"\x1b[1;5B", "D"),
        (b"r", "R"),
        (b"U", "U"),
        (b"x\x1b[3~", None),
        (b"l", "L"),
        (b"\x1b[C", "R"),
        (b"d", "D"),
        # three in a row cannot all move on a 3 x 3 board, so refusals are always in the mix
        (b"u", "U"),
        (b"u", "U"),
        (b"u", "U"),
        (b"\x1b[D", "L"),
        (b"\x1b[D", "L"),
        (b"\x1b[D", "L"),
    ]
    term.type(b"".join(key for key, _ in keys) + b"q" + b"\x1b[A")
    term.read_until()
    assert term.process.returncode == 0, term.text()

    expected, moved = [row[:] for row in dealt], 0
    for _, code in keys:
        if code and expected != goal(3):
            moved += model_move(expected, code)
    final = parse_boards(term.text(), 3)[-1]
    assert final == expected
    assert int(field(term.text(), "moves")) == moved
    assert field(term.text(), "solved") == ("yes" if final == goal(3) else "no")
    assert b"\x1b[?1049l" in term.output  # left the game screen
    # every line starts at the left edge: output processing stayed on (cbreak, not raw)
    assert term.output.count(b"\n") == term.output.count(b"\r\n") > 0
    assert term.termios.tcgetattr(term.slave) == term.cooked  # echo and line mode are back


def test_interrupt_restores_the_terminal(terminal):
    term = terminal("--size", "4")
    term.frame()
    term.process.send_signal(signal.SIGINT)
    term.read_until()
    assert term.process.returncode == 130
    assert "Traceback" not in term.text()
    assert_permutation(parse_boards(term.text(), 4)[-1])
    assert term.termios.tcgetattr(term.slave) == term.cooked


@pytest.mark.parametrize("by", ["signals", "shell"])
def test_suspend_and_resume_even_in_the_middle_of_a_frame(terminal, by):
    """Ctrl-Z gives the terminal back and fg takes it again, round after round, also when the
    stop comes while a frame is being written (nobody reads the terminal, so the game's
    write blocks)."""
    # frames of some 40 kB: a few of them fill the pseudo-terminal's buffer
    term = terminal("--size", "50", rows=110, columns=400, shell=by == "shell")
    term.frame()
    for _ in range(6):
        for key in [b"\x1b[A", b"\x1b[B", b"\x1b[A", b"\x1b[B"]:
            term.type(key)
            time.sleep(0.05)
        stopped_at = len(term.output)
        if by == "signals":
            os.kill(term.process.pid, signal.SIGTSTP)
            term.wait_stopped()
        else:
            term.type(b"\x1a")
            term.read_until(b"Stopped", since=stopped_at)
        term.read_until(b"\x1b[?1049l", since=stopped_at)
        if by == "signals":
            assert term.termios.tcgetattr(term.slave) == term.cooked
        resumed_at = len(term.output)
        if by == "signals":
            os.kill(term.process.pid, signal.SIGCONT)
        else:
            term.type(b"fg\n")
        frame = term.frame(since=resumed_at)
        assert b"\x1b[?1049h" in term.output[resumed_at:]
        assert_permutation(parse_boards(frame, 50)[0])  # the whole board, drawn again
        assert not term.termios.tcgetattr(term.slave)[3] & term.termios.ICANON
    term.type(b"q")
    if by == "shell":
        term.read_until(b"play-test$ ", since=term.read_until(b"\x1b[?1049l", since=resumed_at))
        term.type(b"exit $?\n")  # the game's exit status
    term.read_until()
    assert term.process.returncode == 0, term.text()[-3000:]
    assert "Traceback" not in term.text()
    assert term.termios.tcgetattr(term.slave) == term.cooked


def test_a_stop_it_did_not_ask_for_is_redrawn_on_resume(terminal):
    term = terminal("--size", "3")
    term.frame()
    os.kill(term.process.pid, signal.SIGSTOP)  # cannot be caught: nothing is handed back
    term.wait_stopped()
    # meanwhile a shell takes the terminal as it likes it
    term.termios.tcsetattr(term.slave, term.termios.TCSANOW, term.cooked)
    resumed_at = len(term.output)
    os.kill(term.process.pid, signal.SIGCONT)
    assert_permutation(parse_boards(term.frame(since=resumed_at), 3)[0])
    assert b"\x1b[?1049h" in term.output[resumed_at:]
    assert not term.termios.tcgetattr(term.slave)[3] & term.termios.ICANON
    term.type(b"q")
    term.read_until()
    assert term.process.returncode == 0


def test_the_screen_follows_the_terminal_size(terminal):
    term = terminal("--size", "5")
    term.frame()
    term.resize(6, 40)  # polled: the game notices within a clock tick
    term.read_until(b"too small")
    shrunk_at = len(term.output)
    term.resize(24, 80)
    board = parse_boards(term.frame(since=term.read_until(b"\x1b[H", since=shrunk_at)), 5)
    assert_permutation(board[0])
    term.type(b"q")
    term.read_until()
    assert term.process.returncode == 0


@pytest.mark.parametrize(
    "rows, columns, size, fits",
    [(12, 40, 5, True), (12, 40, 6, False), (13, 100, 6, False), (250, 1000, 120, True)],
)
def test_the_size_limit_is_what_the_terminal_can_show(terminal, rows, columns, size, fits):
    term = terminal("--size", str(size), rows=rows, columns=columns)
    if fits:
        assert_permutation(parse_boards(term.frame(), size)[0])
        term.type(b"q")
    term.read_until()
    if fits:
        assert term.process.returncode == 0
    else:
        assert term.process.returncode == 2
        assert f"a {size} x {size} board does not fit this terminal" in term.text()
        assert f"the largest that fits is {size - 1}" in term.text()


@pytest.mark.parametrize("solver", ["double", "tavrin_solver"])
def test_hint_and_solution_keys(terminal, solver):
    if solver == "tavrin_solver":
        pytest.importorskip("tavrin_solver")
    term = terminal("--size", "3", "--pace", "0.02", solver=solver)
    dealt = parse_boards(term.frame(), 3)[0]
    shortest = len(SolverDouble().solve(dealt))
    term.type(b"h")
    hinted = term.frame_with(b"Hint: ")
    code = re.search(r"Hint: ([UDLR]):", term.text())[1]
    assert highlighted(hinted) == [tile_moved_by(dealt, code)]
    term.type(b"s")
    term.read_until(b"Solved in ")
    term.type(b"q")
    term.read_until()
    assert term.process.returncode == 0
    assert parse_boards(term.text(), 3)[-1] == goal(3)
    assert int(field(term.text(), "moves")) == shortest
    plural = "1 move" if shortest == 1 else f"{shortest} moves"
    assert f"Solved in {plural} ({shortest} by the solver)" in term.text()


def test_a_key_stops_the_solution_on_screen(terminal):
    term = terminal("--size", "3", "--pace", "0.5")
    term.frame()
    term.type(b"s")
    term.read_until(b"moves: 1 ")
    term.type(b"x")
    term.read_until(b"Stopped the solution")
    played = int(re.search(rb"Stopped the solution after (\d+) of", term.output)[1])
    term.drain(1.5)  # three more moves, had it gone on
    term.type(b"q")
    term.read_until()
    assert term.process.returncode == 0
    assert int(field(term.text(), "moves")) == played
    assert parse_boards(term.text(), 3)[-1] != goal(3)


def test_without_the_solver_the_game_still_plays(terminal):
    term = terminal("--size", "3", solver="missing")
    term.frame()
    term.type(b"h")
    term.read_until(b"cannot be imported")
    term.type(b"s\x1b[Aq")
    term.read_until()
    assert term.process.returncode == 0
    assert "h and s need tavrin_solver, which cannot be imported" in term.text()
    assert int(field(term.text(), "moves")) <= 1


@pytest.mark.parametrize("stdin_is_tty", [False, True])
def test_without_a_terminal_prints_a_board_and_a_hint(stdin_is_tty):
    # stdin a terminal but stdout a pipe (play.py | less) must not start the game either
    if stdin_is_tty:
        master, slave = open_pty()
    try:
        stdin = slave if stdin_is_tty else subprocess.DEVNULL
        done = run_play(stdin=stdin, env=dict(os.environ, TERM="xterm"))
    finally:
        if stdin_is_tty:
            os.close(master)
            os.close(slave)
    assert done.returncode == 0, done.stderr
    assert_permutation(parse_boards(done.stdout, 3)[0])
    assert "--moves" in done.stdout


def test_dumb_terminal_prints_a_board_and_a_hint(terminal):
    term = terminal("--size", "2", term="dumb")
    term.read_until()
    assert term.process.returncode == 0
    assert b"\x1b" not in term.output
    assert_permutation(parse_boards(term.text(), 2)[0])
    assert "--moves" in term.text()
