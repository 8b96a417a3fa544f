#include "compat.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>

namespace tavrin::py::compat {

namespace {

#ifdef PYPY_VERSION

// CPython's texts, which PyPy's layer does not produce for a type made by PyType_FromSpec.
constexpr const char* NAME_NOT_STR = "attribute name must be string, not '%.200s'";
constexpr const char* NO_ATTRIBUTE = "'%.100s' object has no attribute '%U'";
constexpr const char* WRONG_ARGUMENT_COUNT = "expected 1 argument, got %zd";
constexpr const char* READ_ONLY_ATTRIBUTE = "'%.50s' object attribute '%U' is read-only";

// The type's name as CPython's tp_name holds it ("builtins.PuzzleCore"); PyPy's holds only
// the class name.
std::string type_name;

[[noreturn]] void raise_formatted(PyObject* type, Object message) {
    throw PythonError::make(type, message.get());
}

// PyPy does not check the base-type flag, so the type refuses subclasses itself: this runs
// when a class naming it as a base is being created, and makes that class statement fail.
PyObject* refuse_subclass(PyObject*, PyObject*, PyObject*) noexcept {
    return guard([]() -> Object {
        raise_formatted(PyExc_TypeError,
                        checked(PyUnicode_FromFormat(NOT_AN_ACCEPTABLE_BASE, type_name.c_str())));
    });
}

bool names_any_of(PyObject* name, std::initializer_list<const char*> candidates) {
    return std::any_of(candidates.begin(), candidates.end(), [name](const char* candidate) {
        return PyUnicode_CompareWithASCIIString(name, candidate) == 0;
    });
}

// What CPython's lookup of `name` on the type finds: the first entry in the class dicts along
// the MRO. PyPy gives every instance a __dict__ and weak references, with descriptors that
// CPython's type does not have; they count as absent.
Object class_attribute(PyTypeObject* type, PyObject* name) {
    if (names_any_of(name, {"__dict__", "__weakref__"})) {
        return {};
    }
    Object mro = checked(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__mro__"));
    const Py_ssize_t count = PyTuple_Size(mro.get());
    for (Py_ssize_t i = 0; i < count; ++i) {
        Object dict = checked(PyObject_GetAttrString(PyTuple_GET_ITEM(mro.get(), i), "__dict__"));
        if (Object found = Object::steal(PyObject_GetItem(dict.get(), name))) {
            return found;
        }
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) {
            throw_pending();
        }
        PyErr_Clear();
    }
    return {};
}

bool is_data_descriptor(PyObject* attribute) {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(attribute));
    return PyObject_HasAttrString(type, "__set__") || PyObject_HasAttrString(type, "__delete__");
}

// CPython's generic attribute assignment on an instance without a __dict__: a data descriptor
// of the type is used, anything else is refused. `value` is null for a deletion.
void assign_attribute(PyObject* self, PyObject* name, PyObject* value) {
    if (!PyUnicode_Check(name)) {
        raise_formatted(PyExc_TypeError,
                        checked(PyUnicode_FromFormat(NAME_NOT_STR, Py_TYPE(name)->tp_name)));
    }
    Object found = class_attribute(Py_TYPE(self), name);
    if (found && is_data_descriptor(found.get())) {
        if (PyObject_GenericSetAttr(self, name, value) != 0) {
            throw_pending();
        }
        return;
    }
    raise_formatted(PyExc_AttributeError,
                    checked(PyUnicode_FromFormat(found ? READ_ONLY_ATTRIBUTE : NO_ATTRIBUTE,
                                                 type_name.c_str(), name)));
}

PyObject* set_attribute(PyObject* self, PyObject* args) noexcept {
    return guard([&] {
        PyObject* name = nullptr;
        PyObject* value = nullptr;
        if (!PyArg_UnpackTuple(args, "", 2, 2, &name, &value)) {
            throw_pending();
        }
        assign_attribute(self, name, value);
        return Object::borrow(Py_None);
    });
}

PyObject* delete_attribute(PyObject* self, PyObject* args) noexcept {
    return guard([&] {
        if (PyTuple_GET_SIZE(args) != 1) {
            raise_formatted(PyExc_TypeError, checked(PyUnicode_FromFormat(
                                                 WRONG_ARGUMENT_COUNT, PyTuple_GET_SIZE(args))));
        }
        assign_attribute(self, PyTuple_GET_ITEM(args, 0), nullptr);
        return Object::borrow(Py_None);
    });
}

PyMethodDef REFUSE_SUBCLASS = {"__init_subclass__", as_method(refuse_subclass),
                               METH_VARARGS | METH_KEYWORDS | METH_CLASS, nullptr};
PyMethodDef SET_ATTRIBUTE = {"__setattr__", as_method(set_attribute), METH_VARARGS, nullptr};
PyMethodDef DELETE_ATTRIBUTE = {"__delattr__", as_method(delete_attribute), METH_VARARGS, nullptr};

std::string text_of(const Object& str) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(str.get(), &size);
    if (text == nullptr) {
        throw_pending();
    }
    return {text, static_cast<std::size_t>(size)};
}

void set_attribute_of(PyObject* owner, const char* name, Object value) {
    if (PyObject_SetAttrString(owner, name, value.get()) != 0) {
        throw_pending();
    }
}

