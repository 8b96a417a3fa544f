/*
 * Exposes the engine's Puzzle to Python as the PuzzleCore type in the tavrin module. Importing
 * creates the type once, adds it to the module and caches both for the process. The constructor
 * builds a Puzzle and moves it into storage inside the Python object, where deallocation later
 * destroys it. Each method checks its receiver, takes shared or exclusive access through the
 * instance's flag, calls the engine and turns the answer into a Python object. Entry points run
 * their bodies in a guard, so C++ exceptions become Python errors.
 */
#include "puzzle_core.hpp"

#include "compat.hpp"
#include "messages.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace tavrin::py {

namespace {

constexpr std::string_view MODE_PARAMETER[] = {"mode"};
constexpr std::string_view SEQUENCE_PARAMETER[] = {"sequence"};
constexpr std::string_view DIRECTION_PARAMETER[] = {"direction"};

// The specs supply the names used in error texts: two positional arguments reported against this
// one read "PuzzleCore.__new__() takes 1 positional arguments but 2 were given".
constexpr ArgumentSpec NEW_SPEC{"PuzzleCore", "__new__", MODE_PARAMETER, 0, 1};
constexpr ArgumentSpec MOVE_SEQUENCE_SPEC{"PuzzleCore", "move_sequence", SEQUENCE_PARAMETER, 0, 1};
constexpr ArgumentSpec MOVE_TILE_SPEC{"PuzzleCore", "move_tile", DIRECTION_PARAMETER, 0, 1};

constexpr const char* CLASS_INIT_FAILED = "An error occurred while initializing class PuzzleCore";
constexpr const char* NOT_BUILT =
    "PuzzleCore instance has no board: create it with PuzzleCore(mode)";

// The name given in the type's PyType_Spec; PyPy's tp_name drops the "builtins." part.
constexpr const char* TYPE_NAME = "builtins.PuzzleCore";

// Null until puzzle_core_type() succeeds. Receiver checks, the constructor and deallocation
// compare against this pointer, so it must not change while instances exist.
PyTypeObject* cached_type = nullptr;
// Holds its own reference, which keeps the module alive for later imports to return.
PyObject* cached_module = nullptr;

// Gives the instance behind `self`, or throws a TypeError. The exact type is compared before
// `built` is read, because an instance of another type may not have that field.
PuzzleCoreObject& receiver(PyObject* self) {
    check_receiver(self, cached_type);
    auto& core = *reinterpret_cast<PuzzleCoreObject*>(self);
    // Only PuzzleCore itself is ever built. A subclass can exist only on PyPy, made past the
    // refusal of subclassing, and its instances may be too small to hold even `built`.
    if (Py_TYPE(self) != cached_type || !core.built) [[unlikely]] {
        throw PythonError::make(PyExc_TypeError, checked(PyUnicode_FromString(NOT_BUILT)).get());
    }
    return core;
}

// The native memory an instance reports: its cells, which keep their size for its lifetime.
std::size_t native_bytes(const Puzzle& puzzle) noexcept {
    return puzzle.board().size_bytes();
}

// Unlike new_str, a failure here prints the Python error and throws a Fault, so the caller sees an
// InternalFault.
Object new_text(std::string_view text) {
    return checked_result(
        PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// CPython refuses a class that is no PuzzleCore before it calls the constructor; PyPy calls it
// with whatever `PuzzleCore.__new__(cls, ...)` was given, which would build a Puzzle inside, say,
// an int. The same texts as CPython's.
void check_new_class(PyTypeObject* type) {
    PyObject* object = reinterpret_cast<PyObject*>(type);
    // This test comes first because the later ones read `type` as a type object.
    if (!PyType_Check(object)) {
        throw PythonError::make(
            PyExc_TypeError,
            checked(PyUnicode_FromFormat("%s.__new__(X): X is not a type object (%s)", TYPE_NAME,
                                         Py_TYPE(object)->tp_name))
                .get());
    }
    if (!PyType_IsSubtype(type, cached_type)) {
        throw PythonError::make(
            PyExc_TypeError,
            checked(PyUnicode_FromFormat("%s.__new__(%s): %s is not a subtype of %s", TYPE_NAME,
                                         type->tp_name, type->tp_name, TYPE_NAME))
                .get());
    }
    // A subclass made on PyPy past the refusal of subclassing: its instances need not have room
    // for the engine value.
    if (type != cached_type) {
        throw PythonError::make(
            PyExc_TypeError,
            checked(PyUnicode_FromFormat(compat::NOT_AN_ACCEPTABLE_BASE, TYPE_NAME)).get());
    }
}

PyObject* puzzle_core_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    return guard([&] {
        check_new_class(type);
        std::array<PyObject*, 1> slots{};
        bind_tuple_call(NEW_SPEC, args, kwargs, slots);
        const std::uint64_t mode = convert_argument(
            "mode", slots[0], [](PyObject* object) { return extract_u64(object); });
        // The engine value is finished before any Python object is allocated, so a bad mode or a
        // signal that stops the work leaves no half-made instance behind.
        Puzzle puzzle = interruptible([mode](Interruption interruption) {
            return Puzzle(mode, system_wall_clock, interruption);
        });
        const allocfunc alloc = type->tp_alloc != nullptr ? type->tp_alloc : PyType_GenericAlloc;
        Object self = checked(alloc(type, 0));
        auto& core = *reinterpret_cast<PuzzleCoreObject*>(self.get());
        // The storage is raw bytes, so the value is constructed in place. `built` is set only
        // afterwards, since it tells deallocation that there is a Puzzle to destroy.
        new (core.puzzle_storage) Puzzle(std::move(puzzle));
        core.access_flag = 0;
        core.built = true;
#ifdef TAVRIN_INJECT_LEAKS
        // Native memory lost on purpose: the leak check's self-test must see it fail.
        static_cast<void>(new char[4096]{});
#endif
        // Deallocation takes back the same figure, which works because the board keeps its size.
        compat::track_native_memory(self.get(), native_bytes(core.puzzle()));
        return self;
    });
}

void puzzle_core_dealloc(PyObject* self) noexcept {
    // Read before the memory is freed, because the type is still needed afterwards.
    PyTypeObject* type = Py_TYPE(self);
    // Deallocation cannot return an error, so a failure here goes to the unraisable hook and the
    // memory below is still freed.
    guard_unraisable([&] {
        auto& core = *reinterpret_cast<PuzzleCoreObject*>(self);
        if (type == cached_type && core.built) {
            // Must come before the destructor, as the byte count is read from the living board.
            compat::untrack_native_memory(self, native_bytes(core.puzzle()));
            core.puzzle().~Puzzle();
            core.built = false;
        }
    });
    const freefunc free_instance = type->tp_free != nullptr ? type->tp_free : PyObject_Free;
    free_instance(self);
    // An instance of a heap type holds a reference to its type; it is dropped last, after the
    // type's tp_free has been used.
    Py_DECREF(type);
}

PyObject* move_sequence(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) noexcept {
    return guard([&] {
        std::array<PyObject*, 1> slots{};
        bind_vector_call_fast(MOVE_SEQUENCE_SPEC, args, nargs, kwnames, slots);
        PuzzleCoreObject& core = receiver(self);
        // Held until the body ends, also while the engine works. A Python signal handler can run
        // during that work and call into this same object, so the access has to cover it.
        ExclusiveAccess access(self, core.access_flag);
        const std::string_view sequence = convert_argument(
            "sequence", slots[0], [](PyObject* object) { return extract_str(object); });
        const bool solved = interruptible([&](Interruption interruption) {
            return core.puzzle().move_sequence(sequence, interruption);
        });
        // True and False are shared objects, and the guard hands its reference to the caller, so
        // one is added.
        return Object::borrow(solved ? Py_True : Py_False);
    });
}

// The unnamed second parameter is the null that METH_NOARGS functions are passed.
PyObject* get_puzzle(PyObject* self, PyObject*) noexcept {
    return guard([&] {
        PuzzleCoreObject& core = receiver(self);
        SharedAccess access(self, core.access_flag);
        const Puzzle& puzzle = core.puzzle();
        return compat::new_board_list(puzzle.board(), puzzle.size());
    });
}

PyObject* move_tile(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames) noexcept {
    return guard([&] {
        std::array<PyObject*, 1> slots{};
        bind_vector_call_fast(MOVE_TILE_SPEC, args, nargs, kwnames, slots);
        PuzzleCoreObject& core = receiver(self);
        // Exclusive, as in move_sequence, but the engine call gets no interruption and so does not
        // look for Python signals.
        ExclusiveAccess access(self, core.access_flag);
        const std::string_view direction = convert_argument(
            "direction", slots[0], [](PyObject* object) { return extract_str(object); });
        // The engine acts before the text is made, so a failure to create the str does not undo a
        // move.
        return new_text(core.puzzle().move_tile(direction));
    });
}

PyObject* duration(PyObject* self, PyObject*) noexcept {
    return guard([&] {
        PuzzleCoreObject& core = receiver(self);
        SharedAccess access(self, core.access_flag);
        return new_text(core.puzzle().duration());
    });
}

PyObject* get_cmds_str(PyObject* self, PyObject*) noexcept {
    return guard([&] {
        PuzzleCoreObject& core = receiver(self);
        // Shared access is enough for the getters, which take no argument and only ask the engine
        // for a value.
        SharedAccess access(self, core.access_flag);
        return new_text(core.puzzle().cmds());
    });
}

// The number returned is the engine's size(), not a stored copy of the constructor's `mode`
// argument.
PyObject* get_mode(PyObject* self, PyObject*) noexcept {
    return guard([&] {
        PuzzleCoreObject& core = receiver(self);
        SharedAccess access(self, core.access_flag);
        // Sizes stop at MAX_SIZE, so a Py_ssize_t holds them; PyPy's layer makes that int in
        // about 190 ns against 240 ns from an unsigned long long.
        return checked_result(PyLong_FromSsize_t(static_cast<Py_ssize_t>(core.puzzle().size())));
    });
}

// as_method erases the function's type, so the flags must agree with the real parameters:
// METH_FASTCALL with METH_KEYWORDS for the four-parameter form, METH_NOARGS for the two-parameter
// one. The interpreter reads the part of each doc before "--" as the text signature. The type
// keeps pointing at this table, so it must outlive the type.
PyMethodDef METHODS[] = {
    {"move_sequence", as_method(move_sequence), METH_FASTCALL | METH_KEYWORDS,
     "move_sequence($self, sequence)\n--\n\n"},
    {"get_puzzle", as_method(get_puzzle), METH_NOARGS, "get_puzzle($self)\n--\n\n"},
    {"move_tile", as_method(move_tile), METH_FASTCALL | METH_KEYWORDS,
     "move_tile($self, direction)\n--\n\n"},
    {"duration", as_method(duration), METH_NOARGS, "duration($self)\n--\n\n"},
    {"get_cmds_str", as_method(get_cmds_str), METH_NOARGS, "get_cmds_str($self)\n--\n\n"},
    {"get_mode", as_method(get_mode), METH_NOARGS, "get_mode($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// The class doc: its name, the text signature, the separator and an empty doc text.
const std::string CLASS_DOC = std::string("PuzzleCore") + "(mode)" + "\n--\n\n" + "";

PyTypeObject* create_type() {
    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>(CLASS_DOC.c_str())},
        {Py_tp_base, &PyBaseObject_Type},
        {Py_tp_new, reinterpret_cast<void*>(puzzle_core_new)},
        {Py_tp_methods, METHODS},
        {Py_tp_dealloc, reinterpret_cast<void*>(puzzle_core_dealloc)},
        {0, nullptr},
    };
    // The part of the name before the last dot becomes __module__ and the rest __name__, here
    // "builtins" and "PuzzleCore". Without Py_TPFLAGS_BASETYPE the type refuses subclassing.
    PyType_Spec spec{TYPE_NAME, static_cast<int>(sizeof(PuzzleCoreObject)), 0, Py_TPFLAGS_DEFAULT,
                     slots};
    Object type = checked(PyType_FromSpec(&spec));
    // `type` still owns the new type here, so it is released if this step throws.
    compat::finish_type(reinterpret_cast<PyTypeObject*>(type.get()));
    return reinterpret_cast<PyTypeObject*>(type.release());
}

void add_type(PyObject* module, PyTypeObject* type) {
    Object all = Object::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        // Only a missing __all__ is made good with a new list; another error from the lookup is
        // passed on.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
            throw_pending();
        }
        PyErr_Clear();
        all = checked(PyList_New(0));
        if (PyObject_SetAttrString(module, "__all__", all.get()) != 0) {
            throw_pending();
        }
    }
    Object name = checked(PyUnicode_InternFromString("PuzzleCore"));
    // The append and the attribute each take their own reference, so the local ones can go. The
    // first failure skips the second step.
    if (PyList_Append(all.get(), name.get()) != 0 ||
        PyObject_SetAttrString(module, "PuzzleCore", reinterpret_cast<PyObject*>(type)) != 0) {
        throw_pending();
    }
}

