"""Argument binding, conversions, access flags and error reporting, as Python sees them."""

import operator
import re

import pytest

import tavrin

from argument_objects import (
    PYPY_NAMES_CLASSES_FIRST,
    PYPY_NAMES_CLASSES_FIRST_REASON,
    Index,
    IndexRaises,
    KeyShown,
    Nameless,
    Reentrant,
    ReentrantMeta,
    Text,
    Unprintable,
    type_error_with_cause,
)

PuzzleCore = tavrin.PuzzleCore
names_classes_first = pytest.mark.skipif(PYPY_NAMES_CLASSES_FIRST,
                                         reason=PYPY_NAMES_CLASSES_FIRST_REASON)


class Outer:
    class Inner:
        pass


class TypeErrorSubclass(TypeError):
    pass


def index_message(value):
    """The interpreter's own message for a value that operator.index refuses."""
    with pytest.raises(TypeError) as info:
        operator.index(value)
    return str(info.value)


def encode_error(text):
    with pytest.raises(UnicodeEncodeError) as info:
        text.encode("utf-8")
    return str(info.value)


NEW = "PuzzleCore.__new__()"
TILE = "PuzzleCore.move_tile()"
SEQ = "PuzzleCore.move_sequence()"
STRING = "object cannot be converted to 'PyString'"

