#include "solver/solver.hpp"

#include "solver/constructive.hpp"
#include "solver/fast.hpp"
#include "solver/grid_steps.hpp"
#include "solver/optimal.hpp"
#include "solver/search_budget.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tavrin::solver {

namespace {

// The largest board solved optimally by default, in cells.
constexpr std::size_t DEFAULT_OPTIMAL_CELLS = 16;

// Processor time the fast solver may take before the rule-based solver answers instead. Its own
// budgets end its searches, and then its shortening, within about a second. Only where none of
// the searches answered does a last reduction run before the shortening, with no budget of its
// own; on a board far from the goal (a uniformly random one from about 10 x 10 up) it seldom ends
// within ten seconds, so waiting longer would seldom buy a shorter answer. Boards near the goal
// (every PuzzleCore board) are answered by the searches, well within it.
constexpr double FAST_SEARCH_SECONDS = 1.5;

// Beyond this many grid steps between the tiles and their goal cells, the fast solver's searches
// are not tried at all: their states would grow past any memory within the time above. A board
// dealt by PuzzleCore is 1000 blank moves from the goal, and each move takes one tile one step,
// so it never comes near.
constexpr std::uint64_t FAST_SEARCH_MAX_DISTANCE = 4000;

// A board whose tiles are all in place outside a bottom-right square is solved as that square,
// with this many lines beyond the misplaced tiles kept, and at least this side.
constexpr std::size_t CORNER_MARGIN = 8;
constexpr std::size_t SMALLEST_CORNER = 8;

// Expanded states allowed to a 4 x 4 hint's optimal searches, all of them together.
constexpr std::uint64_t HINT_NODE_BUDGET = 500'000;

// Every text board_fault returns.
std::string empty_board() {
    return "the board is empty";
}
std::string wrong_cell_count(std::size_t cells, std::size_t size) {
    return "the board has " + std::to_string(cells) + " cells, not " + std::to_string(size) +
           " x " + std::to_string(size);
}
std::string out_of_range(std::int64_t tile, std::size_t cells) {
    return "tile " + std::to_string(tile) + " is out of range 0.." + std::to_string(cells - 1);
}
// With the right number of cells, a repeated tile always leaves another one out.
std::string repeated_and_missing(std::int64_t tile, std::size_t absent) {
    return "tile " + std::to_string(tile) + " appears twice and tile " + std::to_string(absent) +
           " is missing";
}

// The sum over the tiles of the grid steps between each and its goal cell.
std::uint64_t tile_distance(std::span<const std::int32_t> cells, std::size_t size) noexcept {
    std::uint64_t sum = 0;
    for (std::size_t index = 0; index < cells.size(); ++index) {
        if (cells[index] != 0) {
            const std::size_t goal = static_cast<std::size_t>(cells[index]) - 1;
            const std::size_t row = index / size, column = index % size;
            const std::size_t goal_row = goal / size, goal_column = goal % size;
            sum += (row > goal_row ? row - goal_row : goal_row - row) +
                   (column > goal_column ? column - goal_column : goal_column - column);
        }
    }
    return sum;
}

std::size_t goal_index(std::int32_t tile, std::size_t cells) {
    return tile == 0 ? cells - 1 : static_cast<std::size_t>(tile) - 1;
}

// The side of the smallest bottom-right square, widened by the margin, outside which every tile
// is in place. The searches' windows and walks reach a few lines past the misplaced tiles; the
// margin leaves them that room.
std::size_t disordered_corner(std::span<const std::int32_t> cells, std::size_t size) {
    std::size_t first_row = size, first_column = size;
    for (std::size_t index = 0; index < cells.size(); ++index) {
        if (goal_index(cells[index], cells.size()) != index) {
            first_row = std::min(first_row, index / size);
            first_column = std::min(first_column, index % size);
        }
    }
    std::size_t side = size - std::min(first_row, first_column);
    return std::min(size, std::max(side + CORNER_MARGIN, SMALLEST_CORNER));
}

// The fast solver's short answer when its searches finish in time, else the rule-based one.
std::string fast_answer_whole(std::span<const std::int32_t> cells, std::size_t size,
                              const Interruption& interruption) {
    if (size >= 2 && tile_distance(cells, size) > FAST_SEARCH_MAX_DISTANCE) {
        return solve_constructive(cells, size, interruption);
    }
    // The searches finish small windows optimally; the tables for that are built once per
    // process, outside the budget.
    if (size >= 4) {
        prepare_optimal_tables(4, interruption);
    }
    SearchBudget budget(interruption, FAST_SEARCH_SECONDS);
    try {
        return solve_fast(cells, size, budget.interruption());
    } catch (const Interrupted&) {
        if (!budget.exhausted()) {
            throw;
        }
    }
    return solve_constructive(cells, size, interruption);
}

// A board whose disorder sits in one corner (a large PuzzleCore board) is solved as that corner:
// the searches' copies and scans of the whole board would cost time in proportion to its cells.
std::string fast_answer(std::span<const std::int32_t> cells, std::size_t size,
                        const Interruption& interruption) {
    if (std::size_t side = disordered_corner(cells, size); side < size) {
        return fast_answer_whole(bottom_right_square(cells, size, side), side, interruption);
    }
    return fast_answer_whole(cells, size, interruption);
}

bool solved(std::span<const std::int32_t> cells) {
    for (std::size_t index = 0; index < cells.size(); ++index) {
        if (goal_index(cells[index], cells.size()) != index) {
            return false;
        }
    }
    return true;
}

std::string optimal(std::span<const std::int32_t> cells, std::size_t size,
                    const Interruption& interruption) {
    std::optional<std::string> moves = solve_optimal(cells, size, interruption);
    if (!moves) {
        throw std::logic_error("unbounded optimal search gave up");
    }
    return *moves;
}

void play(std::vector<std::int32_t>& cells, std::size_t size, char code) {
    auto blank =
        static_cast<std::size_t>(std::find(cells.begin(), cells.end(), 0) - cells.begin());
    play_on(cells, blank, code, size);
}

// The first move of a shortest solution of a 4 x 4 board, or "" when the budget does not reach.
//
// Hints that mix optimal moves with the reduction's could undo each other's progress, so an
// optimal first move is given only when the optimal searches from every board along the way to
// the goal, each following the previous search's first move, fit the budget together. From the
// board that move leads to, that chain is the same one shortened, so it fits again: once a hint
// is optimal, every later hint is, and each brings the exact distance down by one. Before that,
// reduction hints bring the reduction's measure down (fast.cpp). This needs the searches to be
// deterministic, which they are.
std::string optimal_hint_within_budget(std::span<const std::int32_t> cells,
                                       const Interruption& interruption) {
    constexpr std::size_t size = 4;
    std::vector<std::int32_t> board(cells.begin(), cells.end());
    std::uint64_t spent = 0;
    std::string first;
    while (!solved(board)) {
        OptimalSearch search = search_optimal(board, size, interruption, HINT_NODE_BUDGET - spent);
        spent += search.nodes;
        if (!search.moves || spent > HINT_NODE_BUDGET) {
            return "";
        }
        if (first.empty()) {
            first = search.moves->substr(0, 1);
        }
        play(board, size, search.moves->front());
    }
    return first;
}

} // namespace

