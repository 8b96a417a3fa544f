#!/usr/bin/env bash
# AddressSanitizer and UndefinedBehaviorSanitizer (CMake option TAVRIN_SANITIZE, built with g++):
# the C++ engine tests, then the pytest suite on a sanitized module with the ASan runtime
# preloaded into the real interpreter binary. Any report fails the step.
# Usage: tools/check_sanitizers.sh   (build trees under $TAVRIN_BUILD_ROOT, default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(realpath -m "${TAVRIN_BUILD_ROOT:-build}")/sanitize"
mkdir -p "$root"

bash tools/install_deps.sh core

# Every report aborts; the engine tests also run the leak checker.
export ASAN_OPTIONS="abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

echo "== sanitizers: C++ engine tests"
cmake -S . -B "$root/engine" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ \
    -DTAVRIN_SANITIZE=ON -DTAVRIN_BUILD_MODULE=OFF -DTAVRIN_BUILD_TESTS=ON >/dev/null
cmake --build "$root/engine" >"$root/engine-build.log" || { cat "$root/engine-build.log"; exit 1; }
ctest --test-dir "$root/engine" --output-on-failure -j 2

echo "== sanitizers: pytest suite"
venv="$root/venv"
if [ ! -x "$venv/bin/python" ]; then
    python3 -m venv "$venv"
    "$venv/bin/python" -m pip install -q --disable-pip-version-check pytest
fi
# The venv's python links to the interpreter's own binary, never to pyenv's shim script, so the
# runtime is preloaded into the very process that loads the module.
python="$venv/bin/python"
cmake -S . -B "$root/module" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ \
    -DTAVRIN_SANITIZE=ON -DPython_EXECUTABLE="$venv/bin/python" >/dev/null
cmake --build "$root/module" >"$root/module-build.log" || { cat "$root/module-build.log"; exit 1; }

# The interpreter's own exit-time allocations are not ours to report. PYTHONMALLOC=malloc lets
# ASan see every Python object, so a reference dropped once too often is a use after free.
# A smaller quarantine than ASan's 256 MiB still catches a use after free of anything recent,
# and lets the test that watches resident memory across deallocations see freed boards go.
# libstdc++ is preloaded too: the interpreter does not link it, and ASan must find the real
# __cxa_throw when it starts, before the module brings libstdc++ in.
preload="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)"
export PYTHONPATH="$root/module" PYTHONMALLOC=malloc
python_asan_options="$ASAN_OPTIONS:detect_leaks=0:quarantine_size_mb=32"

# A clean run proves something only if the module is instrumented and the runtime reports from
# inside this interpreter: a heap overflow made on purpose must be caught.
symbols="$(nm -D --undefined-only "$root"/module/tavrin.*.so)"
if [[ "$symbols" != *__asan_report* || "$symbols" != *__ubsan_handle* ]]; then
    echo "check_sanitizers: the module is not instrumented" >&2
    exit 1
fi
if ASAN_OPTIONS="$python_asan_options" LD_PRELOAD="$preload" "$python" -c '
import ctypes, tavrin
libc = ctypes.CDLL(None)
libc.malloc.restype = ctypes.c_void_p
ctypes.memset(libc.malloc(8), 0, 16)
' 2>"$root/overflow.log" || ! grep -q "heap-buffer-overflow" "$root/overflow.log"; then
    cat "$root/overflow.log" >&2
    echo "check_sanitizers: a deliberate heap overflow went unreported" >&2
    exit 1
fi

ASAN_OPTIONS="$python_asan_options" LD_PRELOAD="$preload" "$python" -m pytest -q -p no:cacheprovider
