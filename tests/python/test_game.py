"""The terminal game in examples/play.py: its scripted mode, its command line, the path without a
terminal, and one interactive session driven through a pseudo-terminal."""

import collections
import importlib.util
import os
import re
import select
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

import tavrin

PLAY = Path(__file__).resolve().parents[2] / "examples" / "play.py"
OFFSETS = {"U": (-1, 0), "D": (1, 0), "L": (0, -1), "R": (0, 1)}
ANSI = re.compile(rb"\x1b(\[[0-9;?]*[ -/]*[@-~]|[@-Z\\-_])")


@pytest.fixture(scope="module")
def play():
    spec = importlib.util.spec_from_file_location("play", PLAY)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def goal(n):
    return [[(i * n + j + 1) % (n * n) for j in range(n)] for i in range(n)]


def model_move(board, code):
    """Moves the blank by one code in place; True when it moved."""
    n = len(board)
    r, c = next((i, j) for i in range(n) for j in range(n) if board[i][j] == 0)
    if code not in OFFSETS:
        return False
    tr, tc = r + OFFSETS[code][0], c + OFFSETS[code][1]
    if not (0 <= tr < n and 0 <= tc < n):
        return False
    board[r][c], board[tr][tc] = board[tr][tc], 0
    return True


def model_sequence(board, text):
    board = [row[:] for row in board]
    for code in text.upper():
        model_move(board, code)
        if board == goal(len(board)):
            return board, True
    return board, False


def parse_boards(text, n):
    """Every n x n board drawn in text, in order; the drawn cells must line up."""
    rows = [line for line in text.splitlines() if line.startswith("|")]
    assert len(rows) % n == 0 and rows, text
    boards = []
    for k in range(0, len(rows), n):
        block = rows[k : k + n]
        assert len({len(line) for line in block}) == 1, block
        assert len({tuple(m.start() for m in re.finditer(r"\|", line)) for line in block}) == 1
        cells = [
            [int(cell) if cell.strip() else 0 for cell in line.split("|")[1:-1]] for line in block
        ]
        assert all(len(row) == n for row in cells), block
        boards.append(cells)
    return boards


def field(text, name):
    values = re.findall(rf"^{name}: *(\S+)", text, re.MULTILINE)
    assert values, f"no {name!r} line in:\n{text}"
    return values[-1]


def assert_permutation(board):
    n = len(board)
    assert sorted(v for row in board for v in row) == list(range(n * n))


def run_play(*args, **kwargs):
    kwargs.setdefault("stdin", subprocess.DEVNULL)
    return subprocess.run(
        [sys.executable, str(PLAY), *args], capture_output=True, text=True, timeout=60, **kwargs
    )


class TestScripted:
    @pytest.mark.parametrize("moves", ["", "UULDR", "udlrUDLRuuullldddrrr" * 5, "xß\u00e9Ur d"])
    def test_prints_a_board_and_a_consistent_verdict(self, moves):
        done = run_play("--size", "3", "--moves", moves)
        assert done.returncode == 0, done.stderr
        (board,) = parse_boards(done.stdout, 3)
        assert_permutation(board)
        solved = field(done.stdout, "solved")
        assert solved == ("yes" if board == goal(3) else "no")
        # move_sequence stops on the solved board and tests only after a character
        result = field(done.stdout, "move_sequence")
        assert result in ("True", "False")
        if moves:
            assert (result == "True") == (solved == "yes")

    # the one-cell board is always solved; only the empty text is never tested
    @pytest.mark.parametrize("moves, result", [("u", "True"), ("", "False"), ("LLx", "True")])
    def test_size_one_board(self, moves, result):
        done = run_play("--size", "1", "--moves", moves)
        assert done.returncode == 0, done.stderr
        assert parse_boards(done.stdout, 1) == [[[0]]]
        assert field(done.stdout, "move_sequence") == result
        assert field(done.stdout, "solved") == "yes"

    @pytest.mark.parametrize("moves", ["UULDR", "rrddLLuuR", "dlurdlur"])
    def test_plays_the_text_on_the_dealt_board(self, play, monkeypatch, capsys, moves):
        dealt = []
        real = tavrin.PuzzleCore

        def recording(n):
            core = real(n)
            dealt.append(core.get_puzzle())
            return core

        monkeypatch.setattr(play.tavrin, "PuzzleCore", recording)
        assert play.main(["--size", "3", "--moves", moves]) == 0
        out = capsys.readouterr().out
        (initial,) = dealt
        expected, result = model_sequence(initial, moves)
        assert parse_boards(out, 3) == [expected]
        assert field(out, "move_sequence") == str(result)


@pytest.mark.parametrize("size", ["0", "-2", "x", "2.5", "", "100"])
def test_bad_size_is_refused_cleanly(size):
    done = run_play("--size", size, "--moves", "U")
    assert done.returncode == 2
    assert "argument --size" in done.stderr
    assert "Traceback" not in done.stderr
    assert done.stdout == ""


def test_missing_module_is_explained():
    isolated = [sys.executable, "-I", "-S"]
    if subprocess.run([*isolated, "-c", "import tavrin"], capture_output=True).returncode == 0:
        pytest.skip("tavrin is importable even without site-packages")
    done = subprocess.run([*isolated, str(PLAY)], capture_output=True, text=True, timeout=60)
    assert done.returncode == 1
    assert "pip install ." in done.stderr
    assert "Traceback" not in done.stderr


