// Shortest solutions of sliding-tile boards.
//
// Boards and answers are as in solver.hpp: `size` rows of `size` cells, row-major, 0 the blank,
// the goal 1 .. size*size-1 then the blank; answers are texts of "U", "D", "L", "R", naming where
// the blank moves.
//
// How each size is solved:
// - 3 x 3: read off a table of the distances of all 181 440 solvable states.
// - 4 x 4: IDA* over additive disjoint pattern databases, looked up on the board and on its
//   reflection about the main diagonal.
// - any other size: IDA* over Manhattan distance plus linear conflicts. Exact, but its work
//   grows exponentially with the solution's length: beyond 4 x 4 only boards near the goal
//   finish in reasonable time, so callers bound it with a node limit.
// The tables are built at first use (thread-safe) and kept for the life of the process.
#pragma once

#include "engine/interruption.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>

namespace tavrin::solver {

inline constexpr std::uint64_t unlimited_nodes = std::numeric_limits<std::uint64_t>::max();

struct OptimalSearch {
    std::optional<std::string> moves; // a shortest solution; nullopt when the node limit ran out
    std::uint64_t nodes = 0;          // states the search expanded (0 for a table look-up)
};

// A shortest solution of a valid, solvable board, or nullopt once the search has expanded more
// than `node_limit` states (3 x 3 boards are read off their table and never run out). Throws
// Interrupted when `interruption` asks to stop; it is polled every few milliseconds of work,
// table building included. On an unsolvable board the search only ends by the node limit or
// the interruption, so callers check solvability first.
std::optional<std::string> solve_optimal(std::span<const std::int32_t> cells, std::size_t size,
                                         const Interruption& interruption = {},
                                         std::uint64_t node_limit = unlimited_nodes);

// solve_optimal with the count of expanded states, for benchmarks and search budgets.
OptimalSearch search_optimal(std::span<const std::int32_t> cells, std::size_t size,
                             const Interruption& interruption = {},
                             std::uint64_t node_limit = unlimited_nodes);

// Builds the tables that optimal solving of `size` x `size` boards uses, if it has any and they
// are not built yet, so that a later search spends its time searching.
void prepare_optimal_tables(std::size_t size, const Interruption& interruption = {});

// Whether solving `size` x `size` boards optimally would start at once, without building tables.
bool optimal_tables_ready(std::size_t size);

// Bytes held by the tables built so far.
std::size_t optimal_tables_bytes();

} // namespace tavrin::solver
