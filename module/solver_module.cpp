// The private extension tavrin_solver._search: boards read from Python into cells, the solver
// engine run without the interpreter lock, its answers handed back as str. The documented API,
// with its signatures and doc strings, is the package's __init__.py, which calls these.
#include "arguments.hpp"
#include "errors.hpp"
#include "solver/solver.hpp"
#include "solver_messages.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::py {

namespace {

namespace text = solver_messages;

constexpr std::string_view BOARD_PARAMETER[] = {"board"};
constexpr std::string_view SOLVE_PARAMETERS[] = {"board", "optimal"};

constexpr ArgumentSpec SOLVE_SPEC{"_search", "solve", SOLVE_PARAMETERS, 2, 2};
constexpr ArgumentSpec HINT_SPEC{"_search", "hint", BOARD_PARAMETER, 1, 1};
constexpr ArgumentSpec IS_SOLVABLE_SPEC{"_search", "is_solvable", BOARD_PARAMETER, 1, 1};

// Cells are 32-bit, so the largest number, size * size - 1, must fit in one.
constexpr Py_ssize_t MAX_SIZE = 46340;

PyObject* cached_module = nullptr;
unsigned long main_thread_ident = 0;

struct Board {
    std::vector<std::int32_t> cells;
    std::size_t size = 0;
};

[[noreturn]] void raise_with(PyObject* type, PyObject* message) {
    throw PythonError::make(type, checked(message).get());
}

[[noreturn]] void refuse_cell(PyObject* cell, Py_ssize_t row, Py_ssize_t column) {
    raise_with(PyExc_TypeError,
               PyUnicode_FromFormat(text::CELL_NOT_INT, row, column, Py_TYPE(cell)->tp_name));
}

[[noreturn]] void cell_out_of_range(PyObject* number, Py_ssize_t row, Py_ssize_t column,
                                    Py_ssize_t size) {
    raise_with(PyExc_ValueError, PyUnicode_FromFormat(text::CELL_OUT_OF_RANGE, row, column, number,
                                                      size, size, size * size - 1));
}

// The cell's number if it is an int below `limit` that is not negative. Anything else raises.
inline std::int32_t number_of(PyObject* number, Py_ssize_t row, Py_ssize_t column,
                              Py_ssize_t size) {
    int overflow = 0;
    const long value = PyLong_AsLongAndOverflow(number, &overflow);
    if (overflow == 0 && value >= 0 && value < size * size) [[likely]] {
        return static_cast<std::int32_t>(value);
    }
    if (value == -1 && PyErr_Occurred()) {
        throw_pending();
    }
    cell_out_of_range(number, row, column, size);
}

// Cells that are no exact int: an int subclass or an object with __index__ counts as its
// number; bool does not, since True and False are no tile numbers.
std::int32_t index_cell(PyObject* cell, Py_ssize_t row, Py_ssize_t column, Py_ssize_t size) {
    if (PyBool_Check(cell) || !PyIndex_Check(cell)) {
        refuse_cell(cell, row, column);
    }
    Object number = checked(PyNumber_Index(cell));
    return number_of(number.get(), row, column, size);
}

[[noreturn]] void not_square(Py_ssize_t size, Py_ssize_t row, Py_ssize_t length) {
    raise_with(PyExc_ValueError, PyUnicode_FromFormat(text::BOARD_NOT_SQUARE, size, row, length));
}

// A sequence as a list or tuple, read in place; `refusal` formats the TypeError for anything
// that is no sequence.
template <class Refusal> Object sequence_items(PyObject* object, Refusal refusal) {
    if (!PySequence_Check(object)) {
        refusal();
    }
    return checked(PySequence_Fast(object, ""));
}

// 1. The board must be a sequence with 1 .. MAX_SIZE rows.
// 2. Each row must be a sequence of as many cells as the board has rows.
// 3. Each cell must be an int (or int-like) from 0 to size * size - 1.
// An __index__ run for a cell may change the lists being read, so the lengths are checked again
// after each one.
Board read_board(PyObject* object) {
    Object rows = sequence_items(object, [object] {
        raise_with(PyExc_TypeError,
                   PyUnicode_FromFormat(text::BOARD_NOT_SEQUENCE, Py_TYPE(object)->tp_name));
    });
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(rows.get());
    if (size == 0) {
        raise_with(PyExc_ValueError, PyUnicode_FromString(text::BOARD_EMPTY));
    }
    if (size > MAX_SIZE) {
        raise_with(PyExc_ValueError, PyUnicode_FromFormat(text::BOARD_TOO_LARGE, size, MAX_SIZE));
    }
    Board board;
    board.size = static_cast<std::size_t>(size);
    board.cells.resize(board.size * board.size);
    std::int32_t* cell_out = board.cells.data();
    for (Py_ssize_t row = 0; row < size; ++row) {
        if (PySequence_Fast_GET_SIZE(rows.get()) != size) {
            not_square(PySequence_Fast_GET_SIZE(rows.get()), row, size);
        }
        PyObject* row_object = PySequence_Fast_GET_ITEM(rows.get(), row);
        Object cells = sequence_items(row_object, [row, row_object] {
            raise_with(PyExc_TypeError, PyUnicode_FromFormat(text::ROW_NOT_SEQUENCE, row,
                                                             Py_TYPE(row_object)->tp_name));
        });
        for (Py_ssize_t column = 0; column < size; ++column) {
            const Py_ssize_t length = PySequence_Fast_GET_SIZE(cells.get());
            if (length != size) {
                not_square(size, row, length);
            }
            PyObject* cell = PySequence_Fast_GET_ITEM(cells.get(), column);
            if (PyLong_CheckExact(cell)) [[likely]] {
                *cell_out++ = number_of(cell, row, column, size);
            } else {
                Object held = Object::borrow(cell);
                *cell_out++ = index_cell(held.get(), row, column, size);
            }
        }
        if (PySequence_Fast_GET_SIZE(cells.get()) != size) {
            not_square(size, row, PySequence_Fast_GET_SIZE(cells.get()));
        }
    }
    return board;
}

solver::Strategy read_strategy(PyObject* optimal) {
    if (optimal == Py_None) {
        return solver::Strategy::Default;
    }
    if (optimal == Py_True) {
        return solver::Strategy::Optimal;
    }
    if (optimal == Py_False) {
        return solver::Strategy::Fast;
    }
    raise_with(PyExc_TypeError,
               PyUnicode_FromFormat(text::OPTIMAL_NOT_BOOL, Py_TYPE(optimal)->tp_name));
}

// Engine work with the interpreter lock released, so that other threads run meanwhile. On the
// main thread, where Python runs its signal handlers, the work can be interrupted: its poll takes
// the lock back for a moment to run them, and an exception from a handler (KeyboardInterrupt on
// Ctrl-C) stops the work and is raised. Other threads never see signals, so their work runs
// without a poll and never waits for the lock.
class UnlockedWork {
  public:
    UnlockedWork()
        // PyPy declares the ident as long, CPython as unsigned long.
        : interruptible_(static_cast<unsigned long>(PyThread_get_thread_ident()) ==
                         main_thread_ident),
          state_(PyEval_SaveThread()) {}
    ~UnlockedWork() { PyEval_RestoreThread(state_); }
    UnlockedWork(const UnlockedWork&) = delete;
    UnlockedWork& operator=(const UnlockedWork&) = delete;