// The module asks for no memory of its own, as its state is in the statics above.
PyModuleDef MODULE_DEF = {
    PyModuleDef_HEAD_INIT, "tavrin", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

} // namespace

PyTypeObject* puzzle_core_type() {
    if (cached_type == nullptr) {
        // If creation throws, the cache stays null and the next call tries again.
        cached_type = create_type();
    }
    return cached_type;
}

} // namespace tavrin::py

PyMODINIT_FUNC PyInit_tavrin() {
    using namespace tavrin::py;
    return guard([] {
        // Comes before the cache lookup, or a subinterpreter would be handed the cached module.
        refuse_subinterpreter("tavrin");
        if (cached_module != nullptr) {
            return Object::borrow(cached_module);
        }
        Object module = checked(PyModule_Create2(&MODULE_DEF, 1013));
        compat::finish_module(module.get());
        PyTypeObject* type = nullptr;
        try {
            type = puzzle_core_type();
        } catch (PythonError& cause) {
            PythonError error = PythonError::make(
                PyExc_RuntimeError, checked(PyUnicode_FromString(CLASS_INIT_FAILED)).get());
            // PyException_SetCause steals a reference, so it is given an extra one while `cause`
            // keeps its own.
            PyException_SetCause(error.value(), Object::borrow(cause.value()).release());
            throw error;
        }
        add_type(module.get(), type);
        // Cached only once the module is complete: an import that failed earlier leaves nothing
        // behind here, and the next one starts afresh.
        cached_module = Object::borrow(module.get()).release();
        return module;
    });
}
