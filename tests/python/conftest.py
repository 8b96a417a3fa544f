"""Shared helpers: the goal layout, a plain model of the move rules, boards brought to the goal."""

import pytest

import tavrin

from argument_objects import internal_fault_type

OFFSETS = {"U": (-1, 0), "D": (1, 0), "L": (0, -1), "R": (0, 1)}
INVERSE = {"U": "D", "D": "U", "L": "R", "R": "L"}


def goal(n):
    """Row i, column j holds i*n + j + 1; the last cell is the blank."""
    return [[(i * n + j + 1) % (n * n) for j in range(n)] for i in range(n)]


class Model:
    """The rules read literally: scan for the blank on every move, compare whole boards."""

    def __init__(self, board, log=""):
        self.board = [list(row) for row in board]
        self.log = log
        # Moves that took effect since the goal, with move-and-undo pairs cancelled, so that
        # their inverses in reverse order lead back to the goal.
        self.path = []

    def move_tile(self, text):
        self.log += text
        n = len(self.board)
        row, column = next(
            (i, j) for i in range(n) for j in range(n) if self.board[i][j] == 0
        )
        if (
            (text == "U" and row == 0)
            or (text == "D" and row == n - 1)
            or (text == "L" and column == 0)
            or (text == "R" and column == n - 1)
        ):
            return ""
        if text not in OFFSETS:
            return ""
        dr, dc = OFFSETS[text]
        target = self.board[row + dr][column + dc]
        self.board[row][column], self.board[row + dr][column + dc] = target, 0
        if self.path and self.path[-1] == INVERSE[text]:
            self.path.pop()
        else:
            self.path.append(text)
        return text

    def check(self):
        return self.board == goal(len(self.board))

    def move_sequence(self, text):
        self.log = ""
        for character in text.upper():
            self.move_tile(character)
            if self.check():
                return True
        return False

    def way_home(self):
        return "".join(INVERSE[code] for code in reversed(self.path))


@pytest.fixture
def model_of():
    """A model that plays an instance's construction log from the goal; it must arrive at the
    instance's board."""

    def make(core):
        model = Model(goal(core.get_mode()))
        for code in core.get_cmds_str():
            model.move_tile(code)
        assert model.board == core.get_puzzle()
        assert model.log == core.get_cmds_str()
        return model

    return make


@pytest.fixture
def model_at():
    """A model of an instance's current board and log."""
    return lambda core: Model(core.get_puzzle(), core.get_cmds_str())


@pytest.fixture
def at_goal(model_of):
    """A new instance of size n walked back to the goal by move_tile, its log then emptied."""

    def make(n):
        core = tavrin.PuzzleCore(n)
        for code in model_of(core).way_home():
            assert core.move_tile(code) == code
        assert core.move_sequence("") is False
        assert core.get_puzzle() == goal(n)
        assert core.get_cmds_str() == ""
        return core

    return make


@pytest.fixture(scope="session")
def internal_fault():
    """The InternalFault type."""
    return internal_fault_type()
