"""PuzzleCore for PyPy: the engine through its C ABI (cffi, ABI mode), the binding in Python.

PyPy's JIT traces these methods and cffi's calls, where every call through PyPy's C-API layer
costs a pair of objects and a crossing it cannot see into. The names, messages, order of checks
and object shape that Python code can observe are those of the C-API module built for CPython;
the rules of argument binding and the message texts live in this file alone.
"""

import gc
import inspect
import operator
import os
import sys

from tavrin._tavrin_cabi import ffi

try:
    from __pypy__ import utf8content as _utf8_form
except ImportError:  # an interpreter that keeps no UTF-8 form of its str

    def _utf8_form(text):
        return str.encode(text, "surrogatepass")


lib = ffi.dlopen(os.path.join(os.path.dirname(os.path.abspath(__file__)), "libtavrin_cabi.so"))

TYPE_NAME = "builtins.PuzzleCore"
API_CALL_FAILED = "Python API call failed"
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
        self.label = f"{class_name!s}.{function_name!s}()"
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
            f"{spec.label} takes {len(names)} positional arguments but {len(args)} "
            f"{'was' if len(args) == 1 else 'were'} given"
        )
    slots = list(args) + [_MISSING] * (len(names) - len(args))
    for key, value in kwargs.items():
        try:
            index = names.index(key)
        except ValueError:
            index = -1
        if index < 0:
            raise TypeError(f"{spec.label} got an unexpected keyword argument '{key!s}'")
        if slots[index] is not _MISSING:
            raise TypeError(
                f"{spec.label} got multiple values for argument '{names[index]}'"
            )
        slots[index] = value
    missing = [
        names[index] for index in range(len(args), spec.required) if slots[index] is _MISSING
    ]
    if missing:
        noun = "argument" if len(missing) == 1 else "arguments"
        listed = ", ".join(f"'{name}'" for name in missing)
        raise TypeError(f"{spec.label} missing {len(missing)} required positional {noun}: {listed}")
    return slots


def type_name(value):
    """The __qualname__ of the type of `value`, or a fixed text when it cannot be read."""
    try:
        name = type(value).__qualname__
        if isinstance(name, str):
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
            return f"<unprintable {name!s} object>"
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
    relabelled = TypeError(f"argument '{name}': {_message_of(error)}")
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
    return operator.index(value)


def extract_str(value):
    """The UTF-8 form of a str argument, as PyPy holds it (read in place, not copied). A text
    with surrogates passes here; the engine refuses it before reading, and `encoding_error`
    gives the interpreter's own error for it."""
    if type(value) is not str:
        if not isinstance(value, str):
            raise TypeError(f"'{type_name(value)}' object cannot be converted to 'PyString'")
        value = str.__str__(value)
    return _utf8_form(value)


def encoding_error(value):
    """The interpreter's error for a str that has no UTF-8 form."""
    try:
        str.encode(value, "utf-8")
    except UnicodeEncodeError as error:
        return error
    return SystemError("attempted to fetch exception but none was set")


_internal_fault = None


def internal_fault_type():
    """InternalFault, made on first need and kept for the life of the process."""
    global _internal_fault
    if _internal_fault is None:
        module, _, name = INTERNAL_FAULT_NAME.rpartition(".")
        _internal_fault = type(
            name, (BaseException,), {"__module__": module, "__doc__": INTERNAL_FAULT_DOC}
        )
    return _internal_fault


def _engine_failure(status, text=None):
    """The exception for a failed engine call: the fault it reported (having written the
    diagnostic), exhausted memory, or the error of a text without UTF-8 form."""
    if status == lib.TAVRIN_NO_MEMORY:
        return MemoryError()
    if status == lib.TAVRIN_NOT_UTF8:
        return encoding_error(text)
    if status == lib.TAVRIN_INTERRUPTED:
        return _interrupting.pop()
    fault = ffi.string(lib.tavrin_fault_text()).decode("utf-8", "replace") or GENERIC_FAULT
    return internal_fault_type()(fault)


def _print_error():
    """Writes the exception being handled to standard error, as the interpreter prints it."""
    import traceback

    traceback.print_exc()


def _resumed_fault(error):
    """An InternalFault raised by Python code during a conversion goes on as a fault of ours,
    after a notice and its traceback on standard error."""
    import traceback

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


@ffi.callback("tavrin_poll", onerror=_poll_failed)
def _poll():
    _run_pending_signal_handlers()
    return 0


