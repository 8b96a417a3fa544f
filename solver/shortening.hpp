// Shorter answers by local replacement: every stretch of an answer takes the board from one state
// to another while the blank stays inside a small window, so a shortest sequence between those
// two states of the window can stand in for the stretch. Answers built from pieces (walks,
// excursions, placed groups) carry detours that no piece sees alone; an exact search over a
// stretch a few dozen moves long finds many of them.
#pragma once

#include "engine/interruption.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tavrin::solver {

// Replaces stretches of `moves`, codes that take the valid board `cells` to the goal, by shorter
// ones that take the board to the same state, stretch by stretch. `moves` holds a valid answer at
// every moment, so when this throws Interrupted (asked to stop) what it holds is still good and
// no longer than before.
void shorten(std::span<const std::int32_t> cells, std::size_t size, std::string& moves,
             const Interruption& interruption);

} // namespace tavrin::solver
