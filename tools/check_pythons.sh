#!/usr/bin/env bash
# Builds the module and runs the Python suite and stubtest on every CPython this machine offers
# that the package supports (pyenv's versions, else python3). The build uses -Werror, so a pass
# also means the C++ compiles warning-free against each version's headers, and the oldest one
# proves that no newer C API is used.
#
# Usage: tools/check_pythons.sh [python...]     default: every pyenv CPython >= 3.9
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
cd "$repo"
bash tools/install_deps.sh core

pythons=("$@")
if [ ${#pythons[@]} -eq 0 ]; then
    pyenv_root="${PYENV_ROOT:-$HOME/.pyenv}"
    for version_dir in $(ls -d "$pyenv_root"/versions/*/ 2>/dev/null | sort -V); do
        candidate="${version_dir}bin/python3"
        [ -x "$candidate" ] || continue
        "$candidate" -c 'import sys; sys.exit(sys.implementation.name != "cpython" or sys.version_info < (3, 9))' &&
            pythons+=("$candidate")
    done
    [ ${#pythons[@]} -eq 0 ] && pythons=(python3)
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/tavrin-pythons.XXXXXX")"
trap 'rm -rf "$work"' EXIT
quiet_pip() { "$@" 2>&1 | { grep -v "^WARNING: Location '" || true; }; }

results=()
for python in "${pythons[@]}"; do
    version="$("$python" -c 'import sys; print(sys.version.split()[0])')"
    started=$(date +%s)
    echo "== CPython $version ($python)"
    venv="$work/$version"
    "$python" -m venv "$venv"
    # The build directory goes to the scratch area, never into the source tree.
    SKBUILD_BUILD_DIR="$work/$version-build" quiet_pip "$venv/bin/pip" install -q \
        --disable-pip-version-check "$repo[test]" "mypy>=1.11" >"$work/$version-install.log" ||
        { cat "$work/$version-install.log"; exit 1; }
    built=$(($(date +%s) - started))
    mkdir "$work/$version-run"
    cd "$work/$version-run"
    # The repository's tests, the installed module: the source tree is not on sys.path.
    "$venv/bin/python" -m pytest -q -c "$repo/pyproject.toml" --rootdir "$repo" \
        -p no:cacheprovider "$repo/tests/python" >"$work/$version-pytest.log" 2>&1 ||
        { cat "$work/$version-pytest.log"; exit 1; }
    grep -E '^(SKIPPED|XFAIL|XPASS)' "$work/$version-pytest.log" || true
    tail -n 1 "$work/$version-pytest.log"
    "$venv/bin/python" -m mypy.stubtest tavrin tavrin_solver
    cd "$repo"
    results+=("CPython $version: build ${built} s, total $(($(date +%s) - started)) s")
done

echo "== passed on every CPython"
printf '   %s\n' "${results[@]}"
