# Type information for the tavrin extension module, shipped in the tavrin wheel as the stub-only
# package tavrin-stubs: a single-file extension module cannot carry a py.typed marker, and this is
# the layout that mypy and pyright both look for in site-packages.
#
# InternalFault is deliberately absent: the module does not export it (its __module__ is
# "binding_faults", which cannot be imported), so a name here would be a lie that stubtest reports.
# Code that must tell it apart catches BaseException and checks type(error).__name__.

from typing import SupportsIndex, final

__all__ = ["PuzzleCore"]

@final
class PuzzleCore:
    """An n x n sliding-tile board, scrambled by 1000 random moves of the blank on creation."""

    def __new__(cls, mode: SupportsIndex) -> PuzzleCore: ...
    def move_sequence(self, sequence: str) -> bool:
        """Play every character of sequence, upper-cased; True as soon as the board is solved."""
    def get_puzzle(self) -> list[list[int]]:
        """A fresh copy of the board, rows top to bottom; 0 is the blank."""
    def move_tile(self, direction: str) -> str:
        """Move the blank one cell towards "U", "D", "L" or "R"; the code if it moved, else ""."""
    def duration(self) -> str:
        """Time since creation as "hours:minutes:seconds", without leading zeros."""
    def get_cmds_str(self) -> str:
        """The move log: every code requested since creation or the last move_sequence."""
    def get_mode(self) -> int:
        """The board size n given at creation."""
