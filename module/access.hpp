// The receiver check and access to an instance's engine value: shared for readers, exclusive for
// movers, given back on every way out.
#pragma once

#include "errors.hpp"

#include <cstdint>

namespace tavrin::py {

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

} // namespace tavrin::py
