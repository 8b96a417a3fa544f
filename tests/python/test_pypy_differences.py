"""Where PyPy's C-API layer differs from CPython's: PuzzleCore refuses the same things with the
same texts on both, releases dropped boards on both, and every difference that remains is named
by the skip that it causes."""

import gc
import os
import subprocess
import sys
import textwrap

import pytest

import tavrin

PuzzleCore = tavrin.PuzzleCore
PYPY = sys.implementation.name == "pypy"
# On PyPy, PuzzleCore is a Python-level class over the engine's C ABI (through cffi).
CFFI = tavrin.__file__.endswith(".py")
TYPE_NAME = "builtins.PuzzleCore"
NOT_BUILT = "PuzzleCore instance has no board: create it with PuzzleCore(mode)"


def raised(action):
    """The exception that `action()` raises, or a failure when it raises none."""
    with pytest.raises(Exception) as caught:
        action()
    return caught.value


def as_for_object(action, name, reference_name):
    """The text this interpreter gives for `action` on a plain object() and attribute
    `reference_name`, said of PuzzleCore and `name`: what a built-in class without an instance
    dict says."""
    error = raised(lambda: action(object(), reference_name))
    assert type(error) is AttributeError
    return str(error).replace("'object'", f"'{TYPE_NAME}'", 1).replace(
        f"'{reference_name}'", f"'{name}'"
    )


def run_python(source):
    """Runs `source` in a fresh interpreter of this kind and returns what it printed."""
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(source)],
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert result.returncode == 0, result.stderr
    return result.stdout


@pytest.mark.parametrize(
    "make_class",
    [
        lambda: type("Sub", (PuzzleCore,), {}),
        lambda: type("Sub", (PuzzleCore,), {"__slots__": ()}),
        lambda: type("Sub", (PuzzleCore,), {}, flag=True),
        lambda: type("Sub", (type("Mixin", (), {}), PuzzleCore), {}),
    ],
    ids=["plain", "slots", "class-keyword", "behind-a-mixin"],
)
def test_subclassing_is_refused_with_the_interpreters_text(make_class):
    reference = str(raised(lambda: type("Sub", (bool,), {})))
    texts = {reference.replace("'bool'", f"'{TYPE_NAME}'")}
    if PYPY and sys.pypy_version_info[:3] >= (7, 3, 19):
        # PyPy 7.3.19 refuses a direct subclass itself, naming the class without its module.
        texts.add(reference.replace("'bool'", "'PuzzleCore'"))
    error = raised(make_class)
    assert type(error) is TypeError
    assert str(error) in texts


def test_a_class_statement_naming_it_as_base_fails():
    with pytest.raises(TypeError, match="is not an acceptable base type"):

        class Sub(PuzzleCore):
            pass


def test_a_subclass_made_past_the_refusal_never_holds_a_board():
    # A base whose __init_subclass__ does not chain up gets past PyPy's refusal; instances of
    # such a class may be too small for a board, so nothing may build or read one there.
    printed = run_python(
        """
        import gc, tavrin
        P = tavrin.PuzzleCore

        class Mixin:
            def __init_subclass__(cls, **kw):
                pass

        try:
            class Sub(Mixin, P):
                pass
        except TypeError as error:
            print("class:", error)
            raise SystemExit
        for attempt in (lambda: P.__new__(Sub, 3), lambda: object.__new__(Sub).get_mode()):
            try:
                attempt()
            except TypeError as error:
                print("refused:", error)
        spares = [object.__new__(Sub) for _ in range(3000)]
        del spares
        gc.collect()
        print("sound:", P(3).get_mode())
        """
    )
    refusal = f"type '{TYPE_NAME}' is not an acceptable base type"
    if PYPY:
        assert printed.splitlines() == [f"refused: {refusal}", f"refused: {NOT_BUILT}", "sound: 3"]
    else:
        assert printed.splitlines() == [f"class: {refusal}"]


ASSIGN = {
    "set": lambda target, name: setattr(target, name, 1),
    "delete": lambda target, name: delattr(target, name),
}


@pytest.mark.parametrize(
    "kind, name, reference_name",
    [
        ("set", "extra", "extra"),
        ("delete", "extra", "extra"),
        ("set", "get_mode", "__str__"),
        ("delete", "get_mode", "__str__"),
        ("set", "__doc__", "__doc__"),
        ("set", "__dict__", "__dict__"),
        ("delete", "__weakref__", "__weakref__"),
    ],
)
def test_attribute_assignment_is_refused_with_the_interpreters_text(kind, name, reference_name):
    core = PuzzleCore(2)
    error = raised(lambda: ASSIGN[kind](core, name))
    assert type(error) is AttributeError
    assert str(error) == as_for_object(ASSIGN[kind], name, reference_name)
    # Nothing was stored that a later read would find.
    assert getattr(core, "extra", None) is None
    assert core.get_mode() == 2


def test_class_assignment_reaches_the_descriptor_of_object():
    # __class__ is a data descriptor of object: the assignment is its to refuse, in its words.
    with pytest.raises(TypeError, match="__class__ assignment"):
        PuzzleCore(1).__class__ = int


