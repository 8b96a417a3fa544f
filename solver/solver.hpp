// Solving sliding-tile boards: plain C++, no Python anywhere.
//
// A board is laid out as the puzzle engine lays it out: `size` rows of `size` cells, row-major,
// 0 the blank, the goal 1 .. size*size-1 in reading order with the blank last. Answers are texts
// of the direction codes "U", "D", "L", "R", naming where the blank moves.
#pragma once

#include "engine/interruption.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tavrin::solver {

enum class Strategy {
    Default, // shortest on boards of up to 16 cells, fast and short beyond
    Optimal, // shortest at any size (exponential beyond 4 x 4)
    Fast,    // fast and short at any size
};

// An empty text when `cells` is a board of `size` (a permutation of 0 .. size*size-1), else
// what is wrong with it, phrased for a ValueError.
std::string board_fault(std::span<const std::int32_t> cells, std::size_t size);

// Whether the goal can be reached. Requires a valid board.
bool is_solvable(std::span<const std::int32_t> cells, std::size_t size);

// Codes that take the board to the goal ("" when it is solved). Requires a valid, solvable board.
// Throws Interrupted when `interruption` asks to stop.
std::string solve(std::span<const std::int32_t> cells, std::size_t size, Strategy strategy,
                  const Interruption& interruption = {});

// One code that starts a solution ("" when solved); following hints always reaches the goal.
std::string hint(std::span<const std::int32_t> cells, std::size_t size,
                 const Interruption& interruption = {});

} // namespace tavrin::solver
