#!/usr/bin/env python3
"""A sliding-tile puzzle in the terminal, played on tavrin.PuzzleCore.

    python3 examples/play.py                  # a 3 x 3 game in this terminal
    python3 examples/play.py --size 4         # a 4 x 4 game
    python3 examples/play.py --moves UULDR    # play a text of codes, print the boards, exit

Keys: the arrow keys or U/D/L/R (either case) move the blank into the neighbouring cell, so
Up moves the blank up and the tile above it down; h shows a hint, s plays the solution (any key
stops it), n deals a new board, q quits. Hints and solutions come from tavrin_solver; without
it the game is played the same, and h and s say why they cannot help.

Only the standard library is used: the terminal is put into cbreak mode with termios and
redrawn with plain ANSI sequences. Without a terminal (a pipe, CI) the script prints one
board and a hint instead of waiting for keys.
"""

from __future__ import annotations

import argparse
import importlib
import os
import select
import shutil
import sys
import textwrap
import time
from collections.abc import Callable
from typing import Protocol, cast

try:
    import tavrin
except ImportError as error:  # the usual cause: the module was never built and installed
    sys.exit(f"play.py: cannot import tavrin ({error}); "
             "run `python3 tools/dev.py play` in the repository")

Board = list[list[int]]


class Solver(Protocol):
    """The part of tavrin_solver the game uses."""

    def hint(self, board: Board) -> str: ...

    def solve(self, board: Board) -> str: ...


def load_solver() -> tuple[Solver | None, str]:
    """tavrin_solver, or None and the reason it cannot be imported.

    Looked up at run time: the game runs, and type-checks, without it."""
    try:
        return cast(Solver, importlib.import_module("tavrin_solver")), ""
    except ImportError as error:
        return None, str(error)


# A board printed to a file or pipe has no terminal to fit; this bound keeps a typo such as
# --size 50000 from asking the module for gigabytes.
MAX_STREAM_SIZE = 1000

# How long to wait for the rest of an escape sequence before taking a lone Escape press.
ESCAPE_WAIT = 0.05
# How often the clock on the screen is refreshed while no key arrives.
TICK = 0.25
# Seconds between two moves of a solution being played, slow enough to follow.
PACE = 0.3

ARROW_FINALS = {ord("A"): "U", ord("B"): "D", ord("C"): "R", ord("D"): "L"}
LETTER_KEYS = {ord(c): c.upper() for c in "udlrUDLR"}
LETTER_KEYS.update({ord(c): c for c in "nqhs"})
LETTER_KEYS.update({ord(c.upper()): c for c in "nqhs"})
LETTER_KEYS[0x04] = "q"  # Ctrl-D

OFFSETS = {"U": (-1, 0), "D": (1, 0), "L": (0, -1), "R": (0, 1)}
DIRECTION_WORDS = {"U": "up", "D": "down", "L": "left", "R": "right"}
OPPOSITES = {"U": "D", "D": "U", "L": "R", "R": "L"}

HELP = (
    "Arrows or U/D/L/R move the blank, h shows a hint, s plays the solution (any key stops it),"
    " n deals a new board, q quits."
)
SHORT_HELP = "arrows move, h hint, s solve, n new, q quit"
TOO_SMALL = "The terminal is too small for this board: enlarge it or pick a smaller --size."


def plural(count: int, noun: str) -> str:
    return f"{count} {noun}" if count == 1 else f"{count} {noun}s"


def board_size(text: str) -> int:
    try:
        size = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if size < 1:
        raise argparse.ArgumentTypeError(f"must be 1 or more, got {size}")
    return size


def pace(text: str) -> float:
    try:
        seconds = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number of seconds: {text!r}") from None
    if not 0 <= seconds <= 60:
        raise argparse.ArgumentTypeError(f"must be between 0 and 60 seconds, got {text}")
    return seconds


def goal_board(size: int) -> Board:
    board = [[row * size + col + 1 for col in range(size)] for row in range(size)]
    board[-1][-1] = 0
    return board


def board_width(size: int) -> int:
    return size * (len(str(size * size - 1)) + 3) + 1


