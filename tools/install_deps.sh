#!/usr/bin/env bash
# Installs the Debian packages that building and testing need; installs nothing already there.
# Usage: tools/install_deps.sh [group...]   groups: core (default), pypy, debug, sanitize, fuzz
set -euo pipefail

declare -A GROUPS_PACKAGES=(
    [core]="g++ make cmake ninja-build libgtest-dev unicode-data python3-venv"
    [pypy]="pypy3 pypy3-dev pypy3-venv"
    [debug]="python3-dbg python3-dev"
    [sanitize]="clang libclang-rt-dev"
    [fuzz]="clang libclang-rt-dev"
)

groups=("$@")
[ ${#groups[@]} -eq 0 ] && groups=(core)

missing=()
for group in "${groups[@]}"; do
    for package in ${GROUPS_PACKAGES[$group]}; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
done

if [ ${#missing[@]} -ne 0 ]; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
fi
