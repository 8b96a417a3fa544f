/*
 * Routes a board by its side length to one of three searches, and splits the building, checking
 * and measuring of tables the same way.
 */
#include "solver/optimal.hpp"

#include "solver/optimal_searches.hpp"
#include "solver/pattern_database.hpp"

namespace tavrin::solver {

OptimalSearch search_optimal(std::span<const std::int32_t> cells, std::size_t size,
                             const Interruption& interruption, std::uint64_t node_limit) {
    switch (size) {
    case 0:
    case 1:
        return {std::string(), 0};
    case 3:
        return search_eight_puzzle(cells, interruption);
    case 4:
        return search_fifteen_puzzle(cells, interruption, node_limit);
    // Size 2 lands here as well as 5 and up.
    default:
        return search_by_manhattan(cells, size, interruption, node_limit);
    }
}

std::optional<std::string> solve_optimal(std::span<const std::int32_t> cells, std::size_t size,
                                         const Interruption& interruption,
                                         std::uint64_t node_limit) {
    return search_optimal(cells, size, interruption, node_limit).moves;
}

void prepare_optimal_tables(std::size_t size, const Interruption& interruption) {
    if (size == 3) {
        prepare_eight_puzzle_table(interruption);
    } else if (size == 4) {
        // Called for its side effect: the first call that succeeds builds the tables, and later
        // ones find them in place.
        fifteen::PatternDatabases::get(interruption);
    }
}

bool optimal_tables_ready(std::size_t size) {
    if (size == 3) {
        return eight_puzzle_table_built();
    }
    // Sizes without tables count as ready, so 2 or 5 gives true.
    return size != 4 || fifteen::PatternDatabases::built();
}

std::size_t optimal_tables_bytes() {
    std::size_t total = eight_puzzle_table_bytes();
    // get() builds missing tables, so built() is asked first to keep this query from starting that
    // work.
    if (fifteen::PatternDatabases::built()) {
        total += fifteen::PatternDatabases::get({}).bytes();
    }
    return total;
}

} // namespace tavrin::solver