# (call on an instance of size 3, exception type, exact message)
MESSAGES = {
    "new-missing": (lambda p: PuzzleCore(), TypeError,
                    f"{NEW} missing 1 required positional argument: 'mode'"),
    "new-two": (lambda p: PuzzleCore(3, 4), TypeError,
                f"{NEW} takes 1 positional arguments but 2 were given"),
    "new-three": (lambda p: PuzzleCore(3, 4, 5), TypeError,
                  f"{NEW} takes 1 positional arguments but 3 were given"),
    "new-count-before-keywords": (lambda p: PuzzleCore(3, 4, mode=5), TypeError,
                                  f"{NEW} takes 1 positional arguments but 2 were given"),
    "new-count-before-bad-keyword": (lambda p: PuzzleCore(3, 4, n=5), TypeError,
                                     f"{NEW} takes 1 positional arguments but 2 were given"),
    "new-multiple": (lambda p: PuzzleCore(3, mode=4), TypeError,
                     f"{NEW} got multiple values for argument 'mode'"),
    "new-unexpected": (lambda p: PuzzleCore(n=3), TypeError,
                       f"{NEW} got an unexpected keyword argument 'n'"),
    "new-unexpected-after-mode": (lambda p: PuzzleCore(mode=3, n=1), TypeError,
                                  f"{NEW} got an unexpected keyword argument 'n'"),
    "new-unexpected-before-mode": (lambda p: PuzzleCore(n=1, mode=3), TypeError,
                                   f"{NEW} got an unexpected keyword argument 'n'"),
    "new-unexpected-before-bad-value": (lambda p: PuzzleCore(None, n=1), TypeError,
                                        f"{NEW} got an unexpected keyword argument 'n'"),
    "new-key-shown-by-str": (lambda p: PuzzleCore(**{KeyShown("zz"): 1}), TypeError,
                             f"{NEW} got an unexpected keyword argument 'shown'"),
    "new-key-without-utf8": (lambda p: PuzzleCore(**{"\ud800": 1}), TypeError,
                             f"{NEW} got an unexpected keyword argument '\ud800'"),
    "new-float": (lambda p: PuzzleCore(3.0), TypeError,
                  "argument 'mode': " + index_message(3.0)),
    "new-str": (lambda p: PuzzleCore("3"), TypeError, "argument 'mode': " + index_message("3")),
    "new-none": (lambda p: PuzzleCore(None), TypeError, "argument 'mode': " + index_message(None)),
    "new-keyword-float": (lambda p: PuzzleCore(mode=2.5), TypeError,
                          "argument 'mode': " + index_message(2.5)),
    "new-index-returns-str": (lambda p: PuzzleCore(Index("3")), TypeError,
                              "argument 'mode': " + index_message(Index("3"))),
    "new-index-raises-typeerror": (lambda p: PuzzleCore(IndexRaises(TypeError("no size here"))),
                                   TypeError, "argument 'mode': no size here"),
    "new-unprintable-typeerror": (lambda p: PuzzleCore(IndexRaises(TypeError(Unprintable()))),
                                  TypeError, "argument 'mode': <unprintable TypeError object>"),
    "new-typeerror-without-utf8": (lambda p: PuzzleCore(IndexRaises(TypeError("\udc80"))),
                                   TypeError, "argument 'mode': \udc80"),
    "tile-missing": (lambda p: p.move_tile(), TypeError,
                     f"{TILE} missing 1 required positional argument: 'direction'"),
    "tile-two": (lambda p: p.move_tile("U", "D"), TypeError,
                 f"{TILE} takes 1 positional arguments but 2 were given"),
    "tile-multiple": (lambda p: p.move_tile("U", direction="D"), TypeError,
                      f"{TILE} got multiple values for argument 'direction'"),
    "tile-unexpected": (lambda p: p.move_tile(d="U"), TypeError,
                        f"{TILE} got an unexpected keyword argument 'd'"),
    "tile-unexpected-bad-value": (lambda p: p.move_tile(5, x=1), TypeError,
                                  f"{TILE} got an unexpected keyword argument 'x'"),
    "tile-unexpected-good-value": (lambda p: p.move_tile("U", x=1), TypeError,
                                   f"{TILE} got an unexpected keyword argument 'x'"),
    "tile-key-shown-by-str": (lambda p: p.move_tile(**{KeyShown("zz"): "U"}), TypeError,
                              f"{TILE} got an unexpected keyword argument 'shown'"),
    "tile-key-without-utf8": (lambda p: p.move_tile(**{"\ud800": "U"}), TypeError,
                              f"{TILE} got an unexpected keyword argument '\ud800'"),
    "tile-int": (lambda p: p.move_tile(5), TypeError, f"argument 'direction': 'int' {STRING}"),
    "tile-keyword-bytes": (lambda p: p.move_tile(direction=b"U"), TypeError,
                           f"argument 'direction': 'bytes' {STRING}"),
    "tile-nested-class": (lambda p: p.move_tile(Outer.Inner()), TypeError,
                          f"argument 'direction': 'Outer.Inner' {STRING}"),
    "tile-unnamed-class": pytest.param(
        lambda p: p.move_tile(Nameless()), TypeError,
        f"argument 'direction': '<failed to extract type name>' {STRING}",
        marks=names_classes_first),
    "seq-missing": (lambda p: p.move_sequence(), TypeError,
                    f"{SEQ} missing 1 required positional argument: 'sequence'"),
    "seq-three": (lambda p: p.move_sequence("u", "d", "l"), TypeError,
                  f"{SEQ} takes 1 positional arguments but 3 were given"),
    "seq-multiple": (lambda p: p.move_sequence("u", sequence="d"), TypeError,
                     f"{SEQ} got multiple values for argument 'sequence'"),
    "seq-unexpected": (lambda p: p.move_sequence(direction="u"), TypeError,
                       f"{SEQ} got an unexpected keyword argument 'direction'"),
    "seq-none": (lambda p: p.move_sequence(None), TypeError,
                 f"argument 'sequence': 'NoneType' {STRING}"),
    "seq-keyword-list": (lambda p: p.move_sequence(sequence=["u"]), TypeError,
                         f"argument 'sequence': 'list' {STRING}"),
    "tile-lone-surrogate": (lambda p: p.move_tile("\ud800"), UnicodeEncodeError,
                            encode_error("\ud800")),
    "seq-lone-surrogate": (lambda p: p.move_sequence("ud\udfff"), UnicodeEncodeError,
                           encode_error("ud\udfff")),
}


@pytest.fixture
def core():
    return PuzzleCore(3)


def assert_untouched_and_free(core, board, log):
    """The failed call changed nothing and gave its access back."""
    assert core.get_puzzle() == board
    assert core.get_cmds_str() == log
    assert core.move_tile("") == ""  # exclusive access is free
    assert core.get_mode() == 3  # shared access is free