def _run_pending_signal_handlers():
    # PyPy runs pending signal handlers where it checks its periodic actions, which a loop's
    # jump back does; a handler's exception leaves through the callback's onerror.
    for _ in range(1):
        pass


# cffi calls release the interpreter lock, so a board is entered by one thread at a time through
# the lock the C ABI keeps on it, where CPython has its interpreter lock. A call that runs Python
# code while it works (a conversion, a read's loop, a poll that runs signal handlers) holds the
# board from tavrin_enter to tavrin_leave and keeps the access flag as the C-API module does
# (shared n >= 1, exclusive -1): a call that comes back in on the holding thread finds the board
# held here and is answered by the flag, as on CPython; a call on another thread waits.
def _hold(self, puzzle, exclusive):
    """Takes access for this thread, or raises the conflict or what a signal handler raised
    while the wait for another thread went on. Returns whether the board was taken here (and
    must be left), not already held by this thread."""
    status = lib.tavrin_enter(puzzle, _poll)
    if status == lib.TAVRIN_DONE:
        taken = True
    elif status == lib.TAVRIN_HELD_HERE:
        taken = False
    else:
        raise _engine_failure(status)
    access = _ACCESS_SLOT.__get__(self)
    if access < 0 or (exclusive and access != 0):
        if taken:
            lib.tavrin_leave(puzzle)
        raise RuntimeError(ALREADY_BORROWED if exclusive else ALREADY_MUTABLY_BORROWED)
    _ACCESS_SLOT.__set__(self, -1 if exclusive else access + 1)
    return taken


def _give_back(self, puzzle, taken):
    access = _ACCESS_SLOT.__get__(self)
    _ACCESS_SLOT.__set__(self, 0 if access < 0 else access - 1)
    if taken:
        lib.tavrin_leave(puzzle)


def _wait_for_shared_access(self):
    """Shared access to a receiver whose flag reads exclusive: the holder is another thread,
    which is waited for, or this one, which is refused."""
    puzzle = _PUZZLE_SLOT.__get__(self)
    _give_back(self, puzzle, _hold(self, puzzle, False))


# PyPy's major collections start only past a heap floor that it derives from the CPU cache, and
# the size given to ffi.gc only counts towards that floor, so the boards of dropped instances
# could pile up to it before any is released. Past a budget of native memory not yet freed, a
# construction asks for a full collection; PyPy frees what it found dead once control is back in
# Python, so the budget is set at the next construction, to twice what survived.
MIN_COLLECTION_BUDGET = 64 << 20
_collection = {"budget": MIN_COLLECTION_BUDGET, "due": False, "collecting": False}


def _collect_when_over_budget():
    live = lib.tavrin_live_bytes()
    if _collection["due"]:
        _collection["budget"] = max(MIN_COLLECTION_BUDGET, 2 * live)
        _collection["due"] = False
    if live > _collection["budget"] and not _collection["collecting"]:
        _collection["collecting"] = True
        try:
            gc.collect()
        finally:
            _collection["collecting"] = False
        _collection["due"] = True


_DIRECTION_CODES = {"U": 0, "D": 1, "L": 2, "R": 3}
# A code point takes at most four bytes of UTF-8.
_UNPOLLED_CODE_POINTS = lib.TAVRIN_UNPOLLED_BYTES // 4
# The text returned for each result of a move: a code's index, or -1 for no move.
_MOVED = ("U", "D", "L", "R", "")


def _refused_receiver(self):
    """The error for a receiver that is no PuzzleCore with a board."""
    if not isinstance(self, PuzzleCore):
        return TypeError(f"'{type_name(self)}' object cannot be converted to 'PuzzleCore'")
    return TypeError(NOT_BUILT)


def _built(self):
    """The receiver's engine value, or None when it is no PuzzleCore with a board."""
    if type(self) is PuzzleCore:
        try:
            return _PUZZLE_SLOT.__get__(self)
        except AttributeError:
            pass
    return None