    Interruption interruption() noexcept {
        return interruptible_ ? Interruption(&poll, this) : Interruption();
    }

  private:
    static bool poll(void* context) {
        auto& work = *static_cast<UnlockedWork*>(context);
        PyEval_RestoreThread(work.state_);
        const bool stop = python_signals().requested(); // the handler's error stays pending
        work.state_ = PyEval_SaveThread();
        return stop;
    }

    bool interruptible_;
    PyThreadState* state_;
};

// What the engine made of a board, found without the lock; raised once the lock is back.
struct Checked {
    std::string fault; // the engine's text for a board that is no permutation
    bool solvable = false;
};

Checked check_board(const Board& board) {
    Checked checked;
    checked.fault = solver::board_fault(board.cells, board.size);
    checked.solvable = checked.fault.empty() && solver::is_solvable(board.cells, board.size);
    return checked;
}

void raise_fault(const Checked& checked, bool need_solvable) {
    if (!checked.fault.empty()) {
        throw PythonError::make(PyExc_ValueError, new_str(checked.fault).get());
    }
    if (need_solvable && !checked.solvable) {
        raise_with(PyExc_ValueError, PyUnicode_FromString(text::UNSOLVABLE));
    }
}

// Checks the board and, when it can be solved, runs `answer` on it without the lock.
template <class Answer> Object answer_for(const Board& board, Answer answer) {
    Checked checked;
    std::string moves;
    try {
        UnlockedWork work;
        checked = check_board(board);
        if (checked.solvable) {
            moves = answer(work.interruption());
        }
    } catch (const Interrupted&) {
        throw_pending();
    }
    raise_fault(checked, true);
    return new_str(moves);
}

PyObject* solve(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return guard([&] {
        std::array<PyObject*, 2> slots{};
        bind_vector_call(SOLVE_SPEC, args, nargs, kwnames, slots);
        const Board board = read_board(slots[0]);
        const solver::Strategy strategy = read_strategy(slots[1]);
        return answer_for(board, [&](const Interruption& interruption) {
            return solver::solve(board.cells, board.size, strategy, interruption);
        });
    });
}

PyObject* hint(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return guard([&] {
        std::array<PyObject*, 1> slots{};
        bind_vector_call_fast(HINT_SPEC, args, nargs, kwnames, slots);
        const Board board = read_board(slots[0]);
        return answer_for(board, [&](const Interruption& interruption) {
            return solver::hint(board.cells, board.size, interruption);
        });
    });
}

PyObject* is_solvable(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) noexcept {
    return guard([&] {
        std::array<PyObject*, 1> slots{};
        bind_vector_call_fast(IS_SOLVABLE_SPEC, args, nargs, kwnames, slots);
        const Board board = read_board(slots[0]);
        Checked checked;
        {
            UnlockedWork work;
            checked = check_board(board);
        }
        raise_fault(checked, false);
        return Object::borrow(checked.solvable ? Py_True : Py_False);
    });
}

PyMethodDef FUNCTIONS[] = {
    {"solve", as_method(solve), METH_FASTCALL | METH_KEYWORDS,
     "solve($module, board, optimal, /)\n--\n\n"},
    {"hint", as_method(hint), METH_FASTCALL | METH_KEYWORDS, "hint($module, board, /)\n--\n\n"},
    {"is_solvable", as_method(is_solvable), METH_FASTCALL | METH_KEYWORDS,
     "is_solvable($module, board, /)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef MODULE_DEF = {
    PyModuleDef_HEAD_INIT,
    "tavrin_solver._search",
    "The native search behind tavrin_solver; use the functions of tavrin_solver itself.",
    0,
    FUNCTIONS,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The thread on which the interpreter runs signal handlers.
unsigned long find_main_thread_ident() {
    Object threading = checked(PyImport_ImportModule("threading"));
    Object main_thread = checked(PyObject_CallMethod(threading.get(), "main_thread", nullptr));
    Object ident = checked(PyObject_GetAttrString(main_thread.get(), "ident"));
    const unsigned long value = PyLong_AsUnsignedLong(ident.get());
    if (PyErr_Occurred()) {
        throw_pending();
    }
    return value;
}

} // namespace

} // namespace tavrin::py

PyMODINIT_FUNC PyInit__search() {
    using namespace tavrin::py;
    return guard([] {
        refuse_subinterpreter("tavrin_solver._search");
        if (cached_module != nullptr) {
            return Object::borrow(cached_module);
        }
        main_thread_ident = find_main_thread_ident();
        Object module = checked(PyModule_Create2(&MODULE_DEF, 1013));
        cached_module = Object::borrow(module.get()).release();
        return module;
    });
}
