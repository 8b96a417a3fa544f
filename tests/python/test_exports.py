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


@pytest.mark.parametrize("module, init", [
    pytest.param(tavrin, "PyInit_tavrin", marks=pytest.mark.skipif(
        CFFI, reason="PyPy's tavrin is a Python package over a C ABI library")),
    (tavrin_solver._search, "PyInit__search"),
])
def test_only_the_init_function_is_exported(module, init):
    assert exported_names(module.__file__) == {init}


@pytest.mark.skipif(not CFFI, reason="the C ABI library is built for PyPy only")
def test_the_c_abi_library_exports_its_declared_functions_only():
    with open(CABI_HEADER, encoding="utf-8") as header:
        declared = set(re.findall(r"\b(tavrin_\w+)\(", header.read()))
    library = os.path.join(os.path.dirname(tavrin.__file__), "libtavrin_cabi.so")
    assert exported_names(library) == declared
