/*
 * Turns call arguments into C++ values and carries errors both ways between Python and C++
 * exceptions. On the way in, a Binder puts borrowed references into the caller's slots and refuses
 * a bad call by throwing a PythonError. A failed interpreter call is picked up with
 * PythonError::fetch, which takes the pending error off the interpreter and into a C++ exception.
 * On the way out, raise_current_exception runs inside a catch handler and makes the exception
 * being handled the pending Python error. Faults travel through Python as InternalFault, and fetch
 * turns one that comes back into a ResumedFault, so that it keeps unwinding instead of being
 * handled as an ordinary error.
 */
#include "binding.hpp"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace tavrin::py {

// Every text this layer shows to Python or writes to standard error.
namespace messages {
constexpr const char* NO_ERROR_SET = "attempted to fetch exception but none was set";
constexpr const char* ALREADY_MUTABLY_BORROWED = "Already mutably borrowed";
constexpr const char* ALREADY_BORROWED = "Already borrowed";
constexpr const char* API_CALL_FAILED = "Python API call failed";
constexpr const char* TYPE_CREATION_FAILED = "Failed to initialize new exception type.";
constexpr const char* UNNAMED_TYPE = "<failed to extract type name>";
constexpr const char* UNPRINTABLE_OBJECT = "<unprintable object>";
constexpr const char* GENERIC_FAULT = "An internal fault occurred in native code.";
constexpr const char* UNPRINTABLE_RESUMED_FAULT =
    "An internal fault was taken back from Python code and cannot be shown.";
constexpr const char* RESUME_BANNER =
    "tavrin: resuming an internal fault that was raised in Python code\n"
    "Python stack trace below:\n";
constexpr const char* ESCAPED_FAULT =
    "tavrin: an internal fault escaped the module boundary; aborting.\n";
// PyErr_NewExceptionWithDoc needs the dotted form: the part before the last dot becomes the type's
// __module__, the rest its name.
constexpr const char* INTERNAL_FAULT_NAME = "binding_faults.InternalFault";
constexpr const char* INTERNAL_FAULT_DOC =
    "Raised when native code called from Python hits an internal fault. Like SystemExit, it "
    "is derived from BaseException so that it will typically propagate all the way through "
    "the stack and cause the interpreter to exit.";

std::string function_label(const ArgumentSpec& spec) {
    return std::string(spec.class_name) + "." + std::string(spec.function_name) + "()";
}
// The verb follows the number given, while the noun stays plural: "takes 0 positional arguments
// but 1 was given".
std::string too_many_arguments(const ArgumentSpec& spec, std::size_t given) {
    return function_label(spec) + " takes " + std::to_string(spec.positional_names.size()) +
           " positional arguments but " + std::to_string(given) +
           (given == 1 ? " was given" : " were given");
}
std::string multiple_values(const ArgumentSpec& spec, std::string_view name) {
    return function_label(spec) + " got multiple values for argument '" + std::string(name) + "'";
}
// The key goes in as str() of the key object, so it is formatted by the interpreter.
std::string unexpected_keyword_prefix(const ArgumentSpec& spec) {
    return function_label(spec) + " got an unexpected keyword argument '";
}
// The names are joined by commas alone, so a and b give "missing 2 required positional arguments:
// 'a', 'b'".
std::string missing_arguments(const ArgumentSpec& spec, std::span<const std::string_view> names) {
    std::string text = function_label(spec) + " missing " + std::to_string(names.size()) +
                       " required positional " + (names.size() == 1 ? "argument" : "arguments") +
                       ": ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "'" : ", '") + std::string(names[i]) + "'";
    }
    return text;
}
std::string not_convertible(std::string_view type_name, std::string_view target) {
    // Appended piece by piece: g++ 12 at -O3 reports a false -Wrestrict on "'" + std::string(...).
    std::string text = "'";
    text.append(type_name).append("' object cannot be converted to '").append(target) += "'";
    return text;
}
std::string relabelled(std::string_view name, std::string_view message) {
    return "argument '" + std::string(name) + "': " + std::string(message);
}
std::string unprintable(std::string_view type_name) {
    return "<unprintable " + std::string(type_name) + " object>";
}
std::string fault_diagnostic(const char* text, const std::source_location& where) {
    return std::string("tavrin: internal fault at ") + where.file_name() + ":" +
           std::to_string(where.line()) + " in " + where.function_name() + ": " + text + "\n";
}
} // namespace messages