def test_attribute_name_must_be_a_str():
    # CPython's text on every CPython; PyPy's own object says "expected str, got int object".
    core = PuzzleCore(1)
    assert str(raised(lambda: core.__setattr__(1, 2))) == (
        "attribute name must be string, not 'int'"
    )


@pytest.mark.skipif(
    PYPY and not CFFI,
    reason="PyPy gives every C-API instance a __dict__, which object.__setattr__ writes to "
    "without asking the type",
)
# Beside a new name, the names under which the Python-level class on PyPy keeps the engine value,
# the access flag and the size: replaced, they would let a read leave the board.
@pytest.mark.parametrize("name", ["extra", "_puzzle", "_access", "_mode"])
def test_object_setattr_is_refused_too(name):
    core = PuzzleCore(2)
    with pytest.raises(AttributeError):
        object.__setattr__(core, name, 100)
    with pytest.raises(AttributeError):
        object.__delattr__(core, name)
    assert core.get_mode() == 2
    assert sorted(cell for row in core.get_puzzle() for cell in row) == [0, 1, 2, 3]


@pytest.mark.skipif(
    PYPY and not CFFI,
    reason="PyPy gives every C-API instance a __dict__ that reads as an empty dict",
)
def test_instances_have_no_dict():
    with pytest.raises(AttributeError):
        PuzzleCore(1).__dict__


@pytest.mark.skipif(
    not PYPY, reason="CPython refuses object.__new__(PuzzleCore): no instance lacks a board"
)
@pytest.mark.parametrize(
    "call",
    [
        lambda core: core.move_sequence("ud"),
        lambda core: core.get_puzzle(),
        lambda core: core.move_tile("U"),
        lambda core: core.duration(),
        lambda core: core.get_cmds_str(),
        lambda core: core.get_mode(),
    ],
    ids=["move_sequence", "get_puzzle", "move_tile", "duration", "get_cmds_str", "get_mode"],
)
def test_an_instance_without_a_board_is_refused_by_every_method(call):
    # PyPy's object.__new__ does not consult the type's constructor, so it makes an instance
    # whose engine value was never built.
    core = object.__new__(PuzzleCore)
    for _ in range(2):
        error = raised(lambda: call(core))
        assert type(error) is TypeError and str(error) == NOT_BUILT


def test_an_instance_without_a_board_deallocates_cleanly():
    # CPython refuses to make one; on PyPy, dropping it must not touch the board it never had.
    output = run_python(
        """
        import gc, tavrin
        for _ in range(100):
            try:
                core = object.__new__(tavrin.PuzzleCore)
            except TypeError as error:
                print(error)
                break
            del core
        gc.collect()
        print("released")
        """
    )
    refusal = f"object.__new__({TYPE_NAME}) is not safe, use {TYPE_NAME}.__new__()"
    assert output.splitlines() == ([] if PYPY else [refusal]) + ["released"]


@pytest.mark.skipif(
    not os.path.exists("/proc/self/status"), reason="reads the peak resident size from /proc"
)
@pytest.mark.parametrize(
    "make",
    ["tavrin.PuzzleCore(1000)", "tavrin.PuzzleCore(4); core.move_sequence(TEXT)"],
    ids=["cells", "log"],
)
def test_dropped_boards_are_released_without_an_explicit_collection(make):
    # 300 boards of 1000 x 1000 cells, or with logs of 10 MB, are 1.2 or 3 GB if nothing is
    # released before the end; PyPy's collector cannot see the boards' memory by itself. The
    # peak is the new process's own (VmHWM): getrusage's would include the pages of the test
    # process that forked it.
    output = run_python(
        f"""
        import tavrin
        TEXT = "lurd" * 2_500_000
        for _ in range(300):
            core = {make}
            del core
        with open("/proc/self/status") as status:
            print(next(line.split()[1] for line in status if line.startswith("VmHWM:")))
        """
    )
    peak_bytes = int(output) * 1024
    assert peak_bytes < 200 * 2**20


def test_kept_boards_survive_the_collections_that_dropped_ones_cause():
    kept = []
    for index in range(120):
        core = PuzzleCore(500)
        core.move_tile("U")
        if index % 10 == 0:
            kept.append((core, core.get_cmds_str()))
        del core
    gc.collect()
    for core, log in kept:
        assert core.get_mode() == 500
        assert core.get_cmds_str() == log
        cells = sorted(cell for row in core.get_puzzle() for cell in row)
        assert cells == list(range(500 * 500))


def test_a_second_import_keeps_the_type_and_the_namespace():
    output = run_python(
        """
        import sys, tavrin
        first = tavrin
        del sys.modules["tavrin"]
        import tavrin as second
        print(second.PuzzleCore is first.PuzzleCore, second.__all__, repr(second.__doc__))
        """
    )
    assert output.split(" ", 1) == ["True", "['PuzzleCore'] ''\n"]


@pytest.mark.skipif(
    PYPY and not CFFI,
    reason="PyPy calls an extension's init function once per process and makes a new module "
    "object from its copy for a second import",
)
def test_a_second_import_gives_the_cached_module():
    output = run_python(
        """
        import sys, tavrin
        first = tavrin
        del sys.modules["tavrin"]
        import tavrin as second
        print(second is first)
        """
    )
    assert output == "True\n"
