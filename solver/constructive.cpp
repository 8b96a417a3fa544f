#include "solver/constructive.hpp"

#include "solver/fast.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

// Why every step below can be taken.
//
// A tile for cell k of the line being placed (not one of the last two) walks along its own row of
// the view to column k, then up column k: every cell on that way is unplaced. The blank reaches
// the tile's next cell over the unplaced cells other than the tile's own, which stay connected:
// they are a rectangle at least 2 x 2 below the line, plus the line's unplaced cells (at least
// three, each above a cell of the rectangle), and taking one cell from such a shape never splits
// it. The far tile of the last two walks the same way, with two of the line's cells left, and
// the shape stays connected for the same reason. The near tile then walks towards the 3 x 2
// corner under the far one and stops on entering it; it starts below the line, so the cells
// besides it are the rectangle (connected without one cell) and the corner's free top cell,
// which hangs on the cell below it, inside the corner, where the tile stops. In the 3 x 2 corner,
// holding three tiles that need not be told apart, every placement of the two tiles and the
// blank can be reached, so the search there always finds the line's end.

namespace tavrin::solver {

namespace {

// Blank moves between two polls of the interruption.
constexpr std::size_t poll_interval = std::size_t{1} << 16;

// Thrown by a plan cut short at its move limit.
struct PlanCut {};

class Constructive {
  public:
    Constructive(std::span<const std::int32_t> cells, std::size_t size,
                 const Interruption& interruption,
                 std::size_t move_limit = std::numeric_limits<std::size_t>::max())
        : size_(size), board_(cells.begin(), cells.end()), where_(cells.size()),
          fixed_(cells.size(), 0), seen_(cells.size(), 0), parent_(cells.size()),
          move_limit_(move_limit), interruption_(interruption) {
        for (std::size_t cell = 0; cell < cells.size(); ++cell) {
            where_[static_cast<std::size_t>(cells[cell])] = cell;
        }
        blank_ = where_[0];
    }

    std::string solve() {
        std::size_t top = 0;
        std::size_t left = 0;
        while (size_ - top > 2 || size_ - left > 2) {
            // Lines solved already are set aside untouched, whatever their turn would be.
            transposed_ = false;
            if (size_ - top > 2 && line_solved(top, left)) {
                fix_line(top, left);
                ++top;
                continue;
            }
            transposed_ = true;
            if (size_ - left > 2 && line_solved(left, top)) {
                fix_line(left, top);
                ++left;
                continue;
            }
            if (size_ - top >= size_ - left) {
                transposed_ = false;
                place_line(top, left);
                ++top;
            } else {
                transposed_ = true;
                place_line(left, top);
                ++left;
            }
        }
        turn_last_square();
        return std::move(moves_);
    }

    // The moves made so far, after a PlanCut.
    std::string take_moves() { return std::move(moves_); }

  private:
    // The value that belongs in an actual cell.
    std::int32_t goal_value(std::size_t cell) const {
        return cell + 1 == board_.size() ? 0 : static_cast<std::int32_t>(cell + 1);
    }

    // Cells are named in the view: the board itself, or its transpose while a left column is
    // placed, so that one routine places rows and columns alike.
    std::size_t at(std::size_t row, std::size_t column) const {
        return transposed_ ? column * size_ + row : row * size_ + column;
    }
    std::size_t view_row(std::size_t cell) const {
        return transposed_ ? cell % size_ : cell / size_;
    }
    std::size_t view_column(std::size_t cell) const {
        return transposed_ ? cell / size_ : cell % size_;
    }

    bool line_solved(std::size_t top, std::size_t left) const {
        for (std::size_t column = left; column < size_; ++column) {
            if (board_[at(top, column)] != goal_value(at(top, column))) {
                return false;
            }
        }
        return true;
    }
    void fix_line(std::size_t top, std::size_t left) {
        for (std::size_t column = left; column < size_; ++column) {
            fixed_[at(top, column)] = 1;
        }
    }

    // The blank moves to the adjacent actual cell `to`.
    void step(std::size_t to) {
        char code = to + size_ == blank_   ? 'U'
                    : to == blank_ + size_ ? 'D'
                    : to + 1 == blank_     ? 'L'
                                           : 'R';
        if (moves_.size() == move_limit_) {
            throw PlanCut();
        }
        moves_.push_back(code);
        std::int32_t tile = board_[to];
        board_[blank_] = tile;
        where_[static_cast<std::size_t>(tile)] = blank_;
        board_[to] = 0;
        where_[0] = to;
        blank_ = to;
        if (++since_poll_ == poll_interval) {
            since_poll_ = 0;
            if (interruption_.requested()) {
                throw Interrupted();
            }
        }
    }

    bool open(std::size_t cell, std::size_t avoid) const {
        return fixed_[cell] == 0 && cell != avoid;
    }

