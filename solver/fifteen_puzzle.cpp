// IDA* on the 4 x 4 board over the pattern databases. The heuristic is the larger of two sums:
// the tables looked up on the board, and on its reflection about the main diagonal (the tile
// at row r, column c taken to row c, column r and renamed as the goal there requires), which is
// as far from the goal and splits the tiles differently. A move shifts one tile, so it changes
// one pattern's entry in each sum: the search looks up just those two.
#include "solver/optimal_searches.hpp"
#include "solver/pattern_database.hpp"

#include <algorithm>
#include <array>
#include <climits>

namespace tavrin::solver {

namespace {

using fifteen::cell_count;
using fifteen::pattern_count;
using fifteen::pattern_of_tile;
using fifteen::PatternDatabases;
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

constexpr auto transposed_cell = [] {
    std::array<std::uint8_t, cell_count> result{};
    for (int cell = 0; cell < cell_count; ++cell) {
        result[cell] = static_cast<std::uint8_t>(cell % width * width + cell / width);
    }
    return result;
}();

// The name a tile takes on the reflected board: that of the goal tile at its home's mirror cell.
constexpr auto mirrored_tile = [] {
    std::array<std::uint8_t, cell_count> result{};
    for (int tile = 1; tile < cell_count; ++tile) {
        result[tile] = static_cast<std::uint8_t>(transposed_cell[tile - 1] + 1);
    }
    return result;
}();

constexpr std::uint64_t poll_interval_mask = (1u << 16) - 1;

class FifteenSearch {
  public:
    FifteenSearch(const PatternDatabases& tables, std::span<const std::int32_t> cells,
                  const Interruption& interruption, std::uint64_t node_limit)
        : tables_(tables), interruption_(interruption), node_limit_(node_limit) {
        for (int cell = 0; cell < cell_count; ++cell) {
            const auto tile = static_cast<std::uint8_t>(cells[cell]);
            board_[cell] = tile;
            cell_of_tile_[tile] = static_cast<std::uint8_t>(cell);
            mirror_cell_of_tile_[mirrored_tile[tile]] = transposed_cell[cell];
        }
    }

    OptimalSearch run() {
        int normal = 0;
        int mirrored = 0;
        for (int p = 0; p < pattern_count; ++p) {
            normal_entries_[p] = tables_.lookup(p, cell_of_tile_.data());
            mirror_entries_[p] = tables_.lookup(p, mirror_cell_of_tile_.data());
            normal += normal_entries_[p];
            mirrored += mirror_entries_[p];
        }
        if (normal == 0) {
            return {std::string(), 0};
        }
        // Each move takes the blank to a cell of the other colour of a chessboard, so every
        // solution's length has the parity of the blank's distance from its home: no bound of
        // the other parity can succeed.
        const int blank = cell_of_tile_[0];
        parity_ = (width - 1 - blank / width + width - 1 - blank % width) & 1;
        bound_ = with_parity(std::max(normal, mirrored));
        for (;;) {
            next_bound_ = INT_MAX;
            if (expand(cell_of_tile_[0], 0, no_direction, normal, mirrored)) {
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

    // Depth-first below the state reached in `depth` moves, the last in direction `last`;
    // `normal` and `mirrored` are its two heuristic sums.
    bool expand(int blank, int depth, int last, int normal, int mirrored) {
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
            const std::uint8_t mirror = mirrored_tile[tile];
            const int p = pattern_of_tile[tile];
            const int q = pattern_of_tile[mirror];
            const int old_normal_entry = normal_entries_[p];
            const int old_mirror_entry = mirror_entries_[q];
            board_[blank] = tile;
            board_[next] = 0;
            cell_of_tile_[tile] = static_cast<std::uint8_t>(blank);
            mirror_cell_of_tile_[mirror] = transposed_cell[blank];
            normal_entries_[p] = tables_.lookup(p, cell_of_tile_.data());
            const int next_normal = normal - old_normal_entry + normal_entries_[p];
            // The reflection is looked up only for a move the board's own sum lets through.
            int estimate = depth + 1 + next_normal;
            int next_mirrored = 0;
            if (estimate <= bound_) {
                mirror_entries_[q] = tables_.lookup(q, mirror_cell_of_tile_.data());
                next_mirrored = mirrored - old_mirror_entry + mirror_entries_[q];
                estimate = std::max(estimate, depth + 1 + next_mirrored);
            }
            if (estimate <= bound_) {
                path_[depth] = direction_codes[direction];
                if (next_normal == 0) { // every tile home
                    length_ = depth + 1;
                    return true;
                }
                if (expand(next, depth + 1, direction, next_normal, next_mirrored)) {
                    return true;
                }
                if (out_of_nodes_) {
                    return false;
                }
            } else if (estimate < next_bound_) {
                next_bound_ = estimate;
            }
            board_[next] = tile;
            board_[blank] = 0;
            cell_of_tile_[tile] = static_cast<std::uint8_t>(next);
            mirror_cell_of_tile_[mirror] = transposed_cell[next];
            normal_entries_[p] = old_normal_entry;
            mirror_entries_[q] = old_mirror_entry;
        }
        return false;
    }

    const PatternDatabases& tables_;
    const Interruption& interruption_;
    const std::uint64_t node_limit_;

    std::array<std::uint8_t, cell_count> board_{};
    std::array<std::uint8_t, cell_count> cell_of_tile_{};
    std::array<std::uint8_t, cell_count> mirror_cell_of_tile_{};
    std::array<int, pattern_count> normal_entries_{};
    std::array<int, pattern_count> mirror_entries_{};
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
