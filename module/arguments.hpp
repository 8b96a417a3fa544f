// Argument binding: a call's arguments matched to named parameters, and their conversion to C++
// values, with the interpreter's own texts for every refusal.
#pragma once

#include "errors.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace tavrin::py {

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

} // namespace tavrin::py