@pytest.mark.parametrize("call, kind, text", MESSAGES.values(), ids=MESSAGES.keys())
def test_message(core, monkeypatch, call, kind, text):
    monkeypatch.setattr("sys.unraisablehook", lambda unraisable: None)
    board, log = core.get_puzzle(), core.get_cmds_str()
    with pytest.raises(BaseException) as info:
        call(core)
    assert type(info.value) is kind
    assert str(info.value) == text
    assert info.value.__cause__ is None
    assert_untouched_and_free(core, board, log)


@pytest.mark.parametrize(
    "call",
    [
        lambda p: p.get_puzzle(1),
        lambda p: p.get_cmds_str(None),
        lambda p: p.get_mode(mode=3),
        lambda p: p.duration(1, 2),
        lambda p: PuzzleCore.get_mode(5),
        lambda p: PuzzleCore.move_tile(5, "U"),
        lambda p: PuzzleCore.duration(None),
    ],
    ids=["get_puzzle", "get_cmds_str", "get_mode", "duration", "unbound-reader",
         "unbound-mover", "unbound-duration"],
)
def test_interpreter_refusals_are_passed_on(core, call):
    # The interpreter refuses these before the binding runs: arguments to a no-argument
    # method, and a receiver that is no PuzzleCore.
    board, log = core.get_puzzle(), core.get_cmds_str()
    with pytest.raises(TypeError) as info:
        call(core)
    assert type(info.value) is TypeError
    assert not str(info.value).startswith("argument '")
    assert_untouched_and_free(core, board, log)


@pytest.mark.parametrize("value", [-1, -(2**70), 2**64, 2**200, Index(-1), Index(2**64)],
                         ids=["-1", "-2**70", "2**64", "2**200", "index--1", "index-2**64"])
def test_overflow_is_passed_on_unchanged(value):
    with pytest.raises(OverflowError) as info:
        PuzzleCore(value)
    assert type(info.value) is OverflowError
    assert str(info.value) and not str(info.value).startswith("argument")


@pytest.mark.parametrize(
    "error",
    [ValueError("not a size"), TypeErrorSubclass("a subclass is not relabelled"),
     ZeroDivisionError(), KeyboardInterrupt()],
    ids=lambda error: type(error).__name__,
)
def test_other_conversion_errors_are_the_very_same_object(error):
    with pytest.raises(BaseException) as info:
        PuzzleCore(IndexRaises(error))
    assert info.value is error


def test_relabelled_typeerror_takes_over_the_cause():
    original = type_error_with_cause()
    with pytest.raises(TypeError) as info:
        PuzzleCore(IndexRaises(original))
    assert info.value is not original
    assert str(info.value) == "argument 'mode': inner"
    assert info.value.__cause__ is original.__cause__


def test_unprintable_typeerror_goes_to_the_unraisable_hook(monkeypatch):
    reported = []
    monkeypatch.setattr("sys.unraisablehook", reported.append)
    original = TypeError(Unprintable())
    with pytest.raises(TypeError, match="^argument 'mode': <unprintable TypeError object>$"):
        PuzzleCore(IndexRaises(original))
    [unraisable] = reported
    assert unraisable.exc_type is ValueError
    # CPython passes the exception as the hook's object; PyPy names it in the message.
    assert unraisable.object is original or repr(original) in (unraisable.err_msg or "")


@pytest.mark.parametrize(
    "value, mode",
    [(True, 1), (Index(3), 3), (2, 2)],
    ids=["True", "index", "int"],
)
def test_integers_accepted_as_mode(value, mode):
    assert PuzzleCore(value).get_mode() == mode
    assert PuzzleCore(mode=value).get_mode() == mode


def test_int_subclass_is_read_directly():
    class Size(int):
        def __index__(self):
            raise AssertionError("an int needs no index protocol")

    assert PuzzleCore(Size(4)).get_mode() == 4


def test_str_subclass_accepted_and_read_as_its_text(at_goal):
    core = at_goal(3)
    result = core.move_tile(Text("U"))
    assert type(result) is str and result == "U"
    assert core.move_sequence(sequence=Text("lr")) is False
    assert core.get_cmds_str() == "LR"
    assert core.move_tile(direction=Text("D")) == "D"


