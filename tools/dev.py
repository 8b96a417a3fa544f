#!/usr/bin/env python3
"""The way in for tavrin's developers; runs on any Python 3.9 or newer with its standard library.

    python3 tools/dev.py play [play.py options]   build tavrin into .venv and play in this terminal
    python3 tools/dev.py test [session ...]       install what the tests need, run the nox session
                                                  `tests` (and the sessions named), one verdict
    python3 tools/dev.py nox [nox options]        any nox command: `nox -l`, `nox -s lint`, ...
    python3 tools/dev.py deps [group ...]         install Debian packages: core, pypy, debug,
                                                  sanitize, fuzz, lint (default: core)

Nothing is pip-installed into the interpreter that runs this: the game gets the project's .venv,
nox gets build/nox-venv, and every nox session makes its own environments under build/. Debian
packages come from apt-get (through sudo when not root), and only those not yet installed.
"""

from __future__ import annotations

import json
import os
import resource
import shutil
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = ROOT / "build"
PROJECT_VENV = ROOT / ".venv"
NOX_VENV = BUILD / "nox-venv"
# Each session writes what its suites counted here; the verdict sums the files.
RESULTS = BUILD / "results"
NOX_REQUIREMENT = "nox>=2024.4.15"

DEBIAN_GROUPS = {
    "core": ["g++", "make", "cmake", "ninja-build", "libgtest-dev", "unicode-data", "binutils",
             "git"],
    "pypy": ["pypy3", "pypy3-dev", "pypy3-venv"],
    "debug": ["python3-dbg", "python3-dev"],
    # The unversioned runtime package exists on Debian 12 and 13 alike.
    "sanitize": ["g++"],
    "fuzz": ["clang", "libclang-rt-dev"],
    "lint": ["clang-format"],
    # The other Debian release's root, made by tools/other_release.py.
    "other-release": ["debootstrap"],
}
# What building the module needs, beside the interpreter's own headers.
BUILD_PACKAGES = ["g++", "cmake", "ninja-build"]
# The sources whose change makes an installed module stale.
MODULE_SOURCES = ["CMakeLists.txt", "pyproject.toml", "engine", "module", "stubs", "cabi",
                  "pypy"]


def say(text: str) -> None:
    print(f"dev: {text}", flush=True)


def fail(text: str) -> None:
    sys.exit(f"dev: {text}")


# ---- Debian packages ---------------------------------------------------------------------------


def missing_debian_packages(names: list[str]) -> list[str]:
    missing = []
    for name in dict.fromkeys(names):
        status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", name],
                                capture_output=True, text=True).stdout
        if "install ok installed" not in status:
            missing.append(name)
    return missing


def install_debian_packages(names: list[str]) -> None:
    """Installs the packages that are not installed yet, through sudo when not root."""
    if shutil.which("dpkg-query") is None or shutil.which("apt-get") is None:
        say(f"not a Debian system: make sure these are installed: {' '.join(names)}")
        return
    missing = missing_debian_packages(names)
    if not missing:
        return
    command = ["apt-get"]
    if os.geteuid() != 0:
        if shutil.which("sudo") is None:
            fail(f"these Debian packages are missing and sudo is not installed; as root run:\n"
                 f"    apt-get install {' '.join(missing)}")
        command = ["sudo", "apt-get"]
    say(f"installing Debian packages: {' '.join(missing)}")
    # Another apt run on the machine holds the lock for a while; wait for it instead of failing.
    lock_wait = ["-o", "DPkg::Lock::Timeout=600"]
    environment = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run([*command, *lock_wait, "update", "-qq"], check=True, env=environment)
    subprocess.run([*command, *lock_wait, "install", "-y", "-qq", "--no-install-recommends",
                    *missing], check=True, env=environment, stdout=subprocess.DEVNULL)
    still_missing = missing_debian_packages(missing)
    if still_missing:
        fail(f"apt-get did not install {' '.join(still_missing)}")


