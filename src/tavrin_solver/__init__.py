"""Solutions and hints for sliding-tile boards.

A board is what ``tavrin.PuzzleCore.get_puzzle()`` returns: a sequence of n rows of n ints, 0
the blank, the goal 1 .. n*n - 1 in reading order with the blank last. Rows may be any
sequences (lists, tuples, ...); cells may be ints or int-likes with ``__index__`` (such as
numpy integers), but not bools. Answers are texts of tavrin's direction codes, each naming
where the blank moves ("U", "D", "L", "R"), so that::

    puzzle = tavrin.PuzzleCore(4)
    assert puzzle.move_sequence(tavrin_solver.solve(puzzle.get_puzzle()))

Errors: ``TypeError`` when the board is no sequence of sequences of ints; ``ValueError`` when
it is empty, not square, or holds a number out of range, a repeated number or too few numbers;
``ValueError("the board cannot be solved: ...")`` from ``solve`` and ``hint`` when no sequence
of moves reaches the goal (``is_solvable`` then returns False). Long searches release the
interpreter lock, so threads solve in parallel, and stop with ``KeyboardInterrupt`` on Ctrl-C.
"""

from __future__ import annotations

import typing

from . import _search

__all__ = ["hint", "is_solvable", "solve"]

#: A board as the functions accept it: n rows of n ints (or int-likes).
Board = typing.Sequence[typing.Sequence[typing.SupportsIndex]]


def solve(board: Board, *, optimal: bool | None = None) -> str:
    """Direction codes that take the board to the goal ("" when it is solved).

    optimal=None (the default): a shortest solution on boards of up to 4 x 4, found in
    milliseconds; beyond, a fast solution that is short but not always shortest.
    optimal=True: a shortest solution at any size. Beyond 4 x 4 its time grows exponentially
    with the solution's length: 5 x 5 boards near the goal finish, random ones practically never
    (Ctrl-C stops the search).
    optimal=False: the fast solver at any size, also on 3 x 3 and 4 x 4.

    Raises TypeError or ValueError for a board that is malformed or cannot be solved.
    """
    return _search.solve(board, optimal)


def hint(board: Board) -> str:
    """One direction code that starts a solution ("" when the board is solved).

    Following hints again and again always reaches the goal. On 3 x 3 and 4 x 4 boards the hint
    is the first move of a shortest solution whenever one is found in time.

    Raises TypeError or ValueError for a board that is malformed or cannot be solved.
    """
    return _search.hint(board)


def is_solvable(board: Board) -> bool:
    """Whether any sequence of moves takes the board to the goal (exactly half of all boards).

    Raises TypeError or ValueError for a malformed board.
    """
    return _search.is_solvable(board)
