"""PuzzleCore for PyPy: the engine through its C ABI (cffi, ABI mode), the binding in Python.

PyPy's JIT traces these methods and cffi's calls, where every call through PyPy's C-API layer
costs a pair of objects and a crossing it cannot see into. The names, messages, order of checks
and object shape that Python code can observe are those of the C-API module built for CPython;
the rules of argument binding and the message texts live in this file alone.
"""

import inspect
import os
import sys
import traceback

from cffi import FFI

_HERE = os.path.dirname(os.path.abspath(__file__))

ffi = FFI()
with open(os.path.join(_HERE, "tavrin_cabi.h"), encoding="utf-8") as _header:
    ffi.cdef(_header.read().split("/* cdef begin */")[1].split("/* cdef end */")[0])
lib = ffi.dlopen(os.path.join(_HERE, "libtavrin_cabi.so"))

TYPE_NAME = "builtins.PuzzleCore"
NOT_BUILT = "PuzzleCore instance has no board: create it with PuzzleCore(mode)"
NOT_AN_ACCEPTABLE_BASE = "type '%s' is not an acceptable base type"
ALREADY_MUTABLY_BORROWED = "Already mutably borrowed"
ALREADY_BORROWED = "Already borrowed"
UNNAMED_TYPE = "<failed to extract type name>"
UNPRINTABLE_OBJECT = "<unprintable object>"
GENERIC_FAULT = "An internal fault occurred in native code."
UNPRINTABLE_RESUMED_FAULT = "An internal fault was taken back from Python code and cannot be shown."
RESUME_BANNER = (
    "tavrin: resuming an internal fault that was raised in Python code\n"
    "Python stack trace below:\n"
)
INTERNAL_FAULT_NAME = "binding_faults.InternalFault"
INTERNAL_FAULT_DOC = (
    "Raised when native code called from Python hits an internal fault. Like SystemExit, it "
    "is derived from BaseException so that it will typically propagate all the way through "
    "the stack and cause the interpreter to exit."
)
# CPython's texts for attribute assignment on an instance without a __dict__.
NAME_NOT_STR = "attribute name must be string, not '%.200s'"
NO_ATTRIBUTE = "'%.100s' object has no attribute '%s'"
READ_ONLY_ATTRIBUTE = "'%.50s' object attribute '%s' is read-only"


class ArgumentSpec:
    """One callable's parameters, as the messages name them."""

    __slots__ = ("label", "positional_names", "required")

    def __init__(self, class_name, function_name, positional_names, required):
        self.label = "%s.%s()" % (class_name, function_name)
        self.positional_names = positional_names
        self.required = required


NEW_SPEC = ArgumentSpec("PuzzleCore", "__new__", ("mode",), 1)
MOVE_SEQUENCE_SPEC = ArgumentSpec("PuzzleCore", "move_sequence", ("sequence",), 1)
MOVE_TILE_SPEC = ArgumentSpec("PuzzleCore", "move_tile", ("direction",), 1)

_MISSING = object()


def bind(spec, args, kwargs):
    """One value per parameter of `spec`, or the TypeError that the binding rules give."""
    names = spec.positional_names
    if len(args) > len(names):
        raise TypeError(
            "%s takes %d positional arguments but %d %s given"
            % (spec.label, len(names), len(args), "was" if len(args) == 1 else "were")
        )
    slots = list(args) + [_MISSING] * (len(names) - len(args))
    for key, value in kwargs.items():
        try:
            index = names.index(key)
        except ValueError:
            index = -1
        if index < 0:
            raise TypeError("%s got an unexpected keyword argument '%s'" % (spec.label, key))
        if slots[index] is not _MISSING:
            raise TypeError(
                "%s got multiple values for argument '%s'" % (spec.label, names[index])
            )
        slots[index] = value
    missing = [
        names[index] for index in range(len(args), spec.required) if slots[index] is _MISSING
    ]
    if missing:
        raise TypeError(
            "%s missing %d required positional %s: %s"
            % (
                spec.label,
                len(missing),
                "argument" if len(missing) == 1 else "arguments",
                ", ".join("'%s'" % name for name in missing),
            )
        )
    return slots


