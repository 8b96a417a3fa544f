#!/usr/bin/env python3
"""Runs the project's checks on the other supported Debian release, in a chroot.

The project supports Debian 12 (bookworm) and 13 (trixie). On one of them, this makes a chroot
of the other with debootstrap, from the same Debian mirror that the host's apt uses, and runs a
command in it on a fresh copy of the working tree (tracked and untracked files that git does not
ignore, with their uncommitted changes). The root is cached under the build folder and reused.

Usage: other_release.py [--root DIR] [--command TEXT] [--prepare-only]
Needs root (debootstrap, chroot and mount). Exits with the command's status.
"""

import argparse
import contextlib
import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
RELEASES = {"bookworm": "12", "trixie": "13"}
OTHER = {"bookworm": "trixie", "trixie": "bookworm"}
# Where the copy of the working tree lives inside the chroot.
TREE_INSIDE = "/src/tavrin"
# Written last when a root is complete; a root without it is half-made and is made anew.
READY_MARK = ".tavrin-root-ready"
# The same checks as on the host, through the same runner, which makes its own environments
# under the build folder: the release's own python3 is externally managed (PEP 668).
DEFAULT_COMMAND = "python3 tools/dev.py test leaks sanitize fuzz"
# What debootstrap adds to a minimal system; then the project's own dependency step installs the
# checks' packages, once, so that a run spends its time on the checks. (The checks run that step
# again and find everything there.)
BASE_PACKAGES = ["ca-certificates", "python3", "python3-venv", "git"]
PREPARE_COMMAND = "python3 tools/dev.py deps core pypy debug sanitize fuzz"
# What the chroot sees, in mounting order: the kernel's file systems, the host's devices and
# terminals, and shared memory of its own.
MOUNTS = [
    ("proc", ["-t", "proc", "proc"]),
    ("sys", ["-t", "sysfs", "sysfs"]),
    ("dev", ["--bind", "/dev"]),
    ("dev/pts", ["--bind", "/dev/pts"]),
    ("dev/shm", ["-t", "tmpfs", "tmpfs"]),
]


class Failure(Exception):
    """A step failed; the message says which and why."""


def say(text):
    print(f"== {text}", flush=True)


def run(args, **kwargs):
    kwargs.setdefault("stdin", subprocess.DEVNULL)
    completed = subprocess.run(args, **kwargs)
    if completed.returncode != 0:
        raise Failure(f"{' '.join(map(str, args))} exited {completed.returncode}")
    return completed


def os_release(root=Path("/")):
    fields = {}
    for line in (root / "etc/os-release").read_text().splitlines():
        key, _, value = line.partition("=")
        fields[key] = value.strip('"')
    return fields


def host_codename():
    codename = os_release().get("VERSION_CODENAME", "")
    if codename not in OTHER:
        raise Failure(f"this host is Debian {codename or '(unknown)'}; supported: "
                      f"{', '.join(OTHER)}")
    return codename


def debian_mirror(codename, sources=Path("/etc/apt")):
    """The URI of the first apt source that serves the host's own release (not its security
    updates), read from one-line and deb822 source files alike."""
    files = [sources / "sources.list", *sorted((sources / "sources.list.d").glob("*"))]
    for path in files:
        if not path.is_file():
            continue
        text = path.read_text()
        if path.suffix == ".sources":
            for stanza in re.split(r"\n\s*\n", text):
                fields = dict(re.findall(r"^([A-Za-z-]+):\s*(.*)$", stanza, re.M))
                if "deb" in fields.get("Types", "").split() and codename in fields.get(
                        "Suites", "").split():
                    return fields["URIs"].split()[0]
        else:
            for line in text.splitlines():
                match = re.match(r"^\s*deb\s+(?:\[[^]]*\]\s+)?(\S+)\s+(\S+)", line)
                if match and match.group(2) == codename:
                    return match.group(1)
    raise Failure(f"no apt source for {codename} in {sources}")