class TestGame:
    def test_counts_moves_and_stops_the_clock_when_solved(self, play):
        game = play.Game(2)
        # breadth-first search over the 2 x 2 positions gives a shortest way home
        start = tuple(map(tuple, game.board))
        paths = {start: ""}
        queue = collections.deque([start])
        while queue:
            state = queue.popleft()
            for code in "UDLR":
                board = [list(row) for row in state]
                if model_move(board, code) and tuple(map(tuple, board)) not in paths:
                    paths[tuple(map(tuple, board))] = paths[state] + code
                    queue.append(tuple(map(tuple, board)))
        path = paths[tuple(map(tuple, goal(2)))]
        for code in path:
            assert not game.solved
            game.play(code)
        assert game.solved and game.moves == len(path)
        stopped = game.elapsed()
        assert stopped == game.solved_after
        assert any(f"Solved in {len(path)} moves" in line for line in game.frame(80, 24))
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

    def test_small_terminal_gets_a_notice_instead_of_a_broken_board(self, play):
        game = play.Game(9)
        lines = game.frame(30, 10)
        assert len(lines) <= 10 and all(len(line) <= 30 for line in lines)
        assert not any(line.startswith("|") for line in lines)
        assert any("too small" in line for line in game.frame(200, 10))


@pytest.mark.parametrize(
    "data, actions, rest",
    [
        (b"\x1b[A\x1b[B\x1b[C\x1b[D", ["U", "D", "R", "L"], b""),
        (b"\x1bOA\x1bOD", ["U", "L"], b""),  # application cursor mode
        (b"\x1b[1;5C", ["R"], b""),  # arrow with a modifier
        (b"uUdDlLrR", ["U", "U", "D", "D", "L", "L", "R", "R"], b""),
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


class Terminal:
    """examples/play.py on the slave side of a pseudo-terminal; the test types on the master."""

    def __init__(self, *args, rows=24, columns=80, term="xterm"):
        self.master, self.slave = open_pty()
        import fcntl
        import struct
        import termios

        self.termios = termios
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        self.cooked = termios.tcgetattr(self.slave)
        env = {k: v for k, v in os.environ.items() if k not in ("COLUMNS", "LINES")}
        env["TERM"] = term
        self.process = subprocess.Popen(
            [sys.executable, str(PLAY), *args],
            stdin=self.slave,
            stdout=self.slave,
            stderr=self.slave,
            env=env,
            # its own process group, whose parent is in this session, so that a stop signal
            # really stops it (the kernel drops those sent to an orphaned group)
            preexec_fn=os.setpgrp,
        )
        self.output = b""

    def read_until(self, marker=None, timeout=20, since=0):
        """Collects output until marker appears after offset since or, without a marker, the
        game has exited."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if marker is not None and marker in self.output[since:]:
                return
            if select.select([self.master], [], [], 0.05)[0]:
                self.output += os.read(self.master, 65536)
            elif marker is None and self.process.poll() is not None:
                return
        waited_for = f"draw {marker!r}" if marker else "exit"
        pytest.fail(f"play.py did not {waited_for} in {timeout} s:\n{self.text()}")

    def type(self, keys):
        os.write(self.master, keys)

    def text(self):
        return ANSI.sub(b"", self.output).decode(errors="replace").replace("\r\n", "\n")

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


FRAME_END = b"\x1b[J"


def test_interactive_game_through_a_pseudo_terminal(terminal):
    term = terminal("--size", "3")
    term.read_until(FRAME_END)
    dealt = parse_boards(term.text(), 3)[0]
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
    term.read_until(FRAME_END)
    term.process.send_signal(signal.SIGINT)
    term.read_until()
    assert term.process.returncode == 130
    assert "Traceback" not in term.text()
    assert_permutation(parse_boards(term.text(), 4)[-1])
    assert term.termios.tcgetattr(term.slave) == term.cooked


def test_suspend_hands_the_terminal_back_and_resume_takes_it_again(terminal):
    term = terminal("--size", "3")
    term.read_until(FRAME_END)
    os.kill(term.process.pid, signal.SIGTSTP)
    deadline = time.monotonic() + 20
    while True:
        pid, status = os.waitpid(term.process.pid, os.WNOHANG | os.WUNTRACED)
        if pid and os.WIFSTOPPED(status):
            break
        assert pid == 0 and time.monotonic() < deadline, "play.py did not stop on SIGTSTP"
        time.sleep(0.02)
    term.read_until(b"\x1b[?1049l")
    assert term.termios.tcgetattr(term.slave) == term.cooked

    resumed_at = len(term.output)
    os.kill(term.process.pid, signal.SIGCONT)
    term.read_until(FRAME_END, since=resumed_at)
    assert b"\x1b[?1049h" in term.output[resumed_at:]
    assert parse_boards(ANSI.sub(b"", term.output[resumed_at:]).decode(), 3)  # drawn again
    assert not term.termios.tcgetattr(term.slave)[3] & term.termios.ICANON
    term.type(b"q")
    term.read_until()
    assert term.process.returncode == 0
    assert term.termios.tcgetattr(term.slave) == term.cooked


def test_tiny_terminal_shows_a_notice(terminal):
    term = terminal("--size", "5", rows=6, columns=40)
    term.read_until(FRAME_END)
    assert "too small" in term.text()
    term.type(b"q")
    term.read_until()
    assert term.process.returncode == 0
    assert_permutation(parse_boards(term.text(), 5)[-1])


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
