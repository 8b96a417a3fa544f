// Owned references and the translation of every failure at the module boundary: a Python error
// carried through C++, engine faults, and the guard every entry point runs its body in.
#pragma once

#define PY_SSIZE_T_CLEAN
#include "engine/fault.hpp"
#include "engine/interruption.hpp"

#include <Python.h>
#include <exception>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace tavrin::py {

// An owned reference. Ownership is said at every construction: steal() takes over a new
// reference, borrow() adds one; release() hands the reference back to the caller.
class Object {
  public:
    Object() noexcept = default;
    static Object steal(PyObject* object) noexcept { return Object(object); }
    static Object borrow(PyObject* object) noexcept {
        Py_XINCREF(object);
        return Object(object);
    }

    Object(Object&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Object& operator=(Object&& other) noexcept {
        Object(std::move(other)).swap(*this);
        return *this;
    }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    ~Object() { Py_XDECREF(object_); }

    PyObject* get() const noexcept { return object_; }
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(object_, nullptr); }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    void swap(Object& other) noexcept { std::swap(object_, other.object_); }

  private:
    explicit Object(PyObject* object) noexcept : object_(object) {}
    PyObject* object_ = nullptr;
};

// A Python exception carried through C++ as a value; the boundary guard raises it again.
class PythonError {
  public:
    // Takes the pending error out of the interpreter (a SystemError when none is pending).
    // An InternalFault raised from Python code is resumed as a Fault instead.
    [[nodiscard]] static PythonError fetch();
    // Builds a new exception of `type` with `message` as its one argument, chained to the
    // exception being handled as the interpreter chains the exceptions it raises.
    [[nodiscard]] static PythonError make(PyObject* type, PyObject* message);

    PyObject* value() const noexcept { return value_.get(); }
    PyObject* type() const noexcept { return reinterpret_cast<PyObject*>(Py_TYPE(value_.get())); }
    // Makes this the interpreter's pending error.
    void restore() && noexcept;

  private:
    explicit PythonError(Object value) noexcept : value_(std::move(value)) {}
    Object value_;
};

// Throws the pending interpreter error; for interpreter calls that reported failure.
[[noreturn]] void throw_pending();

// Returns `object` owned, or throws the pending error when the call that gave it failed.
inline Object checked(PyObject* object) {
    if (object == nullptr) {
        throw_pending();
    }
    return Object::steal(object);
}

// A result object the interpreter could not create: it prints the error, we fault.
[[noreturn]] void
result_creation_failed(std::source_location where = std::source_location::current());

inline Object checked_result(PyObject* object,
                             std::source_location where = std::source_location::current()) {
    if (object == nullptr) {
        result_creation_failed(where);
    }
    return Object::steal(object);
}

// The exception type for internal faults, created on first need.
PyObject* internal_fault_type();

// A new str from UTF-8 text; throws the pending error when it cannot be made.
Object new_str(std::string_view text);

// The type's __qualname__, or a placeholder when it has none that can be shown; a str either way.
Object type_qualname(PyTypeObject* type);

// A Fault already reported on standard error (one resumed from Python code), with its text as the
// Python str it was, which need not have a UTF-8 form.
class ResumedFault : public Fault {
  public:
    explicit ResumedFault(Object text) : Fault("resumed internal fault"), text_(std::move(text)) {}
    PyObject* text() const noexcept { return text_.get(); }

  private:
    Object text_;
};

// Both modules keep their module object in one process-wide cache, and the interpreter clears the
// dict of every module that an ending subinterpreter holds: a subinterpreter handed the cached
// module would empty it for the whole process. So an import anywhere but in the main interpreter
// raises ImportError. PyPy has no subinterpreters.
void refuse_subinterpreter(const char* module_name);

// The interruption that long engine work is given: it stops when a Python signal handler raises,
// with the handler's exception pending. Only the main thread runs handlers.
Interruption python_signals() noexcept;

// Runs `work(python_signals())`; engine work that stopped for a signal ends the call with the
// exception its handler raised.
template <class Work> decltype(auto) interruptible(Work&& work) {
    try {
        return work(python_signals());
    } catch (const Interrupted&) {
        throw_pending();
    }
}

// Turns whatever the current exception is into the pending interpreter error.
void raise_current_exception() noexcept;
// The same for entry points that cannot fail: the error goes to the unraisable hook.
void report_current_exception_unraisable() noexcept;

// The interpreter stores every method as a PyCFunction and calls it by its flags.
template <class Function> PyCFunction as_method(Function function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// Every entry point runs its body through here; nothing C++ ever leaves it.
template <class Body> PyObject* guard(Body&& body) noexcept {
    try {
        return body().release();
    } catch (...) {
        raise_current_exception();
        return nullptr;
    }
}

template <class Body> void guard_unraisable(Body&& body) noexcept {
    try {
        body();
    } catch (...) {
        report_current_exception_unraisable();
    }
}

} // namespace tavrin::py
