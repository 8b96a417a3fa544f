"""The module object, the PuzzleCore type, construction, the readers and deallocation."""

import gc
import importlib.machinery
import importlib.util
import inspect
import os
import sys
import weakref

import pytest

import tavrin

PuzzleCore = tavrin.PuzzleCore
PYPY = sys.implementation.name == "pypy"
# On PyPy, PuzzleCore is a Python-level class over the engine's C ABI (through cffi).
CFFI = tavrin.__file__.endswith(".py")

METHOD_SIGNATURES = {
    "move_sequence": "($self, sequence)",
    "get_puzzle": "($self)",
    "move_tile": "($self, direction)",
    "duration": "($self)",
    "get_cmds_str": "($self)",
    "get_mode": "($self)",
}


def test_module_namespace():
    assert tavrin.__all__ == ["PuzzleCore"]
    assert tavrin.__doc__ == ""
    assert {name for name in vars(tavrin) if not name.startswith("__")} == {"PuzzleCore"}


def test_second_initialisation_keeps_the_type_and_the_namespace():
    spec = importlib.util.spec_from_file_location("tavrin", tavrin.__file__)
    again = importlib.util.module_from_spec(spec)
    if isinstance(spec.loader, importlib.machinery.ExtensionFileLoader):
        # The extension module's init function hands back its cached module.
        assert again is tavrin
    spec.loader.exec_module(again)
    # A second run of the population steps would have appended to __all__ again.
    assert again.__all__ == ["PuzzleCore"]
    assert again.PuzzleCore is PuzzleCore
    assert {name for name in vars(again) if not name.startswith("__")} == {"PuzzleCore"}


def test_type_names_and_bases():
    assert PuzzleCore.__name__ == "PuzzleCore"
    assert PuzzleCore.__qualname__ == "PuzzleCore"
    assert PuzzleCore.__module__ == "builtins"
    assert PuzzleCore.__mro__ == (PuzzleCore, object)
    assert PuzzleCore.__doc__ == ""
    # Neither a base type nor tracked by the cycle collector.
    assert PuzzleCore.__flags__ & (1 << 10 | 1 << 14) == 0


@pytest.mark.skipif(PYPY, reason="PyPy shows the class as <class 'PuzzleCore'>")
def test_class_repr():
    assert repr(PuzzleCore) == "<class 'builtins.PuzzleCore'>"
    assert repr(PuzzleCore(1)).startswith("<builtins.PuzzleCore object at 0x")


def test_method_table_in_order():
    methods = [name for name in vars(PuzzleCore) if not name.startswith("_")]
    assert methods == list(METHOD_SIGNATURES)
    for name in methods:
        assert getattr(PuzzleCore, name).__doc__ is None, name


@pytest.mark.skipif(not PYPY and sys.version_info < (3, 10),
                    reason="CPython 3.9 drops the signature line of a class doc from a spec")
@pytest.mark.skipif(PYPY and not CFFI and sys.pypy_version_info[:3] >= (7, 3, 19),
                    reason="PyPy 7.3.19 gives every C-API class __text_signature__ None")
def test_class_text_signature():
    assert str(inspect.signature(PuzzleCore)) == "(mode)"
    if CFFI:
        pytest.skip("PyPy's type.__text_signature__ reads None for every Python-level class")
    assert PuzzleCore.__text_signature__ == "(mode)"


@pytest.mark.skipif(PYPY and not CFFI,
                    reason="PyPy's method descriptors have no __text_signature__")
def test_method_text_signatures():
    for name, signature in METHOD_SIGNATURES.items():
        assert getattr(PuzzleCore, name).__text_signature__ == signature
    assert str(inspect.signature(PuzzleCore(1).move_tile)) == "(direction)"


def test_cannot_be_subclassed():
    with pytest.raises(TypeError, match="is not an acceptable base type"):
        type("Sub", (PuzzleCore,), {})


def test_instances_take_no_new_attributes():
    core = PuzzleCore(2)
    with pytest.raises(AttributeError):
        core.extra = 1
    with pytest.raises(AttributeError):
        core.get_mode = None
    assert core.get_mode() == 2


@pytest.mark.skipif(PYPY, reason="PyPy allows weak references to every object")
def test_no_weak_references():
    with pytest.raises(TypeError, match="cannot create weak reference"):
        weakref.ref(PuzzleCore(1))


@pytest.mark.skipif(PYPY, reason="PyPy's object.__new__ does not consult the type's constructor; "
                    "the instance it makes has no board and every method refuses it")
def test_object_new_cannot_make_an_empty_instance():
    with pytest.raises(TypeError):
        object.__new__(PuzzleCore)


@pytest.mark.parametrize(
    "cls, text",
    [
        (int, "builtins.PuzzleCore.__new__(int): int is not a subtype of builtins.PuzzleCore"),
        (5, "builtins.PuzzleCore.__new__(X): X is not a type object (int)"),
    ],
    ids=["foreign-class", "not-a-class"],
)
def test_new_refuses_a_class_that_is_no_puzzle_core(cls, text):
    # CPython refuses these itself; PyPy would otherwise hand them to the constructor.
    with pytest.raises(TypeError) as caught:
        PuzzleCore.__new__(cls, 3)
    assert str(caught.value) == text
    assert PuzzleCore.__new__(PuzzleCore, 3).get_mode() == 3


@pytest.mark.parametrize("n", [1, 2, 3, 4, 7])
def test_construction_and_readers(n):
    core = PuzzleCore(n)
    mode = core.get_mode()
    assert type(mode) is int and mode == n
    board = core.get_puzzle()
    assert type(board) is list and len(board) == n
    assert all(type(row) is list and len(row) == n for row in board)
    cells = [cell for row in board for cell in row]
    assert all(type(cell) is int for cell in cells)
    assert sorted(cells) == list(range(n * n))
    log = core.get_cmds_str()
    assert type(log) is str and len(log) == 1000 and set(log) <= set("UDLR")


def test_size_one_board():
    core = PuzzleCore(1)
    assert core.get_puzzle() == [[0]]
    assert len(core.get_cmds_str()) == 1000


def test_instances_share_nothing():
    first, second = PuzzleCore(3), PuzzleCore(3)
    board, log = second.get_puzzle(), second.get_cmds_str()
    first.move_sequence("uldrurdl" * 4)
    assert (second.get_puzzle(), second.get_cmds_str()) == (board, log)


def test_get_puzzle_returns_fresh_lists():
    core = PuzzleCore(3)
    first, second = core.get_puzzle(), core.get_puzzle()
    assert first == second and first is not second
    assert all(a is not b for a, b in zip(first, second))
    snapshot = [row[:] for row in first]
    first.append([9])
    first[0][0] = 99
    assert core.get_puzzle() == second == snapshot


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs Linux /proc")
def test_deallocation_releases_the_board():
    # 30 boards of 1000 x 1000 cells hold 120 MB if deallocation leaks them.
    gc.collect()
    before = resident_bytes()
    for _ in range(30):
        core = PuzzleCore(1000)
        del core
        gc.collect()
    assert resident_bytes() - before < 60 * 2**20
