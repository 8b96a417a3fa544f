// Short solutions of boards whose disorder is small, whatever the board's size: a beam search
// over the window that holds the disorder, committing to the leading moves of its best board as it
// goes so that no board of the beam is ever more than a few dozen moves from the committed one.
#pragma once

#include "engine/interruption.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tavrin::solver {

// Which of the boards of equal sum the beam keeps first. Where the blank's past path crossed
// itself, walking either way back lowers the sum alike; the way towards the blank's home skips the
// loop, which is then left for costlier work.
enum class Ties {
    Arbitrary,    // by the boards' hashes
    AwayFromHome, // the blank farther from its home first
};

// Codes that take a valid board to the board of least sum (grid distances and linear conflicts)
// that the search meets, keeping `beam_width` boards at each level: the goal itself on many boards
// a few hundred moves from it; "" when the window around the disorder is too large for the
// search. Throws Interrupted when asked to stop.
std::string unwind_by_rolling_beam(std::span<const std::int32_t> cells, std::size_t size,
                                   std::size_t beam_width, const Interruption& interruption,
                                   Ties ties = Ties::Arbitrary);

} // namespace tavrin::solver