// PyPy's collector starts a major collection only when its heap has grown past a floor that it
// derives from the CPU cache (eight nurseries of half the last-level cache each: 1.9 GB where
// the cache reads 480 MiB). The memory-pressure call only counts towards that floor, so the
// boards of dropped instances can pile up to it before any is released. Past a budget of
// native memory not yet released, a construction asks for a full collection. PyPy releases
// what the collection found dead once control is back in Python, so the budget is set at the
// next construction, to twice what survived: a program that keeps many boards pays for few
// collections.
constexpr std::size_t MIN_COLLECTION_BUDGET = std::size_t{64} << 20;
std::size_t unreleased_bytes = 0;
std::size_t collection_budget = MIN_COLLECTION_BUDGET;
bool collection_budget_due = false;
bool collecting = false; // a finalizer run by the collection may construct instances
PyObject* collect_function = nullptr;

void collect_garbage() noexcept {
    if (collect_function == nullptr) {
        Object gc = Object::steal(PyImport_ImportModule("gc"));
        collect_function = gc ? PyObject_GetAttrString(gc.get(), "collect") : nullptr;
        if (collect_function == nullptr) {
            PyErr_WriteUnraisable(nullptr);
            return;
        }
    }
    collecting = true;
    if (!Object::steal(PyObject_CallNoArgs(collect_function))) {
        PyErr_WriteUnraisable(collect_function);
    }
    collecting = false;
}

#endif

} // namespace

void finish_module([[maybe_unused]] PyObject* module) {
#ifdef PYPY_VERSION
    set_attribute_of(module, "__doc__", checked(PyUnicode_FromString("")));
#endif
}

void finish_type([[maybe_unused]] PyTypeObject* type) {
#ifdef PYPY_VERSION
    PyObject* object = reinterpret_cast<PyObject*>(type);
    type_name = text_of(checked(PyObject_GetAttrString(object, "__module__"))) + "." +
                text_of(checked(PyObject_GetAttrString(object, "__qualname__")));
    set_attribute_of(object, "__doc__", checked(PyUnicode_FromString("")));
    set_attribute_of(object, "__init_subclass__",
                     checked(PyDescr_NewClassMethod(type, &REFUSE_SUBCLASS)));
    set_attribute_of(object, "__setattr__", checked(PyDescr_NewMethod(type, &SET_ATTRIBUTE)));
    set_attribute_of(object, "__delattr__", checked(PyDescr_NewMethod(type, &DELETE_ATTRIBUTE)));
#endif
}

void track_native_memory(PyObject* owner, std::size_t size) noexcept {
    tavrin_tracemalloc_track(MEMORY_DOMAIN, reinterpret_cast<std::uintptr_t>(owner), size);
#ifdef PYPY_VERSION
    if (collection_budget_due) {
        collection_budget = std::max(MIN_COLLECTION_BUDGET, 2 * unreleased_bytes);
        collection_budget_due = false;
    }
    unreleased_bytes += size;
    if (unreleased_bytes > collection_budget && !collecting) {
        collect_garbage();
        collection_budget_due = true;
    }
#endif
}

void untrack_native_memory(PyObject* owner, [[maybe_unused]] std::size_t size) noexcept {
    tavrin_tracemalloc_untrack(MEMORY_DOMAIN, reinterpret_cast<std::uintptr_t>(owner));
#ifdef PYPY_VERSION
    unreleased_bytes -= std::min(size, unreleased_bytes);
#endif
}

Object new_board_list(std::span<const std::int32_t> cells, std::size_t size) {
    const auto count = static_cast<Py_ssize_t>(size);
#ifdef PYPY_VERSION
    // Every object that C code creates through PyPy's layer costs a pair of objects, one on
    // each side; from a view of the cells the interpreter builds the lists itself, several
    // times faster than filling or appending to them from here. The view does not outlive
    // this call.
    static_assert(sizeof(int) == sizeof(std::int32_t), "the view's format 'i' is a C int");
    Py_ssize_t shape[2] = {count, count};
    Py_ssize_t strides[2] = {count * static_cast<Py_ssize_t>(sizeof(std::int32_t)),
                             static_cast<Py_ssize_t>(sizeof(std::int32_t))};
    Py_buffer view{};
    view.buf = const_cast<std::int32_t*>(cells.data());
    view.len = static_cast<Py_ssize_t>(cells.size_bytes());
    view.itemsize = sizeof(std::int32_t);
    view.readonly = 1;
    view.ndim = 2;
    view.format = const_cast<char*>("i");
    view.shape = shape;
    view.strides = strides;
    Object memory = checked_result(PyMemoryView_FromBuffer(&view));
    return checked_result(PyObject_CallMethod(memory.get(), "tolist", nullptr));
#else
    const std::int32_t* cell = cells.data();
    Object rows = checked_result(PyList_New(count));
    for (Py_ssize_t row = 0; row < count; ++row) {
        Object row_list = checked_result(PyList_New(count));
        for (Py_ssize_t column = 0; column < count; ++column) {
            PyList_SET_ITEM(row_list.get(), column,
                            checked_result(PyLong_FromLong(*cell++)).release());
        }
        PyList_SET_ITEM(rows.get(), row, row_list.release());
    }
    return rows;
#endif
}

} // namespace tavrin::py::compat
