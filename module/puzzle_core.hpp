// The PuzzleCore type: one engine value per instance, reached only through the method table.
#pragma once

#include "binding.hpp"
#include "engine/puzzle.hpp"

#include <cstddef>
#include <cstdint>
#include <new>

namespace tavrin::py {

struct PuzzleCoreObject {
    PyObject_HEAD
        // Constructed in place by the constructor; `built` says that it was.
        alignas(Puzzle) std::byte puzzle_storage[sizeof(Puzzle)];
    std::int64_t access_flag;
    // False in an instance whose memory the interpreter zeroed but the constructor never filled.
    bool built;

    Puzzle& puzzle() noexcept { return *std::launder(reinterpret_cast<Puzzle*>(puzzle_storage)); }
};

// The type object, created once per process; throws a PythonError when creation fails.
PyTypeObject* puzzle_core_type();

} // namespace tavrin::py
