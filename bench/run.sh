#!/usr/bin/env bash
# Installs what the benchmark builds with, then runs it: tavrin beside the floor extension and the
# pure-Python model, on CPython and, where pypy3 is installed, on PyPy. Arguments go to run.py.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh core
if command -v pypy3 >/dev/null; then
    bash tools/install_deps.sh pypy
fi
exec python3 bench/run.py "$@"
