#include "solver/fast.hpp"

#include "solver/optimal.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

// Why following reduction_hint always reaches the goal.
//
// For a board s, let the region be the rows top.. and columns left.. that remain once solved
// top rows and left columns are set aside (a row only while the region keeps at least 2 rows
// after it, a column likewise). Setting aside is a closure: a line that is solved stays
// solvable-aside after other lines go, so the region does not depend on the order of removal.
// In the region, the line to place is the top row when the region is at least as tall as wide,
// else the left column; its tiles are cut into groups in a fixed way that depends only on the
// region. The leading groups of the line whose tiles are all in place are "placed"; the first
// group that is not is the stage. Let settled(s) be the cells outside the region plus the cells
// of the placed groups, and dist(s) the exact length of a shortest sequence that brings the
// stage's tiles into place while never moving a settled cell (found by A* over the positions of
// those tiles and the blank, on all of the region's unsettled cells). When the region is a
// square of at most 3 x 3 the stage is the whole region and dist is its exact distance.
//
// The hint is the first move of such a shortest sequence. It moves no settled cell, so every
// cell outside the region stays solved, the lines set aside before are set aside again, and the
// new region lies inside the old one. If it is smaller, a whole line of the old region (a row of
// the region's width or a column of its height) joined settled(s'), and that line is longer
// than the placed part of the old line, which lies inside it or is shorter than the region's
// longer side: settled grows. Otherwise the region, line and groups are the same, the placed
// groups stay placed, and either a further group came into place (settled grows) or the stage
// is the same and dist(s') = dist(s) - 1. So (settled, -dist) increases strictly with every
// hint, and both are bounded: the hints reach the goal, the one board with nothing unsettled.

namespace tavrin::solver {

namespace {

// How much search runs between two polls of the interruption.
constexpr std::uint64_t POLL_INTERVAL = 4096;

// A 4 x 4 left by the reduction is solved optimally when that takes at most this many states.
constexpr std::uint64_t FINISH_NODE_LIMIT = 100'000;

// A group's search packs the blank's and its tiles' positions into 64 bits.
constexpr std::size_t MAX_GROUP = 3;

struct Region {
    std::size_t top = 0;
    std::size_t left = 0;
};

struct Rect {
    std::size_t top, left, bottom, right; // inclusive
};

class Board {
  public:
    Board(std::span<const std::int32_t> cells, std::size_t size)
        : size_(size), cells_(cells.begin(), cells.end()), where_(cells.size()) {
        for (std::size_t index = 0; index < cells_.size(); ++index) {
            where_[static_cast<std::size_t>(cells_[index])] = index;
        }
    }

    std::size_t size() const { return size_; }
    std::int32_t at(std::size_t index) const { return cells_[index]; }
    std::size_t where(std::int32_t tile) const { return where_[static_cast<std::size_t>(tile)]; }
    std::size_t blank() const { return where_[0]; }
    std::int32_t goal_at(std::size_t index) const {
        return index + 1 == cells_.size() ? 0 : static_cast<std::int32_t>(index + 1);
    }
    bool in_place(std::size_t index) const { return cells_[index] == goal_at(index); }

    // Plays a code whose target is on the board.
    void play(char code) {
        std::size_t from = blank();
        std::size_t to = from;
        switch (code) {
        case 'U':
            to -= size_;
            break;
        case 'D':
            to += size_;
            break;
        case 'L':
            to -= 1;
            break;
        default:
            to += 1;
            break;
        }
        std::int32_t tile = cells_[to];
        cells_[from] = tile;
        cells_[to] = 0;
        where_[static_cast<std::size_t>(tile)] = from;
        where_[0] = to;
    }

