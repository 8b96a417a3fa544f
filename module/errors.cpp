/*
 * Carries failures across the boundary between C++ and the interpreter in both directions. On the
 * way in, PythonError::fetch takes the pending error out of the interpreter so that it can travel
 * as a C++ exception. On the way out, raise_current_exception sorts whatever was thrown and makes
 * it pending again. An InternalFault that comes back through Python code is printed and continues
 * as a ResumedFault, so it is not reported a second time at the boundary. The type of that
 * exception is created on first use and shared by the whole process.
 */
#include "errors.hpp"

#include "messages.hpp"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace tavrin::py {

// The length is passed along, so the text needs no terminating zero. Bytes that are not valid
// UTF-8 make the call fail, and checked() throws that error.
Object new_str(std::string_view text) {
    return checked(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

Object type_qualname(PyTypeObject* type) {
    Object qualname =
        Object::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__qualname__"));
    // A metaclass can make the lookup raise or return something other than a str. PyErr_Clear
    // serves both cases, as it does nothing when no error is pending.
    if (!qualname || !PyUnicode_Check(qualname.get())) {
        PyErr_Clear();
        return new_str(messages::UNNAMED_TYPE);
    }
    return qualname;
}

namespace {

#ifdef PYPY_VERSION
// PyPy's PyErr_CheckSignals reports nothing, but its interpreter runs the handlers of pending
// signals where Python code jumps back in a loop, compiled by the JIT or not: calling a function
// with such a jump lets them run, and one that raises makes the call fail with its exception.
constexpr const char* RUN_SIGNAL_HANDLERS = "def run_signal_handlers():\n"
                                            "    for _ in (None,):\n"
                                            "        pass\n";
// Null until the first check for signals has compiled the function; from then on it holds an owned
// reference.
PyObject* signal_handler_runner = nullptr;

bool python_signal_raised(void*) noexcept {
    if (signal_handler_runner == nullptr) {
        Object globals = Object::steal(PyDict_New());
        if (!globals ||
            PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins()) != 0 ||
            !Object::steal(
                PyRun_String(RUN_SIGNAL_HANDLERS, Py_file_input, globals.get(), globals.get()))) {
            // A failed setup counts as a raised signal: its error is pending, and interruptible()
            // throws the pending error whichever it was.
            return true;
        }
        // The lookup gives a borrowed reference and `globals` is released on return, so the cached
        // function needs a reference of its own.
        signal_handler_runner = PyDict_GetItemString(globals.get(), "run_signal_handlers");
        Py_XINCREF(signal_handler_runner);
        if (signal_handler_runner == nullptr) {
            PyErr_SetString(PyExc_SystemError, "run_signal_handlers was not defined");
            return true;
        }
    }
    // A failed call gives null and so true, with the handler's exception left pending; a normal
    // None result is released here.
    return !Object::steal(PyObject_CallNoArgs(signal_handler_runner));
}
#else
bool python_signal_raised(void*) noexcept {
    return PyErr_CheckSignals() != 0;
}
#endif

} // namespace

void refuse_subinterpreter(const char* module_name) {
#ifdef PYPY_VERSION
    static_cast<void>(module_name);
#else
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        throw PythonError::make(
            PyExc_ImportError,
            checked(PyUnicode_FromFormat(messages::MAIN_INTERPRETER_ONLY, module_name)).get());
    }
#endif
}

Interruption python_signals() noexcept {
    // The null fills the callback's void* argument, which neither form of python_signal_raised
    // reads.
    return {python_signal_raised, nullptr};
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
    // The fetched value may still be null or a bare argument instead of an exception; normalising
    // makes it an instance, which the next steps and the return rely on.
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback != nullptr) {
        PyException_SetTraceback(value, traceback);
    }
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return Object::steal(value);
#endif
}

// Takes over the reference. The exception must not be null, since the older branch reads its type.
void set_pending_exception(Object exception) noexcept {
#if PY_VERSION_HEX >= 0x030C0000 && !defined(PYPY_VERSION)
    PyErr_SetRaisedException(exception.release());
#else
    PyObject* value = exception.release();
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
    Py_INCREF(type);
    // PyErr_Restore steals all three references, hence the added one on the type; the traceback
    // getter already returns a new one, or null.
    PyErr_Restore(type, value, PyException_GetTraceback(value));
#endif
}