def _named_attribute(cls, name):
    """What CPython's lookup of `name` on the type finds; the __slots__, __dict__ and
    __weakref__ that the C-API type does not have count as absent."""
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
    # The engine value, the access flag and the board size, which never changes (read once).
    __slots__ = ("_puzzle", "_access", "_mode")
    __module__ = "builtins"
    __text_signature__ = "(mode)"

    def __new__(cls, *args, **kwargs):
        # The usual call, PuzzleCore(n) with an int in range, goes straight to the engine.
        if cls is PuzzleCore and not kwargs and len(args) == 1:
            mode = args[0]
            if type(mode) is int and 0 <= mode <= _U64_MAX:
                return _new_puzzle_core(mode)
        if not isinstance(cls, type):
            raise TypeError(
                f"{TYPE_NAME}.__new__(X): X is not a type object ({type(cls).__name__!s})"
            )
        if not issubclass(cls, PuzzleCore):
            raise TypeError(
                f"{TYPE_NAME}.__new__({cls.__name__!s}): {cls.__name__!s} is not a subtype of "
                f"{TYPE_NAME}"
            )
        if cls is not PuzzleCore:
            raise TypeError(NOT_AN_ACCEPTABLE_BASE % TYPE_NAME)
        (mode,) = bind(NEW_SPEC, args, kwargs)
        mode, error = _converted("mode", extract_u64, mode)
        if error is not None:
            raise error
        return _new_puzzle_core(mode)

    def __init_subclass__(cls, **kwargs):
        raise TypeError(NOT_AN_ACCEPTABLE_BASE % TYPE_NAME)

    def __setattr__(self, name, value):
        _assign_attribute(self, name, value)

    def __delattr__(self, name):
        _assign_attribute(self, name, _MISSING)

    def move_sequence(self, /, *args, **kwargs):
        if not kwargs and len(args) == 1:
            sequence = args[0]
        elif not args and len(kwargs) == 1 and "sequence" in kwargs:
            sequence = kwargs["sequence"]
        else:
            (sequence,) = bind(MOVE_SEQUENCE_SPEC, args, kwargs)
        puzzle = _built(self)
        if puzzle is None:
            raise _refused_receiver(self)
        # A text too short for the engine to poll runs no Python code: it is played holding
        # the board for the call's own length, as a move is.
        if type(sequence) is str and len(sequence) < _UNPOLLED_CODE_POINTS:
            text = _utf8_form(sequence)
            status = lib.tavrin_try_move_sequence(
                puzzle, text, len(text), len(text) == len(sequence)
            )
            if status != lib.TAVRIN_BUSY:
                if status > lib.TAVRIN_SOLVED:
                    raise _engine_failure(status, sequence)
                return status == lib.TAVRIN_SOLVED
        taken = _hold(self, puzzle, True)
        try:
            # A str of as many code points as bytes of UTF-8 is ASCII.
            if type(sequence) is str:
                text, error = _utf8_form(sequence), None
                ascii = len(text) == len(sequence)
            else:
                text, error = _converted("sequence", extract_str, sequence)
                ascii = False
            if error is None:
                status = lib.tavrin_move_sequence(puzzle, text, len(text), ascii, _poll)
        finally:
            _give_back(self, puzzle, taken)
        # A long text grows the log by as much, which counts towards the collection budget.
        _collect_when_over_budget()
        if error is not None:
            raise error
        if status > lib.TAVRIN_SOLVED:
            raise _engine_failure(status, sequence)
        return status == lib.TAVRIN_SOLVED

    def get_puzzle(self):
        puzzle = _built(self)
        if puzzle is None:
            raise _refused_receiver(self)
        return _shared_read(self, puzzle, _board_rows)

    def move_tile(self, /, *args, **kwargs):
        # The two ways a direction is given, bound here; any other call goes through bind().
        if not kwargs and len(args) == 1:
            direction = args[0]
        elif not args and len(kwargs) == 1 and "direction" in kwargs:
            direction = kwargs["direction"]
        else:
            (direction,) = bind(MOVE_TILE_SPEC, args, kwargs)
        puzzle = _built(self)
        if puzzle is None:
            raise _refused_receiver(self)
        if type(direction) is str:
            code = _DIRECTION_CODES.get(direction, -1)
            if code >= 0:
                moved = lib.tavrin_try_move_code(puzzle, code)
            else:
                text = _utf8_form(direction)
                moved = lib.tavrin_try_move_tile(puzzle, text, len(text))
            if moved >= -1:
                return _MOVED[moved]
            if moved == -lib.TAVRIN_BUSY:
                return _move_held(self, puzzle, direction)
            raise _engine_failure(-moved, direction)
        # Naming the class of a non-str runs Python code, which may come back here.
        taken = _hold(self, puzzle, True)
        try:
            text, error = _converted("direction", extract_str, direction)
            if error is None:
                moved = lib.tavrin_move_tile(puzzle, text, len(text))
        finally:
            _give_back(self, puzzle, taken)
        if error is not None:
            raise error
        if moved < -1:
            raise _engine_failure(-moved, direction)
        return _MOVED[moved]

    def duration(self):
        puzzle = _built(self)
        if puzzle is None:
            raise _refused_receiver(self)
        if _ACCESS_SLOT.__get__(self) < 0:
            _wait_for_shared_access(self)
        length = lib.tavrin_duration(puzzle)
        if length < 0:
            raise _engine_failure(-length)
        return ffi.unpack(lib.tavrin_thread_text(), length).decode("ascii")

    def get_cmds_str(self):
        puzzle = _built(self)
        if puzzle is None:
            raise _refused_receiver(self)
        return _shared_read(self, puzzle, _log_text)

    def get_mode(self):
        puzzle = _built(self)
        if puzzle is None:
            raise _refused_receiver(self)
        if _ACCESS_SLOT.__get__(self) < 0:
            _wait_for_shared_access(self)
        return _MODE_SLOT.__get__(self)


