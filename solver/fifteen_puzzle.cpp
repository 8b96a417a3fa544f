// IDA* on the 4 x 4 board over the pattern databases. The heuristic is the largest of the sums
// of the partitions (pattern_database.hpp). A move shifts one tile, so it changes one entry of
// each sum, at an index that moves by a fixed step: the search looks up just those, partition by
// partition, and stops looking as soon as one sum rules the move out.
#include "solver/optimal_searches.hpp"
#include "solver/pattern_database.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <stdexcept>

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

// Every solvable 4 x 4 board is solved in at most 80 moves.
constexpr int longest_solution = 80;

constexpr std::uint64_t poll_interval_mask = (1u << 16) - 1;

using Sums = std::array<int, partition_count>;

constexpr int view_count = partition_count * views_per_partition;

// The view holding each tile in each partition, numbered across partitions.
constexpr auto view_of_tile = [] {
    std::array<std::array<std::uint8_t, partition_count>, cell_count> result{};
    for (int tile = 1; tile < cell_count; ++tile) {
        for (int p = 0; p < partition_count; ++p) {
            result[tile][p] = static_cast<std::uint8_t>(p * views_per_partition +
                                                        fifteen::membership[p][tile].view);
        }
    }
    return result;
}();

// What the blank's move from each cell in each direction adds to the packed index of the view
// holding each tile in each partition, when that tile is the one the blank swaps with.
using IndexSteps = std::array<std::int32_t, partition_count>;

constexpr auto index_steps = [] {
    std::array<std::array<std::array<IndexSteps, 4>, cell_count>, cell_count> result{};
    for (int tile = 1; tile < cell_count; ++tile) {
        for (int blank = 0; blank < cell_count; ++blank) {
            for (int direction = 0; direction < 4; ++direction) {
                const int from = steps[blank][direction];
                if (from < 0) {
                    continue;
                }
                for (int p = 0; p < partition_count; ++p) {
                    const auto [v, slot] = fifteen::membership[p][tile];
                    const auto& frame = partitions[p][v].to_table_frame;
                    result[tile][blank][direction][p] =
                        (frame[blank] - frame[from]) * (1 << (4 * slot));
                }
            }
        }
    }
    return result;
}();

// The moves open to the blank in each cell after each last move (no_direction at the start),
// leaving out the one that would undo it.
struct Moves {
    std::uint8_t count = 0;
    std::array<std::uint8_t, 4> directions{};
};

constexpr auto moves_after = [] {
    std::array<std::array<Moves, no_direction + 1>, cell_count> result{};
    for (int blank = 0; blank < cell_count; ++blank) {
        for (int last = 0; last <= no_direction; ++last) {
            Moves& moves = result[blank][last];
            for (int direction = 0; direction < 4; ++direction) {
                if (steps[blank][direction] >= 0 && direction != (last ^ 1)) {
                    moves.directions[moves.count++] = static_cast<std::uint8_t>(direction);
                }
            }
        }
    }
    return result;
}();

// What the search keeps of a state; each move below it gets a changed copy, so going back up
// restores nothing.
struct alignas(16) Node {
    std::array<std::uint8_t, cell_count> board;
    std::array<std::uint32_t, view_count> indices; // where each view's placement is in the tables
    Sums sums;
};

class FifteenSearch {
  public:
    FifteenSearch(const PatternDatabases& tables, std::span<const std::int32_t> cells,
                  const Interruption& interruption, std::uint64_t node_limit)
        : interruption_(interruption), node_limit_(node_limit), entries_(tables.entries()) {
        std::array<std::uint8_t, cell_count> cell_of_tile{};
        for (int cell = 0; cell < cell_count; ++cell) {
            const auto tile = static_cast<std::uint8_t>(cells[cell]);
            root_.board[cell] = tile;
            cell_of_tile[tile] = static_cast<std::uint8_t>(cell);
        }
        root_.sums = {};
        for (int p = 0; p < partition_count; ++p) {
            for (int v = 0; v < views_per_partition; ++v) {
                const auto& view = partitions[p][v];
                std::array<std::uint8_t, 6> frame_cells{};
                for (int slot = 0; slot < view.size; ++slot) {
                    frame_cells[slot] = view.to_table_frame[cell_of_tile[view.tiles[slot]]];
                }
                const std::uint32_t index =
                    tables.offset(view.table) +
                    (view.size == 6 ? fifteen::packed_cells<6>(frame_cells.data())
                                    : fifteen::packed_cells<3>(frame_cells.data()));
                root_.indices[p * views_per_partition + v] = index;
                root_.sums[p] += entries_[index];
            }
        }
        blank_ = cell_of_tile[0];
    }

