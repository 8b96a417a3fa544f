"""Each built module exports its init function and nothing else; on PyPy, the C ABI library that
the Python-level PuzzleCore calls exports its declared functions and nothing else."""

import os
import re
import shutil
import subprocess
import sys

import pytest

import tavrin
import tavrin_solver._search

CFFI = tavrin.__file__.endswith(".py")
CABI_HEADER = os.path.join(os.path.dirname(__file__), "..", "..", "cabi", "tavrin_cabi.h")

pytestmark = [
    pytest.mark.skipif(not sys.platform.startswith("linux"), reason="ELF dynamic symbols"),
    pytest.mark.skipif(shutil.which("nm") is None, reason="needs binutils' nm"),
]


def exported_names(path):
    listing = subprocess.run(["nm", "-D", "--defined-only", path],
                             capture_output=True, text=True, check=True).stdout
    # Lines read "<address> <kind> <name>"; a versioned name carries "@..." after it.
    return {line.split()[-1].split("@")[0] for line in listing.splitlines() if line.strip()}


def tavrin_library():
    """The native library behind tavrin and the names it must export: the extension module's
    init function, or on PyPy the C ABI library's declared functions."""
    if not CFFI:
        return tavrin.__file__, {"PyInit_tavrin"}
    with open(CABI_HEADER, encoding="utf-8") as header:
        declared = set(re.findall(r"\b(tavrin_\w+)\(", header.read()))
    return os.path.join(os.path.dirname(tavrin.__file__), "libtavrin_cabi.so"), declared


@pytest.mark.parametrize("library", [
    tavrin_library,
    lambda: (tavrin_solver._search.__file__, {"PyInit__search"}),
], ids=["tavrin", "tavrin_solver._search"])
def test_each_native_library_exports_its_entry_points_only(library):
    path, entry_points = library()
    assert exported_names(path) == entry_points