def test_internal_fault_shape(internal_fault):
    assert internal_fault.__name__ == "InternalFault"
    assert internal_fault.__qualname__ == "InternalFault"
    assert internal_fault.__module__ == "binding_faults"
    assert internal_fault.__bases__ == (BaseException,)
    assert not issubclass(internal_fault, Exception)
    doc = internal_fault.__doc__
    assert "internal fault" in doc and "BaseException" in doc and "SystemExit" in doc
    assert not hasattr(tavrin, "InternalFault")
    with pytest.raises(ImportError):
        __import__("binding_faults")


def test_internal_fault_escapes_except_exception(internal_fault):
    with pytest.raises(BaseException) as info:
        try:
            PuzzleCore(0)
        except Exception:
            pytest.fail("InternalFault was caught by except Exception")
    assert type(info.value) is internal_fault


@pytest.mark.parametrize(
    "mode, parts",
    [(0, ["0"]), (46341, ["46341", "46340"]), (2**61, [str(2**61), "46340"]),
     (2**64 - 1, ["18446744073709551615", "46340"])],
    ids=["0", "46341", "2**61", "2**64-1"],
)
def test_sizes_refused_with_internal_fault(internal_fault, capfd, mode, parts):
    with pytest.raises(internal_fault) as info:
        PuzzleCore(mode)
    text = str(info.value)
    assert info.value.args == (text,)
    assert all(re.search(rf"\b{part}\b", text) for part in parts), text
    # The diagnostic names the fault's text and where in the source it arose.
    err = capfd.readouterr().err
    assert text in err
    assert re.search(r"\.cpp:\d+", err)


def test_internal_fault_raised_in_python_is_resumed(internal_fault, capfd):
    original = internal_fault("raised by __index__")
    with pytest.raises(internal_fault) as info:
        PuzzleCore(IndexRaises(original))
    assert info.value is not original
    assert str(info.value) == "raised by __index__"
    err = capfd.readouterr().err
    banner, trace = err.split("Python stack trace below:\n")
    assert banner.strip() and "\n" not in banner.strip()
    assert trace.startswith("Traceback (most recent call last):")
    assert "__index__" in trace and "raised by __index__" in trace
    assert not re.search(r"\.cpp:\d+", err)


def test_unprintable_resumed_fault_gets_a_fixed_text(internal_fault, capfd):
    with pytest.raises(internal_fault) as info:
        PuzzleCore(IndexRaises(internal_fault(Unprintable())))
    assert "Python code" in str(info.value)
    assert "Python stack trace below:" in capfd.readouterr().err


def test_internal_fault_subclass_is_not_resumed(internal_fault, capfd):
    error = type("Derived", (internal_fault,), {})("not ours")
    with pytest.raises(internal_fault) as info:
        PuzzleCore(IndexRaises(error))
    assert info.value is error
    assert capfd.readouterr().err == ""


def test_one_internal_fault_type_per_process(internal_fault):
    with pytest.raises(BaseException) as info:
        PuzzleCore(46341)
    assert type(info.value) is internal_fault


@names_classes_first
def test_reentry_while_exclusive_access_is_held(monkeypatch):
    # A move converts its argument while it holds the instance exclusively; naming a non-str
    # argument's class runs Python code, which can come back to the same instance.
    core, other = PuzzleCore(3), PuzzleCore(3)
    board, log = core.get_puzzle(), core.get_cmds_str()
    seen = []

    def hook():
        for call in (core.get_mode, core.get_puzzle, core.get_cmds_str, core.duration,
                     lambda: core.move_tile("U"), lambda: core.move_sequence("ud")):
            with pytest.raises(RuntimeError) as info:
                call()
            seen.append(str(info.value))
        seen.append(other.move_tile("x"))  # flags belong to one instance

    monkeypatch.setattr(ReentrantMeta, "hook", hook)
    with pytest.raises(TypeError) as info:
        core.move_tile(Reentrant())
    assert str(info.value) == f"argument 'direction': 'Reentrant' {STRING}"
    assert seen == ["Already mutably borrowed"] * 4 + ["Already borrowed"] * 2 + [""]
    assert_untouched_and_free(core, board, log)
    assert other.get_cmds_str().endswith("x")
