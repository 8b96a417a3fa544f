// The floor for the benchmark: an extension that does nothing but what the interpreter's calling
// conventions and object creation cost, so that tavrin's times can be read against it. It is
// built only by bench/run.py and never shipped.
//
// Floor(n) is a heap type holding C++ members: n x n cells numbered in goal order and a byte
// buffer. Its methods carry tavrin's names and calling conventions, each doing the least work
// that can give a result of the same shape:
//   move_tile(direction)  fast call with keywords; one str by position or keyword; returns "U"
//   get_mode()            no arguments; returns the small int n
//   get_puzzle()          no arguments; n lists of n ints from the cells
//   get_cmds_str()        no arguments; a str made from the buffer
//   fill(k)               setup only: makes the buffer k bytes of direction codes
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace {

struct Members {
    Py_ssize_t size;
    std::vector<std::int32_t> cells;
    std::string text;
};

struct FloorObject {
    PyObject_HEAD Members members;
};

PyObject* direction_name = nullptr; // interned "direction"

Members& members_of(PyObject* self) {
    return reinterpret_cast<FloorObject*>(self)->members;
}

PyObject* floor_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    if (kwargs != nullptr || PyTuple_GET_SIZE(args) != 1) {
        PyErr_SetString(PyExc_TypeError, "Floor() takes one int");
        return nullptr;
    }
    const long size = PyLong_AsLong(PyTuple_GET_ITEM(args, 0));
    if (size == -1 && PyErr_Occurred()) {
        return nullptr;
    }
    if (size < 1) {
        PyErr_SetString(PyExc_ValueError, "Floor() needs a size of at least 1");
        return nullptr;
    }
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) {
        return nullptr;
    }
    try {
        auto* members = new (&members_of(self)) Members{size, {}, {}};
        const auto count = static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
        members->cells.resize(count);
        for (std::size_t index = 0; index + 1 < count; ++index) {
            members->cells[index] = static_cast<std::int32_t>(index + 1);
        }
        members->cells[count - 1] = 0;
    } catch (...) {
        // members_of(self) is built before anything can throw, so dealloc may destroy it.
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    return self;
}

void floor_dealloc(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    members_of(self).~Members();
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* floor_move_tile(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) noexcept {
    PyObject* direction = nullptr;
    if (kwnames == nullptr) {
        if (nargs == 1) {
            direction = args[0];
        }
    } else if (nargs == 0 && PyTuple_GET_SIZE(kwnames) == 1) {
        // The same matching order as the interpreter's own generated parsers: identity first.
        PyObject* key = PyTuple_GET_ITEM(kwnames, 0);
        if (key == direction_name ||
            (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, "direction") == 0)) {
            direction = args[0];
        }
    }
    if (direction == nullptr || !PyUnicode_Check(direction)) {
        PyErr_SetString(PyExc_TypeError, "move_tile() takes one str 'direction'");
        return nullptr;
    }
    return PyUnicode_FromStringAndSize("U", 1);
}

PyObject* floor_get_mode(PyObject* self, PyObject*) noexcept {
    return PyLong_FromSsize_t(members_of(self).size);
}

PyObject* floor_get_puzzle(PyObject* self, PyObject*) noexcept {
    const Members& members = members_of(self);
    const Py_ssize_t size = members.size;
    const std::int32_t* cell = members.cells.data();
    PyObject* rows = PyList_New(size);
    if (rows == nullptr) {
        return nullptr;
    }
    for (Py_ssize_t row = 0; row < size; ++row) {
        PyObject* cells = PyList_New(size);
        if (cells == nullptr) {
            Py_DECREF(rows);
            return nullptr;
        }
        PyList_SET_ITEM(rows, row, cells);
        for (Py_ssize_t column = 0; column < size; ++column) {
            PyObject* value = PyLong_FromLong(*cell++);
            if (value == nullptr) {
                Py_DECREF(rows);
                return nullptr;
            }
            PyList_SET_ITEM(cells, column, value);
        }
    }
    return rows;
}

PyObject* floor_get_cmds_str(PyObject* self, PyObject*) noexcept {
    const std::string& text = members_of(self).text;
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* floor_fill(PyObject* self, PyObject* count) noexcept {
    const Py_ssize_t length = PyLong_AsSsize_t(count);
    if (length == -1 && PyErr_Occurred()) {
        return nullptr;
    }
    try {
        std::string& text = members_of(self).text;
        text.clear();
        for (Py_ssize_t i = 0; i < length; ++i) {
            text.push_back("UDLR"[i % 4]);
        }
    } catch (...) {
        return PyErr_NoMemory();
    }
    Py_RETURN_NONE;
}

template <class Function> PyCFunction as_method(Function function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

PyMethodDef METHODS[] = {
    {"move_tile", as_method(floor_move_tile), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"get_mode", as_method(floor_get_mode), METH_NOARGS, nullptr},
    {"get_puzzle", as_method(floor_get_puzzle), METH_NOARGS, nullptr},
    {"get_cmds_str", as_method(floor_get_cmds_str), METH_NOARGS, nullptr},
    {"fill", as_method(floor_fill), METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot SLOTS[] = {
    {Py_tp_new, reinterpret_cast<void*>(floor_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(floor_dealloc)},
    {Py_tp_methods, METHODS},
    {0, nullptr},
};

PyType_Spec SPEC = {"tavrin_floor.Floor", static_cast<int>(sizeof(FloorObject)), 0,
                    Py_TPFLAGS_DEFAULT, SLOTS};

PyModuleDef MODULE = {PyModuleDef_HEAD_INIT,
                      "tavrin_floor",
                      nullptr,
                      0,
                      nullptr,
                      nullptr,
                      nullptr,
                      nullptr,
                      nullptr};

} // namespace

PyMODINIT_FUNC PyInit_tavrin_floor() {
    direction_name = PyUnicode_InternFromString("direction");
    if (direction_name == nullptr) {
        return nullptr;
    }
    PyObject* module = PyModule_Create(&MODULE);
    if (module == nullptr) {
        return nullptr;
    }
    PyObject* type = PyType_FromSpec(&SPEC);
    if (type == nullptr || PyModule_AddObject(module, "Floor", type) != 0) {
        Py_XDECREF(type);
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
