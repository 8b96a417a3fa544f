// What differs between the interpreters' C interfaces, in one place. CPython gives the module
// and the type all they need from their definitions; PyPy's C-interface layer leaves gaps that
// the functions here fill, and it is slow where CPython is fast.
#pragma once

#include "binding.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavrin::py::compat {

// Some CPython headers declare the allocation-tracing calls without C linkage, so they are
// bound here to their exported C names. On PyPy the same call reports memory pressure to the
// garbage collector, which otherwise does not see memory held by native code.
#ifdef PYPY_VERSION
#define TAVRIN_TRACEMALLOC_PREFIX "PyPy"
#else
#define TAVRIN_TRACEMALLOC_PREFIX "Py"
#endif
extern "C" int tavrin_tracemalloc_track(unsigned int domain, std::uintptr_t pointer,
                                        std::size_t size) __asm__(TAVRIN_TRACEMALLOC_PREFIX
                                                                  "TraceMalloc_Track");
extern "C" int tavrin_tracemalloc_untrack(unsigned int domain,
                                          std::uintptr_t pointer) __asm__(TAVRIN_TRACEMALLOC_PREFIX
                                                                          "TraceMalloc_Untrack");
#undef TAVRIN_TRACEMALLOC_PREFIX

// CPython's refusal of a class that names a type without Py_TPFLAGS_BASETYPE as its base.
inline constexpr const char* NOT_AN_ACCEPTABLE_BASE = "type '%s' is not an acceptable base type";

// Native memory is reported under this domain ("tavr").
inline constexpr unsigned int MEMORY_DOMAIN = 0x74617672;

// Completes a module created from its definition: PyPy drops an empty doc.
void finish_module(PyObject* module);

// Completes the type that PyType_FromSpec created, before any instance exists. On PyPy this
// adds what its layer does not take from the PyType_Spec: the empty doc, the refusal of
// subclasses and the refusal of new instance attributes. On CPython the type stays as created.
void finish_type(PyTypeObject* type);

// The native memory of an instance, `size` bytes from construction to deallocation; both
// calls must be given the same size.
void track_native_memory(PyObject* owner, std::size_t size) noexcept;
void untrack_native_memory(PyObject* owner, std::size_t size) noexcept;

// A new list of `size` new lists of `size` ints: the rows of `cells`, which holds size * size.
Object new_board_list(std::span<const std::int32_t> cells, std::size_t size);

} // namespace tavrin::py::compat