def largest_board(columns: int, rows: int | None = None) -> int:
    """The largest n whose board fits in columns and, when rows is given, leaves one line for
    the moves and the clock beneath it; 0 when not even a 1 x 1 board fits."""
    size = 0
    while board_width(size + 1) <= columns and (rows is None or 2 * (size + 1) + 2 <= rows):
        size += 1
    return size


def render(board: Board, highlight: int | None = None) -> list[str]:
    """Draws the board as a grid of equal-width cells; the blank (0) is an empty cell and the
    highlighted tile is bracketed."""
    width = len(str(len(board) ** 2 - 1))
    rule = "+" + "+".join("-" * (width + 2) for _ in board) + "+"

    def cell(value: int) -> str:
        if not value:
            return " " * (width + 2)
        return f"[{value:>{width}}]" if value == highlight else f" {value:>{width}} "

    lines = [rule]
    for row in board:
        lines += ["|" + "|".join(map(cell, row)) + "|", rule]
    return lines


def decode_keys(data: bytes) -> tuple[list[str], bytes]:
    """Turns terminal input into actions ("U", "D", "L", "R", "h", "s", "n", "q").

    Returns the actions and the bytes of an escape sequence that has not arrived whole yet.
    Unknown keys and escape sequences other than the arrows are skipped.
    """
    actions: list[str] = []
    i = 0
    while i < len(data):
        byte = data[i]
        if byte != 0x1B:
            if byte in LETTER_KEYS:
                actions.append(LETTER_KEYS[byte])
            i += 1
            continue
        if i + 1 == len(data):
            return actions, data[i:]
        if data[i + 1] not in b"[O":  # a lone Escape press followed by another key
            i += 1
            continue
        # CSI / SS3: parameter and intermediate bytes, then one final byte. Arrows with
        # modifiers (ESC [ 1 ; 5 A) still end in A to D and count as plain arrows.
        j = i + 2
        while j < len(data) and 0x20 <= data[j] <= 0x3F:
            j += 1
        if j == len(data):
            return actions, data[i:]
        if 0x40 <= data[j] <= 0x7E:
            if data[j] in ARROW_FINALS:
                actions.append(ARROW_FINALS[data[j]])
            j += 1
        i = j
    return actions, b""