def mounts_under(root):
    """Mount points at or below `root`, deepest first."""
    prefix = str(root.resolve())
    points = []
    with open("/proc/self/mountinfo") as mountinfo:
        for line in mountinfo:
            point = line.split()[4].replace("\\040", " ")
            if point == prefix or point.startswith(prefix + "/"):
                points.append(point)
    return sorted(points, key=len, reverse=True)


def unmount_all(root):
    for point in mounts_under(root):
        if subprocess.run(["umount", point], stderr=subprocess.DEVNULL).returncode != 0:
            subprocess.run(["umount", "--lazy", point])
    left = mounts_under(root)
    if left:
        raise Failure(f"still mounted: {', '.join(left)}")


def end_process_group(process):
    """SIGTERM to every process of the command's session, then SIGKILL to whatever is left."""
    for signum in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(process.pid, signum)
        except ProcessLookupError:
            return
        with contextlib.suppress(subprocess.TimeoutExpired):
            process.wait(timeout=10)


class Chroot:
    """The mounts a command in the root needs, undone on every way out of the block."""

    def __init__(self, root):
        self.root = root

    def __enter__(self):
        unmount_all(self.root)  # left over from a run that was killed
        try:
            for target, options in MOUNTS:
                (self.root / target).mkdir(parents=True, exist_ok=True)
                run(["mount", *options, self.root / target])
                # Where the host's mounts are shared (systemd), mounting and unmounting in the
                # root must not reach back to the host's /dev.
                run(["mount", "--make-slave", self.root / target])
        except BaseException:
            unmount_all(self.root)
            raise
        return self

    def __exit__(self, *exc):
        unmount_all(self.root)

    def run(self, command, cwd="/"):
        """Runs the shell command in the root with a clean environment and no standard input;
        returns its exit status."""
        environment = {
            "PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
            "HOME": "/root",
            "LANG": "C.UTF-8",
            "CI": "true",
            "DEBIAN_FRONTEND": "noninteractive",
            "TERM": os.environ.get("TERM", "dumb"),
            # The host's certificate authorities, copied in: pip needs them behind this
            # network's TLS proxy.
            "SSL_CERT_FILE": "/etc/ssl/certs/ca-certificates.crt",
            "PIP_CERT": "/etc/ssl/certs/ca-certificates.crt",
            "PIP_DISABLE_PIP_VERSION_CHECK": "1",
        }
        # A session of its own, so that on the way out every process it started can be ended
        # before the file systems under them are unmounted.
        process = subprocess.Popen(
            ["chroot", self.root, "/usr/bin/env", "-i",
             *(f"{k}={v}" for k, v in environment.items()),
             "/bin/bash", "-c", f"cd {cwd} && {command}"],
            stdin=subprocess.DEVNULL, start_new_session=True,
        )
        try:
            return process.wait()
        except BaseException:
            end_process_group(process)
            raise


def copy_certificates(root):
    """The host's certificate authorities, as a bundle and as local certificates, so that the
    root's own update-ca-certificates keeps them."""
    local = Path("/usr/local/share/ca-certificates")
    target = root / local.relative_to("/")
    target.mkdir(parents=True, exist_ok=True)
    if local.is_dir():
        for certificate in local.glob("*.crt"):
            shutil.copy2(certificate, target / certificate.name)
    bundle = Path("/etc/ssl/certs/ca-certificates.crt")
    (root / "etc/ssl/certs").mkdir(parents=True, exist_ok=True)
    shutil.copy2(bundle, root / bundle.relative_to("/"))


def copy_tree(root):
    """The working tree as git sees it (tracked files with their changes, and untracked files it
    does not ignore) to TREE_INSIDE; the copy's build folder is kept for reuse."""
    target = root / TREE_INSIDE.lstrip("/")
    target.mkdir(parents=True, exist_ok=True)
    for entry in target.iterdir():
        if entry.name != "build":
            shutil.rmtree(entry) if entry.is_dir() and not entry.is_symlink() else entry.unlink()
    listing = run(["git", "-C", REPO, "ls-files", "-z", "--cached", "--others",
                   "--exclude-standard"], capture_output=True).stdout.decode()
    copied = 0
    for name in filter(None, listing.split("\0")):
        source = REPO / name
        if not source.exists() and not source.is_symlink():
            continue  # deleted in the working tree
        destination = target / name
        destination.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(source, destination, follow_symlinks=False)
        copied += 1
    return copied


