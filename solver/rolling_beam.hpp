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

// How the beam ranks boards beyond their sums.
struct Ranking {
    // When not 0, boards rank by their sum times this plus the blank's grid distance from where it
    // started. A blank that starts inside a tangle, where its past path crossed itself many times,
    // lowers the sum with every step back along a long plain stretch of that path, but not at
    // first while it untangles: by sum alone the beam walks away and leaves the tangle for
    // costlier work later; the distance holds it there longer.
    std::uint32_t sum_weight = 0;
    // Among boards of equal rank, those with the blank farther from its home first. Where the
    // path crossed itself, walking either way back lowers the sum alike; the way towards the
    // blank's home skips the loop.
    bool away_from_home = false;

    bool operator==(const Ranking&) const = default;
};

// Codes that take a valid board to the board of least sum (grid distances and linear conflicts)
// that the search meets, keeping `beam_width` boards at each level, and from there on as long as
// further runs lower the sum: the goal itself on some boards a few hundred moves from it; "" when
// no board of lower sum is met, or the window around the disorder is too large for the search.
// Throws Interrupted when asked to stop.
std::string unwind_by_rolling_beam(std::span<const std::int32_t> cells, std::size_t size,
                                   std::size_t beam_width, const Interruption& interruption,
                                   Ranking ranking = {});

} // namespace tavrin::solver