def interpreter_facts(python: str) -> dict[str, str]:
    script = ("import json, sys, sysconfig, importlib.util as u; print(json.dumps({"
              "'base_prefix': sys.base_prefix, 'version': '%d.%d' % sys.version_info[:2], "
              "'include': sysconfig.get_paths()['include'], "
              "'implementation': sys.implementation.name, "
              "'ensurepip': u.find_spec('ensurepip') is not None}))")
    return json.loads(subprocess.run([python, "-c", script], check=True, capture_output=True,
                                     text=True).stdout)


def interpreter_packages(python: str, *, headers: bool) -> list[str]:
    """The Debian packages a Debian interpreter lacks for venvs (and, if asked, for building
    extensions): Debian splits ensurepip and the headers out of the interpreter's package."""
    facts = interpreter_facts(python)
    if not facts["base_prefix"].startswith("/usr"):
        return []  # pyenv's, or any other self-contained build: it has both
    prefix = "pypy3" if facts["implementation"] == "pypy" else f"python{facts['version']}"
    packages = []
    if not facts["ensurepip"]:
        packages.append(f"{prefix}-venv")
    if headers and not Path(facts["include"], "Python.h").exists():
        packages.append(f"{prefix}-dev")
    return packages


# ---- virtual environments ----------------------------------------------------------------------


def python_of(venv: Path) -> Path:
    return venv / "bin" / "python"


def make_venv(venv: Path, python: str, *, headers: bool = False) -> Path:
    """Creates the venv with `python` unless one made with the same interpreter is there."""
    install_debian_packages(interpreter_packages(python, headers=headers))
    marker = venv / "tavrin-interpreter"
    wanted = os.path.realpath(python)
    if python_of(venv).exists() and marker.exists() and marker.read_text() == wanted:
        return python_of(venv)
    if venv.exists():
        shutil.rmtree(venv)
    say(f"creating {venv.relative_to(ROOT)} with {python}")
    result = subprocess.run([python, "-m", "venv", str(venv)], capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"`{python} -m venv` failed:\n{result.stdout}{result.stderr}")
    marker.write_text(wanted)
    return python_of(venv)


def pip_install(python: Path, *requirements: str, environment: dict[str, str] | None = None
                ) -> None:
    result = subprocess.run([str(python), "-m", "pip", "install", "-q",
                             "--disable-pip-version-check", *requirements],
                            capture_output=True, text=True, env=environment)
    if result.returncode != 0:
        fail(f"pip install {' '.join(requirements)} failed:\n{result.stdout}{result.stderr}")


# ---- play --------------------------------------------------------------------------------------


def newest_source_time() -> float:
    newest = 0.0
    for name in MODULE_SOURCES:
        path = ROOT / name
        files = [path] if path.is_file() else [p for p in path.rglob("*") if p.is_file()]
        newest = max([newest, *(p.stat().st_mtime for p in files)])
    return newest


def installed_module_time(python: Path) -> float | None:
    script = "import os, tavrin; print(os.path.getmtime(tavrin.__file__))"
    result = subprocess.run([str(python), "-c", script], capture_output=True, text=True,
                            cwd=BUILD if BUILD.exists() else "/")
    return float(result.stdout) if result.returncode == 0 else None


def play(arguments: list[str]) -> None:
    if PROJECT_VENV.exists() and python_of(PROJECT_VENV).exists():
        python = python_of(PROJECT_VENV)  # the project's venv, whoever made it
        install_debian_packages(BUILD_PACKAGES + interpreter_packages(str(python), headers=True))
    else:
        install_debian_packages(BUILD_PACKAGES)
        python = make_venv(PROJECT_VENV, sys.executable, headers=True)
    installed = installed_module_time(python)
    if installed is None or installed < newest_source_time():
        say("building tavrin into .venv (a minute or two the first time)")
        environment = dict(os.environ, SKBUILD_BUILD_DIR=str(BUILD / "venv-module"))
        pip_install(python, str(ROOT), environment=environment)
    os.execv(str(python), [str(python), str(ROOT / "examples" / "play.py"), *arguments])


# ---- nox and the verdict -----------------------------------------------------------------------


