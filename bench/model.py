"""The sliding-tile puzzle as a user would write it in plain Python, with tavrin's rules.

It is the baseline of the benchmark: the same six methods, the same results and the same move
log, written the obvious way (lists of lists, a dict of offsets, str.upper(), a list of logged
codes joined on demand). It keeps the blank's position, as anyone writing it by hand would,
but compares the whole board with the goal after each character of a sequence.
"""

import operator
import random
import time

OFFSETS = {"U": (-1, 0), "D": (1, 0), "L": (0, -1), "R": (0, 1)}
SHUFFLE_STEPS = 1000


class PuzzleModel:
    def __init__(self, mode):
        size = operator.index(mode)
        if size < 1:
            raise ValueError("a board needs at least one cell")
        self._size = size
        self._goal = [[row * size + column + 1 for column in range(size)] for row in range(size)]
        self._goal[-1][-1] = 0
        self._board = [row[:] for row in self._goal]
        self._blank = (size - 1, size - 1)
        self._cmds = []
        self._started_ms = time.time_ns() // 1_000_000
        for direction in random.choices("UDLR", k=SHUFFLE_STEPS):
            self.move_tile(direction)

    def move_tile(self, direction):
        if not isinstance(direction, str):
            raise TypeError("direction must be a str")
        self._cmds.append(direction)
        offset = OFFSETS.get(direction)
        if offset is None:
            return ""
        row, column = self._blank
        target_row, target_column = row + offset[0], column + offset[1]
        if not (0 <= target_row < self._size and 0 <= target_column < self._size):
            return ""
        board = self._board
        board[row][column] = board[target_row][target_column]
        board[target_row][target_column] = 0
        self._blank = (target_row, target_column)
        return direction

    def move_sequence(self, sequence):
        if not isinstance(sequence, str):
            raise TypeError("sequence must be a str")
        self._cmds.clear()
        for character in sequence.upper():
            self.move_tile(character)
            if self._board == self._goal:
                return True
        return False

    def get_puzzle(self):
        return [row[:] for row in self._board]

    def get_cmds_str(self):
        return "".join(self._cmds)

    def get_mode(self):
        return self._size

    def duration(self):
        elapsed = max(time.time_ns() // 1_000_000 - self._started_ms, 0)
        hours, rest = divmod(elapsed, 3_600_000)
        minutes, rest = divmod(rest, 60_000)
        return f"{hours}:{minutes}:{rest // 1000}"