  private:
    std::size_t size_;
    std::vector<std::int32_t> cells_;
    std::vector<std::size_t> where_;
};

bool row_solved(const Board& board, std::size_t row, std::size_t left) {
    std::size_t size = board.size();
    for (std::size_t column = left; column < size; ++column) {
        if (!board.in_place(row * size + column)) {
            return false;
        }
    }
    return true;
}

bool column_solved(const Board& board, std::size_t column, std::size_t top) {
    std::size_t size = board.size();
    for (std::size_t row = top; row < size; ++row) {
        if (!board.in_place(row * size + column)) {
            return false;
        }
    }
    return true;
}

// Sets solved lines aside, keeping at least 2 rows and 2 columns, until none is left to set aside.
Region set_aside_solved(const Board& board, Region region) {
    std::size_t size = board.size();
    for (;;) {
        if (size - region.top > 2 && row_solved(board, region.top, region.left)) {
            ++region.top;
        } else if (size - region.left > 2 && column_solved(board, region.left, region.top)) {
            ++region.left;
        } else {
            return region;
        }
    }
}

// The cells of the region's line to place next, in placing order.
std::vector<std::size_t> next_line(std::size_t size, Region region) {
    std::vector<std::size_t> line;
    if (size - region.top >= size - region.left) {
        for (std::size_t column = region.left; column < size; ++column) {
            line.push_back(region.top * size + column);
        }
    } else {
        for (std::size_t row = region.top; row < size; ++row) {
            line.push_back(row * size + region.left);
        }
    }
    return line;
}

// Group sizes along a line of `length` cells: the last group holds the line's last two cells
// (placing them one at a time would need the other's cell), groups hold at most `largest` tiles.
std::vector<std::size_t> group_sizes(std::size_t length, std::size_t largest) {
    std::vector<std::size_t> sizes;
    std::size_t last = std::min(length, largest);
    std::size_t rest = length - last;
    while (rest > 0) {
        std::size_t group = std::min(rest, std::size_t{2});
        sizes.push_back(group);
        rest -= group;
    }
    sizes.push_back(last);
    return sizes;
}

std::size_t bits_for(std::size_t count) {
    return static_cast<std::size_t>(std::bit_width(count > 1 ? count - 1 : 1));
}

// The largest group whose positions, blank included, fit in 64 bits on `cells` cells.
std::size_t largest_group(std::size_t cells) {
    return std::min(MAX_GROUP, 64 / bits_for(cells) - 1);
}

class Poller {
  public:
    explicit Poller(const Interruption& interruption) : interruption_(interruption) {}
    void tick() {
        if (++count_ % POLL_INTERVAL == 0 && interruption_.requested()) {
            throw Interrupted();
        }
    }

  private:
    const Interruption& interruption_;
    std::uint64_t count_ = 0;
};

// A* over the positions of one group's tiles and the blank inside a window of the board, the
// other tiles being interchangeable. Manhattan distance of the group's tiles is consistent, so
// the first goal taken from the open list ends a shortest sequence.
class GroupSearch {
  public:
    GroupSearch(const Board& board, Rect window, const std::vector<bool>& usable,
                std::span<const std::size_t> targets, Poller& poller)
        : poller_(poller), width_(window.right - window.left + 1),
          height_(window.bottom - window.top + 1), usable_(usable),
          bits_(bits_for(width_ * height_)), mask_((std::uint64_t{1} << bits_) - 1),
          group_(targets.size()) {
        std::size_t size = board.size();
        auto local = [&](std::size_t index) {
            return (index / size - window.top) * width_ + (index % size - window.left);
        };
        start_ = local(board.blank());
        for (std::size_t k = 0; k < group_; ++k) {
            target_[k] = local(targets[k]);
            start_ |= std::uint64_t{local(board.where(board.goal_at(targets[k])))}
                      << ((k + 1) * bits_);
        }
    }

