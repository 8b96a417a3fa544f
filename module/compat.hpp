// What differs between the interpreters' C interfaces, in one place.
#pragma once

#include <Python.h>
#include <cstddef>
#include <cstdint>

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

// Native memory is reported under this domain ("tavr").
inline constexpr unsigned int MEMORY_DOMAIN = 0x74617672;

inline void track_native_memory(const void* owner, std::size_t size) noexcept {
    tavrin_tracemalloc_track(MEMORY_DOMAIN, reinterpret_cast<std::uintptr_t>(owner), size);
}

inline void untrack_native_memory(const void* owner) noexcept {
    tavrin_tracemalloc_untrack(MEMORY_DOMAIN, reinterpret_cast<std::uintptr_t>(owner));
}

} // namespace tavrin::py::compat
