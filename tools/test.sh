#!/usr/bin/env bash
# Installs what the tests need, then runs every test: the C++ engine tests and the Python suite
# on CPython and on PyPy.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install_deps.sh core

echo "== C++ engine tests"
cmake -S . -B build/engine-tests -G Ninja -DTAVRIN_BUILD_MODULE=OFF -DTAVRIN_BUILD_TESTS=ON >/dev/null
cmake --build build/engine-tests
ctest --test-dir build/engine-tests --output-on-failure -j 2

echo "== Python tests on $(python3 -c 'import sys; print(sys.implementation.name, sys.version.split()[0])')"
python3 -m pip install -q ".[test]"
python3 -m pytest

# The same suite on PyPy, whose C-API layer differs (module/compat.cpp): Debian's pypy3 in a
# venv of its own under build/.
bash tools/install_deps.sh pypy
[ -x build/pypy-venv/bin/python ] || pypy3 -m venv build/pypy-venv
echo "== Python tests on $(build/pypy-venv/bin/python -c 'import sys; print(sys.implementation.name, sys.version.split()[0])')"
build/pypy-venv/bin/python -m pip install -q ".[test]"
build/pypy-venv/bin/python -m pytest