    // The blank's codes, or nullopt when the group cannot be placed inside the window.
    std::optional<std::string> run() {
        add(start_, NONE, 0, 0);
        for (std::size_t f = heuristic(start_); f < open_.size(); ++f) {
            while (!open_[f].empty()) {
                std::uint32_t index = open_[f].back();
                open_[f].pop_back();
                Node& node = nodes_[index];
                if (node.closed) {
                    continue;
                }
                node.closed = true;
                poller_.tick();
                if (f == node.cost) {
                    return path_to(index);
                }
                expand(index);
            }
        }
        return std::nullopt;
    }

  private:
    static constexpr std::uint32_t NONE = 0xffffffff;

    struct Node {
        std::uint64_t key;
        std::uint32_t parent;
        std::uint32_t cost;
        char code;
        bool closed;
    };

    std::size_t position(std::uint64_t key, std::size_t slot) const {
        return static_cast<std::size_t>((key >> (slot * bits_)) & mask_);
    }

    std::size_t distance(std::size_t from, std::size_t to) const {
        std::size_t dr = from / width_ > to / width_ ? from / width_ - to / width_
                                                     : to / width_ - from / width_;
        std::size_t dc = from % width_ > to % width_ ? from % width_ - to % width_
                                                     : to % width_ - from % width_;
        return dr + dc;
    }

    std::size_t heuristic(std::uint64_t key) const {
        std::size_t sum = 0;
        for (std::size_t k = 0; k < group_; ++k) {
            sum += distance(position(key, k + 1), target_[k]);
        }
        return sum;
    }

    void expand(std::uint32_t index) {
        std::uint64_t key = nodes_[index].key;
        std::uint32_t cost = nodes_[index].cost + 1;
        std::size_t blank = position(key, 0);
        std::size_t row = blank / width_;
        std::size_t column = blank % width_;
        struct Step {
            char code;
            bool possible;
            std::size_t to;
        };
        const Step steps[4] = {
            {'U', row > 0, blank - width_},
            {'D', row + 1 < height_, blank + width_},
            {'L', column > 0, blank - 1},
            {'R', column + 1 < width_, blank + 1},
        };
        for (const Step& step : steps) {
            if (!step.possible || !usable_[step.to]) {
                continue;
            }
            std::uint64_t child = (key & ~mask_) | step.to;
            for (std::size_t k = 1; k <= group_; ++k) {
                if (position(key, k) == step.to) {
                    child =
                        (child & ~(mask_ << (k * bits_))) | (std::uint64_t{blank} << (k * bits_));
                }
            }
            add(child, index, cost, step.code);
        }
    }

    void add(std::uint64_t key, std::uint32_t parent, std::uint32_t cost, char code) {
        if (2 * (nodes_.size() + 1) > table_.size()) {
            grow();
        }
        std::size_t slot = find(key);
        std::uint32_t index = table_[slot];
        if (index == NONE) {
            index = static_cast<std::uint32_t>(nodes_.size());
            nodes_.push_back({key, parent, cost, code, false});
            table_[slot] = index;
        } else if (nodes_[index].closed || nodes_[index].cost <= cost) {
            return;
        } else {
            nodes_[index].parent = parent;
            nodes_[index].cost = cost;
            nodes_[index].code = code;
        }
        std::size_t f = cost + heuristic(key);
        if (f >= open_.size()) {
            open_.resize(f + 1);
        }
        open_[f].push_back(index);
    }

    std::size_t find(std::uint64_t key) const {
        std::size_t mask = table_.size() - 1;
        std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & mask;
        while (table_[slot] != NONE && nodes_[table_[slot]].key != key) {
            slot = (slot + 1) & mask;
        }
        return slot;
    }

    void grow() {
        table_.assign(std::max<std::size_t>(1024, table_.size() * 2), NONE);
        for (std::uint32_t index = 0; index < nodes_.size(); ++index) {
            table_[find(nodes_[index].key)] = index;
        }
    }

    std::string path_to(std::uint32_t index) const {
        std::string codes;
        for (; nodes_[index].parent != NONE; index = nodes_[index].parent) {
            codes.push_back(nodes_[index].code);
        }
        std::reverse(codes.begin(), codes.end());
        return codes;
    }

