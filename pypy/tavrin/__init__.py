__doc__ = ""

from tavrin._puzzle_core import PuzzleCore

__all__ = ["PuzzleCore"]

# The namespace holds PuzzleCore and __all__ alone, as the extension module's does.
del _puzzle_core
