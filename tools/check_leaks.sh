#!/usr/bin/env bash
# Reference leaks under Debian's debug CPython: builds the module against that interpreter's own
# headers, runs the whole pytest suite and the leak loop (tests/python/leak_check.py, which also
# checks that the module was built with those headers) on it, then builds a variant that leaks on
# purpose and requires the leak loop to catch it.
# Usage: tools/check_leaks.sh        (build trees under $TAVRIN_BUILD_ROOT, default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(realpath -m "${TAVRIN_BUILD_ROOT:-build}")/leaks"
mkdir -p "$root"

bash tools/install_deps.sh core debug

venv="$root/venv"
if [ ! -x "$venv/bin/python" ]; then
    python3-dbg -m venv "$venv"
    # pip itself is noisy under a debug interpreter (ResourceWarnings): show it only on failure.
    if ! "$venv/bin/python" -m pip install -q --disable-pip-version-check pytest \
        >"$root/pip.log" 2>&1; then
        cat "$root/pip.log" >&2
        rm -rf "$venv"
        exit 1
    fi
fi
python="$venv/bin/python"
"$python" -c 'import sys; assert hasattr(sys, "gettotalrefcount"), "not a debug interpreter"'

build_module() { # build_module DIR [cmake options...]
    local dir="$1"
    shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPython_EXECUTABLE="$python" "$@" \
        >/dev/null
    cmake --build "$dir" >"$dir.build.log" || { cat "$dir.build.log"; exit 1; }
}

echo "== debug CPython $("$python" -c 'import sys; print(sys.version.split()[0])'): build"
build_module "$root/module" -DTAVRIN_INJECT_LEAKS=OFF
export PYTHONPATH="$root/module"

echo "== debug CPython: pytest suite"
"$python" -m pytest -q -p no:cacheprovider

echo "== debug CPython: leak loop"
"$python" tests/python/leak_check.py

echo "== debug CPython: the leak loop catches a deliberately leaking build"
build_module "$root/leaky" -DTAVRIN_INJECT_LEAKS=ON
export PYTHONPATH="$root/leaky"
status=0
"$python" tests/python/leak_check.py --iterations 1000 --only "new: " >"$root/leaky.log" || status=$?
cat "$root/leaky.log"
expect_leak() { # a scenario and the measure by which it must leak
    if ! grep -q "^LEAK (.*$2.*) $1:" "$root/leaky.log"; then
        echo "check_leaks: the leaking build was not caught in '$1' by $2" >&2
        exit 1
    fi
}
if [ "$status" -ne 1 ]; then
    echo "check_leaks: leak_check exited $status on the leaking build; expected 1" >&2
    exit 1
fi
expect_leak "new: float" refs
expect_leak "new: float" blocks
expect_leak "new: 64x64 board" rss
if grep -q "^LEAK.* new: missing:" "$root/leaky.log"; then
    echo "check_leaks: a call that does not leak was reported" >&2
    exit 1
fi
echo "check_leaks: the deliberate leaks were caught"