def _shared_read(self, puzzle, read):
    """read(self, puzzle) under shared access; running out of memory on the way is a fault."""
    taken = _hold(self, puzzle, False)
    try:
        value = read(self, puzzle)
    except MemoryError:
        value = None
        _print_error()
    finally:
        _give_back(self, puzzle, taken)
    if value is None:
        raise internal_fault_type()(API_CALL_FAILED)
    return value


def _board_rows(self, puzzle):
    size = _MODE_SLOT.__get__(self)
    cells = lib.tavrin_board(puzzle)
    return [ffi.unpack(cells + start, size) for start in range(0, size * size, size)]


def _log_text(self, puzzle):
    return ffi.unpack(lib.tavrin_cmds(puzzle), lib.tavrin_cmds_length(puzzle)).decode("utf-8")


def _move_held(self, puzzle, direction):
    """move_tile with a str when the quick try found the board held: by another thread, which
    is waited for, or by this one, where the access flag answers."""
    taken = _hold(self, puzzle, True)
    try:
        text = _utf8_form(direction)
        moved = lib.tavrin_move_tile(puzzle, text, len(text))
    finally:
        _give_back(self, puzzle, taken)
    if moved < -1:
        raise _engine_failure(-moved, direction)
    return _MOVED[moved]


_U64_MAX = (1 << 64) - 1
_INT_POINTER = ffi.typeof("int*")


def _new_puzzle_core(mode):
    """A PuzzleCore holding a new board of `mode` x `mode`, its argument already converted."""
    status = ffi.new(_INT_POINTER)
    created = lib.tavrin_create(mode, _poll, status)
    if created == ffi.NULL:
        raise _engine_failure(status[0])
    self = object.__new__(PuzzleCore)
    # Reported to the collector at its size, so that dropped boards are released as the native
    # memory they hold grows.
    _PUZZLE_SLOT.__set__(
        self, ffi.gc(created, lib.tavrin_free, size=lib.tavrin_native_bytes(created))
    )
    _ACCESS_SLOT.__set__(self, 0)
    _MODE_SLOT.__set__(self, mode)
    _collect_when_over_budget()
    return self


_first_package = []


def keep_first_package(name):
    """Makes the package's first module the one that every later import of `name` gives: the
    import system takes the module from sys.modules once the package has run."""
    if not _first_package:
        _first_package.append(sys.modules[name])
    sys.modules[name] = _first_package[0]


# The slots are reached through their descriptors alone, which leave the class: found on the
# class, they would let object.__setattr__ replace the engine value or the size that the reads
# trust, and read memory that is not the board's.
_PUZZLE_SLOT = PuzzleCore.__dict__["_puzzle"]
_ACCESS_SLOT = PuzzleCore.__dict__["_access"]
_MODE_SLOT = PuzzleCore.__dict__["_mode"]
for _slot in PuzzleCore.__slots__:
    delattr(PuzzleCore, _slot)
del _slot
_HIDDEN_ATTRIBUTES = frozenset({"__slots__", "__dict__", "__weakref__"})

PuzzleCore.__qualname__ = "PuzzleCore"


def _describe(function, *parameters):
    """Gives a method the signature of the C-API module's: the interpreter's own for a method
    with a parameter bound here from *args and **kwargs."""
    function.__text_signature__ = f"($self{''.join(', ' + name for name in parameters)})"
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
