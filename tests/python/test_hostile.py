"""Random calls with hostile arguments: every call ends in its result or in the exception that the
binding rules give for it, and the instance keeps serving plain calls with a consistent state.

Each call's outcome is predicted from its shape: binding before conversion, keywords in order,
the conversion of each kind of argument. Successful moves are played on a model of the instance
too, so a call that fails must leave the board and the log exactly as they were.
"""

import operator
import random

import pytest

import tavrin

from argument_objects import (
    PYPY_NAMES_CLASSES_FIRST,
    PYPY_NAMES_CLASSES_FIRST_REASON,
    HookError,
    Index,
    IndexRaises,
    KeyStrRaises,
    Nameless,
    Reentrant,
    ReentrantMeta,
    Text,
    Unprintable,
)

PuzzleCore = tavrin.PuzzleCore
METHOD_PARAMETERS = {"move_tile": "direction", "move_sequence": "sequence"}
READERS = ("get_puzzle", "get_cmds_str", "get_mode", "duration")
PLAIN_TEXT = "UDLRudlrx .\u00df\u00e9\u01f0\ufb03"


class World:
    """The instances under test, their models, and the one that a call is aimed at."""

    def __init__(self, model_of, internal_fault, class_naming_inputs):
        self.model_of = model_of
        self.internal_fault = internal_fault
        self.class_naming_inputs = class_naming_inputs
        self.cores = []
        self.models = []
        self.current = 0
        self.refusals = []

    def add(self, core):
        self.cores.append(core)
        self.models.append(self.model_of(core))
        if len(self.cores) > 3:
            del self.cores[0], self.models[0]
            self.current = min(self.current, len(self.cores) - 1)

    def served_move(self, index, code):
        """A move that Python code makes while a call is being bound: it must be served."""
        expected = self.models[index].move_tile(code)
        assert self.cores[index].move_tile(code) == expected

    def assert_consistent(self):
        for core, model in zip(self.cores, self.models):
            assert core.get_puzzle() == model.board
            assert core.get_cmds_str() == model.log


WORLD = None


# --- argument objects -------------------------------------------------------------------------


class IntSubclass(int):
    pass


class IndexReenters:
    """Moves the instance under test from inside the conversion, where no access is held yet."""

    def __init__(self, value, code):
        self.value, self.code = value, code

    def __index__(self):
        WORLD.served_move(WORLD.current, self.code)
        return self.value


class KeyStrReenters(str):
    def __str__(self):
        WORLD.served_move(WORLD.current, "L")
        return "shown"


def refused_reentry():
    """Naming a Reentrant argument's class comes back here while a move holds the instance
    exclusively: both kinds of access must be refused."""
    core = WORLD.cores[WORLD.current]
    for call in (core.get_mode, lambda: core.move_tile("U")):
        try:
            call()
        except RuntimeError as error:
            WORLD.refusals.append(str(error))
        else:
            raise AssertionError("re-entry into a held instance was served")


# --- predicted outcomes -------------------------------------------------------------------------


class Outcome:
    """A call's predicted end: success with a converted value, or an exception."""

    def __init__(self, value=None, error=None, message=None):
        self.value, self.error, self.message = value, error, message


def text_argument(rng, parameter, class_naming_inputs):
    """An argument for a text parameter and the outcome of its conversion."""
    roll = rng.randrange(12)
    if roll in (7, 8) and not class_naming_inputs:
        roll = 0
    if roll < 4:
        text = "".join(rng.choice(PLAIN_TEXT) for _ in range(rng.randrange(6)))
        return text, Outcome(text)
    if roll == 4:
        text = "".join(rng.choice("UDLR") for _ in range(rng.randrange(4)))
        return Text(text), Outcome(text)
    if roll == 5:
        text = "".join(rng.choice("udlrUDLRx\u00df") for _ in range(rng.randrange(2000, 12000)))
        return text, Outcome(text)
    if roll == 6:
        return "U\udc80" * rng.randrange(1, 3), Outcome(error=UnicodeEncodeError)
    if roll == 7:
        return Reentrant(), Outcome(
            error=TypeError,
            message=f"argument '{parameter}': 'Reentrant' object cannot be converted to "
            "'PyString'",
        )
    if roll == 8:
        return Nameless(), Outcome(
            error=TypeError,
            message=f"argument '{parameter}': '<failed to extract type name>' object cannot be "
            "converted to 'PyString'",
        )
    value = rng.choice([5, None, b"U", 2.5, ["U"], Unprintable(), Index(1), True])
    return value, Outcome(
        error=TypeError,
        message=f"argument '{parameter}': '{type(value).__qualname__}' object cannot be "
        "converted to 'PyString'",
    )


def mode_argument(rng, internal_fault):
    """An argument for `mode` and the outcome of its conversion."""
    roll = rng.randrange(10)
    if roll < 3:
        size = rng.randrange(1, 6)
        return rng.choice([size, IntSubclass(size), Index(size)]), Outcome(size)
    if roll == 3:
        return True, Outcome(1)
    if roll == 4:
        size = rng.randrange(1, 5)
        return IndexReenters(size, rng.choice("UDLR")), Outcome(size)
    if roll == 5:
        value = rng.choice([0, 46341, 2**61, 2**64 - 1])
        return value, Outcome(error=internal_fault, message=None)
    if roll == 6:
        return rng.choice([-1, 2**64, 2**100, Index(-5), Index(2**70)]), Outcome(
            error=OverflowError)
    if roll == 7:
        return IndexRaises(HookError("refused")), Outcome(error=HookError, message="refused")
    if roll == 8:
        fault = internal_fault("from __index__")
        return IndexRaises(fault), Outcome(error=internal_fault, message="from __index__")
    value = rng.choice([2.5, "3", None, Index("3"), Index(1.5)])
    try:
        operator.index(value)
    except TypeError as error:
        message = f"argument 'mode': {error}"
    return value, Outcome(error=TypeError, message=message)


