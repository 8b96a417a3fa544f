// IDA* on the 4 x 4 board over the pattern databases. The heuristic is the largest of the sums
// of the partitions (pattern_database.hpp). A move shifts one tile, so it changes one entry of
// each sum: the search looks up just those, partition by partition, and stops looking as soon
// as one sum rules the move out.
#include "solver/optimal_searches.hpp"
#include "solver/pattern_database.hpp"

#include <algorithm>
#include <array>
#include <climits>

namespace tavrin::solver {

namespace {

using fifteen::cell_count;
using fifteen::partition_count;
using fifteen::partitions;
using fifteen::PatternDatabases;
using fifteen::view_of_tile;
using fifteen::views_per_partition;
using fifteen::width;

// Directions of the blank, paired so that `direction ^ 1` undoes `direction`.
constexpr std::array<char, 4> direction_codes{'U', 'D', 'L', 'R'};
constexpr int no_direction = 4;

// The cell the blank reaches from each cell in each direction, or -1 off the board.
constexpr auto steps = [] {
    std::array<std::array<std::int8_t, 4>, cell_count> result{};
    for (int cell = 0; cell < cell_count; ++cell) {
        const int row = cell / width;
        const int column = cell % width;
        result[cell] = {
            static_cast<std::int8_t>(row > 0 ? cell - width : -1),
            static_cast<std::int8_t>(row < width - 1 ? cell + width : -1),
            static_cast<std::int8_t>(column > 0 ? cell - 1 : -1),
            static_cast<std::int8_t>(column < width - 1 ? cell + 1 : -1),
        };
    }
    return result;
}();

constexpr std::uint64_t poll_interval_mask = (1u << 16) - 1;

#ifndef SEARCHED
#define SEARCHED partition_count
#endif
using Sums = std::array<int, partition_count>;

class FifteenSearch {
  public:
    FifteenSearch(const PatternDatabases& tables, std::span<const std::int32_t> cells,
                  const Interruption& interruption, std::uint64_t node_limit)
        : tables_(tables), interruption_(interruption), node_limit_(node_limit) {
        for (int cell = 0; cell < cell_count; ++cell) {
            const auto tile = static_cast<std::uint8_t>(cells[cell]);
            board_[cell] = tile;
            cell_of_tile_[tile] = static_cast<std::uint8_t>(cell);
        }
    }

    OptimalSearch run() {
        Sums sums{};
        for (int p = 0; p < partition_count; ++p) {
            for (int v = 0; v < views_per_partition; ++v) {
                entries_[p][v] = tables_.lookup(partitions[p][v], cell_of_tile_.data());
                sums[p] += entries_[p][v];
            }
        }
        if (sums[0] == 0) {
            return {std::string(), 0};
        }
        // Each move takes the blank to a cell of the other colour of a chessboard, so every
        // solution's length has the parity of the blank's distance from its home: no bound of
        // the other parity can succeed.
        const int blank = cell_of_tile_[0];
        parity_ = (width - 1 - blank / width + width - 1 - blank % width) & 1;
        bound_ = with_parity(*std::max_element(sums.begin(), sums.end()));
        for (;;) {
            next_bound_ = INT_MAX;
            if (expand(blank, 0, no_direction, sums)) {
                return {std::string(path_.data(), static_cast<std::size_t>(length_)), nodes_};
            }
            if (out_of_nodes_) {
                return {std::nullopt, nodes_};
            }
            bound_ = with_parity(next_bound_);
        }
    }

  private:
    int with_parity(int bound) const { return bound + ((bound ^ parity_) & 1); }

    // Depth-first below the state reached in `depth` moves, the last in direction `last`, whose
    // partitions sum to `sums`.
    bool expand(int blank, int depth, int last, const Sums& sums) {
        if ((++nodes_ & poll_interval_mask) == 0 && interruption_.requested()) {
            throw Interrupted();
        }
        if (nodes_ > node_limit_) {
            out_of_nodes_ = true;
            return false;
        }
        for (int direction = 0; direction < 4; ++direction) {
            const int next = steps[blank][direction];
            if (next < 0 || direction == (last ^ 1)) {
                continue;
            }
            const std::uint8_t tile = board_[next];
            board_[blank] = tile;
            board_[next] = 0;
            cell_of_tile_[tile] = static_cast<std::uint8_t>(blank);

            Sums next_sums;
            std::array<int, partition_count> old_entries;
            int looked_up = 0;
            int estimate = 0;
            for (; looked_up < SEARCHED; ++looked_up) {
                const int p = looked_up;
                const int v = view_of_tile[p][tile];
                old_entries[p] = entries_[p][v];
                entries_[p][v] = tables_.lookup(partitions[p][v], cell_of_tile_.data());
                next_sums[p] = sums[p] - old_entries[p] + entries_[p][v];
                estimate = depth + 1 + next_sums[p];
                if (estimate > bound_) {
                    ++looked_up;
                    break;
                }
            }
            if (estimate <= bound_) {
                path_[depth] = direction_codes[direction];
                if (next_sums[0] == 0) { // every tile home
                    length_ = depth + 1;
                    return true;
                }
                if (expand(next, depth + 1, direction, next_sums)) {
                    return true;
                }
                if (out_of_nodes_) {
                    return false;
                }
            } else if (estimate < next_bound_) {
                next_bound_ = estimate;
            }
            for (int p = 0; p < looked_up; ++p) {
                entries_[p][view_of_tile[p][tile]] = old_entries[p];
            }
            board_[next] = tile;
            board_[blank] = 0;
            cell_of_tile_[tile] = static_cast<std::uint8_t>(next);
        }
        return false;
    }

    const PatternDatabases& tables_;
    const Interruption& interruption_;
    const std::uint64_t node_limit_;

    std::array<std::uint8_t, cell_count> board_{};
    std::array<std::uint8_t, cell_count> cell_of_tile_{};
    std::array<std::array<int, views_per_partition>, partition_count> entries_{};
    // Every 4 x 4 board is solved in at most 80 moves.
    std::array<char, 96> path_{};
    int length_ = 0;
    int parity_ = 0;
    int bound_ = 0;
    int next_bound_ = 0;
    std::uint64_t nodes_ = 0;
    bool out_of_nodes_ = false;
};

} // namespace

OptimalSearch search_fifteen_puzzle(std::span<const std::int32_t> cells,
                                    const Interruption& interruption, std::uint64_t node_limit) {
    FifteenSearch search(PatternDatabases::get(interruption), cells, interruption, node_limit);
    return search.run();
}

} // namespace tavrin::solver
