// The optimal searches behind solve_optimal, one per kind of board; optimal.cpp picks one.
#pragma once

#include "solver/optimal.hpp"

namespace tavrin::solver {

// 3 x 3, from the table of all distances.
OptimalSearch search_eight_puzzle(std::span<const std::int32_t> cells,
                                  const Interruption& interruption);
void prepare_eight_puzzle_table(const Interruption& interruption);
bool eight_puzzle_table_built();
std::size_t eight_puzzle_table_bytes();

// 4 x 4, IDA* over the pattern databases.
OptimalSearch search_fifteen_puzzle(std::span<const std::int32_t> cells,
                                    const Interruption& interruption, std::uint64_t node_limit);

// Any size, IDA* over Manhattan distance plus linear conflicts.
OptimalSearch search_by_manhattan(std::span<const std::int32_t> cells, std::size_t size,
                                  const Interruption& interruption, std::uint64_t node_limit);

// The code of the blank's move from cell `from` to the adjacent cell `to` on a board `width`
// cells wide.
inline char move_code(std::size_t from, std::size_t to, std::size_t width) {
    if (to + width == from) {
        return 'U';
    }
    if (from + width == to) {
        return 'D';
    }
    return to + 1 == from ? 'L' : 'R';
}

} // namespace tavrin::solver
