/*
 * Sorts the arguments of a Python call into a flat array of slots, positional parameters first and
 * keyword-only ones after them, and holds the slower paths of converting them. Both entry points
 * drive one Binder in a fixed order: positional values, then keywords, then the check for missing
 * ones, since each step reads what the earlier ones stored. Failures leave as PythonError
 * exceptions, and argument_error puts the parameter's name into a conversion's TypeError.
 */
#include "arguments.hpp"

#include "messages.hpp"

#include <iterator>
#include <string>

namespace tavrin::py {

namespace {

// The view points into the UTF-8 form cached in the key, so it lives no longer than the key.
// Failure is a null data pointer, not just a size of 0, because an empty key is still a valid
// text.
std::string_view key_text(PyObject* key) noexcept {
    if (PyUnicode_Check(key)) {
        Py_ssize_t size = 0;
        if (const char* utf8 = PyUnicode_AsUTF8AndSize(key, &size)) {
            return {utf8, static_cast<std::size_t>(size)};
        }
    }
    PyErr_Clear();
    return {};
}

// Shared by the tuple and the vector form of a call.
class Binder {
  public:
    // Slots must arrive null, as null means "not given", and must cover the positional and
    // keyword-only names together. They receive borrowed references, so the call's arguments must
    // outlive their use.
    Binder(const ArgumentSpec& spec, std::span<PyObject*> slots) : spec_(spec), slots_(slots) {}

    template <class Item> void positional(std::size_t count, Item item) {
        const std::size_t parameters = spec_.positional_names.size();
        // Stops at the last parameter, so surplus arguments never reach the keyword-only slots;
        // the count is rejected just below.
        for (std::size_t i = 0; i < count && i < parameters; ++i) {
            slots_[i] = item(i);
        }
        if (count > parameters) {
            throw PythonError::make(PyExc_TypeError,
                                    new_str(messages::too_many_arguments(spec_, count)).get());
        }
        positional_given_ = count;
    }

    void keyword(PyObject* key, PyObject* value) {
        const std::size_t slot = find_slot(key);
        if (slot == NO_SLOT) {
            const std::string prefix = messages::unexpected_keyword_prefix(spec_);
            throw PythonError::make(
                PyExc_TypeError,
                checked(PyUnicode_FromFormat("%s%S'", prefix.c_str(), key)).get());
        }
        // Catches a parameter given both by position and by keyword, which is why positional
        // values must be stored first.
        if (slots_[slot] != nullptr) {
            throw PythonError::make(
                PyExc_TypeError, new_str(messages::multiple_values(spec_, slot_name(slot))).get());
        }
        slots_[slot] = value;
    }

    void finish() {
        std::string_view missing[8];
        std::size_t missing_count = 0;
        // Slots before positional_given_ are already filled. With 3 required, 1 given by position
        // and the third by keyword, only slot 1 is reported. Keyword-only slots are not checked
        // here and stay null when omitted.
        for (std::size_t i = positional_given_; i < spec_.required; ++i) {
            if (slots_[i] == nullptr && missing_count < std::size(missing)) {
                missing[missing_count++] = spec_.positional_names[i];
            }
        }
        if (missing_count != 0) {
            throw PythonError::make(
                PyExc_TypeError,
                new_str(messages::missing_arguments(spec_, {missing, missing_count})).get());
        }
    }

  private:
    static constexpr std::size_t NO_SLOT = static_cast<std::size_t>(-1);

    std::size_t find_slot(PyObject* key) const noexcept {
        const std::string_view text = key_text(key);
        if (text.data() == nullptr) {
            return NO_SLOT;
        }
        const auto& positional = spec_.positional_names;
        // Positional-only names are skipped, so using one as a keyword is reported as unexpected.
        for (std::size_t i = spec_.positional_only; i < positional.size(); ++i) {
            if (positional[i] == text) {
                return i;
            }
        }
        for (std::size_t i = 0; i < spec_.keyword_only_names.size(); ++i) {
            if (spec_.keyword_only_names[i] == text) {
                // With 2 positional names, the first keyword-only name gets slot 2; slot_name
                // reverses this.
                return positional.size() + i;
            }
        }
        return NO_SLOT;
    }