def type_name(value):
    """The __qualname__ of the type of `value`, or a fixed text when it cannot be read."""
    try:
        name = type(value).__qualname__
        if isinstance(name, str):
            name.encode("utf-8")
            return name
    except BaseException:
        pass
    return UNNAMED_TYPE


def _message_of(error):
    try:
        return str(error)
    except BaseException:
        sys.unraisablehook(_Unraisable(sys.exc_info(), error))
    try:
        name = type(error).__name__
        if isinstance(name, str):
            return "<unprintable %s object>" % name
    except BaseException:
        pass
    return UNPRINTABLE_OBJECT


class _Unraisable:
    __slots__ = ("exc_type", "exc_value", "exc_traceback", "err_msg", "object")

    def __init__(self, exc_info, context):
        self.exc_type, self.exc_value, self.exc_traceback = exc_info
        self.err_msg = None
        self.object = context


def argument_error(name, error):
    """What a failed conversion of parameter `name` raises: an exact TypeError relabelled."""
    if type(error) is not TypeError:
        return error
    relabelled = TypeError("argument '%s': %s" % (name, _message_of(error)))
    relabelled.__cause__ = error.__cause__
    return relabelled


def extract_u64(value):
    if not isinstance(value, int):
        value = _index(value)
    if value < 0:
        raise OverflowError("can't convert negative int to unsigned")
    if value >= 1 << 64:
        raise OverflowError("int too big to convert")
    return value


def _index(value):
    import operator

    return operator.index(value)


def extract_str(value):
    """The UTF-8 bytes of a str argument."""
    if not isinstance(value, str):
        raise TypeError("'%s' object cannot be converted to 'PyString'" % type_name(value))
    return str.encode(value, "utf-8")


_internal_fault = None


def internal_fault_type():
    """InternalFault, made on first need and kept for the life of the process."""
    global _internal_fault
    if _internal_fault is None:
        _internal_fault = type(
            "InternalFault",
            (BaseException,),
            {"__module__": "binding_faults", "__doc__": INTERNAL_FAULT_DOC},
        )
    return _internal_fault


def _engine_fault():
    """The InternalFault for the fault the engine last reported (it wrote the diagnostic)."""
    text = ffi.string(lib.tavrin_fault_text()).decode("utf-8", "replace") or GENERIC_FAULT
    return internal_fault_type()(text)


def _resumed_fault(error):
    """An InternalFault raised by Python code during a conversion goes on as a fault of ours,
    after a notice and its traceback on standard error."""
    sys.stderr.write(RESUME_BANNER)
    traceback.print_exception(type(error), error, error.__traceback__)
    sys.stderr.flush()
    try:
        text = str(error)
    except BaseException:
        text = UNPRINTABLE_RESUMED_FAULT
    return internal_fault_type()(text)


def _converted(name, convert, value):
    """`convert(value)`, or the error that a failed conversion of parameter `name` raises."""
    try:
        return convert(value), None
    except BaseException as error:
        failure = error
    # Raised outside the except clause: the new error's context is whatever the caller was
    # handling, as with the interpreter's own errors.
    if _internal_fault is not None and type(failure) is _internal_fault:
        return None, _resumed_fault(failure)
    return None, argument_error(name, failure)


# Long engine work calls this every few milliseconds; running the pending signal handlers here
# is what lets a handler that raises end the call.
_interrupting = []


def _poll_failed(exception_type, value, trace):
    _interrupting.append(value)
    return 1


@ffi.callback("int(void)", onerror=_poll_failed)
def _poll():
    _run_pending_signal_handlers()
    return 0


def _run_pending_signal_handlers():
    # Any bytecode boundary serves: the interpreter runs pending handlers there.
    for _ in range(1):
        pass


def _interrupted():
    """The exception that a signal handler raised to stop engine work."""
    return _interrupting.pop()


_DIRECTION_CODES = {"U": 0, "D": 1, "L": 2, "R": 3}
# The text returned for each result of a move: a code's index, or -1 for no move.
_MOVED = ("U", "D", "L", "R", "")
_DURATION_BUFFER = ffi.new("char[64]")
_STATUS = ffi.new("int*")


