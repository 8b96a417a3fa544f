"""The objects that the tests and the leak check hand to PuzzleCore to reach each conversion and
error path, and the way to the InternalFault type. Plain Python, importable without pytest."""

import sys

import tavrin

PYPY = sys.implementation.name == "pypy"
# On PyPy, tavrin is served through cffi by a Python-level class unless it was built as a C-API
# module (TAVRIN_PYPY_CFFI=OFF).
CFFI = tavrin.__file__.endswith(".py")
# PyPy 7.3.19 reads a new class's __qualname__ through a metaclass __getattribute__ as the
# argument crosses into its C-API layer, before the module is called: a failing or re-entering
# __qualname__ then shows the interpreter's behaviour, not the module's, and one such input
# aborts the interpreter in that layer. No argument crosses that layer on the cffi path.
PYPY_NAMES_CLASSES_FIRST = PYPY and not CFFI and sys.pypy_version_info[:3] >= (7, 3, 19)
PYPY_NAMES_CLASSES_FIRST_REASON = (
    "PyPy 7.3.19 reads the argument class's __qualname__ itself before the module is called"
)


def internal_fault_type():
    """InternalFault, reachable only through a raised one: the module does not export it."""
    try:
        tavrin.PuzzleCore(0)
    except BaseException as error:  # InternalFault derives from BaseException on purpose
        return type(error)
    raise AssertionError("PuzzleCore(0) did not fail")


class HookError(Exception):
    """Raised by the argument objects' own methods."""


class Index:
    """An object whose __index__ returns `value`."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class IndexRaises:
    """An object whose __index__ raises `error`: that very exception, or a new one from `error()`
    when it is a class or function (raising one instance again and again grows its traceback)."""

    def __init__(self, error):
        self.error = error

    def __index__(self):
        raise self.error() if callable(self.error) else self.error


class Unprintable:
    """An object whose str() fails: an exception argument that cannot be shown."""

    def __str__(self):
        raise ValueError("str() of this object fails")


def type_error_with_cause():
    try:
        raise LookupError("root cause")
    except LookupError as root:
        try:
            raise TypeError("inner") from root
        except TypeError as error:
            return error


class Text(str):
    """A str subclass whose Python-level methods must not be consulted: the binding reads the
    string's own UTF-8 form."""

    def __str__(self):
        return "D"

    def upper(self):
        return "D"

    def encode(self, *args, **kwargs):
        raise AssertionError("the binding must read the string's own UTF-8 form")


class KeyShown(str):
    """A keyword name whose str() differs from its text."""

    def __str__(self):
        return "shown"


class KeyStrRaises(str):
    """A keyword name whose str() fails."""

    def __str__(self):
        raise HookError("key has no text")


class NamelessMeta(type):
    def __getattribute__(cls, name):
        if name == "__qualname__":
            raise HookError(name)
        return super().__getattribute__(name)


class Nameless(metaclass=NamelessMeta):
    """An argument whose class name cannot be read."""


class ReentrantMeta(type):
    """Runs `hook` whenever the class's name is read: the binding does that to build the message
    for a wrong argument, while a move holds the instance exclusively."""

    @staticmethod
    def hook():
        pass

    def __getattribute__(cls, name):
        if name == "__qualname__":
            ReentrantMeta.hook()
            return "Reentrant"
        return super().__getattribute__(name)


class Reentrant(metaclass=ReentrantMeta):
    pass