def keyword(rng, parameter):
    """A keyword name and what binding it does: 'binds', or the exception that naming it gives."""
    roll = rng.randrange(7)
    if roll < 2:
        return parameter, "binds"
    if roll == 2:
        return Text(parameter), "binds"
    if roll == 3:
        return KeyStrRaises("zz"), Outcome(error=HookError, message="key has no text")
    if roll == 4:
        return KeyStrReenters("zz"), "shown"
    return rng.choice(["d", "", "mode2", "\ud800", parameter.upper(), "self"]), "plain"


def binding_outcome(label, parameter, positional, keywords):
    """What binding `positional` and `keywords` gives: None when the parameter is bound."""
    if len(positional) > 1:
        return Outcome(error=TypeError, message=f"{label} takes 1 positional arguments but "
                       f"{len(positional)} were given")
    bound = len(positional) == 1
    for key, effect in keywords:
        if effect == "binds":
            if bound:
                return Outcome(error=TypeError,
                               message=f"{label} got multiple values for argument '{parameter}'")
            bound = True
        elif isinstance(effect, Outcome):
            return effect
        else:
            shown = "shown" if effect == "shown" else key
            return Outcome(error=TypeError,
                           message=f"{label} got an unexpected keyword argument '{shown}'")
    if not bound:
        return Outcome(error=TypeError,
                       message=f"{label} missing 1 required positional argument: '{parameter}'")
    return None


def call_shape(rng, parameter, argument):
    """Positional arguments and (key, effect) keyword pairs around the one real argument."""
    shape = rng.randrange(8)
    if shape < 3:
        return [argument], []
    if shape == 3:
        return [], [(parameter, "binds")]
    if shape == 4:
        return [], []
    if shape == 5:
        return [argument] * rng.randrange(2, 4), [keyword(rng, parameter)]
    return [argument] * rng.randrange(2), [keyword(rng, parameter) for _ in range(rng.randrange(
        1, 3))]


def unique_keywords(pairs):
    """Keeps the first of equal keyword names, as a dictionary would."""
    seen, kept = set(), []
    for key, effect in pairs:
        if str.__str__(key) not in seen:
            seen.add(str.__str__(key))
            kept.append((key, effect))
    return kept


# --- the test ------------------------------------------------------------------------------------


def perform(rng, world):
    """Makes one random call and checks its outcome against the prediction."""
    world.current = rng.randrange(len(world.cores))
    core, model = world.cores[world.current], world.models[world.current]
    target = rng.choice(["new", "move_tile", "move_sequence", "move_tile", "move_sequence",
                         "reader"])
    if target == "reader":
        name = rng.choice(READERS)
        arguments = [] if rng.random() < 0.8 else [rng.choice([1, "x", None])]
        method = getattr(core, name)
        if arguments:
            with pytest.raises(TypeError):
                method(*arguments)
        else:
            method()
        return

    if target == "new":
        parameter, label = "mode", "PuzzleCore.__new__()"
        argument, conversion = mode_argument(rng, world.internal_fault)
    else:
        parameter, label = METHOD_PARAMETERS[target], f"PuzzleCore.{target}()"
        argument, conversion = text_argument(rng, parameter, world.class_naming_inputs)
    positional, pairs = call_shape(rng, parameter, argument)
    pairs = unique_keywords(pairs)
    expected = binding_outcome(label, parameter, positional, pairs) or conversion
    keywords = {key: argument for key, _ in pairs}
    function = PuzzleCore if target == "new" else getattr(core, target)

    world.refusals.clear()
    try:
        result = function(*positional, **keywords)
    except BaseException as error:  # InternalFault is a BaseException on purpose
        assert expected.error is not None, f"{target} raised {error!r}, expected success"
        assert type(error) is expected.error, f"{target}: {error!r} instead of {expected.error}"
        if expected.message is not None:
            assert str(error) == expected.message
        if isinstance(argument, Reentrant) and expected.message.startswith("argument"):
            assert world.refusals == ["Already mutably borrowed", "Already borrowed"]
        return
    assert expected.error is None, f"{target} gave {result!r:.80}, expected {expected.error}"
    if target == "new":
        assert result.get_mode() == expected.value
        world.add(result)
    elif target == "move_tile":
        assert result == model.move_tile(expected.value)
    else:
        assert result is model.move_sequence(expected.value)


def input_sets():
    """Every kind of input, except on an interpreter that answers some of them itself."""
    if not PYPY_NAMES_CLASSES_FIRST:
        return [pytest.param(True, id="every-input")]
    return [
        pytest.param(True, id="every-input",
                     marks=pytest.mark.skip(reason=PYPY_NAMES_CLASSES_FIRST_REASON)),
        pytest.param(False, id="no-class-naming-input"),
    ]


@pytest.mark.parametrize("class_naming_inputs", input_sets())
@pytest.mark.parametrize("seed", range(4))
def test_random_hostile_calls(model_of, internal_fault, monkeypatch, capfd, seed,
                              class_naming_inputs):
    global WORLD
    rng = random.Random(seed)
    monkeypatch.setattr(ReentrantMeta, "hook", refused_reentry)
    WORLD = world = World(model_of, internal_fault, class_naming_inputs)
    for size in (1, 2, 3):
        world.add(PuzzleCore(size))
    try:
        for _ in range(500):
            perform(rng, world)
            # The next plain call is served and sees exactly what the model holds.
            world.assert_consistent()
    finally:
        WORLD = None
    capfd.readouterr()  # fault diagnostics and resumed tracebacks are expected on stderr