def _refused_receiver(self):
    """The error for a receiver that is no PuzzleCore with a board."""
    if not isinstance(self, PuzzleCore):
        return TypeError("'%s' object cannot be converted to 'PuzzleCore'" % type_name(self))
    return TypeError(NOT_BUILT)


def _built(self):
    """The receiver's engine value, or None when it is no PuzzleCore with a board."""
    if type(self) is PuzzleCore:
        try:
            return self._puzzle
        except AttributeError:
            pass
    return None


def _named_attribute(cls, name):
    """What CPython's lookup of `name` on the type finds; the private slots and the __dict__
    and __weakref__ that PuzzleCore does not have count as absent."""
    if name in _HIDDEN_ATTRIBUTES:
        return _MISSING
    for klass in cls.__mro__:
        found = klass.__dict__.get(name, _MISSING)
        if found is not _MISSING:
            return found
    return _MISSING


def _assign_attribute(self, name, value):
    if not isinstance(name, str):
        raise TypeError(NAME_NOT_STR % type(name).__name__)
    found = _named_attribute(type(self), name)
    kind = type(found)
    if found is not _MISSING and (hasattr(kind, "__set__") or hasattr(kind, "__delete__")):
        if value is _MISSING:
            object.__delattr__(self, name)
        else:
            object.__setattr__(self, name, value)
        return
    raise AttributeError(
        (READ_ONLY_ATTRIBUTE if found is not _MISSING else NO_ATTRIBUTE) % (TYPE_NAME, name)
    )


