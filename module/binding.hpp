// The boundary between the interpreter and native code: owned references, argument binding,
// conversions, access to an instance's engine value, and the translation of every failure.
#pragma once

#define PY_SSIZE_T_CLEAN
#include "engine/puzzle.hpp"

#include <Python.h>
#include <cstdint>
#include <exception>
#include <source_location>
#include <span>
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
    // Builds a new exception of `type` with `message` as its one argument.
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

struct ArgumentSpec {
    std::string_view class_name;
    std::string_view function_name;
    std::span<const std::string_view> positional_names;
    std::size_t positional_only = 0;
    std::size_t required = 0;
    std::span<const std::string_view> keyword_only_names = {};

    std::size_t slot_count() const noexcept {
        return positional_names.size() + keyword_only_names.size();
    }
};

// Bind a call's arguments into one borrowed slot per parameter (positional, then keyword-only);
// `slots` must have slot_count() entries, all null. Throws a PythonError on failure.
void bind_tuple_call(const ArgumentSpec& spec, PyObject* args, PyObject* kwargs,
                     std::span<PyObject*> slots);
void bind_vector_call(const ArgumentSpec& spec, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames, std::span<PyObject*> slots);

// The common fast paths of a one-parameter function: its argument by position, or by keyword
// under its name. Everything else, errors included, goes through bind_vector_call.
inline void bind_vector_call_fast(const ArgumentSpec& spec, PyObject* const* args,
                                  Py_ssize_t nargs, PyObject* kwnames,
                                  std::span<PyObject*> slots) {
    if (slots.size() == 1 && spec.positional_names.size() == 1) [[likely]] {
        if (nargs == 1 && kwnames == nullptr) [[likely]] {
            slots[0] = args[0];
            return;
        }
        if (nargs == 0 && kwnames != nullptr && PyTuple_GET_SIZE(kwnames) == 1 &&
            spec.positional_only == 0) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, 0);
            Py_ssize_t size = 0;
            const char* text =
                PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &size) : nullptr;
            if (text != nullptr && std::string_view(text, static_cast<std::size_t>(size)) ==
                                       spec.positional_names[0]) {
                slots[0] = args[0];
                return;
            }
            PyErr_Clear(); // a key without a UTF-8 form: the full binder reports it
        }
    }
    bind_vector_call(spec, args, nargs, kwnames, slots);
}

std::uint64_t extract_u64_slow(PyObject* object);

std::string_view extract_str_slow(PyObject* object);

// The bytes of a str that is all ASCII, read in place, or null. CPython keeps such a str as its
// own UTF-8 text, which PyUnicode_AsUTF8AndSize would return after a call and several checks.
inline const char* ascii_text(PyObject* str, Py_ssize_t& size) noexcept {
#if !defined(PYPY_VERSION) && !defined(Py_LIMITED_API)
    if (PyUnicode_IS_COMPACT_ASCII(str)) {
        size = PyUnicode_GET_LENGTH(str);
        return static_cast<const char*>(PyUnicode_DATA(str));
    }
#else
    static_cast<void>(str);
    static_cast<void>(size);
#endif
    return nullptr;
}

// A read-only view of the string's UTF-8 bytes, valid while the object lives.
inline std::string_view extract_str(PyObject* object) {
    if (PyUnicode_Check(object)) [[likely]] {
        Py_ssize_t size = 0;
        const char* utf8 = ascii_text(object, size);
        if (utf8 == nullptr) {
            utf8 = PyUnicode_AsUTF8AndSize(object, &size);
        }
        if (utf8 != nullptr) [[likely]] {
            return {utf8, static_cast<std::size_t>(size)};
        }
    }
    return extract_str_slow(object);
}

inline std::uint64_t extract_u64(PyObject* object) {
    if (!PyLong_Check(object)) {
        return extract_u64_slow(object);
    }
    // All ones is a failure only when an error is pending; otherwise it is 2**64 - 1.
    const unsigned long long value = PyLong_AsUnsignedLongLong(object);
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        throw_pending();
    }
    return value;
}

// What a failed conversion of parameter `name` raises: an exact TypeError is relabelled with
// the parameter's name, anything else passes unchanged.
PythonError argument_error(std::string_view name, PythonError error);

// Converts with `extract`, raising argument_error(name, ...) on failure.
template <class Extract>
auto convert_argument(std::string_view name, PyObject* object, Extract extract) {
    try {
        return extract(object);
    } catch (PythonError& error) {
        throw argument_error(name, std::move(error));
    }
}

// The receiver check: `self` must be an instance of `type` or of a subtype.
void check_receiver_slow(PyObject* self, PyTypeObject* type);
inline void check_receiver(PyObject* self, PyTypeObject* type) {
    if (Py_TYPE(self) != type) [[unlikely]] {
        check_receiver_slow(self, type);
    }
}

// The access conflicts, raised out of line so that taking access stays small.
[[noreturn]] void refuse_shared_access();
[[noreturn]] void refuse_exclusive_access();

// Shared (n >= 1) or exclusive (-1) use of an instance's engine value, given back on every way
// out. The instance is kept alive while access is held.
class SharedAccess {
  public:
    SharedAccess(PyObject* owner, std::int64_t& flag) : owner_(owner), flag_(flag) {
        if (flag_ == -1) [[unlikely]] {
            refuse_shared_access();
        }
        ++flag_;
        Py_INCREF(owner_);
    }
    ~SharedAccess() {
        --flag_;
        Py_DECREF(owner_);
    }
    SharedAccess(const SharedAccess&) = delete;
    SharedAccess& operator=(const SharedAccess&) = delete;

  private:
    PyObject* owner_;
    std::int64_t& flag_;
};

class ExclusiveAccess {
  public:
    ExclusiveAccess(PyObject* owner, std::int64_t& flag) : owner_(owner), flag_(flag) {
        if (flag_ != 0) [[unlikely]] {
            refuse_exclusive_access();
        }
        flag_ = -1;
        Py_INCREF(owner_);
    }
    ~ExclusiveAccess() {
        flag_ = 0;
        Py_DECREF(owner_);
    }
    ExclusiveAccess(const ExclusiveAccess&) = delete;
    ExclusiveAccess& operator=(const ExclusiveAccess&) = delete;

  private:
    PyObject* owner_;
    std::int64_t& flag_;
};

// A Fault already reported on standard error (one resumed from Python code).
class ResumedFault : public Fault {
    using Fault::Fault;
};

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
