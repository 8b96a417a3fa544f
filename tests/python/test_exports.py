"""Each built module exports its init function and nothing else."""

import shutil
import subprocess
import sys

import pytest

import tavrin
import tavrin_solver._search


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="ELF dynamic symbols")
@pytest.mark.skipif(shutil.which("nm") is None, reason="needs binutils' nm")
@pytest.mark.parametrize("module, init", [(tavrin, "PyInit_tavrin"),
                                          (tavrin_solver._search, "PyInit__search")])
def test_only_the_init_function_is_exported(module, init):
    listing = subprocess.run(["nm", "-D", "--defined-only", module.__file__],
                             capture_output=True, text=True, check=True).stdout
    # Lines read "<address> <kind> <name>"; a versioned name carries "@..." after it.
    names = {line.split()[-1].split("@")[0] for line in listing.splitlines() if line.strip()}
    assert names == {init}, listing