std::string board_fault(std::span<const std::int32_t> cells, std::size_t size) {
    if (size == 0 || cells.empty()) {
        return empty_board();
    }
    if (cells.size() / size != size || cells.size() % size != 0) {
        return wrong_cell_count(cells.size(), size);
    }
    for (std::int32_t tile : cells) {
        if (tile < 0 || static_cast<std::size_t>(tile) >= cells.size()) {
            return out_of_range(tile, cells.size());
        }
    }
    std::vector<bool> seen(cells.size(), false);
    std::optional<std::int32_t> twice;
    for (std::int32_t tile : cells) {
        if (seen[static_cast<std::size_t>(tile)] && !twice) {
            twice = tile;
        }
        seen[static_cast<std::size_t>(tile)] = true;
    }
    if (!twice) {
        return "";
    }
    std::size_t absent = 0;
    while (seen[absent]) {
        ++absent;
    }
    return repeated_and_missing(*twice, absent);
}

// A move swaps the blank with a neighbour: it flips the parity of the permutation that takes
// each cell to its tile's goal cell, and moves the blank one step nearer to or further from its
// goal cell. So (permutation parity + the blank's grid distance to the last cell) keeps its
// parity along every play, and the goal has it even; this is the usual rule for odd and even
// widths alike (for an even width the distance carries the blank's row). Boards with it even
// can all be solved (the reduction solves them), so it decides. The parity comes from counting
// the permutation's cycles, in linear time.
bool is_solvable(std::span<const std::int32_t> cells, std::size_t size) {
    std::size_t count = cells.size();
    std::vector<bool> visited(count, false);
    std::size_t cycles = 0;
    std::size_t blank = 0;
    for (std::size_t start = 0; start < count; ++start) {
        if (cells[start] == 0) {
            blank = start;
        }
        if (visited[start]) {
            continue;
        }
        ++cycles;
        for (std::size_t index = start; !visited[index]; index = goal_index(cells[index], count)) {
            visited[index] = true;
        }
    }
    std::size_t permutation_parity = (count - cycles) % 2;
    std::size_t blank_distance = (size - 1 - blank / size) + (size - 1 - blank % size);
    return (permutation_parity + blank_distance) % 2 == 0;
}

std::string solve(std::span<const std::int32_t> cells, std::size_t size, Strategy strategy,
                  const Interruption& interruption) {
    switch (strategy) {
    case Strategy::Optimal:
        return optimal(cells, size, interruption);
    case Strategy::Fast:
        return fast_answer(cells, size, interruption);
    case Strategy::Default:
        break;
    }
    if (cells.size() <= DEFAULT_OPTIMAL_CELLS) {
        return optimal(cells, size, interruption);
    }
    return fast_answer(cells, size, interruption);
}

std::string hint(std::span<const std::int32_t> cells, std::size_t size,
                 const Interruption& interruption) {
    if (solved(cells)) {
        return "";
    }
    // The 3 x 3 search reads a table of exact distances and the 2 x 2 one is tiny: both always
    // finish, so their hints are always optimal.
    if (size <= 3) {
        return optimal(cells, size, interruption).substr(0, 1);
    }
    if (size == 4) {
        std::string first = optimal_hint_within_budget(cells, interruption);
        if (!first.empty()) {
            return first;
        }
    }
    if (std::optional<std::string> first = reduction_hint(cells, size, interruption)) {
        return *first;
    }
    // Too far from the goal for the reduction's exact searches (a uniformly random large board):
    // the rule-based solver's first move. Its plan from the board that move leads to is the rest
    // of its plan, so a run of such hints walks that plan; it never moves a line the reduction
    // set aside or a group it placed, so the reduction's measure does not fall back either.
    return first_constructive_move(cells, size, interruption);
}

} // namespace tavrin::solver
