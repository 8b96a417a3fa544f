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
from _thread import _local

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
    __slots__ = ("exc_type", "exc_value", "exc_traceback", "err_msg", "object", "extra_line")

    def __init__(self, exc_info, context):
        self.exc_type, self.exc_value, self.exc_traceback = exc_info
        # The default hook's own words; PyPy's hook takes no None here, and reads extra_line.
        self.err_msg = "Exception ignored in"
        self.extra_line = ""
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
        return _thread_stack("interrupting").pop()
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


# The exceptions that signal handlers raised in a thread's polls ("interrupting") and around its
# held work ("escaped"): stacks, since a signal handler may call in while a call is under way.
_per_thread = _local()


def _thread_stack(name):
    try:
        return getattr(_per_thread, name)
    except AttributeError:
        stack = []
        setattr(_per_thread, name, stack)
        return stack


# Long engine work calls this every few milliseconds; running the pending signal handlers here
# is what lets a handler that raises end the call.
def _poll_failed(exception_type, value, trace):
    _thread_stack("interrupting").append(value)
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
# the lock the C ABI keeps on it, where CPython has its interpreter lock. PyPy may run a signal
# handler between any two bytecodes, and a handler's exception there would skip a release made
# from Python; so every hold is taken and given back inside one C call, and work that runs Python
# code while it holds the board (a conversion, a sequence's polls) runs as a callback from it.
# A call that comes back in on the holding thread, from such code, is refused as the C-API
# module's access flag refuses it; a call on another thread waits.
def _run_work(context):
    work = ffi.from_handle(context)
    try:
        work[2] = work[0](*work[1])
    except BaseException as error:
        work[3] = error
        return 1
    return 0


def _run_work_failed(exception_type, value, trace):
    # A signal handler's exception that came before the work's own handling or after it.
    _thread_stack("escaped").append(value)
    return 1


_RUN_WORK = ffi.callback("tavrin_work", _run_work, onerror=_run_work_failed)


def _held(puzzle, refusal, function, *args):
    """function(*args), run while this thread holds the board: its result, or what it raised.
    Raises RuntimeError(refusal) when this thread holds the board already (or another thread's
    work holds it while this thread's work holds another), or what a signal handler raised while
    the wait for another thread went on."""
    work = [function, args, _MISSING, None]
    escaped = _thread_stack("escaped")
    depth = len(escaped)
    status = lib.tavrin_run_held(puzzle, _RUN_WORK, ffi.new_handle(work), _poll)
    if len(escaped) > depth:
        work[3] = escaped.pop()
        del escaped[depth:]
    if status < 0:
        raise _take_failure(-status, refusal)
    if work[3] is not None:
        raise work[3]
    if work[2] is _MISSING:
        # The work was cut short where not even its exception could be kept.
        raise internal_fault_type()(GENERIC_FAULT)
    return work[2]


_WORKS_RUNNING = lib.tavrin_works_running()


