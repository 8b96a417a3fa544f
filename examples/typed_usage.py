"""Typed use of tavrin and tavrin_solver: walks the blank home to the bottom-right corner,
reports the game, then lets the solver finish it.

Checked with `mypy --strict examples/typed_usage.py` against the installed stubs.
"""

from __future__ import annotations

import tavrin
import tavrin_solver

Board = list[list[int]]


def blank_position(board: Board) -> tuple[int, int]:
    for row_index, row in enumerate(board):
        for column_index, cell in enumerate(row):
            if cell == 0:
                return row_index, column_index
    raise ValueError("board has no blank")


def walk_blank_home(puzzle: tavrin.PuzzleCore) -> str:
    """Moves the blank down, then right, until it sits in the bottom-right corner."""
    size = puzzle.get_mode()
    row, column = blank_position(puzzle.get_puzzle())
    moved = ""
    # A code names the cell the blank moves into, so "D" and "R" walk it towards the corner.
    moved += "".join(puzzle.move_tile("D") for _ in range(size - 1 - row))
    moved += "".join(puzzle.move_tile("R") for _ in range(size - 1 - column))
    return moved


def board_size_or_none(mode: int) -> tavrin.PuzzleCore | None:
    """A puzzle of the given size, or None when the engine refuses the size (as it does 0)."""
    try:
        return tavrin.PuzzleCore(mode)
    except BaseException as error:  # InternalFault derives from BaseException on purpose
        if type(error).__name__ != "InternalFault":
            raise
        return None


def finish_with_solver(puzzle: tavrin.PuzzleCore) -> str:
    """Plays the solver's answer; hint and is_solvable read the same board."""
    board: list[list[int]] = puzzle.get_puzzle()
    assert tavrin_solver.is_solvable(board)
    first: str = tavrin_solver.hint(board)
    codes: str = tavrin_solver.solve(board, optimal=None)
    assert (first == "") == (codes == "")
    solved: bool = puzzle.move_sequence(codes) or codes == ""
    assert solved
    return codes


def main() -> None:
    puzzle = tavrin.PuzzleCore(4)
    moved = walk_blank_home(puzzle)
    assert blank_position(puzzle.get_puzzle()) == (3, 3)
    print(f"blank walked home with {moved or 'no moves'}:")
    for row in puzzle.get_puzzle():
        print(" ".join(f"{cell:2}" for cell in row))
    log = puzzle.get_cmds_str()
    print(f"log: {len(log)} codes, ending {log[-4:]!r}")
    # move_sequence starts a fresh log and stops early once the board is solved.
    solved: bool = puzzle.move_sequence("ud")
    print(f"after 'ud': solved {solved}, log {puzzle.get_cmds_str()!r}")
    print(f"elapsed: {puzzle.duration()}")
    print(f"size 0 refused: {board_size_or_none(0) is None}")
    codes = finish_with_solver(tavrin.PuzzleCore(3))
    print(f"solved a 3 x 3 board in {len(codes)} moves: {codes or 'none needed'}")


if __name__ == "__main__":
    main()
