"""The built module exports its init function and nothing else."""

import shutil
import subprocess
import sys

import pytest

import tavrin


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="ELF dynamic symbols")
@pytest.mark.skipif(shutil.which("nm") is None, reason="needs binutils' nm")
def test_only_the_init_function_is_exported():
    listing = subprocess.run(["nm", "-D", "--defined-only", tavrin.__file__],
                             capture_output=True, text=True, check=True).stdout
    # Lines read "<address> <kind> <name>"; a versioned name carries "@..." after it.
    names = {line.split()[-1].split("@")[0] for line in listing.splitlines() if line.strip()}
    assert names == {"PyInit_tavrin"}, listing
