__doc__ = ""

from tavrin._puzzle_core import PuzzleCore, keep_first_package

__all__ = ["PuzzleCore"]

# An import after `del sys.modules["tavrin"]` gives back the first module, as the extension
# module's process-wide cache does on CPython.
keep_first_package(__name__)

# Importing the submodules bound them here; the namespace holds PuzzleCore and __all__ alone, as
# the extension module's does.
del keep_first_package
globals().pop("_puzzle_core", None)
globals().pop("_tavrin_cabi", None)