class Game:
    """One board at a time, its move count and clock, and the solver's hints and solutions.

    Every move, the player's and the solver's alike, goes through move_tile, so the count,
    the module's move log and its clock tell what really happened.
    """

    def __init__(self, size: int, solver: Solver | None = None, solver_missing: str = "") -> None:
        self.size = size
        self.goal = goal_board(size)
        self.solver = solver
        self.solver_missing = solver_missing
        # Called before a question to the solver, which may take a moment: the terminal
        # shows the message first.
        self.before_solver: Callable[[], None] = lambda: None
        self.deal()

    def deal(self) -> None:
        self.puzzle = tavrin.PuzzleCore(self.size)
        self.board = self.puzzle.get_puzzle()
        self.moves = 0
        self.solver_moves = 0
        self.solution = ""  # the moves of a solution still to play
        self.solution_length = 0
        self.hinted: int | None = None  # the tile the shown hint moves
        self.message = ""
        self.solved_after = self.puzzle.duration() if self.solved else None

    @property
    def solved(self) -> bool:
        return self.board == self.goal

    def elapsed(self) -> str:
        return self.solved_after if self.solved_after is not None else self.puzzle.duration()

    def play(self, action: str) -> None:
        """Acts on one key; while a solution is playing, any key only stops it."""
        if self.solution:
            self.stop_solution()
            return
        self.message, self.hinted = "", None
        if action == "n":
            self.deal()
        elif action == "h":
            self.hint()
        elif action == "s":
            self.start_solution()
        else:
            self.move(action)

    def move(self, code: str) -> bool:
        if self.solved:  # the clock has stopped; only n and q mean anything now
            return False
        if not self.puzzle.move_tile(code):
            return False
        self.moves += 1
        self.board = self.puzzle.get_puzzle()
        if self.solved:
            self.solved_after = self.puzzle.duration()
        return True

    def ask_solver(self, question: Callable[[Solver, Board], str]) -> str:
        """The solver's answer for the current board, or "" with the reason in message."""
        if self.solver is None:
            self.message = (
                f"h and s need tavrin_solver, which cannot be imported: {self.solver_missing}"
            )
            return ""
        if self.solved:
            self.message = "The board is solved already."
            return ""
        self.message = "Asking the solver..."
        self.before_solver()
        try:
            answer = question(self.solver, self.board)
        except (ValueError, MemoryError) as error:  # the game goes on without the answer
            self.message = f"The solver failed: {type(error).__name__}: {error}"
            return ""
        self.message = "" if answer else "The solver gave no answer for this unsolved board."
        return answer

    def hint(self) -> None:
        code = self.ask_solver(lambda solver, board: solver.hint(board))
        if not code:
            return
        row, col = next(
            (r, c) for r, cells in enumerate(self.board) for c, v in enumerate(cells) if not v
        )
        row_step, col_step = OFFSETS.get(code, (self.size, self.size))
        if not (0 <= row + row_step < self.size and 0 <= col + col_step < self.size):
            self.message = f"The solver's hint {code!r} is no move on this board."
            return
        self.hinted = self.board[row + row_step][col + col_step]
        self.message = (
            f"Hint: {code}: the blank moves {DIRECTION_WORDS[code]}, "
            f"tile {self.hinted} moves {DIRECTION_WORDS[OPPOSITES[code]]}."
        )

    def start_solution(self) -> None:
        codes = self.ask_solver(lambda solver, board: solver.solve(board))
        if codes:
            self.solution, self.solution_length = codes, len(codes)
            self.message = f"Playing a solution of {plural(len(codes), 'move')}; any key stops it."

    def stop_solution(self) -> None:
        played = self.solution_length - len(self.solution)
        self.solution = ""
        self.message = (
            f"Stopped the solution after {played} of its {plural(self.solution_length, 'move')}."
        )

    def step(self) -> None:
        """Plays the next move of the solution being played."""
        code, self.solution = self.solution[0], self.solution[1:]
        if not self.move(code):
            self.solution = ""
            self.message = f"The solver's move {code!r} was refused; the solution stops here."
            return
        self.solver_moves += 1
        if not self.solution:
            self.message = "" if self.solved else "The solution ended before the goal."

    def footers(self) -> tuple[str, str]:
        """The line under the board, in full and short."""
        if not self.solved:
            return HELP, SHORT_HELP
        by_solver = f" ({self.solver_moves} by the solver)" if self.solver_moves else ""
        solved = f"Solved in {plural(self.moves, 'move')}{by_solver}"
        return f"{solved} and {self.elapsed()}! n: new board, q: quit.", f"{solved}! n new, q quit"

    def status(self) -> list[str]:
        return [
            f"moves: {self.moves}   time: {self.elapsed()}",
            f"solved: {'yes' if self.solved else 'no'}",
        ]

    def frame(self, columns: int, rows: int) -> list[str]:
        """The screen: the richest layout that fits, so that the board shows whenever it fits.
        Sentences wrap to the width; the title and status lines break only between words."""

        def wrap(*texts: str) -> list[str]:
            return [line for text in texts if text for line in textwrap.wrap(text, columns)]

        def split(text: str) -> list[str]:
            return textwrap.wrap(text, columns, break_long_words=False)

        title = split(f"tavrin sliding puzzle, {self.size} x {self.size}")
        board = render(self.board, self.hinted)
        moves, solved = self.status()
        status = split(moves) + split(solved)
        footer, short_footer = self.footers()
        layouts = [
            title + [""] + board + [""] + status + wrap(self.message) + [""] + wrap(footer),
            title + board + status + wrap(self.message, footer),
            board + split(f"{moves}   {solved}") + wrap(self.message, short_footer),
            board + split(moves) + wrap(self.message),
            board + split(moves),
            board + split(f"moves: {self.moves}"),
            board,
        ]
        if len(board[0]) <= columns:
            for lines in layouts:
                if len(lines) <= rows and max(map(len, lines)) <= columns:
                    return lines
        return [line[:columns] for line in (wrap(TOO_SMALL) + [moves] + wrap(footer))[:rows]]


