#include "errors.hpp"

#include "messages.hpp"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace tavrin::py {

Object new_str(std::string_view text) {
    return checked(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

bool str_text(PyObject* str, std::string& out) noexcept {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(str, &size);
    if (utf8 == nullptr) {
        return false;
    }
    out.assign(utf8, static_cast<std::size_t>(size));
    return true;
}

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

namespace {

// The pending error as one normalised exception object with its traceback, or null.
Object take_pending_exception() noexcept {
#if PY_VERSION_HEX >= 0x030C0000 && !defined(PYPY_VERSION)
    return Object::steal(PyErr_GetRaisedException());
#else
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr) {
        return {};
    }
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback != nullptr) {
        PyException_SetTraceback(value, traceback);
    }
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return Object::steal(value);
#endif
}

void set_pending_exception(Object exception) noexcept {
#if PY_VERSION_HEX >= 0x030C0000 && !defined(PYPY_VERSION)
    PyErr_SetRaisedException(exception.release());
#else
    PyObject* value = exception.release();
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
    Py_INCREF(type);
    PyErr_Restore(type, value, PyException_GetTraceback(value));
#endif
}

[[noreturn]] void resume_internal_fault(Object fault) {
    std::fputs(messages::RESUME_BANNER, stderr);
    std::fflush(stderr);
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

PyObject* cached_internal_fault = nullptr;

} // namespace

PythonError PythonError::fetch() {
    Object exception = take_pending_exception();
    if (!exception) {
        return make(PyExc_SystemError, new_str(messages::NO_ERROR_SET).get());
    }
    if (reinterpret_cast<PyObject*>(Py_TYPE(exception.get())) == internal_fault_type()) {
        resume_internal_fault(std::move(exception));
    }
    return PythonError(std::move(exception));
}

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

void result_creation_failed(std::source_location where) {
    PyErr_PrintEx(0);
    throw Fault(messages::API_CALL_FAILED, where);
}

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

void raise_current_exception() noexcept {
    try {
        throw;
    } catch (PythonError& error) {
        std::move(error).restore();
    } catch (ResumedFault& fault) {
        raise_internal_fault(fault.what());
    } catch (Fault& fault) {
        write_diagnostic(messages::fault_diagnostic(fault.what(), fault.where()));
        raise_internal_fault(fault.what());
    } catch (std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (std::exception& error) {
        const char* text = *error.what() != '\0' ? error.what() : messages::GENERIC_FAULT;
        write_diagnostic(messages::fault_diagnostic(text, std::source_location::current()));
        raise_internal_fault(text);
    } catch (...) {
        write_diagnostic(
            messages::fault_diagnostic(messages::GENERIC_FAULT, std::source_location::current()));
        raise_internal_fault(messages::GENERIC_FAULT);
    }
}

void report_current_exception_unraisable() noexcept {
    raise_current_exception();
    PyErr_WriteUnraisable(nullptr);
}

} // namespace tavrin::py