    std::size_t neighbours(std::size_t cell, std::array<std::size_t, 4>& out) const {
        std::size_t count = 0;
        if (cell >= size_)
            out[count++] = cell - size_;
        if (cell + size_ < board_.size())
            out[count++] = cell + size_;
        if (cell % size_ > 0)
            out[count++] = cell - 1;
        if (cell % size_ + 1 < size_)
            out[count++] = cell + 1;
        return count;
    }

    // Walks the blank to the first cell it reaches where `arrived` holds, over unplaced cells
    // other than `avoid`: straight while nothing is in the way, then by breadth-first search.
    template <typename Arrived>
    void route(Arrived arrived, std::size_t target, std::size_t avoid) {
        while (!arrived(blank_)) {
            std::size_t row = blank_ / size_;
            std::size_t column = blank_ % size_;
            std::size_t to = blank_;
            if (row < target / size_ && open(blank_ + size_, avoid)) {
                to = blank_ + size_;
            } else if (row > target / size_ && open(blank_ - size_, avoid)) {
                to = blank_ - size_;
            } else if (column < target % size_ && open(blank_ + 1, avoid)) {
                to = blank_ + 1;
            } else if (column > target % size_ && open(blank_ - 1, avoid)) {
                to = blank_ - 1;
            } else {
                break;
            }
            step(to);
        }
        if (arrived(blank_)) {
            return;
        }
        ++stamp_;
        queue_.clear();
        queue_.push_back(blank_);
        seen_[blank_] = stamp_;
        std::array<std::size_t, 4> next{};
        for (std::size_t head = 0; head < queue_.size(); ++head) {
            std::size_t cell = queue_[head];
            if (arrived(cell)) {
                path_.clear();
                for (; cell != blank_; cell = parent_[cell]) {
                    path_.push_back(cell);
                }
                for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
                    step(*it);
                }
                return;
            }
            for (std::size_t i = 0, count = neighbours(cell, next); i < count; ++i) {
                if (seen_[next[i]] != stamp_ && open(next[i], avoid)) {
                    seen_[next[i]] = stamp_;
                    parent_[next[i]] = cell;
                    queue_.push_back(next[i]);
                }
            }
        }
        throw std::logic_error("the blank has no way through the unplaced cells");
    }

    void route_to(std::size_t target, std::size_t avoid) {
        route([target](std::size_t cell) { return cell == target; }, target, avoid);
    }

    // Walks a tile along its view row to `column`, then along that column to `row`, stopping
    // early once `done` holds for its cell.
    template <typename Done>
    void move_tile(std::int32_t value, std::size_t row, std::size_t column, Done done) {
        for (;;) {
            std::size_t cell = where_[static_cast<std::size_t>(value)];
            std::size_t tile_row = view_row(cell);
            std::size_t tile_column = view_column(cell);
            if ((tile_row == row && tile_column == column) || done(cell)) {
                return;
            }
            if (tile_column != column) {
                tile_column = tile_column < column ? tile_column + 1 : tile_column - 1;
            } else {
                tile_row = tile_row < row ? tile_row + 1 : tile_row - 1;
            }
            route_to(at(tile_row, tile_column), cell);
            step(cell);
        }
    }

    // Places the view row `top` from `left` to the board's edge; the region below has at least
    // two rows.
    void place_line(std::size_t top, std::size_t left) {
        auto never = [](std::size_t) { return false; };
        for (std::size_t column = left; column + 2 < size_; ++column) {
            std::size_t cell = at(top, column);
            move_tile(goal_value(cell), top, column, never);
            fixed_[cell] = 1;
        }
        std::size_t near_cell = at(top, size_ - 2);
        std::size_t far_cell = at(top, size_ - 1);
        std::int32_t near = goal_value(near_cell);
        std::int32_t far = goal_value(far_cell);
        auto in_corner = [this, top](std::size_t cell) {
            return view_row(cell) <= top + 2 && view_column(cell) + 2 >= size_;
        };
        if (board_[near_cell] != near || board_[far_cell] != far) {
            move_tile(far, top, size_ - 1, never);
            fixed_[far_cell] = 1;
            move_tile(near, top + 2, size_ - 2, in_corner);
            if (board_[near_cell] != near) {
                std::size_t avoid = where_[static_cast<std::size_t>(near)];
                route(in_corner, at(top + 1, size_ - 1), avoid);
                fixed_[far_cell] = 0;
                finish_corner(top, near, far);
            }
        }
        fixed_[near_cell] = 1;
        fixed_[far_cell] = 1;
    }