class PuzzleCore:
    __doc__ = ""
    __slots__ = ("_puzzle", "_access")
    __module__ = "builtins"
    __text_signature__ = "(mode)"

    def __new__(cls, *args, **kwargs):
        if not isinstance(cls, type):
            raise TypeError(
                "%s.__new__(X): X is not a type object (%s)" % (TYPE_NAME, type(cls).__name__)
            )
        if not issubclass(cls, PuzzleCore):
            raise TypeError(
                "%s.__new__(%s): %s is not a subtype of %s"
                % (TYPE_NAME, cls.__name__, cls.__name__, TYPE_NAME)
            )
        if cls is not PuzzleCore:
            raise TypeError(NOT_AN_ACCEPTABLE_BASE % TYPE_NAME)
        (mode,) = bind(NEW_SPEC, args, kwargs)
        mode, error = _converted("mode", extract_u64, mode)
        if error is not None:
            raise error
        created = lib.tavrin_create(mode, _poll, _STATUS)
        if created == ffi.NULL:
            if _STATUS[0] == lib.TAVRIN_INTERRUPTED:
                raise _interrupted()
            raise _engine_fault()
        self = object.__new__(cls)
        # Reported to the collector at its size, so that dropped boards are released as the
        # native memory they hold grows.
        _PUZZLE_SLOT.__set__(
            self, ffi.gc(created, lib.tavrin_free, size=lib.tavrin_native_bytes(created))
        )
        _ACCESS_SLOT.__set__(self, 0)
        return self

    def __init_subclass__(cls, **kwargs):
        raise TypeError(NOT_AN_ACCEPTABLE_BASE % TYPE_NAME)

    def __setattr__(self, name, value):
        _assign_attribute(self, name, value)

    def __delattr__(self, name):
        _assign_attribute(self, name, _MISSING)

    def move_sequence(self, *args, **kwargs):
        (sequence,) = bind(MOVE_SEQUENCE_SPEC, args, kwargs)
        puzzle = _built(self)
        if puzzle is None:
            raise _refused_receiver(self)
        if self._access != 0:
            raise RuntimeError(ALREADY_BORROWED)
        _ACCESS_SLOT.__set__(self, -1)
        try:
            text, error = _converted("sequence", extract_str, sequence)
            if error is not None:
                raise error
            status = lib.tavrin_move_sequence(puzzle, text, len(text), _poll)
        finally:
            _ACCESS_SLOT.__set__(self, 0)
        if status == lib.TAVRIN_INTERRUPTED:
            raise _interrupted()
        if status == lib.TAVRIN_FAULT:
            raise _engine_fault()
        return status == lib.TAVRIN_SOLVED

    def get_puzzle(self):
        puzzle = _built(self)
        if puzzle is None:
            raise _refused_receiver(self)
        if self._access < 0:
            raise RuntimeError(ALREADY_MUTABLY_BORROWED)
        size = lib.tavrin_size(puzzle)
        cells = lib.tavrin_board(puzzle)
        return [ffi.unpack(cells + start, size) for start in range(0, size * size, size)]

    def move_tile(self, *args, **kwargs):
        if len(args) == 1 and not kwargs:
            direction = args[0]
        else:
            (direction,) = bind(MOVE_TILE_SPEC, args, kwargs)
        puzzle = _built(self)
        if puzzle is None:
            raise _refused_receiver(self)
        if self._access != 0:
            raise RuntimeError(ALREADY_BORROWED)
        if type(direction) is str:
            code = _DIRECTION_CODES.get(direction, -1)
            if code >= 0:
                moved = lib.tavrin_move_code(puzzle, code)
                if moved < -1:
                    raise _engine_fault()
                return _MOVED[moved]
        text, error = _converted("direction", extract_str, direction)
        if error is not None:
            raise error
        moved = lib.tavrin_move_tile(puzzle, text, len(text))
        if moved < -1:
            raise _engine_fault()
        return _MOVED[moved]

    def duration(self):
        puzzle = _built(self)
        if puzzle is None:
            raise _refused_receiver(self)
        if self._access < 0:
            raise RuntimeError(ALREADY_MUTABLY_BORROWED)
        length = lib.tavrin_duration(puzzle, _DURATION_BUFFER, 64)
        if length < 0:
            raise _engine_fault()
        return ffi.unpack(_DURATION_BUFFER, length).decode("ascii")

    def get_cmds_str(self):
        puzzle = _built(self)
        if puzzle is None:
            raise _refused_receiver(self)
        if self._access < 0:
            raise RuntimeError(ALREADY_MUTABLY_BORROWED)
        return ffi.unpack(lib.tavrin_cmds(puzzle), lib.tavrin_cmds_length(puzzle)).decode("utf-8")

    def get_mode(self):
        puzzle = _built(self)
        if puzzle is None:
            raise _refused_receiver(self)
        if self._access < 0:
            raise RuntimeError(ALREADY_MUTABLY_BORROWED)
        return int(lib.tavrin_size(puzzle))


_PUZZLE_SLOT = PuzzleCore.__dict__["_puzzle"]
_ACCESS_SLOT = PuzzleCore.__dict__["_access"]
_HIDDEN_ATTRIBUTES = frozenset({"_puzzle", "_access", "__slots__", "__dict__", "__weakref__"})

PuzzleCore.__qualname__ = "PuzzleCore"


def _describe(function, *parameters):
    """Gives a method the signature of the C-API module's: the interpreter's own for a method
    with a parameter bound here from *args and **kwargs."""
    function.__text_signature__ = "($self%s)" % "".join(", " + name for name in parameters)
    function.__signature__ = inspect.Signature(
        [inspect.Parameter("self", inspect.Parameter.POSITIONAL_OR_KEYWORD)]
        + [inspect.Parameter(name, inspect.Parameter.POSITIONAL_OR_KEYWORD) for name in parameters]
    )


_describe(PuzzleCore.move_sequence, "sequence")
_describe(PuzzleCore.get_puzzle)
_describe(PuzzleCore.move_tile, "direction")
_describe(PuzzleCore.duration)
_describe(PuzzleCore.get_cmds_str)
_describe(PuzzleCore.get_mode)
PuzzleCore.__new__.__signature__ = inspect.Signature(
    [
        inspect.Parameter("cls", inspect.Parameter.POSITIONAL_OR_KEYWORD),
        inspect.Parameter("mode", inspect.Parameter.POSITIONAL_OR_KEYWORD),
    ]
)