def explain(text: str, played: int, reached_goal: bool, dealt_solved: bool) -> str:
    """Says in words what move_sequence did with text, given the length of the log it left."""
    total = len(text.upper())  # the module plays the upper-cased text: "ß" is two codes
    dealt = "The board was dealt solved. " if dealt_solved else ""
    if not total:
        return dealt + "Nothing was played: the text of moves is empty."
    if not reached_goal:
        codes = "the one code" if total == 1 else f"all {total} codes"
        return (
            f"{dealt}Not solved: the tiles are not in order after {codes} (codes other than"
            " U, D, L and R, and moves into the edge, move nothing)."
        )
    rest = total - played
    if not rest:
        return dealt + "Solved: the last code left the board at the goal."
    skipped = "the last code was" if rest == 1 else f"the last {rest} codes were"
    return (
        f"{dealt}Solved after {played} of {plural(total, 'code')}: move_sequence stops at the"
        f" goal, so {skipped} not played."
    )


def run_scripted(size: int, moves: str) -> int:
    puzzle = tavrin.PuzzleCore(size)
    dealt = puzzle.get_puzzle()
    reached_goal = puzzle.move_sequence(moves)
    board = puzzle.get_puzzle()
    goal = goal_board(size)
    print(f"tavrin sliding puzzle, {size} x {size}, as dealt:")
    print("\n".join(render(dealt)))
    if len(moves) <= 40:
        print(f"after move_sequence({moves!r}):")
    else:
        print(f"after move_sequence with the {len(moves)} characters given:")
    print("\n".join(render(board)))
    print(f"solved: {'yes' if board == goal else 'no'}")
    print(textwrap.fill(explain(moves, len(puzzle.get_cmds_str()), reached_goal, dealt == goal)))
    return 0


def run_without_terminal(size: int, reason: str) -> int:
    game = Game(size)
    print("\n".join(render(game.board) + game.status()))
    print(f"{reason}, so there is no game to play here.")
    print("Run `python3 examples/play.py` in a terminal to play,")
    print("or pass a text of moves to play at once, e.g. --moves UULDR.")
    return 0


def write_all(fd: int, text: str) -> None:
    """Writes straight to the descriptor: no buffered stream whose lock a signal could find
    held, and nothing left in a buffer when the game stops."""
    data = memoryview(text.encode(sys.stdout.encoding or "utf-8", "replace"))
    while data:
        data = data[os.write(fd, data) :]


