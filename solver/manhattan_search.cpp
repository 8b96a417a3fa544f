// IDA* on a board of any size over Manhattan distance plus linear conflicts: two tiles in their
// home row (or column) in the reverse order of their homes cost two moves beyond their distances,
// one of them has to step aside. Per row and column the fewest tiles to step aside are those off
// the longest run of tiles already in order. A move shifts one tile, so only the two lines it
// leaves and enters are counted again.
#include "solver/optimal_searches.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <vector>

namespace tavrin::solver {

namespace {

// Nodes between polls of the interruption: a node costs time in proportion to the width, as
// it counts the conflicts of two lines again.
std::uint64_t poll_interval(std::size_t width) {
    return std::max<std::uint64_t>(64, (std::uint64_t{1} << 18) / width);
}

class ManhattanSearch {
  public:
    ManhattanSearch(std::span<const std::int32_t> cells, std::size_t size,
                    const Interruption& interruption, std::uint64_t node_limit)
        : width_(static_cast<int>(size)), board_(cells.begin(), cells.end()), row_conflicts_(size),
          column_conflicts_(size), scratch_(size), increasing_(size), interruption_(interruption),
          node_limit_(node_limit), poll_interval_(poll_interval(size)),
          next_poll_(poll_interval_) {}

    OptimalSearch run() {
        int estimate = 0;
        int blank = 0;
        for (int cell = 0; cell < static_cast<int>(board_.size()); ++cell) {
            if (board_[cell] == 0) {
                blank = cell;
            } else {
                estimate += distance_home(board_[cell], cell);
            }
        }
        for (int line = 0; line < width_; ++line) {
            row_conflicts_[line] = line_conflicts(line, true);
            column_conflicts_[line] = line_conflicts(line, false);
            estimate += row_conflicts_[line] + column_conflicts_[line];
        }
        if (estimate == 0) {
            return {std::string(), 0};
        }
        bound_ = estimate;
        for (;;) {
            path_.resize(static_cast<std::size_t>(bound_));
            next_bound_ = INT_MAX;
            if (expand(blank, 0, -1, estimate)) {
                return {std::string(path_.data(), static_cast<std::size_t>(length_)), nodes_};
            }
            if (out_of_nodes_) {
                return {std::nullopt, nodes_};
            }
            bound_ = next_bound_;
        }
    }

  private:
    int home_of(std::int32_t tile) const { return tile - 1; }

    int distance_home(std::int32_t tile, int cell) const {
        const int home = home_of(tile);
        return std::abs(home / width_ - cell / width_) + std::abs(home % width_ - cell % width_);
    }

    // Twice the fewest tiles that must leave row (or column) `line` for the tiles at home in it
    // to stand in order.
    int line_conflicts(int line, bool is_row) {
        int count = 0;
        for (int i = 0; i < width_; ++i) {
            const int cell = is_row ? line * width_ + i : i * width_ + line;
            const std::int32_t tile = board_[cell];
            if (tile == 0) {
                continue;
            }
            const int home = home_of(tile);
            if ((is_row ? home / width_ : home % width_) == line) {
                scratch_[count++] = is_row ? home % width_ : home / width_;
            }
        }
        // The longest increasing run, by patience sorting.
        int longest = 0;
        for (int i = 0; i < count; ++i) {
            const auto end = increasing_.begin() + longest;
            const auto slot = std::lower_bound(increasing_.begin(), end, scratch_[i]);
            *slot = scratch_[i];
            if (slot == end) {
                ++longest;
            }
        }
        return 2 * (count - longest);
    }

    bool expand(int blank, int depth, int last, int estimate) {
        if (++nodes_ == next_poll_) {
            next_poll_ += poll_interval_;
            if (interruption_.requested()) {
                throw Interrupted();
            }
        }
        if (nodes_ > node_limit_) {
            out_of_nodes_ = true;
            return false;
        }
        const int row = blank / width_;
        const int column = blank % width_;
        // Up, down, left, right; the opposite of a move is the one paired with it.
        const std::array<int, 4> next_cells{
            row > 0 ? blank - width_ : -1,
            row < width_ - 1 ? blank + width_ : -1,
            column > 0 ? blank - 1 : -1,
            column < width_ - 1 ? blank + 1 : -1,
        };
        for (int direction = 0; direction < 4; ++direction) {
            const int next = next_cells[direction];
            if (next < 0 || direction == (last ^ 1)) {
                continue;
            }
            const std::int32_t tile = board_[next];
            const int distance_change = distance_home(tile, blank) - distance_home(tile, next);
            board_[blank] = tile;
            board_[next] = 0;
            // A vertical move changes the tiles of two rows, a horizontal one of two columns.
            const bool vertical = direction < 2;
            std::vector<int>& lines = vertical ? row_conflicts_ : column_conflicts_;
            const int line_a = vertical ? blank / width_ : blank % width_;
            const int line_b = vertical ? next / width_ : next % width_;
            const int old_a = lines[line_a];
            const int old_b = lines[line_b];
            lines[line_a] = line_conflicts(line_a, vertical);
            lines[line_b] = line_conflicts(line_b, vertical);
            const int next_estimate =
                estimate + distance_change + lines[line_a] - old_a + lines[line_b] - old_b;
            const int cost = depth + 1 + next_estimate;
            if (cost <= bound_) {
                path_[depth] = "UDLR"[direction];
                if (next_estimate == 0) {
                    length_ = depth + 1;
                    return true;
                }
                if (expand(next, depth + 1, direction, next_estimate)) {
                    return true;
                }
                if (out_of_nodes_) {
                    return false;
                }
            } else if (cost < next_bound_) {
                next_bound_ = cost;
            }
            lines[line_a] = old_a;
            lines[line_b] = old_b;
            board_[next] = tile;
            board_[blank] = 0;
        }
        return false;
    }

    const int width_;
    std::vector<std::int32_t> board_;
    std::vector<int> row_conflicts_;
    std::vector<int> column_conflicts_;
    std::vector<int> scratch_;
    std::vector<int> increasing_;
    std::vector<char> path_;
    const Interruption& interruption_;
    const std::uint64_t node_limit_;
    const std::uint64_t poll_interval_;
    std::uint64_t next_poll_;
    int length_ = 0;
    int bound_ = 0;
    int next_bound_ = 0;
    std::uint64_t nodes_ = 0;
    bool out_of_nodes_ = false;
};

} // namespace

OptimalSearch search_by_manhattan(std::span<const std::int32_t> cells, std::size_t size,
                                  const Interruption& interruption, std::uint64_t node_limit) {
    ManhattanSearch search(cells, size, interruption, node_limit);
    return search.run();
}

} // namespace tavrin::solver