def nox_command() -> list[str]:
    python = make_venv(NOX_VENV, sys.executable)
    if subprocess.run([str(python), "-c", "import nox"], capture_output=True).returncode != 0:
        say(f"installing nox into {NOX_VENV.relative_to(ROOT)}")
        pip_install(python, NOX_REQUIREMENT)
    return [str(python), "-m", "nox", "--noxfile", str(ROOT / "noxfile.py")]


def run_nox(arguments: list[str]) -> int:
    return subprocess.run([*nox_command(), *arguments], cwd=ROOT).returncode


def verdict(sessions: list[str], failed_sessions: list[str]) -> bool:
    """Prints what each session's suites counted, then one line summing them all."""
    totals = {"passed": 0, "failed": 0, "skipped": 0}
    recorded = {}
    for session in sessions:
        path = RESULTS / f"{session}.json"
        recorded[session] = json.loads(path.read_text()) if path.exists() else []
    width = max([len(suite["name"]) for suites in recorded.values() for suite in suites] or [0])
    print("\nsuites:", flush=True)
    for session, suites in recorded.items():
        for suite in suites:
            print(f"  {session:14} {suite['name']:{width}} {suite['passed']:6} passed"
                  f" {suite['failed']:4} failed {suite['skipped']:4} skipped")
            for key in totals:
                totals[key] += suite[key]
        if session in failed_sessions:
            # A session that stopped early may have reported no failing suite itself.
            if not any(suite["failed"] for suite in suites):
                totals["failed"] += 1
            print(f"  {session:14} FAILED: see its output above")
    print(f"all: {totals['passed']} passed, {totals['failed']} failed, "
          f"{totals['skipped']} skipped", flush=True)
    return totals["failed"] == 0 and not failed_sessions


def children_cpu_seconds() -> float:
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def test(sessions: list[str]) -> int:
    sessions = list(dict.fromkeys(["tests", *sessions]))
    command = nox_command()
    for session in sessions:
        (RESULTS / f"{session}.json").unlink(missing_ok=True)
    failed, durations = [], []
    for session in sessions:
        print(f"\n=== {session}", flush=True)
        started, cpu_before = time.monotonic(), children_cpu_seconds()
        status = subprocess.run([*command, "-s", session], cwd=ROOT).returncode
        seconds = round(time.monotonic() - started)
        # On a shared machine the wall clock says more about the neighbours than the session.
        cpu = round(children_cpu_seconds() - cpu_before)
        durations.append((session, seconds, cpu, status))
        print(f"=== {session}: {'ok' if status == 0 else 'FAILED'} in {seconds} s "
              f"(CPU {cpu} s)", flush=True)
        if status != 0:
            failed.append(session)
    if len(sessions) > 1:
        print("\nsessions:")
        for session, seconds, cpu, status in durations:
            print(f"  {session:14} {'ok' if status == 0 else 'FAILED':6} {seconds:5} s"
                  f"   CPU {cpu:5} s")
    return 0 if verdict(sessions, failed) else 1


def main() -> int:
    if sys.version_info < (3, 9):  # noqa: UP036  (a clear message on an older python3)
        fail(f"needs Python 3.9 or newer; this is {sys.version.split()[0]}")
    command, arguments = (sys.argv[1], sys.argv[2:]) if len(sys.argv) > 1 else ("", [])
    # Ninja would run two more compilers than there are cores; CMake's builds (pip's included)
    # take this instead.
    os.environ.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 2))
    if command == "play":
        play(arguments)
    elif command == "test":
        install_debian_packages(DEBIAN_GROUPS["core"])
        return test(arguments)
    elif command == "nox":
        return run_nox(arguments)
    elif command == "deps":
        unknown = sorted(set(arguments) - set(DEBIAN_GROUPS))
        if unknown:
            fail(f"unknown group {', '.join(unknown)}; groups: {', '.join(DEBIAN_GROUPS)}")
        install_debian_packages([p for g in arguments or ["core"] for p in DEBIAN_GROUPS[g]])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