[[noreturn]] void resume_internal_fault(Object fault) {
    std::fputs(messages::RESUME_BANNER, stderr);
    std::fflush(stderr);
    // Printing consumes the pending error, so it gets a second reference and `fault` stays usable
    // for its text below.
    set_pending_exception(Object::borrow(fault.get()));
    PyErr_PrintEx(0);
    Object text = Object::steal(PyObject_Str(fault.get()));
    if (!text) {
        PyErr_Clear();
        text = new_str(messages::UNPRINTABLE_RESUMED_FAULT);
    }
    throw ResumedFault(std::move(text));
}

[[noreturn]] void abort_escaped_fault() noexcept {
    std::fputs(messages::ESCAPED_FAULT, stderr);
    std::fflush(stderr);
    std::abort();
}

// The interpreter's pending error becomes an InternalFault carrying `message`, a str.
void raise_internal_fault(PyObject* message) noexcept {
    try {
        // internal_fault_type() throws when the type cannot be created, and an exception must not
        // leave this noexcept function.
        PyErr_SetObject(internal_fault_type(), message);
    } catch (...) {
        abort_escaped_fault();
    }
}

void raise_internal_fault(std::string_view text) noexcept {
    Object message = Object::steal(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
    // When even the message cannot be made, the error from that attempt stays pending, so the
    // caller still returns with an error set.
    if (message) {
        raise_internal_fault(message.get());
    }
}

// The exception being handled where the module was called from, or null.
Object handled_exception() noexcept {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_GetExcInfo(&type, &value, &traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    if (value == Py_None) {
        Py_DECREF(value);
        return {};
    }
    return Object::steal(value);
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
    // The pending error was taken out first, so creating the type here cannot disturb it. Only the
    // exact type matches, not a subclass.
    if (reinterpret_cast<PyObject*>(Py_TYPE(exception.get())) == internal_fault_type()) {
        resume_internal_fault(std::move(exception));
    }
    return PythonError(std::move(exception));
}

PythonError PythonError::make(PyObject* type, PyObject* message) {
    PyObject* exception = PyObject_CallOneArg(type, message);
    if (exception == nullptr) {
        // If the constructor itself fails, its own exception is thrown in place of the requested
        // one.
        throw fetch();
    }
    // New, so no chain leads back to it: there is no cycle to cut.
    if (Object handled = handled_exception(); handled && PyExceptionInstance_Check(exception)) {
        // PyException_SetContext steals the reference, so it is released to it.
        PyException_SetContext(exception, handled.release());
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
    // Prints and clears the Python error, leaving the Fault as the one failure to translate.
    PyErr_PrintEx(0);
    throw Fault(messages::API_CALL_FAILED, where);
}

PyObject* internal_fault_type() {
    if (cached_internal_fault == nullptr) {
        cached_internal_fault =
            PyErr_NewExceptionWithDoc(messages::INTERNAL_FAULT_NAME, messages::INTERNAL_FAULT_DOC,
                                      PyExc_BaseException, nullptr);
        if (cached_internal_fault == nullptr) {
            // Nothing is cached on failure, so a later call tries again.
            PyErr_Clear();
            throw Fault(messages::TYPE_CREATION_FAILED);
        }
    }
    return cached_internal_fault;
}

void raise_current_exception() noexcept {
    try {
        // Rethrows the exception being handled, so this must be called from inside a catch block;
        // elsewhere it would terminate the process. ResumedFault has to be caught before its base
        // Fault, or it would be reported twice and lose its original str.
        throw;
    } catch (PythonError& error) {
        std::move(error).restore();
    } catch (ResumedFault& fault) {
        raise_internal_fault(fault.text());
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
    // The error is made pending only so that the next call can hand it to the hook and clear it.
    raise_current_exception();
    PyErr_WriteUnraisable(nullptr);
}

} // namespace tavrin::py