namespace {

Object new_str(std::string_view text) {
    return checked(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// The pending error as one normalised exception object with its traceback, or null.
Object take_pending_exception() noexcept {
#if PY_VERSION_HEX >= 0x030C0000 && !defined(PYPY_VERSION)
    return Object::steal(PyErr_GetRaisedException());
#else
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    // A null type means that nothing was pending; the other two are then null as well, so there is
    // nothing to release.
    if (type == nullptr) {
        return {};
    }
    // The fetched value may still be null or a bare argument of the exception; normalising makes
    // it an instance, which the traceback can then be attached to.
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback != nullptr) {
        PyException_SetTraceback(value, traceback);
    }
    // PyErr_Fetch handed over three owned references. The exception keeps its own reference to the
    // traceback, so these two are dropped, and the one to the value moves into the returned
    // Object.
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return Object::steal(value);
#endif
}

// Takes over the caller's reference and replaces whatever error was pending. The exception must
// not be null, since its type is read from it on older interpreters.
void set_pending_exception(Object exception) noexcept {
#if PY_VERSION_HEX >= 0x030C0000 && !defined(PYPY_VERSION)
    PyErr_SetRaisedException(exception.release());
#else
    PyObject* value = exception.release();
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
    // PyErr_Restore steals all three references. Py_TYPE only lends the type, so it needs one of
    // its own; PyException_GetTraceback already returns a new reference, or null.
    Py_INCREF(type);
    PyErr_Restore(type, value, PyException_GetTraceback(value));
#endif
}

// Copies the UTF-8 text of a str object; false, with the error pending, when it has none.
bool str_text(PyObject* str, std::string& out) noexcept {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(str, &size);
    if (utf8 == nullptr) {
        return false;
    }
    // The length is passed on, so a text with embedded NUL characters is copied whole.
    out.assign(utf8, static_cast<std::size_t>(size));
    return true;
}

// Used while the text of another error is being put together, so a failed lookup must not replace
// that error: it is cleared and a placeholder is returned.
std::string type_qualname(PyTypeObject* type) {
    std::string name;
    Object qualname =
        Object::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__qualname__"));
    if (!qualname || !PyUnicode_Check(qualname.get()) || !str_text(qualname.get(), name)) {
        PyErr_Clear();
        return messages::UNNAMED_TYPE;
    }
    return name;
}

// Prints the fault's Python traceback, then throws a ResumedFault with the text of str(fault). It
// goes on as a C++ exception, and raise_current_exception makes a new InternalFault of it at the
// next boundary.
[[noreturn]] void resume_internal_fault(Object fault) {
    std::fputs(messages::RESUME_BANNER, stderr);
    // The banner goes through C's stderr and the traceback through Python's, which buffer
    // separately; without the flush the banner could appear after the trace.
    std::fflush(stderr);
    // Printing consumes the pending error, so a second reference is handed over and `fault` stays
    // usable for str() below.
    set_pending_exception(Object::borrow(fault.get()));
    PyErr_PrintEx(0);
    std::string text;
    Object str = Object::steal(PyObject_Str(fault.get()));
    if (!str || !str_text(str.get(), text)) {
        PyErr_Clear();
        text = messages::UNPRINTABLE_RESUMED_FAULT;
    }
    throw ResumedFault(text);
}

[[noreturn]] void abort_escaped_fault() noexcept {
    std::fputs(messages::ESCAPED_FAULT, stderr);
    std::fflush(stderr);
    std::abort();
}

// The interpreter's pending error becomes an InternalFault carrying `text`.
void raise_internal_fault(std::string_view text) noexcept {
    try {
        PyObject* type = internal_fault_type();
        Object message = Object::steal(
            PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
        if (message) {
            PyErr_SetObject(type, message.get());
        }
    } catch (...) {
        abort_escaped_fault();
    }
}

void write_diagnostic(const std::string& text) noexcept {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

// Null data() means that the key has no text, and no error is left pending. An empty str is
// different: its data() is not null and its size is 0. The view points into the key object and
// lasts only as long as that does.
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
    Binder(const ArgumentSpec& spec, std::span<PyObject*> slots) : spec_(spec), slots_(slots) {}

    template <class Item> void positional(std::size_t count, Item item) {
        const std::size_t parameters = spec_.positional_names.size();
        // The loop stops at the last parameter, so surplus arguments are never written past the
        // positional slots. With two names and three arguments, slots 0 and 1 are filled and the
        // call is then refused with "takes 2 positional arguments but 3 were given".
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
        // The slot was filled by position or by an earlier keyword. For parameters a and b, a call
        // with (1, a=2) finds slot 0 taken by the 1 and is refused.
        if (slots_[slot] != nullptr) {
            throw PythonError::make(
                PyExc_TypeError, new_str(messages::multiple_values(spec_, slot_name(slot))).get());
        }
        slots_[slot] = value;
    }

    void finish() {
        std::string_view missing[8];
        std::size_t missing_count = 0;
        // Slots before positional_given_ were filled by position, so the check starts there. With
        // a, b and c required, one positional argument and c by keyword, i = 1 finds b empty and i
        // = 2 finds c filled, so only b is reported. Keyword-only parameters are not checked here;
        // one that was not given leaves its slot null for the caller.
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
        // Starting at positional_only hides those names from keywords, so passing one by name is
        // refused as an unexpected keyword.
        for (std::size_t i = spec_.positional_only; i < positional.size(); ++i) {
            if (positional[i] == text) {
                return i;
            }
        }
        for (std::size_t i = 0; i < spec_.keyword_only_names.size(); ++i) {
            if (spec_.keyword_only_names[i] == text) {
                // Keyword-only slots follow the positional ones: with two positional names, the
                // first keyword-only name is slot 2.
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

// Holds one owned reference that this code does not release; internal_fault_type lends it to its
// callers.
PyObject* cached_internal_fault = nullptr;

} // namespace

PythonError PythonError::fetch() {
    Object exception = take_pending_exception();
    if (!exception) {
        return make(PyExc_SystemError, new_str(messages::NO_ERROR_SET).get());
    }
    // The exception has already been taken off the interpreter, so creating the type here, if this
    // is its first use, runs with no error pending. The comparison is by exact type: an instance
    // of a subclass is passed on as an ordinary error.
    if (reinterpret_cast<PyObject*>(Py_TYPE(exception.get())) == internal_fault_type()) {
        resume_internal_fault(std::move(exception));
    }
    return PythonError(std::move(exception));
}

// Calls type(message). If that call itself raises, its error is thrown in place of the one asked
// for.
PythonError PythonError::make(PyObject* type, PyObject* message) {
    PyObject* exception = PyObject_CallOneArg(type, message);
    if (exception == nullptr) {
        throw fetch();
    }
    return PythonError(Object::steal(exception));
}

void PythonError::restore() && noexcept {
    set_pending_exception(std::move(value_));
}

void throw_pending() {
    throw PythonError::fetch();
}

// Prints the pending Python error first, because the Fault carries only a fixed text and the
// location, and the cause would otherwise be lost.
void result_creation_failed(std::source_location where) {
    PyErr_PrintEx(0);
    throw Fault(messages::API_CALL_FAILED, where);
}

// Created on first use and then kept, so that the exact type comparison in PythonError::fetch
// recognises every InternalFault raised here. Returns a borrowed reference.
PyObject* internal_fault_type() {
    if (cached_internal_fault == nullptr) {
        cached_internal_fault =
            PyErr_NewExceptionWithDoc(messages::INTERNAL_FAULT_NAME, messages::INTERNAL_FAULT_DOC,
                                      PyExc_BaseException, nullptr);
        if (cached_internal_fault == nullptr) {
            PyErr_Clear();
            throw Fault(messages::TYPE_CREATION_FAILED);
        }
    }
    return cached_internal_fault;
}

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
        // PyDict_Next lends its keys and values, so the slots stay valid only while `args` and
        // `kwargs` live.
        while (PyDict_Next(kwargs, &position, &key, &value)) {
            binder.keyword(key, value);
        }
    }
    binder.finish();
}

// `nargs` must be the plain count, without the vectorcall offset flag, as it is used directly as a
// size and an index.
void bind_vector_call(const ArgumentSpec& spec, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames, std::span<PyObject*> slots) {
    Binder binder(spec, slots);
    binder.positional(static_cast<std::size_t>(nargs), [args](std::size_t i) { return args[i]; });
    if (kwnames != nullptr) {
        const Py_ssize_t keywords = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t i = 0; i < keywords; ++i) {
            // Keyword values follow the positional ones in the same array: with nargs = 1 and
            // kwnames ("b",), the value of b is args[1].
            binder.keyword(PyTuple_GET_ITEM(kwnames, i), args[nargs + i]);
        }
    }
    binder.finish();
}

std::uint64_t extract_u64_slow(PyObject* object) {
    // PyNumber_Index returns an int or raises, so extract_u64 takes its direct path and does not
    // come back here. A float has no __index__ and is refused, even 3.0.
    Object index = checked(PyNumber_Index(object));
    return extract_u64(index.get());
}

std::string_view extract_str_slow(PyObject* object) {
    if (!PyUnicode_Check(object)) {
        throw PythonError::make(
            PyExc_TypeError,
            new_str(messages::not_convertible(type_qualname(Py_TYPE(object)), "PyString")).get());
    }
    throw_pending(); // the UTF-8 form could not be made, e.g. for lone surrogates
}

// Gives "argument 'n': " followed by the original message. The comparison is exact, so a subclass
// of TypeError keeps its type and its text.
PythonError argument_error(std::string_view name, PythonError error) {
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
    // PyException_GetCause returns a new reference and PyException_SetCause steals it, so no
    // release is needed. The relabelled error is a new object, and without this a `raise ... from
    // ...` chain would be lost.
    if (PyObject* cause = PyException_GetCause(error.value())) {
        PyException_SetCause(relabelled.value(), cause);
    }
    return relabelled;
}

// Returns normally for an instance of `type` or of a subclass. An int as receiver gives "'int'
// object cannot be converted to 'PuzzleCore'".
void check_receiver_slow(PyObject* self, PyTypeObject* type) {
    if (PyType_IsSubtype(Py_TYPE(self), type)) {
        return;
    }
    throw PythonError::make(
        PyExc_TypeError,
        new_str(messages::not_convertible(type_qualname(Py_TYPE(self)), "PuzzleCore")).get());
}

// The text names the borrow that stands in the way, not the one requested: shared access fails
// because of an exclusive borrow.
void refuse_shared_access() {
    throw PythonError::make(PyExc_RuntimeError, new_str(messages::ALREADY_MUTABLY_BORROWED).get());
}

void refuse_exclusive_access() {
    throw PythonError::make(PyExc_RuntimeError, new_str(messages::ALREADY_BORROWED).get());
}

// Must be called from inside a catch handler: the bare `throw` below rethrows the exception being
// handled, and with none it would end the process. Each branch leaves a Python error pending.
void raise_current_exception() noexcept {
    try {
        throw;
    } catch (PythonError& error) {
        std::move(error).restore();
    } catch (ResumedFault& fault) {
        // No diagnostic here, unlike for the other faults: resume_internal_fault has already
        // printed the banner and the traceback.
        raise_internal_fault(fault.what());
    } catch (Fault& fault) {
        write_diagnostic(messages::fault_diagnostic(fault.what(), fault.where()));
        raise_internal_fault(fault.what());
    } catch (std::bad_alloc&) {
        // std::bad_alloc derives from std::exception, so its handler has to come first for Python
        // to see a MemoryError.
        PyErr_NoMemory();
    } catch (std::exception& error) {
        const char* text = *error.what() != '\0' ? error.what() : messages::GENERIC_FAULT;
        // A std::exception does not record where it was thrown, so the location shown is this
        // handler.
        write_diagnostic(messages::fault_diagnostic(text, std::source_location::current()));
        raise_internal_fault(text);
    } catch (...) {
        write_diagnostic(
            messages::fault_diagnostic(messages::GENERIC_FAULT, std::source_location::current()));
        raise_internal_fault(messages::GENERIC_FAULT);
    }
}

// For callers that cannot return an error to Python: the exception becomes the pending error,
// which is then written out as unraisable and cleared.
void report_current_exception_unraisable() noexcept {
    raise_current_exception();
    PyErr_WriteUnraisable(nullptr);
}

} // namespace tavrin::py
