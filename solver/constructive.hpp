// Solutions of boards of any size by rules alone, always fast and never short.
//
// While the unsolved region is larger than 2 x 2, its longer side's first line (the top row when
// it is at least as tall as wide, else the left column) is placed tile by tile: each tile walks
// straight to its cell, the blank stepping around it over unplaced cells only. The last two tiles
// of a line go in together: the far one to its own cell, the near one into the 3 x 2 corner
// beside it, and a search over the six cells of that corner finishes both. The last 2 x 2 turns
// into place. The answer has O(n^3) moves and costs time in proportion to them.
#pragma once

#include "engine/interruption.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tavrin::solver {

// Codes that take a valid, solvable board (row-major, 0 the blank) to the goal, built by the rules
// above; "" when it is solved. Throws std::invalid_argument for a board that is not a permutation
// of 0..size*size-1 or cannot be solved, Interrupted when asked to stop.
std::string solve_constructive(std::span<const std::int32_t> cells, std::size_t size,
                               const Interruption& interruption = {});

// The first code of solve_constructive's answer, found from the first moves of its plan, which
// the rest could undo only by walking the blank back over every one of them: it costs about one
// tile's placement, not the whole plan.
std::string first_constructive_move(std::span<const std::int32_t> cells, std::size_t size,
                                    const Interruption& interruption = {});

} // namespace tavrin::solver