def _take_failure(status, refusal):
    """The exception for a board that could not be taken: held by this thread, or by a thread
    of the parent process, which is refused as a board left borrowed; or a signal's."""
    if status in (lib.TAVRIN_HELD_HERE, lib.TAVRIN_ORPHANED, lib.TAVRIN_HELD_ELSEWHERE):
        return RuntimeError(refusal)
    return _engine_failure(status)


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
    # The engine value and the board size, which never changes (read once).
    __slots__ = ("_puzzle", "_mode")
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
                if len(text) > _BUDGETED_TEXT_BYTES:
                    _collect_when_over_budget()
                if status > lib.TAVRIN_SOLVED:
                    raise _engine_failure(status, sequence)
                return status == lib.TAVRIN_SOLVED
        error, status = _held(puzzle, ALREADY_BORROWED, _play_sequence, puzzle, sequence)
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
        size = _MODE_SLOT.__get__(self)
        count = size * size
        key = count if count <= _SMALL_BOARD_CELLS else _LARGE_BOARD
        capacity, cells = _SPARE_CELLS.pop(key, _NO_SPARE)
        if capacity < count:
            capacity, cells = count, _created(_new_uncleared, "int32_t[]", count)
        status = lib.tavrin_copy_board(puzzle, cells, _poll)
        if status < 0:
            raise _take_failure(-status, ALREADY_MUTABLY_BORROWED)
        rows = _created(_rows_of, cells, size, count)
        if capacity <= _SPARE_CELLS_LIMIT:
            _SPARE_CELLS[key] = (capacity, cells)
        return rows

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
                if len(text) > _BUDGETED_TEXT_BYTES:
                    _collect_when_over_budget()
            if moved >= -1:
                return _MOVED[moved]
            if moved != -lib.TAVRIN_BUSY:
                raise _engine_failure(-moved, direction)
            moved = _held(puzzle, ALREADY_BORROWED, _move_text, puzzle, direction)
            if moved < -1:
                raise _engine_failure(-moved, direction)
            return _MOVED[moved]
        # Naming the class of a non-str runs Python code, which may come back here.
        error, moved = _held(puzzle, ALREADY_BORROWED, _move_converted, puzzle, direction)
        if error is not None:
            raise error
        if moved < -1:
            raise _engine_failure(-moved, direction)
        return _MOVED[moved]

    def duration(self):
        puzzle = _built(self)
        if puzzle is None:
            raise _refused_receiver(self)
        # A buffer of its own for each call in progress: a signal handler may run between the
        # write and the read, and read another duration.
        try:
            text = _SPARE_DURATION_TEXTS.pop()
        except IndexError:
            text = ffi.new(_DURATION_TEXT)
        length = lib.tavrin_duration(puzzle, text)
        if length < 0:
            raise _take_failure(-length, ALREADY_MUTABLY_BORROWED)
        elapsed = ffi.unpack(text, length).decode("ascii")
        _SPARE_DURATION_TEXTS.append(text)
        return elapsed

    def get_cmds_str(self):
        puzzle = _built(self)
        if puzzle is None:
            raise _refused_receiver(self)
        capacity, text = _SPARE_LOG_TEXT.pop("text", (0, None))
        while True:
            length = lib.tavrin_copy_cmds(puzzle, text or ffi.NULL, capacity, _poll)
            if length < 0:
                raise _take_failure(-length, ALREADY_MUTABLY_BORROWED)
            if length <= capacity:
                break
            # Another thread's moves may lengthen the log before the next try.
            capacity = max(length + length // 8, _SPARE_LOG_BYTES)
            text = _created(_new_uncleared, "char[]", capacity)
        log = _created(_text_of, text, length)
        if capacity <= _SPARE_LOG_BYTES:
            _SPARE_LOG_TEXT["text"] = (capacity, text)
        return log

    def get_mode(self):
        puzzle = _built(self)
        if puzzle is None:
            raise _refused_receiver(self)
        if _WORKS_RUNNING[0] and lib.tavrin_held_here(puzzle):
            raise RuntimeError(ALREADY_MUTABLY_BORROWED)
        return _MODE_SLOT.__get__(self)


def _created(make, *args):
    """make(*args): a result, or a buffer for one. Running out of memory there is a fault, as
    the C-API module reports a result it cannot create."""
    try:
        return make(*args)
    except MemoryError:
        _print_error()
    raise internal_fault_type()(API_CALL_FAILED)


def _rows_of(cells, size, count):
    return [ffi.unpack(cells + start, size) for start in range(0, count, size)]


def _text_of(text, length):
    return ffi.unpack(text, length).decode("utf-8") if length else ""


def _play_sequence(puzzle, sequence):
    """Held work of move_sequence: (the conversion's error, or None; the engine's status)."""
    # A str of as many code points as bytes of UTF-8 is ASCII.
    if type(sequence) is str:
        text, error = _utf8_form(sequence), None
        ascii = len(text) == len(sequence)
    else:
        text, error = _converted("sequence", extract_str, sequence)
        ascii = False
    if error is not None:
        return error, None
    return None, lib.tavrin_move_sequence(puzzle, text, len(text), ascii, _poll)


def _move_converted(puzzle, direction):
    """Held work of move_tile with a non-str: (the conversion's error, or None; the result)."""
    text, error = _converted("direction", extract_str, direction)
    if error is not None:
        return error, None
    return None, lib.tavrin_move_tile(puzzle, text, len(text))


def _move_text(puzzle, direction):
    """Held work of move_tile with a str, when the quick try found the board held."""
    text = _utf8_form(direction)
    return lib.tavrin_move_tile(puzzle, text, len(text))


# Buffers that the reads copy into, kept between calls for small boards and logs. A call takes
# one out while it uses it, so a signal handler's call in between never shares it.
_new_uncleared = ffi.new_allocator(should_clear_after_alloc=False)
# One spare for each small size, and one for all larger ones up to 4M cells (16 MB): a fresh
# buffer of megabytes costs its pages' first touch on every call.
_SMALL_BOARD_CELLS = 64 * 64
_LARGE_BOARD = "large"
_SPARE_CELLS_LIMIT = 1 << 22
_SPARE_CELLS = {}
_NO_SPARE = (0, None)
_SPARE_LOG_BYTES = 1 << 16
_SPARE_LOG_TEXT = {}
_DURATION_TEXT = ffi.typeof(f"char[{lib.TAVRIN_DURATION_BYTES}]")
_SPARE_DURATION_TEXTS = []
# Texts from this size on may lengthen a log enough to make a collection due.
_BUDGETED_TEXT_BYTES = 1 << 12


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