    // Searches the 3 x 2 corner (view rows top..top+2, the last two columns), holding the blank
    // and both tiles, for the shortest way to put them on the line.
    void finish_corner(std::size_t top, std::int32_t near, std::int32_t far) {
        std::array<std::size_t, 6> cells{};
        auto corner_index = [&](std::size_t cell) {
            return static_cast<std::size_t>(std::find(cells.begin(), cells.end(), cell) -
                                            cells.begin());
        };
        for (std::size_t i = 0; i < 6; ++i) {
            cells[i] = at(top + i / 2, size_ - 2 + i % 2);
        }
        auto encode = [](std::size_t a, std::size_t b, std::size_t z) {
            return (a * 6 + b) * 6 + z;
        };
        constexpr std::size_t none = 216;
        std::array<std::size_t, 216> from{};
        from.fill(none);
        std::size_t start =
            encode(corner_index(where_[static_cast<std::size_t>(near)]),
                   corner_index(where_[static_cast<std::size_t>(far)]), corner_index(blank_));
        from[start] = start;
        std::array<std::size_t, 216> queue{};
        std::size_t tail = 0;
        queue[tail++] = start;
        std::size_t goal = none;
        for (std::size_t head = 0; head < tail && goal == none; ++head) {
            std::size_t state = queue[head];
            std::size_t a = state / 36;
            std::size_t b = state / 6 % 6;
            std::size_t z = state % 6;
            if (a == 0 && b == 1) {
                goal = state;
                break;
            }
            std::array<std::size_t, 3> candidates{};
            std::size_t count = 0;
            if (z >= 2)
                candidates[count++] = z - 2;
            if (z + 2 < 6)
                candidates[count++] = z + 2;
            candidates[count++] = z ^ 1;
            for (std::size_t i = 0; i < count; ++i) {
                std::size_t y = candidates[i];
                std::size_t next = encode(y == a ? z : a, y == b ? z : b, y);
                if (from[next] == none) {
                    from[next] = state;
                    queue[tail++] = next;
                }
            }
        }
        if (goal == none) {
            throw std::logic_error("the corner search found no way");
        }
        std::vector<std::size_t> blanks;
        for (std::size_t state = goal; state != start; state = from[state]) {
            blanks.push_back(state % 6);
        }
        for (auto it = blanks.rbegin(); it != blanks.rend(); ++it) {
            step(cells[*it]);
        }
    }

    // Turns the last 2 x 2 until it is solved; a solvable board needs fewer than twelve moves.
    void turn_last_square() {
        transposed_ = false;
        std::array<std::size_t, 4> cycle{at(size_ - 2, size_ - 2), at(size_ - 2, size_ - 1),
                                         at(size_ - 1, size_ - 1), at(size_ - 1, size_ - 2)};
        for (int turn = 0;; ++turn) {
            if (std::all_of(cycle.begin(), cycle.end(), [this](std::size_t cell) {
                    return board_[cell] == goal_value(cell);
                })) {
                return;
            }
            if (turn == 12) {
                throw std::invalid_argument("the board cannot be solved");
            }
            std::size_t i = static_cast<std::size_t>(
                std::find(cycle.begin(), cycle.end(), blank_) - cycle.begin());
            step(cycle[(i + 1) % 4]);
        }
    }

    std::size_t size_;
    std::vector<std::int32_t> board_;
    std::vector<std::size_t> where_;
    std::vector<unsigned char> fixed_;
    std::vector<std::uint32_t> seen_;
    std::vector<std::size_t> parent_;
    std::vector<std::size_t> queue_;
    std::vector<std::size_t> path_;
    std::uint32_t stamp_ = 0;
    std::size_t blank_ = 0;
    bool transposed_ = false;
    std::string moves_;
    std::size_t move_limit_;
    std::size_t since_poll_ = 0;
    const Interruption& interruption_;
};

void check_board(std::span<const std::int32_t> cells, std::size_t size) {
    if (size < 2 || cells.size() != size * size) {
        throw std::invalid_argument("the board must be square, at least 2 x 2");
    }
    std::vector<bool> present(cells.size(), false);
    for (std::int32_t value : cells) {
        if (value < 0 || static_cast<std::size_t>(value) >= cells.size() ||
            present[static_cast<std::size_t>(value)]) {
            throw std::invalid_argument("the board must hold each of 0..size*size-1 once");
        }
        present[static_cast<std::size_t>(value)] = true;
    }
}

} // namespace

std::string solve_constructive(std::span<const std::int32_t> cells, std::size_t size,
                               const Interruption& interruption) {
    check_board(cells, size);
    return without_inverse_pairs(Constructive(cells, size, interruption).solve());
}

std::string first_constructive_move(std::span<const std::int32_t> cells, std::size_t size,
                                    const Interruption& interruption) {
    check_board(cells, size);
    for (std::size_t limit = 8 * size + 64;; limit *= 4) {
        Constructive plan(cells, size, interruption, limit);
        std::string moves;
        bool whole = true;
        try {
            moves = plan.solve();
        } catch (const PlanCut&) {
            moves = plan.take_moves();
            whole = false;
        }
        moves = without_inverse_pairs(moves);
        if (whole || !moves.empty()) {
            return moves.substr(0, 1);
        }
    }
}

} // namespace tavrin::solver
