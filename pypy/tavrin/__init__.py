__doc__ = ""

from tavrin._puzzle_core import PuzzleCore

__all__ = ["PuzzleCore"]

# Importing the submodules bound them here; the namespace holds PuzzleCore and __all__ alone, as
# the extension module's does.
globals().pop("_puzzle_core", None)
globals().pop("_tavrin_cabi", None)
