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

using Sums = std::array<int, partition_count>;

constexpr int view_count = partition_count * views_per_partition;

// What a move of each tile changes in each partition: the view holding the tile (numbered
// across partitions), the tile's slot there, the view's table, map of cells and rank weights.
struct TileView {
    std::uint8_t view;
    std::uint8_t slot;
    std::uint8_t table;
    const std::uint8_t* to_table_frame;
    const fifteen::RankWeights* weights;
};

constexpr std::array<fifteen::RankWeights, 7> weights_by_size{
    {{}, {}, {}, fifteen::rank_weights(3), {}, {}, fifteen::rank_weights(6)}};

constexpr auto tile_views = [] {
    std::array<std::array<TileView, cell_count>, partition_count> result{};
    for (int p = 0; p < partition_count; ++p) {
        for (int tile = 1; tile < cell_count; ++tile) {
            const auto [v, slot] = fifteen::membership[p][tile];
            const auto& view = partitions[p][v];
            result[p][tile] = {static_cast<std::uint8_t>(p * views_per_partition + v), slot,
                               view.table, view.to_table_frame.data(),
                               &weights_by_size[view.size]};
        }
    }
    return result;
}();

class FifteenSearch {
  public:
    FifteenSearch(const PatternDatabases& tables, std::span<const std::int32_t> cells,
                  const Interruption& interruption, std::uint64_t node_limit)
        : interruption_(interruption), node_limit_(node_limit) {
        std::array<std::uint8_t, cell_count> cell_of_tile{};
        for (int cell = 0; cell < cell_count; ++cell) {
            const auto tile = static_cast<std::uint8_t>(cells[cell]);
            board_[cell] = tile;
            cell_of_tile[tile] = static_cast<std::uint8_t>(cell);
        }
        for (int t = 0; t < fifteen::table_count; ++t) {
            table_of_[t] = tables.table(t);
        }
        for (int p = 0; p < partition_count; ++p) {
            for (int v = 0; v < views_per_partition; ++v) {
                const auto& view = partitions[p][v];
                const int index = p * views_per_partition + v;
                std::array<std::uint8_t, 6> frame_cells{};
                slot_at_[index].fill(fifteen::no_slot);
                for (int slot = 0; slot < view.size; ++slot) {
                    frame_cells[slot] = view.to_table_frame[cell_of_tile[view.tiles[slot]]];
                    slot_at_[index][frame_cells[slot]] = static_cast<std::uint8_t>(slot);
                }
                ranks_[index] = view.size == 6 ? fifteen::rank_cells<6>(frame_cells.data())
                                               : fifteen::rank_cells<3>(frame_cells.data());
                entries_[index] = table_of_[view.table][ranks_[index]];
            }
        }
        blank_ = cell_of_tile[0];
    }

    OptimalSearch run() {
        Sums sums{};
        for (int p = 0; p < partition_count; ++p) {
            for (int v = 0; v < views_per_partition; ++v) {
                sums[p] += entries_[p * views_per_partition + v];
            }
        }
        if (sums[0] == 0) {
            return {std::string(), 0};
        }
        // Each move takes the blank to a cell of the other colour of a chessboard, so every
        // solution's length has the parity of the blank's distance from its home: no bound of
        // the other parity can succeed.
        const int blank = blank_;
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
            // The move's ranks and entries, partition by partition until one rules it out;
            // nothing is written unless the search goes below it.
            const std::uint8_t tile = board_[next];
            Sums next_sums;
            std::array<std::uint32_t, partition_count> next_ranks;
            std::array<int, partition_count> next_entries;
            int estimate = 0;
            for (int p = 0; p < partition_count; ++p) {
                const TileView& view = tile_views[p][tile];
                next_ranks[p] = fifteen::rank_after_move(
                    ranks_[view.view], slot_at_[view.view].data(), view.slot,
                    view.to_table_frame[next], view.to_table_frame[blank], *view.weights);
                next_entries[p] = table_of_[view.table][next_ranks[p]];
                next_sums[p] = sums[p] - entries_[view.view] + next_entries[p];
                estimate = depth + 1 + next_sums[p];
                if (estimate > bound_) {
                    break;
                }
            }
            if (estimate > bound_) {
                next_bound_ = std::min(next_bound_, estimate);
                continue;
            }
            path_[depth] = direction_codes[direction];
            if (next_sums[0] == 0) { // every tile home
                length_ = depth + 1;
                return true;
            }

            std::array<std::uint32_t, partition_count> old_ranks;
            std::array<int, partition_count> old_entries;
            board_[blank] = tile;
            board_[next] = 0;
            for (int p = 0; p < partition_count; ++p) {
                const TileView& view = tile_views[p][tile];
                slot_at_[view.view][view.to_table_frame[next]] = fifteen::no_slot;
                slot_at_[view.view][view.to_table_frame[blank]] = view.slot;
                old_ranks[p] = ranks_[view.view];
                old_entries[p] = entries_[view.view];
                ranks_[view.view] = next_ranks[p];
                entries_[view.view] = next_entries[p];
            }
            if (expand(next, depth + 1, direction, next_sums)) {
                return true;
            }
            if (out_of_nodes_) {
                return false;
            }
            for (int p = 0; p < partition_count; ++p) {
                const TileView& view = tile_views[p][tile];
                slot_at_[view.view][view.to_table_frame[blank]] = fifteen::no_slot;
                slot_at_[view.view][view.to_table_frame[next]] = view.slot;
                ranks_[view.view] = old_ranks[p];
                entries_[view.view] = old_entries[p];
            }
            board_[next] = tile;
            board_[blank] = 0;
        }
        return false;
    }

    const Interruption& interruption_;
    const std::uint64_t node_limit_;

    std::array<std::uint8_t, cell_count> board_{};
    int blank_ = 0;
    std::array<const std::uint8_t*, fifteen::table_count> table_of_{};
    // Per view: the slot of the tile in each cell of the table's frame, the rank of the
    // placement, and its table entry.
    std::array<std::array<std::uint8_t, cell_count>, view_count> slot_at_{};
    std::array<std::uint32_t, view_count> ranks_{};
    std::array<int, view_count> entries_{};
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
