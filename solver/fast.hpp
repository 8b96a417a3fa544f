// Fast, short solutions of boards of any size, by reduction.
//
// The solved top rows and left columns are set aside; of what remains, the longer side's first
// line (the top row or the left column) is placed a small group of tiles at a time, each group by
// an exact search over the positions of its own tiles and the blank, with the tiles placed
// before it left untouched. That repeats until a square of at most 4 x 4 remains, which is
// solved optimally. A board a few hundred moves from the goal therefore costs work near its
// disorder, whatever its size.
//
// Boards near the goal are first settled without it: a beam search over grid distances and linear
// conflicts takes most tiles home, and the clusters of tiles it leaves are put right one at a time
// by excursions of the blank that walk back the way they came. The reduction finishes what that
// leaves. A second answer starts with a rolling beam search (rolling_beam.hpp) that walks the
// blank's past path back, then puts the clusters it leaves right in one round trip, walks the
// blank into a large tangle that is still left to unwind again from its edge, makes one excursion
// to a window around all that is still misplaced, solved as a board of its own, and finishes the
// same way. A board whose answers are all long is unwound from the goal's side too (GoalSide
// below). The shortest answer wins, with every loop of repeated boards cut out and its stretches
// replaced by shorter ones where an exact search over a small window finds them (shortening.hpp).
#pragma once

#include "engine/interruption.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::solver {

// Codes that take a valid, solvable board to the goal. Throws Interrupted when asked to stop.
std::string solve_fast(std::span<const std::int32_t> cells, std::size_t size,
                       const Interruption& interruption);

// The first code of the reduction's exact plan ("" when solved). Following it again and again
// reaches the goal: see the proof in fast.cpp. nullopt when the exact search for the group to
// place would hold too many states. Throws Interrupted when asked to stop.
std::optional<std::string> reduction_hint(std::span<const std::int32_t> cells, std::size_t size,
                                          const Interruption& interruption);

// The bottom-right square of `side` cells a side as a board of its own, each tile numbered by its
// goal cell there. Requires every tile outside the square to be in place: then the tiles inside
// all belong inside, and the square's answers are the board's, code for code.
std::vector<std::int32_t> bottom_right_square(std::span<const std::int32_t> cells,
                                              std::size_t size, std::size_t side);

// The moves with every adjacent pair that undoes itself ("UD", "LR", ...) removed, repeatedly;
// they take any board where the original moves take it.
std::string without_inverse_pairs(std::string_view moves);

// A board seen from the goal's side. Once the blank is walked home, the renamed board is the goal
// with each tile renamed after the cell it stands on in this board: its goal is then this board,
// renamed alike, and an answer for it, played backwards after the walk home, takes this board to
// the goal. Unwinding the renamed board walks the blank's past path from its first moves rather
// than its last: where that path tangled, one end often unwinds much further than the other.
class GoalSide {
  public:
    // Requires a valid, solvable board; the renamed board is then valid and solvable too.
    GoalSide(std::span<const std::int32_t> cells, std::size_t size);

    std::span<const std::int32_t> renamed() const { return renamed_; }

    // The board's answer from the renamed board's.
    std::string answer(std::string_view renamed_answer) const;

  private:
    std::string walk_home_;
    std::vector<std::int32_t> renamed_;
};

} // namespace tavrin::solver
