#!/usr/bin/env python3
"""A sliding-tile puzzle in the terminal, played on tavrin.PuzzleCore.

    python3 examples/play.py                  # a 3 x 3 game in this terminal
    python3 examples/play.py --size 4         # a 4 x 4 game
    python3 examples/play.py --moves UULDR    # play a text of codes, print the board, exit

Keys: the arrow keys or U/D/L/R (either case) move the blank into the neighbouring cell, so
Up moves the blank up and the tile above it down; n deals a new board, q quits.

Only the standard library is used: the terminal is put into cbreak mode with termios and
redrawn with plain ANSI sequences. Without a terminal (a pipe, CI) the script prints one
board and a hint instead of waiting for keys.
"""

from __future__ import annotations

import argparse
import os
import select
import shutil
import sys

try:
    import tavrin
except ImportError as error:  # the usual cause: the module was never built and installed
    sys.exit(f"play.py: cannot import tavrin ({error}); run `pip install .` in the repository")

# Large enough for any board a terminal can show, small enough that a typo such as --size 50000
# is refused here instead of asking the module for gigabytes.
MAX_SIZE = 99

# How long to wait for the rest of an escape sequence before taking a lone Escape press.
ESCAPE_WAIT = 0.05
# How often the clock on the screen is refreshed while no key arrives.
TICK = 0.25

ARROW_FINALS = {ord("A"): "U", ord("B"): "D", ord("C"): "R", ord("D"): "L"}
LETTER_KEYS = {ord(c): c.upper() for c in "udlrUDLR"}
LETTER_KEYS.update({ord("q"): "q", ord("Q"): "q", ord("n"): "n", ord("N"): "n", 0x04: "q"})

HELP = "Arrows or U/D/L/R move the blank, n new board, q quits."


def board_size(text: str) -> int:
    try:
        size = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if not 1 <= size <= MAX_SIZE:
        raise argparse.ArgumentTypeError(f"must be between 1 and {MAX_SIZE}, got {size}")
    return size


def goal_board(size: int) -> list[list[int]]:
    board = [[row * size + col + 1 for col in range(size)] for row in range(size)]
    board[-1][-1] = 0
    return board


def render(board: list[list[int]]) -> list[str]:
    """Draws the board as a grid of equal-width cells; the blank (0) is an empty cell."""
    width = len(str(len(board) ** 2 - 1))
    rule = "+" + "+".join("-" * (width + 2) for _ in board) + "+"
    lines = [rule]
    for row in board:
        cells = (f" {value:>{width}} " if value else " " * (width + 2) for value in row)
        lines += ["|" + "|".join(cells) + "|", rule]
    return lines