    Poller& poller_;
    std::size_t width_;
    std::size_t height_;
    const std::vector<bool>& usable_;
    std::size_t bits_;
    std::uint64_t mask_;
    std::size_t group_;
    std::size_t target_[MAX_GROUP] = {};
    std::uint64_t start_ = 0;
    std::vector<Node> nodes_;
    std::vector<std::uint32_t> table_;
    std::vector<std::vector<std::uint32_t>> open_;
};

// A shortest sequence placing the group at `targets` inside `window`, moving no cell of the
// region's line before `first_free` and nothing outside the region.
std::optional<std::string> place_group(const Board& board, Rect window,
                                       std::span<const std::size_t> line, std::size_t first_free,
                                       std::span<const std::size_t> targets, Poller& poller) {
    std::size_t size = board.size();
    std::size_t width = window.right - window.left + 1;
    std::vector<bool> usable((window.bottom - window.top + 1) * width, true);
    for (std::size_t k = 0; k < first_free; ++k) {
        std::size_t row = line[k] / size;
        std::size_t column = line[k] % size;
        if (row >= window.top && row <= window.bottom && column >= window.left &&
            column <= window.right) {
            usable[(row - window.top) * width + (column - window.left)] = false;
        }
    }
    GroupSearch search(board, window, usable, targets, poller);
    return search.run();
}

Rect whole(const Board& board, Region region) {
    return {region.top, region.left, board.size() - 1, board.size() - 1};
}

// The bounding box of the blank, the group's tiles and their targets, widened by `margin` and
// cut to the region.
Rect around(const Board& board, Region region, std::span<const std::size_t> targets,
            std::size_t margin) {
    std::size_t size = board.size();
    Rect box{size, size, 0, 0};
    auto include = [&](std::size_t index) {
        box.top = std::min(box.top, index / size);
        box.bottom = std::max(box.bottom, index / size);
        box.left = std::min(box.left, index % size);
        box.right = std::max(box.right, index % size);
    };
    include(board.blank());
    for (std::size_t target : targets) {
        include(target);
        include(board.where(board.goal_at(target)));
    }
    box.top = box.top > region.top + margin ? box.top - margin : region.top;
    box.left = box.left > region.left + margin ? box.left - margin : region.left;
    box.bottom = std::min(size - 1, box.bottom + margin);
    box.right = std::min(size - 1, box.right + margin);
    return box;
}

void play_all(Board& board, std::string_view codes, std::string& moves) {
    for (char code : codes) {
        board.play(code);
    }
    moves += codes;
}

// The region's square as a board of its own, numbered from 1 in reading order.
std::vector<std::int32_t> square_of(const Board& board, Region region) {
    std::size_t size = board.size();
    std::size_t side = size - region.top;
    std::vector<std::int32_t> local(side * side);
    for (std::size_t row = 0; row < side; ++row) {
        for (std::size_t column = 0; column < side; ++column) {
            std::int32_t tile = board.at((region.top + row) * size + region.left + column);
            if (tile != 0) {
                auto goal = static_cast<std::size_t>(tile - 1);
                tile = static_cast<std::int32_t>((goal / size - region.top) * side +
                                                 (goal % size - region.left) + 1);
            }
            local[row * side + column] = tile;
        }
    }
    return local;
}

bool is_goal(std::span<const std::int32_t> cells) {
    for (std::size_t index = 0; index + 1 < cells.size(); ++index) {
        if (cells[index] != static_cast<std::int32_t>(index + 1)) {
            return false;
        }
    }
    return true;
}

// Places lines until a small square remains, then solves that square; appends the moves.
void reduce(Board& board, Poller& poller, const Interruption& interruption, std::string& moves) {
    std::size_t size = board.size();
    Region region;
    for (;;) {
        region = set_aside_solved(board, region);
        std::size_t height = size - region.top;
        std::size_t width = size - region.left;
        if (height == width && height <= 4) {
            // The 4 x 4 search's work varies a thousandfold between boards: past a budget, one
            // more row and column leave a 3 x 3, which is a table look-up.
            std::uint64_t limit = height == 4 ? FINISH_NODE_LIMIT : unlimited_nodes;
            std::optional<std::string> rest =
                solve_optimal(square_of(board, region), height, interruption, limit);
            if (rest) {
                play_all(board, *rest, moves);
                return;
            }
            if (height < 4) {
                throw std::logic_error("unbounded optimal search gave up");
            }
        }
        std::vector<std::size_t> line = next_line(size, region);
        std::size_t largest = largest_group(height * width);
        std::size_t first = 0;
        for (std::size_t group : group_sizes(line.size(), largest)) {
            std::span<const std::size_t> targets(line.data() + first, group);
            bool placed = std::all_of(targets.begin(), targets.end(),
                                      [&](std::size_t cell) { return board.in_place(cell); });
            if (!placed) {
                // A window around the group holds a short placement nearly always; the whole
                // region holds one always.
                std::optional<std::string> codes;
                for (std::size_t margin = 1; !codes; margin *= 2) {
                    Rect window = around(board, region, targets, margin);
                    Rect all = whole(board, region);
                    bool everything = window.top == all.top && window.left == all.left &&
                                      window.bottom == all.bottom && window.right == all.right;
                    codes = place_group(board, window, line, first, targets, poller);
                    if (!codes && everything) {
                        throw std::logic_error("a group could not be placed in its region");
                    }
                }
                play_all(board, *codes, moves);
            }
            first += group;
        }
    }
}

} // namespace

std::string without_inverse_pairs(std::string_view moves) {
    auto inverse = [](char code) {
        switch (code) {
        case 'U':
            return 'D';
        case 'D':
            return 'U';
        case 'L':
            return 'R';
        default:
            return 'L';
        }
    };
    std::string kept;
    for (char code : moves) {
        if (!kept.empty() && kept.back() == inverse(code)) {
            kept.pop_back();
        } else {
            kept.push_back(code);
        }
    }
    return kept;
}

std::string solve_fast(std::span<const std::int32_t> cells, std::size_t size,
                       const Interruption& interruption) {
    if (is_goal(cells)) {
        return "";
    }
    Poller poller(interruption);
    Board board(cells, size);
    std::string reduced;
    reduce(board, poller, interruption, reduced);
    return without_inverse_pairs(reduced);
}

std::string reduction_hint(std::span<const std::int32_t> cells, std::size_t size,
                           const Interruption& interruption) {
    if (is_goal(cells)) {
        return "";
    }
    Board board(cells, size);
    Poller poller(interruption);
    Region region = set_aside_solved(board, Region{});
    std::size_t height = size - region.top;
    std::size_t width = size - region.left;
    if (height == width && height <= 3) {
        std::vector<std::int32_t> square = square_of(board, region);
        std::optional<std::string> rest = solve_optimal(square, height, interruption);
        if (!rest || rest->empty()) {
            throw std::logic_error("a solvable square of at most 3 x 3 had no solution");
        }
        return rest->substr(0, 1);
    }
    std::vector<std::size_t> line = next_line(size, region);
    std::size_t first = 0;
    for (std::size_t group : group_sizes(line.size(), largest_group(height * width))) {
        std::span<const std::size_t> targets(line.data() + first, group);
        if (!std::all_of(targets.begin(), targets.end(),
                         [&](std::size_t cell) { return board.in_place(cell); })) {
            std::optional<std::string> codes =
                place_group(board, whole(board, region), line, first, targets, poller);
            if (!codes || codes->empty()) {
                throw std::logic_error("a group could not be placed in its region");
            }
            return codes->substr(0, 1);
        }
        first += group;
    }
    throw std::logic_error("the line to place was already in place");
}

} // namespace tavrin::solver