def run_interactive(size: int, seconds_per_move: float) -> int:
    import signal
    import termios
    import tty

    fd_in = sys.stdin.fileno()
    fd_out = sys.stdout.fileno()
    saved = termios.tcgetattr(fd_in)
    game = Game(size, *load_solver())
    shown: list[str] | None = None

    def draw() -> None:
        nonlocal shown
        columns, rows = shutil.get_terminal_size()
        lines = game.frame(columns, rows)
        if lines != shown:
            shown = lines
            body = "".join(line + "\x1b[K\n" for line in lines[:-1])
            write_all(fd_out, "\x1b[H" + body + lines[-1] + "\x1b[K\x1b[J")

    game.before_solver = draw

    def enter() -> None:
        nonlocal shown
        # TCSADRAIN keeps keys typed before the game was ready instead of discarding them.
        tty.setcbreak(fd_in, termios.TCSADRAIN)
        write_all(fd_out, "\x1b[?1049h\x1b[?25l")  # alternate screen, cursor hidden
        shown = None  # the next pass draws the whole frame

    def leave() -> None:
        write_all(fd_out, "\x1b[?25h\x1b[?1049l")
        termios.tcsetattr(fd_in, termios.TCSADRAIN, saved)

    # Signal handlers run between any two bytecodes, even inside a write, so they only take
    # note and wake the loop through a pipe; the loop then acts at a point of its choosing.
    wake_read, wake_write = os.pipe()
    os.set_blocking(wake_read, False)
    os.set_blocking(wake_write, False)
    noted: set[int] = set()

    def take_note(signum: int, frame: object) -> None:
        noted.add(signum)
        try:
            os.write(wake_write, b"!")
        except BlockingIOError:  # the pipe is full: the loop is woken already
            pass

    def suspend() -> None:
        # Ctrl-Z: the shell gets its terminal back while we are stopped; fg takes it again.
        leave()
        signal.signal(signal.SIGTSTP, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGTSTP)  # stops here until SIGCONT
        signal.signal(signal.SIGTSTP, take_note)
        noted.discard(signal.SIGCONT)  # that was our own resumption
        enter()

    interrupted = False
    previous = {sig: signal.signal(sig, take_note) for sig in (signal.SIGTSTP, signal.SIGCONT)}
    try:
        enter()
        pending = b""
        next_step: float | None = None
        while True:
            signals = set()
            while noted:  # one by one: a handler may add to the set meanwhile
                signals.add(noted.pop())
            if signal.SIGTSTP in signals:
                suspend()
            elif signal.SIGCONT in signals:  # resumed after a stop we did not ask for
                enter()
            draw()
            if not game.solution:
                next_step = None
            elif next_step is None:
                next_step = time.monotonic() + seconds_per_move
            timeout = ESCAPE_WAIT if pending else TICK
            if next_step is not None:
                timeout = max(0.0, min(timeout, next_step - time.monotonic()))
            ready = select.select([fd_in, wake_read], [], [], timeout)[0]
            if wake_read in ready:
                os.read(wake_read, 4096)
                continue
            if not ready:
                pending = b""  # nothing followed the Escape: it was a key of its own
                if next_step is not None and time.monotonic() >= next_step:
                    game.step()
                    next_step = time.monotonic() + seconds_per_move  # no catching up
                continue
            chunk = os.read(fd_in, 1024)
            if not chunk:  # the terminal went away
                break
            actions, pending = decode_keys(pending + chunk)
            if game.solution:  # any key stops the solution and does nothing else
                game.stop_solution()
                continue
            quit_at = actions.index("q") if "q" in actions else None
            for action in actions[:quit_at]:
                game.play(action)
            if quit_at is not None:
                break
    except KeyboardInterrupt:
        interrupted = True
    finally:
        for sig, handler in previous.items():
            if handler is not None:  # None: installed outside Python, cannot be put back
                signal.signal(sig, handler)
        leave()
        os.close(wake_read)
        os.close(wake_write)
    print("\n".join(render(game.board) + game.status()))
    return 130 if interrupted else 0


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(
        description="Play a sliding-tile puzzle in the terminal. " + HELP,
        epilog="A code names the cell the blank moves into: U moves the blank up.",
    )
    parser.add_argument(
        "--size",
        type=board_size,
        default=3,
        metavar="N",
        help="board size, N x N (default 3; at most what the terminal can show)",
    )
    parser.add_argument(
        "--moves",
        metavar="TEXT",
        help="play TEXT through move_sequence, print the board before and after, and exit",
    )
    parser.add_argument(
        "--pace",
        type=pace,
        default=PACE,
        metavar="SECONDS",
        help=f"time between the moves of a solution that s plays (default {PACE})",
    )
    args = parser.parse_args(argv)

    reason = ""
    if args.moves is not None:
        reason = "scripted"
    elif not (sys.stdin.isatty() and sys.stdout.isatty()):
        reason = "stdin or stdout is not a terminal"
    elif os.environ.get("TERM", "dumb") == "dumb":
        reason = "TERM names no terminal that can redraw"
    else:
        try:
            import termios  # noqa: F401  (absent on Windows)
        except ImportError:
            reason = "this platform has no termios"

    if sys.stdout.isatty():
        columns, rows = shutil.get_terminal_size()
        terminal = f"this terminal ({columns} columns, {rows} rows)"
        if reason:  # the board is printed once and scrolls: only its width must fit
            limit, problem = largest_board(columns), f"is wider than {terminal}"
        else:
            limit, problem = largest_board(columns, rows), f"does not fit {terminal}"
        if args.size > limit:
            largest = f"the largest that fits is {limit}" if limit else "enlarge the terminal"
            parser.error(
                f"argument --size: a {args.size} x {args.size} board {problem}; {largest}"
            )
    elif args.size > MAX_STREAM_SIZE:
        parser.error(
            f"argument --size: at most {MAX_STREAM_SIZE} when the board goes to a file or pipe,"
            f" got {args.size}"
        )

    if args.moves is not None:
        return run_scripted(args.size, args.moves)
    if reason:
        return run_without_terminal(args.size, reason)
    return run_interactive(args.size, args.pace)


if __name__ == "__main__":
    sys.exit(main())