def decode_keys(data: bytes) -> tuple[list[str], bytes]:
    """Turns terminal input into actions ("U", "D", "L", "R", "n", "q").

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
    def __init__(self, size: int) -> None:
        self.size = size
        self.goal = goal_board(size)
        self.deal()

    def deal(self) -> None:
        self.puzzle = tavrin.PuzzleCore(self.size)
        self.board = self.puzzle.get_puzzle()
        self.moves = 0
        self.solved_after = self.puzzle.duration() if self.solved else None

    @property
    def solved(self) -> bool:
        return self.board == self.goal

    def elapsed(self) -> str:
        return self.solved_after if self.solved_after is not None else self.puzzle.duration()

    def play(self, action: str) -> None:
        if action == "n":
            self.deal()
            return
        if self.solved:  # the clock has stopped; only n and q mean anything now
            return
        if self.puzzle.move_tile(action):
            self.moves += 1
            self.board = self.puzzle.get_puzzle()
            if self.solved:
                self.solved_after = self.puzzle.duration()

    def status(self) -> list[str]:
        return [
            f"moves: {self.moves}   time: {self.elapsed()}",
            f"solved: {'yes' if self.solved else 'no'}",
        ]

    def frame(self, columns: int, rows: int) -> list[str]:
        title = f"tavrin sliding puzzle, {self.size} x {self.size}"
        if self.solved:
            footer = f"Solved in {self.moves} moves and {self.elapsed()}! n: new board, q: quit."
        else:
            footer = HELP
        lines = [title, ""] + render(self.board) + [""] + self.status() + ["", footer]
        if len(lines) > rows or max(map(len, lines)) > columns:
            lines = [
                title,
                "The terminal is too small for this board: enlarge it or pick a smaller --size.",
                self.status()[0],
                footer,
            ]
        return [line[:columns] for line in lines[:rows]]


def run_scripted(size: int, moves: str) -> int:
    puzzle = tavrin.PuzzleCore(size)
    result = puzzle.move_sequence(moves)
    board = puzzle.get_puzzle()
    print("\n".join(render(board)))
    print(f"move_sequence: {result}")
    print(f"solved: {'yes' if board == goal_board(size) else 'no'}")
    return 0


def run_without_terminal(size: int, reason: str) -> int:
    game = Game(size)
    print("\n".join(render(game.board) + game.status()))
    print(f"{reason}, so there is no game to play here.")
    print("Run `python3 examples/play.py` in a terminal to play,")
    print("or pass a text of moves to play at once, e.g. --moves UULDR.")
    return 0


def run_interactive(size: int) -> int:
    import signal
    import termios
    import tty

    fd_in = sys.stdin.fileno()
    out = sys.stdout
    saved = termios.tcgetattr(fd_in)
    game = Game(size)
    shown: list[str] | None = None

    def enter() -> None:
        nonlocal shown
        # TCSADRAIN keeps keys typed before the game was ready instead of discarding them.
        tty.setcbreak(fd_in, termios.TCSADRAIN)
        out.write("\x1b[?1049h\x1b[?25l")  # alternate screen, cursor hidden
        shown = None  # the next pass draws the whole frame

    def leave() -> None:
        out.write("\x1b[?25h\x1b[?1049l")
        out.flush()
        termios.tcsetattr(fd_in, termios.TCSADRAIN, saved)

    def suspend(signum: int, frame: object) -> None:
        # Ctrl-Z: the shell gets its terminal back while we are stopped; fg takes it again.
        leave()
        signal.signal(signal.SIGTSTP, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGTSTP)
        signal.signal(signal.SIGTSTP, suspend)
        enter()

    interrupted = False
    previous_handler = signal.signal(signal.SIGTSTP, suspend)
    try:
        enter()
        pending = b""
        while True:
            columns, rows = shutil.get_terminal_size()
            lines = game.frame(columns, rows)
            if lines != shown:
                shown = lines
                out.write("\x1b[H" + "".join(line + "\x1b[K\n" for line in lines[:-1]))
                out.write(lines[-1] + "\x1b[K\x1b[J")
                out.flush()
            if not select.select([fd_in], [], [], ESCAPE_WAIT if pending else TICK)[0]:
                pending = b""  # nothing followed the Escape: it was a key of its own
                continue
            chunk = os.read(fd_in, 1024)
            if not chunk:  # the terminal went away
                break
            actions, pending = decode_keys(pending + chunk)
            quit_at = actions.index("q") if "q" in actions else None
            for action in actions[:quit_at]:
                game.play(action)
            if quit_at is not None:
                break
    except KeyboardInterrupt:
        interrupted = True
    finally:
        signal.signal(signal.SIGTSTP, previous_handler)
        leave()
    print("\n".join(render(game.board) + game.status()))
    return 130 if interrupted else 0


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(
        description="Play a sliding-tile puzzle in the terminal. " + HELP,
        epilog="A code names the cell the blank moves into: U moves the blank up.",
    )
    parser.add_argument(
        "--size", type=board_size, default=3, metavar="N", help="board size, N x N (default 3)"
    )
    parser.add_argument(
        "--moves",
        metavar="TEXT",
        help="play TEXT through move_sequence, print the board and whether it is solved, and exit",
    )
    args = parser.parse_args(argv)
    if args.moves is not None:
        return run_scripted(args.size, args.moves)
    if not (sys.stdin.isatty() and sys.stdout.isatty()):
        return run_without_terminal(args.size, "stdin or stdout is not a terminal")
    if os.environ.get("TERM", "dumb") == "dumb":
        return run_without_terminal(args.size, "TERM names no terminal that can redraw")
    try:
        import termios  # noqa: F401  (absent on Windows)
    except ImportError:
        return run_without_terminal(args.size, "this platform has no termios")
    return run_interactive(args.size)


if __name__ == "__main__":
    sys.exit(main())