def prepare_root(root, release, mirror):
    """Makes the root unless a complete one is there; returns the seconds it took."""
    if (root / READY_MARK).exists():
        return None
    started = time.monotonic()
    if root.exists():
        say(f"removing the incomplete root {root}")
        unmount_all(root)
        shutil.rmtree(root)  # nothing is mounted in it any more
    root.parent.mkdir(parents=True, exist_ok=True)
    say(f"debootstrap {release} from {mirror} into {root}")
    log = root.parent / f"{root.name}.debootstrap.log"
    with open(log, "w") as output:
        status = subprocess.run(
            ["debootstrap", "--variant=minbase", f"--include={','.join(BASE_PACKAGES)}",
             release, root, mirror],
            stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
        ).returncode
    if status != 0:
        print(log.read_text()[-4000:], end="")
        raise Failure(f"debootstrap exited {status}; the log is {log}")
    shutil.copy2("/etc/resolv.conf", root / "etc/resolv.conf")
    copy_certificates(root)
    copy_tree(root)
    with Chroot(root) as chroot:
        if chroot.run("update-ca-certificates >/dev/null") != 0:
            raise Failure("update-ca-certificates failed in the root")
        say(f"the checks' packages: {PREPARE_COMMAND}")
        if chroot.run(PREPARE_COMMAND, cwd=TREE_INSIDE) != 0:
            raise Failure(f"{PREPARE_COMMAND} failed in the root")
    (root / READY_MARK).write_text(f"{release}\n")
    return time.monotonic() - started


@contextlib.contextmanager
def exclusive_use(root):
    """One run at a time per root: a second would unmount the first one's file systems."""
    root.parent.mkdir(parents=True, exist_ok=True)
    with open(root.parent / f"{root.name}.lock", "w") as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            say(f"waiting for another run on {root} to end")
            fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def terminate_on_signals():
    """SIGTERM and SIGHUP end the run like Ctrl-C, so the mounts are undone on the way out."""

    def stop(signum, frame):
        raise KeyboardInterrupt(f"signal {signum}")

    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, stop)


def run_on_other_release(command=DEFAULT_COMMAND, root=None, prepare_only=False):
    """Makes or reuses the other release's root and runs `command` (one shell command) in the
    copy of the working tree there; returns its exit status."""
    if os.geteuid() != 0:
        print("other_release: needs root for debootstrap, chroot and mount", file=sys.stderr)
        return 2
    host = host_codename()
    release = OTHER[host]
    root = Path(root or REPO / "build" / f"debian{RELEASES[release]}-root").resolve()
    with exclusive_use(root):
        seconds = prepare_root(root, release, debian_mirror(host))
        made = "reused" if seconds is None else f"made in {seconds:.0f} s"
        version = os_release(root).get("VERSION", release)
        say(f"Debian {version} root {root}: {made}")
        if prepare_only:
            return 0
        say(f"copying the working tree to {TREE_INSIDE}: {copy_tree(root)} files")
        copy_certificates(root)
        started = time.monotonic()
        with Chroot(root) as chroot:
            status = chroot.run(command, cwd=TREE_INSIDE)
    verdict = "passed" if status == 0 else f"failed (exit {status})"
    say(f"Debian {version}: the checks {verdict} in {time.monotonic() - started:.0f} s")
    return status


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=Path, help="default: build/debian<N>-root")
    parser.add_argument("--command", default=DEFAULT_COMMAND,
                        help=f"shell command run in {TREE_INSIDE} inside the root")
    parser.add_argument("--prepare-only", action="store_true")
    args = parser.parse_args(argv)
    terminate_on_signals()
    try:
        return run_on_other_release(args.command, args.root, args.prepare_only)
    except Failure as failure:
        print(f"other_release: {failure}", file=sys.stderr)
        return 1
    except KeyboardInterrupt as interruption:
        print(f"other_release: interrupted {interruption}; nothing is left mounted",
              file=sys.stderr)
        return 130


if __name__ == "__main__":
    sys.exit(main())