    OptimalSearch run() {
        if (root_.sums[0] == 0) {
            return {std::string(), 0};
        }
        // Each move takes the blank to a cell of the other colour of a chessboard, so every
        // solution's length has the parity of the blank's distance from its home: no bound of
        // the other parity can succeed.
        const int blank = blank_;
        parity_ = (width - 1 - blank / width + width - 1 - blank % width) & 1;
        bound_ = with_parity(*std::max_element(root_.sums.begin(), root_.sums.end()));
        for (;;) {
            if (bound_ > longest_solution) {
                // Only a board outside the goal's half of the states gets here.
                throw std::invalid_argument("the 4 x 4 board cannot be solved");
            }
            next_bound_ = INT_MAX;
            if (expand(root_, blank, 0, no_direction)) {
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

    // Depth-first below `node`, reached in `depth` moves, the last in direction `last`.
    bool expand(const Node& node, int blank, int depth, int last) {
        if (++nodes_ >= next_check_ && out_of_time_or_nodes()) {
            return false;
        }
        // Locals, since the compiler cannot tell that writes to a board leave the members be.
        const std::uint8_t* const entries = entries_;
        const int room = bound_ - depth - 1;
        const Moves& moves = moves_after[blank][last];
        for (int m = 0; m < moves.count; ++m) {
            const int direction = moves.directions[m];
            const int next = steps[blank][direction];
            // The move's entries, partition by partition until one rules it out.
            const std::uint8_t tile = node.board[next];
            const auto& views = view_of_tile[tile];
            const IndexSteps& index_step = index_steps[tile][blank][direction];
            Sums next_sums;
            std::array<std::uint32_t, partition_count> next_indices;
            int excess = 0;
            for (int p = 0; p < partition_count; ++p) {
                const std::uint32_t index = node.indices[views[p]];
                next_indices[p] = index + static_cast<std::uint32_t>(index_step[p]);
                next_sums[p] = node.sums[p] - entries[index] + entries[next_indices[p]];
                excess = next_sums[p] - room;
                if (excess > 0) {
                    break;
                }
            }
            if (excess > 0) {
                next_bound_ = std::min(next_bound_, bound_ + excess);
                continue;
            }
            if (next_sums[0] == 0) { // every tile home
                path_[depth] = direction_codes[direction];
                length_ = depth + 1;
                return true;
            }
            Node child = node;
            child.board[blank] = tile;
            child.board[next] = 0;
            for (int p = 0; p < partition_count; ++p) {
                child.indices[views[p]] = next_indices[p];
            }
            child.sums = next_sums;
            if (expand(child, next, depth + 1, direction)) {
                path_[depth] = direction_codes[direction];
                return true;
            }
            if (out_of_nodes_) {
                return false;
            }
        }
        return false;
    }

    // Called when the node count reaches next_check_: polls for interruption every
    // poll_interval_mask + 1 nodes and stops the search once it passes the node limit.
    bool out_of_time_or_nodes() {
        if (nodes_ > node_limit_) {
            out_of_nodes_ = true;
            return true;
        }
        if ((nodes_ & poll_interval_mask) == 0 && interruption_.requested()) {
            throw Interrupted();
        }
        const std::uint64_t next_poll = (nodes_ | poll_interval_mask) + 1;
        next_check_ = node_limit_ < next_poll ? node_limit_ + 1 : next_poll;
        return false;
    }

    const Interruption& interruption_;
    const std::uint64_t node_limit_;
    const std::uint8_t* entries_;

    Node root_{};
    int blank_ = 0;
    std::array<char, longest_solution> path_{};
    int length_ = 0;
    int parity_ = 0;
    int bound_ = 0;
    int next_bound_ = 0;
    std::uint64_t nodes_ = 0;
    std::uint64_t next_check_ = 1;
    bool out_of_nodes_ = false;
};

} // namespace

OptimalSearch search_fifteen_puzzle(std::span<const std::int32_t> cells,
                                    const Interruption& interruption, std::uint64_t node_limit) {
    FifteenSearch search(PatternDatabases::get(interruption), cells, interruption, node_limit);
    return search.run();
}

} // namespace tavrin::solver
