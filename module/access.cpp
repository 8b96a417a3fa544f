/*
 * Raises the Python errors for a failed receiver check (TypeError) and for access that conflicts
 * with access already held (RuntimeError).
 */
#include "access.hpp"

#include "messages.hpp"

namespace tavrin::py {

void check_receiver_slow(PyObject* self, PyTypeObject* type) {
    if (PyType_IsSubtype(Py_TYPE(self), type)) {
        return;
    }
    // The message names the same expected type whatever `type` is.
    throw PythonError::make(
        PyExc_TypeError,
        new_str(messages::not_convertible(type_qualname(Py_TYPE(self)), "PuzzleCore")).get());
}

void refuse_shared_access() {
    throw PythonError::make(PyExc_RuntimeError, new_str(messages::ALREADY_MUTABLY_BORROWED).get());
}

void refuse_exclusive_access() {
    throw PythonError::make(PyExc_RuntimeError, new_str(messages::ALREADY_BORROWED).get());
}

} // namespace tavrin::py
