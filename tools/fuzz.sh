#!/usr/bin/env bash
# libFuzzer on the engine (CMake option TAVRIN_FUZZ, Debian's clang with ASan and UBSan): replays
# every kept crash input in fuzz/regressions/, then fuzzes for a bounded time from fuzz/corpus/.
# Usage: tools/fuzz.sh [seconds]   (default 60; build tree under $TAVRIN_BUILD_ROOT, default build/)
# A crash leaves its input in <build>/fuzz/artifacts/: keep it in fuzz/regressions/ with the fix.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
root="$(realpath -m "${TAVRIN_BUILD_ROOT:-build}")/fuzz"
mkdir -p "$root"

bash tools/install_deps.sh core fuzz

cmake -S . -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DTAVRIN_FUZZ=ON -DTAVRIN_BUILD_MODULE=OFF >/dev/null
cmake --build "$root/build" >"$root/build.log" || { cat "$root/build.log"; exit 1; }
fuzzer="$root/build/fuzz/fuzz_engine"

echo "== fuzz: kept inputs"
if ! "$fuzzer" fuzz/regressions/* fuzz/corpus/* >"$root/replay.log" 2>&1; then
    grep -v '^#' "$root/replay.log" | tail -60
    echo "fuzz: a kept input fails again" >&2
    exit 1
fi
echo "$(grep -c '^Executed' "$root/replay.log") inputs replayed"

echo "== fuzz: ${seconds} s from the seed corpus"
# New inputs go to a scratch corpus; the committed seeds stay few and small.
rm -rf "$root/corpus" "$root/artifacts"
mkdir -p "$root/corpus" "$root/artifacts"
if ! "$fuzzer" -max_total_time="$seconds" -dict=fuzz/engine.dict -print_final_stats=1 \
    -artifact_prefix="$root/artifacts/" "$root/corpus" fuzz/corpus >"$root/fuzz.log" 2>&1; then
    grep -v '^#' "$root/fuzz.log" | tail -60
    echo "fuzz: a crash; its input is in $root/artifacts/:" >&2
    ls -l "$root/artifacts" >&2
    exit 1
fi
grep -E '^(Done|stat::(number_of_executed_units|new_units_added|peak_rss_mb))' "$root/fuzz.log"