    std::string_view slot_name(std::size_t slot) const noexcept {
        const auto& positional = spec_.positional_names;
        return slot < positional.size() ? positional[slot]
                                        : spec_.keyword_only_names[slot - positional.size()];
    }

    const ArgumentSpec& spec_;
    std::span<PyObject*> slots_;
    std::size_t positional_given_ = 0;
};

} // namespace

void bind_tuple_call(const ArgumentSpec& spec, PyObject* args, PyObject* kwargs,
                     std::span<PyObject*> slots) {
    Binder binder(spec, slots);
    binder.positional(static_cast<std::size_t>(PyTuple_GET_SIZE(args)), [args](std::size_t i) {
        return PyTuple_GET_ITEM(args, static_cast<Py_ssize_t>(i));
    });
    if (kwargs != nullptr) {
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(kwargs, &position, &key, &value)) {
            binder.keyword(key, value);
        }
    }
    binder.finish();
}

void bind_vector_call(const ArgumentSpec& spec, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames, std::span<PyObject*> slots) {
    Binder binder(spec, slots);
    binder.positional(static_cast<std::size_t>(nargs), [args](std::size_t i) { return args[i]; });
    if (kwnames != nullptr) {
        const Py_ssize_t keywords = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t i = 0; i < keywords; ++i) {
            // Keyword values follow the positional ones in the same array: for f(a, b, x=c), nargs
            // is 2 and c is args[2]. So nargs must be the plain count, without the vectorcall
            // offset flag.
            binder.keyword(PyTuple_GET_ITEM(kwnames, i), args[nargs + i]);
        }
    }
    binder.finish();
}

std::uint64_t extract_u64_slow(PyObject* object) {
    // Accepts objects with __index__ and refuses floats; the new reference is held until the value
    // has been read.
    Object index = checked(PyNumber_Index(object));
    return extract_u64(index.get());
}

// Never returns normally. A str may come here only with its encoding error still pending, since
// that is what gets thrown.
std::string_view extract_str_slow(PyObject* object) {
    if (!PyUnicode_Check(object)) {
        throw PythonError::make(
            PyExc_TypeError,
            new_str(messages::not_convertible(type_qualname(Py_TYPE(object)), "PyString")).get());
    }
    throw_pending(); // the UTF-8 form could not be made, e.g. for lone surrogates
}

PythonError argument_error(std::string_view name, PythonError error) {
    // Other exception types, such as OverflowError, pass through without the parameter's name.
    if (error.type() != PyExc_TypeError) {
        return error;
    }
    std::string message;
    Object str = Object::steal(PyObject_Str(error.value()));
    if (!str || !str_text(str.get(), message)) {
        // str() failed, or gave a text without a UTF-8 form: report that, and name the type.
        PyErr_WriteUnraisable(error.value());
        std::string type_name;
        Object name_attr = Object::steal(PyObject_GetAttrString(
            reinterpret_cast<PyObject*>(Py_TYPE(error.value())), "__name__"));
        if (name_attr && PyUnicode_Check(name_attr.get()) &&
            str_text(name_attr.get(), type_name)) {
            message = messages::unprintable(type_name);
        } else {
            PyErr_Clear();
            message = messages::UNPRINTABLE_OBJECT;
        }
    }
    PythonError relabelled =
        PythonError::make(PyExc_TypeError, new_str(messages::relabelled(name, message)).get());
#ifdef TAVRIN_INJECT_LEAKS
    // A missing DECREF on purpose: the leak check's self-test builds this and must see it fail.
    Py_INCREF(relabelled.value());
#endif
    // GetCause returns a new reference and SetCause takes it over, so no DECREF is needed.
    if (PyObject* cause = PyException_GetCause(error.value())) {
        PyException_SetCause(relabelled.value(), cause);
    }
    return relabelled;
}

} // namespace tavrin::py
