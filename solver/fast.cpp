#include "solver/fast.hpp"

#include "solver/grid_steps.hpp"
#include "solver/optimal.hpp"
#include "solver/poller.hpp"
#include "solver/rolling_beam.hpp"
#include "solver/search_budget.hpp"
#include "solver/shortening.hpp"
#include "solver/window_state.hpp"

#include <algorithm>
#include <bit>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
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

// A 4 x 4 left by the reduction is solved optimally when that takes at most this many states.
constexpr std::uint64_t FINISH_NODE_LIMIT = 100'000;

// Boards the beam search keeps at each level.
constexpr std::size_t BEAM_WIDTH = 128;
// Levels the beam search goes on without finding a smaller sum.
constexpr std::size_t PLATEAU = 40;
// Room for the boards a beam search sees at first: many of its runs are short.
constexpr std::size_t SEEN_SLOTS = std::size_t{1} << 12;

// States a hint's group search may hold: a group far from home on a large region, as on a
// uniformly random large board, would otherwise grow past any memory.
constexpr std::uint64_t HINT_GROUP_NODE_LIMIT = 2'000'000;

// The rolling beam search's runs whose answers compete: each is the shortest on some boards.
struct Unwinding {
    std::size_t beam_width;
    Ranking ranking;
    // Whether a walk into what the unwinding leaves, and unwinding again from there, comes before
    // the tour as well as after it.
    bool reenters_first = false;
};
// A weight on the sum that holds the blank in a tangle where it starts.
constexpr std::uint32_t HOLDING_SUM_WEIGHT = 3;
constexpr Unwinding UNWINDINGS[] = {{256, {HOLDING_SUM_WEIGHT, false}},
                                    {64, {HOLDING_SUM_WEIGHT, true}}};
// Further runs, while the shortest answer is still longer than this and time remains: from the
// goal's side (see GoalSide) where its answer is clearly the shortest (see GOAL_SIDE_LEAD), else
// from the board's own side. The first is the second run again, walking into the tangles it leaves
// before the tour: where the unwinding stalls beside large dense tangles, the tour puts each right
// as a board of its own at a cost of many moves for each tile. Most boards lose by it, so it waits
// for a long answer. The next is the first run again, four times as wide and as costly: where the
// blank's past path crossed itself often, a narrower beam loses it early. The next holds the blank
// only lightly, which untangles some boards that neither holding nor none does.
constexpr std::size_t LONG_ANSWER = 1000;
constexpr Unwinding FURTHER_UNWINDINGS[] = {{64, {HOLDING_SUM_WEIGHT, true}, true},
                                            {1024, {HOLDING_SUM_WEIGHT, false}},
                                            {256, {1, false}},
                                            {32, {0, true}},
                                            {128, {0, true}}};
// A run that walks in first stands down where it walks in nowhere: its answer would be that of
// its twin, the run before it of the same width and ranking on the same side, which runs first
// (where that was cut short, the run that walks in first goes on as the twin would).
static_assert(FURTHER_UNWINDINGS[0].beam_width == UNWINDINGS[1].beam_width &&
              FURTHER_UNWINDINGS[0].ranking == UNWINDINGS[1].ranking &&
              FURTHER_UNWINDINGS[0].reenters_first && !UNWINDINGS[1].reenters_first);
// Smaller boards are far from the goal everywhere or few moves from it: there the unwinding's
// answers seldom win and their time counts.
constexpr std::size_t UNWIND_FROM_SIZE = 6;
// Walking the blank into what the unwinding and the tour leave, and unwinding again from there:
// the rounds, the walks tried in each, the trial unwindings' beam width, and the misplaced tiles
// below which the excursions and the reduction are left to finish alone.
constexpr int REENTRY_ROUNDS = 2;
constexpr std::size_t REENTRY_TRIES = 6;
constexpr std::size_t REENTRY_BEAM_WIDTH = 32;
constexpr std::size_t REENTRY_FROM_MISPLACED = 30;
// Lines beyond the window the walks in may use.
constexpr std::size_t REENTRY_DETOUR = 2;
// Finishing what is left costs roughly this many moves for each step of the tiles' summed distance
// from home: a walk in is worth taking while it costs fewer moves than that for what it lowers.
constexpr std::ptrdiff_t MOVES_PER_DISTANCE = 5;
// Processor time the first reduction (on boards too small for the unwinding) and the searches that
// compete with its answer may take together: what the reduction leaves of it goes to the searches,
// so that with the shortening below a solve stays within a second however the time falls.
constexpr double SEARCH_SECONDS = 0.78;
// Processor time the reduction may take before those searches. Most boards need a small part of
// it; on some, its group searches run far longer for an answer that the others beat. Past it, the
// reduction runs again only if none of them answered.
constexpr double FIRST_REDUCTION_SECONDS = 0.15;
// Processor time settling may take on boards from the size below: where it runs longer there, the
// disorder is too wide for its beam search, and the answer it gives at last is beaten by the
// unwinding's, while the runs after it could have used the time. On smaller boards, uniformly
// random ones among them, settling often gives the shortest answer, however long it takes.
constexpr double SETTLING_SECONDS = 0.12;
constexpr std::size_t BOUNDED_SETTLING_SIZE = 16;
// Processor time each of the two runs from the goal's side may take, past which it gives nothing:
// one that runs longer leaves a wide disorder to finish, its answer is long, and the further runs
// wait for it.
constexpr double GOAL_SIDE_TRIAL_SECONDS = 0.1;
// The further runs go to the goal's side where its answer is shorter than this share of the
// board's own side's: a close call is not worth leaving the board's own side for.
constexpr double GOAL_SIDE_LEAD = 0.9;
// Processor time for shortening the winning answer stretch by stretch, at the least, and the
// smallest board that gets it: smaller ones are solved in a few milliseconds, which it would
// double for a few moves. The shortening also gets what the searches leave of their time: the
// long answers it cuts most take longer than its own time to go through.
constexpr double SHORTENING_SECONDS = 0.13;
constexpr std::size_t SHORTEN_FROM_SIZE = 6;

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
    std::span<const std::int32_t> cells() const { return cells_; }

    // Plays a code whose target is on the board.
    void play(char code) {
        std::size_t from = blank();
        std::size_t to = step_from(from, code, size_);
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

// A* over the positions of one group's tiles and the blank inside a window of the board, the
// other tiles being interchangeable. Manhattan distance of the group's tiles is consistent, so
// the first goal taken from the open list ends a shortest sequence.
// Thrown when a group's search would hold more states than it was allowed.
struct SearchTooLarge {};

class GroupSearch {
  public:
    GroupSearch(const Board& board, Rect window, const std::vector<bool>& usable,
                std::span<const std::size_t> targets, Poller& poller, std::uint64_t node_limit)
        : poller_(poller), node_limit_(node_limit), width_(window.right - window.left + 1),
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
        return grid_distance(from, to, width_);
    }

    // The tiles' grid distances from their targets, and the blank's steps to reach a tile of the
    // group while any is away, the last of which moves it. Each move changes this by at most one,
    // so it is consistent.
    std::size_t heuristic(std::uint64_t key) const {
        std::size_t sum = 0;
        std::size_t approach = static_cast<std::size_t>(-1);
        std::size_t blank = position(key, 0);
        for (std::size_t k = 0; k < group_; ++k) {
            std::size_t tile = position(key, k + 1);
            sum += distance(tile, target_[k]);
            approach = std::min(approach, distance(blank, tile) - 1);
        }
        return sum == 0 ? 0 : sum + approach;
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
            if (nodes_.size() >= node_limit_) {
                throw SearchTooLarge();
            }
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
        // The product's top bits depend on every bit of the key; its middle ones, on a large
        // window, hardly on the tiles' positions, which crowds the keys into a few runs.
        std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> table_shift_);
        while (table_[slot] != NONE && nodes_[table_[slot]].key != key) {
            slot = (slot + 1) & mask;
        }
        return slot;
    }

    void grow() {
        table_.assign(std::max<std::size_t>(1024, table_.size() * 2), NONE);
        table_shift_ = 64 - static_cast<unsigned>(std::countr_zero(table_.size()));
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
    std::uint64_t node_limit_;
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
    unsigned table_shift_ = 64;
    std::vector<std::vector<std::uint32_t>> open_;
};

// A shortest sequence placing the group at `targets` inside `window`, moving no cell of the
// region's line before `first_free` and nothing outside the region. Throws SearchTooLarge past
// `node_limit` states.
std::optional<std::string> place_group(const Board& board, Rect window,
                                       std::span<const std::size_t> line, std::size_t first_free,
                                       std::span<const std::size_t> targets, Poller& poller,
                                       std::uint64_t node_limit = unlimited_nodes) {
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
    GroupSearch search(board, window, usable, targets, poller, node_limit);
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

// Plays the codes; returns how much they lowered the tiles' summed grid distance from home.
std::ptrdiff_t play_measured(Board& board, std::string_view codes) {
    std::size_t size = board.size();
    std::ptrdiff_t lowered = 0;
    for (char code : codes) {
        std::size_t from = board.blank();
        board.play(code);
        std::size_t to = board.blank();
        auto home = static_cast<std::size_t>(board.at(from) - 1);
        lowered += static_cast<std::ptrdiff_t>(grid_distance(to, home, size)) -
                   static_cast<std::ptrdiff_t>(grid_distance(from, home, size));
    }
    return lowered;
}

// The square region's cells as a board of its own.
std::vector<std::int32_t> square_of(const Board& board, Region region) {
    return bottom_right_square(board.cells(), board.size(), board.size() - region.top);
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
                for (std::size_t margin = 4; !codes; margin *= 2) {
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

// Beam search over whole boards of the region: each level keeps the BEAM_WIDTH boards, not seen
// before, with the smallest sum of the tiles' grid distances from home. Unlike the reduction it
// sees every tile, so on a board a few hundred moves from the goal it walks the blank's past
// path back instead of dragging placed tiles about. Returns nullopt when no board of the first
// `depth_limit` levels is the goal.
class BeamSearch {
  public:
    // The window's tiles must all belong in it; the blank's home is `blank_home`, a cell of the
    // window, and its distance from there counts in the sum.
    BeamSearch(const Board& board, Rect window, std::size_t blank_home, Poller& poller,
               bool count_blank = true)
        : poller_(poller), size_(board.size()), top_(window.top), left_(window.left),
          height_(window.bottom - window.top + 1), width_(window.right - window.left + 1),
          cells_(height_ * width_), grid_(height_, width_), blank_home_(local(blank_home)) {
        std::vector<std::uint16_t> start(cells_);
        for (std::size_t row = 0; row < height_; ++row) {
            for (std::size_t column = 0; column < width_; ++column) {
                std::int32_t tile = board.at((top_ + row) * size_ + left_ + column);
                start[row * width_ + column] =
                    tile == 0
                        ? BLANK
                        : static_cast<std::uint16_t>(local(static_cast<std::size_t>(tile - 1)));
            }
        }
        states_ = start;
        Entry root{0, ' ', 0, 0, 0};
        for (std::size_t cell = 0; cell < cells_; ++cell) {
            root.hash += mix(cell, start[cell]);
            if (start[cell] == BLANK) {
                root.blank = static_cast<std::uint32_t>(cell);
                root.sum += distance(cell, blank_home_);
            } else {
                root.sum += distance(cell, start[cell]);
            }
        }
        if (!count_blank) {
            count_blank_ = false;
            root.sum -= distance(root.blank, blank_home_);
        }
        for (std::size_t cell = 0; cell < cells_; ++cell) {
            if (start[cell] != BLANK) {
                root.sum += grid_.linear_conflicts(start.data(), cell);
            }
        }
        level_.assign(1, root);
    }

    // Over the whole region, the blank's place left out of the sum: the tiles' sum alone leads
    // the blank along the chains of misplaced tiles, where its distance would hold it back.
    BeamSearch(const Board& board, Region region, Poller& poller)
        : BeamSearch(board, whole(board, region), board.size() * board.size() - 1, poller, false) {
    }

    static bool fits(Region region, std::size_t size) {
        return (size - region.top) * (size - region.left) < BLANK;
    }

    // The moves to the board of least distance sum seen, once PLATEAU levels have passed
    // without a smaller one (or the goal is reached, or `depth_limit` levels have passed).
    std::string run(std::size_t depth_limit) {
        std::vector<std::vector<std::pair<std::uint32_t, char>>> history;
        seen_.insert(level_[0].hash);
        best_sum_ = level_[0].sum;
        std::uint32_t& best_sum = best_sum_;
        std::string best;
        std::size_t best_depth = 0;
        for (std::size_t depth = 0; depth < depth_limit && depth < best_depth + PLATEAU; ++depth) {
            for (std::size_t index = 0; index < level_.size(); ++index) {
                if (level_[index].sum < best_sum) {
                    best_sum = level_[index].sum;
                    best = path(history, index);
                    best_depth = depth;
                }
            }
            if (best_sum == 0) {
                break;
            }
            std::vector<Entry> children;
            for (std::size_t index = 0; index < level_.size(); ++index) {
                poller_.tick();
                add_children(index, children);
            }
            // Boards met before, at this level too, are dropped only now, when the loads that
            // add_children started for their lookups have had time to arrive.
            std::size_t unseen = 0;
            for (const Entry& child : children) {
                if (!seen_.insert(child.hash)) {
                    children[unseen++] = child;
                }
            }
            children.resize(unseen);
            if (children.empty()) {
                break;
            }
            std::size_t keep = std::min(children.size(), BEAM_WIDTH);
            std::partial_sort(children.begin(), children.begin() + static_cast<long>(keep),
                              children.end(), [](const Entry& a, const Entry& b) {
                                  return a.sum != b.sum ? a.sum < b.sum : a.hash < b.hash;
                              });
            children.resize(keep);
            std::vector<std::uint16_t> states(keep * cells_);
            std::vector<std::pair<std::uint32_t, char>> links(keep);
            for (std::size_t k = 0; k < keep; ++k) {
                const Entry& child = children[k];
                std::uint16_t* state = states.data() + k * cells_;
                std::copy_n(states_.data() + child.parent * cells_, cells_, state);
                std::uint32_t from = level_[child.parent].blank;
                state[from] = state[child.blank];
                state[child.blank] = BLANK;
                links[k] = {child.parent, child.code};
            }
            history.push_back(std::move(links));
            states_ = std::move(states);
            level_ = std::move(children);
        }
        return best;
    }

    // Whether the last run reached the goal: every tile home and the blank at its home.
    bool reached_goal() const { return best_sum_ == 0; }

  private:
    static constexpr std::uint16_t BLANK = BLANK_CELL;

    struct Entry {
        std::uint32_t parent;
        char code;
        std::uint32_t blank;
        std::uint32_t sum;
        std::uint64_t hash;
    };

    std::size_t local(std::size_t index) const {
        return (index / size_ - top_) * width_ + (index % size_ - left_);
    }

    static std::uint64_t mix(std::size_t cell, std::uint16_t tile) {
        std::uint64_t value = (std::uint64_t{cell} << 16 | tile) + 0x9E3779B97F4A7C15ull;
        value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
        value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
        return value ^ (value >> 31);
    }

    std::uint32_t distance(std::size_t from, std::size_t to) const {
        return grid_.distance(from, to);
    }

    void add_children(std::size_t index, std::vector<Entry>& children) {
        const Entry& entry = level_[index];
        const std::uint16_t* state = states_.data() + index * cells_;
        std::size_t blank = entry.blank;
        std::size_t row = blank / width_;
        std::size_t column = blank % width_;
        struct Step {
            char code;
            char back;
            bool possible;
            std::size_t to;
        };
        const Step steps[4] = {
            {'U', 'D', row > 0, blank - width_},
            {'D', 'U', row + 1 < height_, blank + width_},
            {'L', 'R', column > 0, blank - 1},
            {'R', 'L', column + 1 < width_, blank + 1},
        };
        for (const Step& step : steps) {
            if (!step.possible || step.back == entry.code) {
                continue;
            }
            std::uint16_t tile = state[step.to];
            std::uint64_t hash = entry.hash - mix(blank, BLANK) - mix(step.to, tile) +
                                 mix(blank, tile) + mix(step.to, BLANK);
            seen_.prefetch(hash);
            // Counted from both tiles of a pair, each conflict adds 2, as its detour costs.
            std::uint32_t sum =
                entry.sum + distance(blank, tile) - distance(step.to, tile) +
                static_cast<std::uint32_t>(2 * grid_.conflict_change(state, step.to, blank, tile));
            if (count_blank_) {
                sum += distance(step.to, blank_home_) - distance(blank, blank_home_);
            }
            children.push_back({static_cast<std::uint32_t>(index), step.code,
                                static_cast<std::uint32_t>(step.to), sum, hash});
        }
    }

    std::string path(const std::vector<std::vector<std::pair<std::uint32_t, char>>>& history,
                     std::size_t index) const {
        std::string codes;
        for (std::size_t level = history.size(); level-- > 0;) {
            codes.push_back(history[level][index].second);
            index = history[level][index].first;
        }
        std::reverse(codes.begin(), codes.end());
        return codes;
    }

    Poller& poller_;
    std::size_t size_;
    std::size_t top_;
    std::size_t left_;
    std::size_t height_;
    std::size_t width_;
    std::size_t cells_;
    WindowGrid grid_;
    std::size_t blank_home_;
    std::uint32_t best_sum_ = 0;
    bool count_blank_ = true;
    std::vector<std::uint16_t> states_;
    std::vector<Entry> level_;
    SeenBoards seen_{SEEN_SLOTS};
};

// Whether the window's tiles all belong in it (its cells being as many as its homes, they are
// then exactly its own tiles) and form an even permutation, which a walk of the blank that
// enters the window and leaves it the way it came needs.
bool closed_and_even(const Board& board, Rect window) {
    std::size_t size = board.size();
    std::size_t width = window.right - window.left + 1;
    std::size_t cells = (window.bottom - window.top + 1) * width;
    std::vector<std::size_t> home(cells);
    for (std::size_t row = window.top; row <= window.bottom; ++row) {
        for (std::size_t column = window.left; column <= window.right; ++column) {
            std::int32_t tile = board.at(row * size + column);
            // The blank, which a caller lets in only at the cell where it ends, stays there.
            auto goal = tile == 0 ? row * size + column : static_cast<std::size_t>(tile - 1);
            std::size_t goal_row = goal / size;
            std::size_t goal_column = goal % size;
            if (goal_row < window.top || goal_row > window.bottom || goal_column < window.left ||
                goal_column > window.right) {
                return false;
            }
            home[(row - window.top) * width + (column - window.left)] =
                (goal_row - window.top) * width + (goal_column - window.left);
        }
    }
    std::vector<bool> visited(cells, false);
    std::size_t cycles = 0;
    for (std::size_t start = 0; start < cells; ++start) {
        if (!visited[start]) {
            ++cycles;
            for (std::size_t cell = start; !visited[cell]; cell = home[cell]) {
                visited[cell] = true;
            }
        }
    }
    return (cells - cycles) % 2 == 0;
}

// The blank's walk from `from` to the window's corner `entry`, entering the window only there:
// along the axis on which `from` is outside the window's span first.
std::string walk_to(std::size_t size, std::size_t from, Rect window, std::size_t entry) {
    std::size_t row = from / size;
    std::size_t column = from % size;
    std::size_t to_row = entry / size;
    std::size_t to_column = entry % size;
    std::size_t rows = row > to_row ? row - to_row : to_row - row;
    std::size_t columns = column > to_column ? column - to_column : to_column - column;
    char vertical = row > to_row ? 'U' : 'D';
    char horizontal = column > to_column ? 'L' : 'R';
    std::string codes;
    if (column < window.left || column > window.right) {
        codes.append(rows, vertical);
        codes.append(columns, horizontal);
    } else {
        codes.append(columns, horizontal);
        codes.append(rows, vertical);
    }
    return codes;
}

// Groups of misplaced cells of the window, two cells joined when they touch, corners included;
// each group as its bounding box, and whether it touches the blank while the blank is away from
// its home (the blank itself is no member).
struct Cluster {
    Rect box;
    bool has_blank;
};

std::vector<Cluster> clusters_of(const Board& board, Rect region, std::size_t blank_home) {
    std::size_t size = board.size();
    std::size_t height = region.bottom - region.top + 1;
    std::size_t width = region.right - region.left + 1;
    std::vector<std::uint32_t> state(height * width, 0); // 1 misplaced, 2 visited
    for (std::size_t row = 0; row < height; ++row) {
        for (std::size_t column = 0; column < width; ++column) {
            std::size_t index = (region.top + row) * size + region.left + column;
            if (!board.in_place(index) && board.at(index) != 0) {
                state[row * width + column] = 1;
            }
        }
    }
    std::vector<Cluster> clusters;
    std::vector<std::size_t> stack;
    for (std::size_t start = 0; start < state.size(); ++start) {
        if (state[start] != 1) {
            continue;
        }
        Cluster cluster{{size, size, 0, 0}, false};
        state[start] = 2;
        stack.push_back(start);
        while (!stack.empty()) {
            std::size_t cell = stack.back();
            stack.pop_back();
            std::size_t row = cell / width;
            std::size_t column = cell % width;
            std::size_t index = (region.top + row) * size + region.left + column;
            std::size_t blank_row = board.blank() / size;
            std::size_t blank_column = board.blank() % size;
            cluster.has_blank =
                cluster.has_blank ||
                (board.blank() != blank_home && index / size + 1 >= blank_row &&
                 index / size <= blank_row + 1 && index % size + 1 >= blank_column &&
                 index % size <= blank_column + 1);
            cluster.box.top = std::min(cluster.box.top, region.top + row);
            cluster.box.bottom = std::max(cluster.box.bottom, region.top + row);
            cluster.box.left = std::min(cluster.box.left, region.left + column);
            cluster.box.right = std::max(cluster.box.right, region.left + column);
            for (std::size_t near_row = row > 1 ? row - 1 : 0;
                 near_row <= std::min(height - 1, row + 1); ++near_row) {
                for (std::size_t near_column = column > 1 ? column - 1 : 0;
                     near_column <= std::min(width - 1, column + 1); ++near_column) {
                    std::size_t near = near_row * width + near_column;
                    if (state[near] == 1) {
                        state[near] = 2;
                        stack.push_back(near);
                    }
                }
            }
        }
        clusters.push_back(cluster);
    }
    return clusters;
}

// The boxes of the clusters that the blank does not touch, which an excursion can visit.
std::vector<Rect> away_from_blank(const Board& board, Rect region, std::size_t blank_home) {
    std::vector<Rect> boxes;
    for (const Cluster& cluster : clusters_of(board, region, blank_home)) {
        if (!cluster.has_blank) {
            boxes.push_back(cluster.box);
        }
    }
    return boxes;
}

std::string inverse_of(std::string_view codes) {
    std::string back(codes.rbegin(), codes.rend());
    for (char& code : back) {
        code = inverse(code);
    }
    return back;
}

std::size_t misplaced_in(const Board& board, Rect window) {
    std::size_t size = board.size();
    std::size_t count = 0;
    for (std::size_t row = window.top; row <= window.bottom; ++row) {
        for (std::size_t column = window.left; column <= window.right; ++column) {
            count += board.in_place(row * size + column) ? 0 : 1;
        }
    }
    return count;
}

bool window_solved(const Board& board, Rect window, std::size_t blank_home) {
    std::size_t size = board.size();
    for (std::size_t row = window.top; row <= window.bottom; ++row) {
        for (std::size_t column = window.left; column <= window.right; ++column) {
            std::size_t index = row * size + column;
            if (index == blank_home ? board.at(index) != 0 : !board.in_place(index)) {
                return false;
            }
        }
    }
    return true;
}

// The blank's walk towards the misplaced tile of the window nearest to it, stopping beside it;
// empty when one is beside it already, or none is left.
std::string walk_to_nearest(const Board& board, Rect window) {
    std::size_t size = board.size();
    auto row = static_cast<std::ptrdiff_t>(board.blank() / size);
    auto column = static_cast<std::ptrdiff_t>(board.blank() % size);
    auto top = static_cast<std::ptrdiff_t>(window.top);
    auto bottom = static_cast<std::ptrdiff_t>(window.bottom);
    auto left = static_cast<std::ptrdiff_t>(window.left);
    auto right = static_cast<std::ptrdiff_t>(window.right);
    std::ptrdiff_t reach = std::max(bottom - top, right - left) * 2;
    for (std::ptrdiff_t radius = 1; radius <= reach; ++radius) {
        for (std::ptrdiff_t rows = -radius; rows <= radius; ++rows) {
            std::ptrdiff_t spare = radius - (rows < 0 ? -rows : rows);
            for (std::ptrdiff_t columns : {-spare, spare}) {
                std::ptrdiff_t to_row = row + rows;
                std::ptrdiff_t to_column = column + columns;
                if (to_row < top || to_row > bottom || to_column < left || to_column > right) {
                    continue;
                }
                auto index =
                    static_cast<std::size_t>(to_row) * size + static_cast<std::size_t>(to_column);
                if (board.in_place(index) || board.at(index) == 0) {
                    continue;
                }
                if (radius == 1) {
                    return "";
                }
                // Vertically first, then across, ending beside the tile.
                std::string codes(static_cast<std::size_t>(rows < 0 ? -rows : rows),
                                  rows < 0 ? 'U' : 'D');
                codes.append(static_cast<std::size_t>(columns < 0 ? -columns : columns),
                             columns < 0 ? 'L' : 'R');
                codes.pop_back();
                return codes;
            }
        }
    }
    return "";
}

// How far apart two spans of rows (or columns) are; 0 when they overlap.
std::size_t apart(std::size_t first, std::size_t last, std::size_t other_first,
                  std::size_t other_last) {
    return other_first > last ? other_first - last : first > other_last ? first - other_last : 0;
}

// How deep windows nest inside windows.
constexpr int MAX_NESTING = 2;

// Rounds of beam search and excursions a window gets.
constexpr int SETTLE_ROUNDS = 8;

// The largest side of a cluster's window solved by optimal search, which stays cheap there.
constexpr std::size_t EXACT_WINDOW_SIDE = 5;

// The most cells of a larger window solved as a board of its own, before the beam search is
// tried: what the unwinding leaves is often two far clusters whose tiles form odd permutations,
// which only a search that sees both at once can put right, and which the beam search, led by the
// summed distance, seldom finds.
constexpr std::size_t LARGEST_ALONE_WINDOW = 256;
// Processor time the fast solver may take on such a window, past which the cluster is left for
// later: nearly all windows take a small part of it, but on a few the searches run on for most of
// the solve's second, which the runs after it could have used.
constexpr double ALONE_SECONDS = 0.2;

bool settle(Board& board, Rect window, std::size_t blank_home, const Interruption& interruption,
            Poller& poller, int nesting, std::string& moves);

std::string settled_or_reduced(std::span<const std::int32_t> cells, std::size_t size,
                               const Interruption& interruption);

std::optional<std::string> unwound_and_settled(std::span<const std::int32_t> cells,
                                               std::size_t size, Unwinding unwinding,
                                               const Interruption& interruption,
                                               std::optional<std::string>* unwound,
                                               bool may_stand_down);

// Solves a window as a board of its own, turned so that `entry`, one of its corners holding the
// blank, is its last cell: a square one optimally when it is small, else by the fast solver, which
// on a board smaller than the one it works on cannot come back here forever. A window that is not
// square sits in the bottom rows or right columns of a square whose other cells are solved, which
// the fast solver sets aside while two lines remain; an answer that would still move one of them
// is refused. With `also_unwound`, the unwinding's answer competes with the fast solver's settling
// and reduction: it untangles what is left of a walk's dense tangle far better, at a cost in time
// worth paying for one window of each answer (and again inside the smaller square it solves), not
// for every cluster. out_of_time, with nothing played, when the fast solver has no answer within
// ALONE_SECONDS, so that the caller gives up on the cluster; an answer found before the unwinding
// ran out is kept.
enum class Alone { solved, unsolved, out_of_time };
Alone settle_alone(Board& board, Rect window, std::size_t entry, const Interruption& interruption,
                   std::string& moves, bool also_unwound) {
    std::size_t size = board.size();
    std::size_t height = window.bottom - window.top + 1;
    std::size_t width = window.right - window.left + 1;
    std::size_t side = std::max(height, width);
    bool flip_rows = entry / size == window.top;
    bool flip_columns = entry % size == window.left;
    auto turned = [&](std::size_t index) {
        std::size_t row = index / size - window.top;
        std::size_t column = index % size - window.left;
        row = side - height + (flip_rows ? height - 1 - row : row);
        column = side - width + (flip_columns ? width - 1 - column : column);
        return row * side + column;
    };
    std::vector<std::int32_t> square(side * side);
    for (std::size_t index = 0; index + 1 < square.size(); ++index) {
        square[index] = static_cast<std::int32_t>(index + 1);
    }
    for (std::size_t row = window.top; row <= window.bottom; ++row) {
        for (std::size_t column = window.left; column <= window.right; ++column) {
            std::int32_t tile = board.at(row * size + column);
            square[turned(row * size + column)] =
                tile == 0
                    ? 0
                    : static_cast<std::int32_t>(turned(static_cast<std::size_t>(tile - 1)) + 1);
        }
    }
    // The moves must keep the blank inside the window; one that left it would move a cell the
    // window does not own.
    auto stays_inside = [&](const std::string& codes) {
        std::size_t blank = side * side - 1;
        for (char code : codes) {
            blank = step_from(blank, code, side);
            if (blank / side < side - height || blank % side < side - width) {
                return false;
            }
        }
        return true;
    };
    std::optional<std::string> found;
    if (height == width && side <= EXACT_WINDOW_SIDE) {
        found = solve_optimal(square, side, interruption, FINISH_NODE_LIMIT);
    } else if (side < size) {
        SearchBudget budget(interruption, ALONE_SECONDS);
        try {
            found = settled_or_reduced(square, side, budget.interruption());
            if (also_unwound && side >= UNWIND_FROM_SIZE) {
                // The unwinding does not keep to lines set aside, so its answer is checked on its
                // own.
                std::string unwound = *unwound_and_settled(square, side, UNWINDINGS[0],
                                                           budget.interruption(), nullptr, false);
                if (unwound.size() < found->size() && stays_inside(unwound)) {
                    found = std::move(unwound);
                }
            }
        } catch (const Interrupted&) {
            if (!budget.exhausted()) {
                throw;
            }
            if (!found) {
                return Alone::out_of_time;
            }
        }
    }
    if (!found || !stays_inside(*found)) {
        return Alone::unsolved;
    }
    for (char& code : *found) {
        bool vertical = code == 'U' || code == 'D';
        if (vertical ? flip_rows : flip_columns) {
            code = inverse(code);
        }
    }
    play_all(board, *found, moves);
    return Alone::solved;
}

bool holds_blank(const Board& board, const Rect& box) {
    std::size_t row = board.blank() / board.size();
    std::size_t column = board.blank() % board.size();
    return row >= box.top && row <= box.bottom && column >= box.left && column <= box.right;
}

// Puts a cluster right with an excursion of the blank, which stays outside `cluster`'s window but
// for the window's corner nearest to it, where it enters: the window is solved with the blank back
// at that corner, and the blank walks back the way it came, which puts back every tile its walk
// moved. The cost is twice the walk plus the window's own, whatever lies between.
//
// With `stay`, the blank stays at that corner instead, and `stay` gets the walk there, for the
// caller to walk back later; a blank already at that corner (at its home, beside the cluster)
// starts there and walks nowhere. `also_unwound` is handed to settle_alone.
bool visit(Board& board, Rect bounds, Rect cluster, const Interruption& interruption,
           Poller& poller, int nesting, std::string& moves, std::string* stay = nullptr,
           bool also_unwound = false) {
    std::size_t size = board.size();
    std::size_t blank_row = board.blank() / size;
    std::size_t blank_column = board.blank() % size;
    bool from_above = blank_row * 2 < cluster.top + cluster.bottom;
    bool from_left = blank_column * 2 < cluster.left + cluster.right;
    for (std::size_t margin : {1, 0}) {
        // The margin gives the search room; it stops short of the blank, which must come from
        // outside.
        Rect window{std::max(cluster.top, bounds.top + margin) - margin,
                    std::max(cluster.left, bounds.left + margin) - margin,
                    std::min(bounds.bottom, cluster.bottom + margin),
                    std::min(bounds.right, cluster.right + margin)};
        bool rows_span = blank_row >= window.top && blank_row <= window.bottom;
        bool columns_span = blank_column >= window.left && blank_column <= window.right;
        if (rows_span && columns_span) {
            if (blank_row < cluster.top) {
                window.top = cluster.top;
            } else if (blank_row > cluster.bottom) {
                window.bottom = cluster.bottom;
            } else if (blank_column < cluster.left) {
                window.left = cluster.left;
            } else if (blank_column > cluster.right) {
                window.right = cluster.right;
            }
        }
        std::size_t height = window.bottom - window.top + 1;
        std::size_t width = window.right - window.left + 1;
        bool square = std::max(height, width) <= EXACT_WINDOW_SIDE;
        bool alone = height * width <= LARGEST_ALONE_WINDOW && std::max(height, width) < size;
        if (square) {
            // A square for the optimal search, grown away from the blank inside the bounds when it
            // can be.
            std::size_t side = std::max(height, width);
            if (side > bounds.bottom - bounds.top + 1 || side > bounds.right - bounds.left + 1) {
                square = false;
            } else {
                window.top = from_above ? window.top
                                        : std::max(window.bottom + 1, bounds.top + side) - side;
                window.top = std::min(window.top, bounds.bottom + 1 - side);
                window.bottom = window.top + side - 1;
                window.left = from_left ? window.left
                                        : std::max(window.right + 1, bounds.left + side) - side;
                window.left = std::min(window.left, bounds.right + 1 - side);
                window.right = window.left + side - 1;
            }
        }
        std::size_t entry = (from_above ? window.top : window.bottom) * size +
                            (from_left ? window.left : window.right);
        bool blank_inside = holds_blank(board, window);
        bool starts_at_entry = stay != nullptr && board.blank() == entry;
        if ((blank_inside && !starts_at_entry) || !board.in_place(entry) ||
            !closed_and_even(board, window)) {
            continue;
        }
        std::string there = walk_to(size, board.blank(), window, entry);
        std::string excursion;
        play_all(board, there, excursion);
        bool settled = false;
        if (square) {
            settled = settle_alone(board, window, entry, interruption, excursion, false) ==
                      Alone::solved;
        } else {
            Alone outcome =
                alone ? settle_alone(board, window, entry, interruption, excursion, also_unwound)
                      : Alone::unsolved;
            if (outcome == Alone::out_of_time) {
                // Where the fast solver ran out of time, neither the beam search nor the window
                // one line narrower does better, and each would take as long again.
                play_all(board, inverse_of(excursion), excursion);
                return false;
            }
            settled = outcome == Alone::solved ||
                      settle(board, window, entry, interruption, poller, nesting + 1, excursion);
        }
        if (settled) {
            if (stay != nullptr) {
                *stay = there;
            } else {
                play_all(board, inverse_of(there), excursion);
            }
            moves += excursion;
            return true;
        }
        play_all(board, inverse_of(excursion), excursion);
    }
    return false;
}

// Rows plus columns from the nearest cell of one box to the nearest of the other; 0 when they
// share a cell.
std::size_t gap_between(const Rect& a, const Rect& b) {
    return apart(a.top, a.bottom, b.top, b.bottom) + apart(a.left, a.right, b.left, b.right);
}

bool overlapping(const Rect& a, const Rect& b) {
    return a.top <= b.bottom && b.top <= a.bottom && a.left <= b.right && b.left <= a.right;
}

// The smallest box around both.
Rect spanning(const Rect& a, const Rect& b) {
    return Rect{std::min(a.top, b.top), std::min(a.left, b.left), std::max(a.bottom, b.bottom),
                std::max(a.right, b.right)};
}

// Joins each box with the nearest other one not yet put right, as one box around both, and hands
// that to `put_right`, which says whether it could.
template <typename PutRight> void in_pairs(const std::vector<Rect>& boxes, PutRight put_right) {
    std::vector<bool> done(boxes.size(), false);
    for (std::size_t first = 0; first < boxes.size(); ++first) {
        std::size_t nearest = boxes.size();
        std::size_t best = 0;
        for (std::size_t other = first + 1; other < boxes.size(); ++other) {
            std::size_t gap = gap_between(boxes[first], boxes[other]);
            if (!done[first] && !done[other] && (nearest == boxes.size() || gap < best)) {
                nearest = other;
                best = gap;
            }
        }
        if (nearest != boxes.size() && put_right(spanning(boxes[first], boxes[nearest]))) {
            done[first] = done[nearest] = true;
        }
    }
}

// Whether one excursion into the box could put it right: the blank, which comes in from outside,
// is not in it, and its tiles all belong in it and form an even permutation.
bool right_in_one_excursion(const Board& board, const Rect& box) {
    return !holds_blank(board, box) && closed_and_even(board, box);
}

// The clusters' boxes, with those that no excursion could put right alone joined up first. Such a
// box (its tiles an odd permutation, or some of them belonging outside it) is joined with the
// nearest other such box, and then, in turn, with every box not yet taken that the growing box
// overlaps, some of whose tiles it now holds; the join is kept when one excursion could put it
// right. A box that holds the blank joins nothing: no join of it could be put right. Joined later,
// once the blank has walked among them, as the tour's pairs are, the boxes would often hold tiles
// that its walks moved. Boxes that no join helps stay as they are.
std::vector<Rect> grouped(const Board& board, const std::vector<Rect>& boxes, Poller& poller) {
    std::vector<bool> alone(boxes.size());
    std::vector<bool> joinable(boxes.size());
    for (std::size_t box = 0; box < boxes.size(); ++box) {
        bool held = holds_blank(board, boxes[box]);
        alone[box] = !held && closed_and_even(board, boxes[box]);
        joinable[box] = !alone[box] && !held;
    }
    std::vector<bool> taken(boxes.size(), false);
    std::vector<bool> member(boxes.size(), false);
    std::vector<std::size_t> members;
    std::vector<Rect> groups;
    for (std::size_t first = 0; first < boxes.size(); ++first) {
        if (taken[first]) {
            continue;
        }
        if (alone[first]) {
            taken[first] = true;
            groups.push_back(boxes[first]);
            continue;
        }
        if (!joinable[first]) {
            continue;
        }
        // A box that can be put right alone would leave the join as odd or as open as before.
        std::size_t nearest = boxes.size();
        for (std::size_t other = 0; other < boxes.size(); ++other) {
            poller.tick();
            if (other != first && !taken[other] && joinable[other] &&
                (nearest == boxes.size() || gap_between(boxes[first], boxes[other]) <
                                                gap_between(boxes[first], boxes[nearest]))) {
                nearest = other;
            }
        }
        if (nearest == boxes.size()) {
            continue;
        }
        members = {first, nearest};
        member[first] = member[nearest] = true;
        Rect group = spanning(boxes[first], boxes[nearest]);
        for (bool grew = true; grew;) {
            grew = false;
            for (std::size_t other = 0; other < boxes.size(); ++other) {
                poller.tick();
                if (!taken[other] && !member[other] && overlapping(group, boxes[other])) {
                    member[other] = true;
                    members.push_back(other);
                    group = spanning(group, boxes[other]);
                    grew = true;
                }
            }
        }
        bool kept = right_in_one_excursion(board, group);
        for (std::size_t box : members) {
            member[box] = false;
            taken[box] = kept;
        }
        if (kept) {
            groups.push_back(group);
        }
    }
    for (std::size_t box = 0; box < boxes.size(); ++box) {
        if (!taken[box]) {
            groups.push_back(boxes[box]);
        }
    }
    return groups;
}

// Solves a window whose tiles all belong in it, leaving the blank at `blank_home`: a beam search
// takes the tiles most of the way home and follows the blank's chain of displaced tiles back, then
// stalls where the blank would have to travel to the clusters of tiles left; those are visited
// one by one, joined first where they cannot be put right alone, and the beam search goes on. On
// failure a nested window's board is as it was and nothing is added; the outermost keeps what it
// did, for the caller to finish.
bool settle(Board& board, Rect window, std::size_t blank_home, const Interruption& interruption,
            Poller& poller, int nesting, std::string& moves) {
    if (nesting > MAX_NESTING) {
        return false;
    }
    std::string local;
    std::size_t misplaced = misplaced_in(board, window);
    for (int round = 0; round < SETTLE_ROUNDS; ++round) {
        play_all(board, walk_to_nearest(board, window), local);
        BeamSearch search(board, window, blank_home, poller, false);
        std::size_t cells = (window.bottom - window.top + 1) * (window.right - window.left + 1);
        std::string found = search.run(4 * cells + 100);
        play_all(board, found, local);
        if (window_solved(board, window, blank_home)) {
            moves += local;
            return true;
        }
        std::vector<Rect> left;
        for (const Rect& box :
             grouped(board, away_from_blank(board, window, blank_home), poller)) {
            if (!visit(board, window, box, interruption, poller, nesting, local)) {
                left.push_back(box);
            }
        }
        // A cluster whose tiles form an odd permutation cannot be put right alone: with the
        // nearest other one left, it can.
        in_pairs(left, [&](const Rect& both) {
            return visit(board, window, both, interruption, poller, nesting, local);
        });
        std::size_t now = misplaced_in(board, window);
        if (now >= misplaced) {
            break;
        }
        misplaced = now;
    }
    if (nesting == 0) {
        moves += local;
    } else {
        play_all(board, inverse_of(local), local);
    }
    return false;
}

// Visits the boxes, each time the nearest to the blank of those left, leaving the blank where each
// visit ends; adds each visit's walk there to `walks`. Returns the boxes it could not put right.
std::vector<Rect> visit_nearest_first(Board& board, Rect window, std::vector<Rect> boxes,
                                      const Interruption& interruption, Poller& poller,
                                      std::string& moves, std::vector<std::string>& walks) {
    std::size_t size = board.size();
    std::vector<Rect> failed;
    while (!boxes.empty()) {
        std::size_t row = board.blank() / size;
        std::size_t column = board.blank() % size;
        Rect blank{row, column, row, column};
        auto nearest =
            std::min_element(boxes.begin(), boxes.end(), [&](const Rect& a, const Rect& b) {
                return gap_between(blank, a) < gap_between(blank, b);
            });
        Rect box = *nearest;
        boxes.erase(nearest);
        std::string walk;
        if (visit(board, window, box, interruption, poller, 0, moves, &walk)) {
            walks.push_back(walk);
        } else {
            failed.push_back(box);
        }
    }
    return failed;
}

// Puts the window's clusters right in one round trip of the blank: from each it goes on to the
// nearest one not yet visited, and at the end it walks its whole way back, which puts back every
// tile its walks moved. Clusters that cannot be put right alone are joined first; those left even
// so are joined in pairs and visited again.
void tour(Board& board, Rect window, std::size_t blank_home, const Interruption& interruption,
          Poller& poller, std::string& moves) {
    std::vector<Rect> boxes = away_from_blank(board, window, blank_home);
    std::vector<std::string> walks;
    std::vector<Rect> left = visit_nearest_first(board, window, grouped(board, boxes, poller),
                                                 interruption, poller, moves, walks);
    in_pairs(left, [&](const Rect& both) {
        std::string walk;
        if (!visit(board, window, both, interruption, poller, 0, moves, &walk)) {
            return false;
        }
        walks.push_back(walk);
        return true;
    });
    for (auto walk = walks.rbegin(); walk != walks.rend(); ++walk) {
        play_all(board, inverse_of(*walk), moves);
    }
}

// The blank's shortest walk inside `window` to `target`, one of its cells, over cells whose tiles
// are home, which it moves one step each; nullopt when there is none.
std::optional<std::string> walk_over_placed(const Board& board, Rect window, std::size_t target) {
    std::size_t size = board.size();
    std::size_t width = window.right - window.left + 1;
    auto local = [&](std::size_t index) {
        return (index / size - window.top) * width + index % size - window.left;
    };
    std::size_t cells = (window.bottom - window.top + 1) * width;
    std::vector<char> came_by(cells, 0); // the code of the step into each cell reached
    std::vector<std::size_t> queue{board.blank()};
    came_by[local(board.blank())] = '*';
    for (std::size_t next = 0; next < queue.size() && came_by[local(target)] == 0; ++next) {
        std::size_t from = queue[next];
        std::size_t row = from / size;
        std::size_t column = from % size;
        const std::pair<char, bool> steps[] = {{'U', row > window.top},
                                               {'D', row < window.bottom},
                                               {'L', column > window.left},
                                               {'R', column < window.right}};
        for (auto [code, possible] : steps) {
            std::size_t to = step_from(from, code, size);
            if (possible && came_by[local(to)] == 0 && (to == target || board.in_place(to))) {
                came_by[local(to)] = code;
                queue.push_back(to);
            }
        }
    }
    if (came_by[local(target)] == 0) {
        return std::nullopt;
    }
    std::string walk;
    for (std::size_t at = target; at != board.blank();) {
        char code = came_by[local(at)];
        walk.push_back(code);
        at = step_from(at, inverse(code), size);
    }
    std::reverse(walk.begin(), walk.end());
    return walk;
}

// What the tour leaves (tiles swapped among more than two clusters, or the rest of a dense tangle
// that the blank was in while it toured) is often put right only as a whole: one excursion to a
// window around all the misplaced tiles, when that is small enough, solved as a board of its own
// with the unwinding's answer competing.
void visit_all_left(Board& board, Rect window, const Interruption& interruption, Poller& poller,
                    std::string& moves) {
    std::size_t size = board.size();
    Rect all{size, size, 0, 0};
    for (std::size_t row = window.top; row <= window.bottom; ++row) {
        for (std::size_t column = window.left; column <= window.right; ++column) {
            std::size_t index = row * size + column;
            if (!board.in_place(index) && board.at(index) != 0) {
                all = Rect{std::min(all.top, row), std::min(all.left, column),
                           std::max(all.bottom, row), std::max(all.right, column)};
            }
        }
    }
    if (all.top <= all.bottom &&
        (all.bottom - all.top + 1) * (all.right - all.left + 1) <= LARGEST_ALONE_WINDOW) {
        visit(board, Rect{0, 0, size - 1, size - 1}, all, interruption, poller, 0, moves, nullptr,
              true);
    }
}

// Where the blank's past path went into a tangle and came back out along the cells it went in
// by, those cells are home again and the tangle looks cut off: the unwinding, which follows the
// path back from the blank, stops short of it, and a tangle too large or too mixed for an
// excursion is left to the reduction, at a cost of many moves for each tile. Walked in from the
// tangle's edge, the unwinding follows the tangle's own part of the path. Which edge cell that
// part left by cannot be seen, so a few cells spread along the edges of the misplaced tiles are
// tried, and the walk in and unwinding that lowers the summed distance most for its moves is
// played, when it saves more than finishing would cost. Returns whether it played one.
bool reenter(Board& board, Rect window, const Interruption& interruption, std::string& moves) {
    std::size_t size = board.size();
    std::vector<std::size_t> edge;
    for (std::size_t row = window.top; row <= window.bottom; ++row) {
        for (std::size_t column = window.left; column <= window.right; ++column) {
            std::size_t index = row * size + column;
            if (board.in_place(index) || board.at(index) == 0) {
                continue;
            }
            if ((row > 0 && board.in_place(index - size)) ||
                (row + 1 < size && board.in_place(index + size)) ||
                (column > 0 && board.in_place(index - 1)) ||
                (column + 1 < size && board.in_place(index + 1))) {
                edge.push_back(index);
            }
        }
    }
    // The walks may pass the misplaced tiles by the lines set aside just outside the window.
    Rect around = window;
    around.top -= std::min(window.top, REENTRY_DETOUR);
    around.left -= std::min(window.left, REENTRY_DETOUR);
    std::string best;
    std::ptrdiff_t best_saving = 0;
    for (std::size_t at = 0; at < edge.size(); at += edge.size() / REENTRY_TRIES + 1) {
        std::optional<std::string> trial = walk_over_placed(board, around, edge[at]);
        if (!trial) {
            continue;
        }
        std::ptrdiff_t lowered = play_measured(board, *trial);
        std::string unwound = unwind_by_rolling_beam(board.cells(), size, REENTRY_BEAM_WIDTH,
                                                     interruption, {HOLDING_SUM_WEIGHT, false});
        lowered += play_measured(board, unwound);
        *trial += unwound;
        play_measured(board, inverse_of(*trial));
        std::ptrdiff_t saving =
            MOVES_PER_DISTANCE * lowered - static_cast<std::ptrdiff_t>(trial->size());
        if (saving > best_saving) {
            best_saving = saving;
            best = std::move(*trial);
        }
    }
    play_all(board, best, moves);
    return !best.empty();
}

// A hash of a tile in a cell; a board's hash is the sum over its cells, which a move updates.
std::uint64_t cell_hash(std::size_t cell, std::int32_t tile) {
    std::uint64_t value =
        (std::uint64_t{cell} << 32 | static_cast<std::uint32_t>(tile)) + 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

// The moves with every loop cut out: wherever a board recurs along them, the moves between its
// first and last visits are dropped. A cut that a hash collision made wrong would not reach the
// goal; the replay catches it and the moves stay as they were.
std::string without_repeated_boards(std::span<const std::int32_t> cells, std::size_t size,
                                    const std::string& moves) {
    Board board(cells, size);
    std::vector<std::uint64_t> hashes{0};
    hashes.reserve(moves.size() + 1);
    for (char code : moves) {
        std::size_t from = board.blank();
        board.play(code);
        std::size_t to = board.blank();
        std::int32_t tile = board.at(from);
        hashes.push_back(hashes.back() + cell_hash(from, tile) + cell_hash(to, 0) -
                         cell_hash(from, 0) - cell_hash(to, tile));
    }
    std::unordered_map<std::uint64_t, std::size_t> last;
    for (std::size_t index = 0; index < hashes.size(); ++index) {
        last[hashes[index]] = index;
    }
    std::string kept;
    for (std::size_t index = 0; index < moves.size();) {
        std::size_t again = last[hashes[index]];
        if (again > index) {
            index = again;
        } else {
            kept.push_back(moves[index++]);
        }
    }
    Board check(cells, size);
    for (char code : kept) {
        check.play(code);
    }
    for (std::size_t index = 0; index + 1 < cells.size(); ++index) {
        if (!check.in_place(index)) {
            return moves;
        }
    }
    return kept;
}
} // namespace

std::vector<std::int32_t> bottom_right_square(std::span<const std::int32_t> cells,
                                              std::size_t size, std::size_t side) {
    std::size_t offset = size - side;
    std::vector<std::int32_t> square(side * side);
    for (std::size_t row = 0; row < side; ++row) {
        for (std::size_t column = 0; column < side; ++column) {
            std::int32_t tile = cells[(offset + row) * size + offset + column];
            if (tile != 0) {
                auto goal = static_cast<std::size_t>(tile - 1);
                tile = static_cast<std::int32_t>((goal / size - offset) * side +
                                                 (goal % size - offset) + 1);
            }
            square[row * side + column] = tile;
        }
    }
    return square;
}

std::string without_inverse_pairs(std::string_view moves) {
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

GoalSide::GoalSide(std::span<const std::int32_t> cells, std::size_t size)
    : renamed_(cells.size()) {
    Board board(cells, size);
    while (board.blank() % size + 1 < size) {
        board.play('R');
        walk_home_ += 'R';
    }
    while (board.blank() / size + 1 < size) {
        board.play('D');
        walk_home_ += 'D';
    }
    for (std::size_t index = 0; index < cells.size(); ++index) {
        renamed_[index] = board.goal_at(board.where(board.goal_at(index)));
    }
}

std::string GoalSide::answer(std::string_view renamed_answer) const {
    return without_inverse_pairs(walk_home_ + inverse_of(renamed_answer));
}

namespace {

// The reduction alone: work near the disorder, and an answer on every board.
std::string reduced(std::span<const std::int32_t> cells, std::size_t size,
                    const Interruption& interruption) {
    Poller poller(interruption);
    Board board(cells, size);
    std::string moves;
    reduce(board, poller, interruption, moves);
    return without_inverse_pairs(moves);
}

// Settling the region by beam searches and excursions needs work near the disorder and gives
// short answers when it succeeds; failing that, the beam search takes the tiles most of the way
// home at little cost and the reduction finishes. nullopt when the region is too large for it.
std::optional<std::string> settled(std::span<const std::int32_t> cells, std::size_t size,
                                   const Interruption& interruption) {
    Poller poller(interruption);
    Board board(cells, size);
    Region region = set_aside_solved(board, Region{});
    if (!BeamSearch::fits(region, size)) {
        return std::nullopt;
    }
    std::string moves;
    if (!settle(board, whole(board, region), cells.size() - 1, interruption, poller, 0, moves)) {
        reduce(board, poller, interruption, moves);
    }
    return without_inverse_pairs(moves);
}

// The shorter of settling and the reduction alone.
std::string settled_or_reduced(std::span<const std::int32_t> cells, std::size_t size,
                               const Interruption& interruption) {
    if (is_goal(cells)) {
        return "";
    }
    std::string shortest = reduced(cells, size, interruption);
    std::optional<std::string> moves = settled(cells, size, interruption);
    return moves && moves->size() < shortest.size() ? std::move(*moves) : shortest;
}

// The rolling beam search's unwinding, the round trip to the clusters it leaves, walks into what
// is still left to unwind from there, and settling of the rest. The unwinding walks a board a few
// hundred moves from the goal most of the way back along the blank's past path, often all of it.
//
// `unwound`, when given, holds the rolling beam search's answer from an earlier run on the same
// board of the same width and ranking, or gets it: the search is deterministic, so it is found
// once. A run that walks in first, where it walks in nowhere, returns nullopt if `may_stand_down`
// (the earlier run of the same width and ranking answered, and its answer would be that one's),
// else goes on as that run does.
std::optional<std::string> unwound_and_settled(std::span<const std::int32_t> cells,
                                               std::size_t size, Unwinding unwinding,
                                               const Interruption& interruption,
                                               std::optional<std::string>* unwound,
                                               bool may_stand_down) {
    std::string moves;
    if (unwound != nullptr && *unwound) {
        moves = **unwound;
    } else {
        moves = unwind_by_rolling_beam(cells, size, unwinding.beam_width, interruption,
                                       unwinding.ranking);
        if (unwound != nullptr) {
            *unwound = moves;
        }
    }
    Board board(cells, size);
    for (char code : moves) {
        board.play(code);
    }
    Poller poller(interruption);
    Region region = set_aside_solved(board, Region{});
    bool fits = BeamSearch::fits(region, size);
    if (unwinding.reenters_first) {
        Rect tangled = whole(board, region);
        if (fits && misplaced_in(board, tangled) >= REENTRY_FROM_MISPLACED &&
            reenter(board, tangled, interruption, moves)) {
            region = set_aside_solved(board, Region{});
        } else if (may_stand_down) {
            return std::nullopt;
        }
    }
    if (fits) {
        tour(board, whole(board, region), cells.size() - 1, interruption, poller, moves);
        // The unwinding's moves may reach into lines set aside before, so each round looks afresh.
        for (int round = 0; round < REENTRY_ROUNDS; ++round) {
            Rect window = whole(board, set_aside_solved(board, Region{}));
            if (misplaced_in(board, window) < REENTRY_FROM_MISPLACED ||
                !reenter(board, window, interruption, moves)) {
                break;
            }
            tour(board, whole(board, set_aside_solved(board, Region{})), cells.size() - 1,
                 interruption, poller, moves);
        }
        visit_all_left(board, whole(board, set_aside_solved(board, Region{})), interruption,
                       poller, moves);
    }
    moves += settled_or_reduced(board.cells(), size, interruption);
    return without_inverse_pairs(moves);
}

// On boards too small for the unwinding, the reduction's answer first, which nearly every board
// gets at a cost near its disorder, within a time of its own; then the searches for a shorter one,
// which may run long on a wide disorder, within what the reduction left of the time they share:
// the unwinding run that wins most often, settling, the other run, and while the answer is long,
// both runs from the goal's side, then more runs from that side if it answered clearly shorter,
// else from the board's own. Where the unwinding runs, its answers and settling's are far shorter
// than the reduction's, which there runs only last, without a time of its own, when none of them
// answered in time (as it does on any board). The shortest answer.
std::string solve_fast_uncut(std::span<const std::int32_t> cells, std::size_t size,
                             const Interruption& interruption) {
    if (is_goal(cells)) {
        return "";
    }
    std::optional<std::string> shortest;
    SearchBudget budget(interruption, SEARCH_SECONDS);
    bool unwinds = size >= UNWIND_FROM_SIZE;
    if (!unwinds) {
        SearchBudget reduction_budget(interruption, FIRST_REDUCTION_SECONDS);
        try {
            shortest = reduced(cells, size, reduction_budget.interruption());
        } catch (const Interrupted&) {
            if (!reduction_budget.exhausted()) {
                throw;
            }
        }
    }
    auto keep = [&](std::optional<std::string> moves) {
        if (moves && (!shortest || moves->size() < shortest->size())) {
            shortest = std::move(moves);
        }
    };
    // Each rolling beam search's answer, for the runs that share it.
    struct Unwound {
        Unwinding unwinding;
        bool from_the_goal;
        std::optional<std::string> moves;
        // Whether the run that does not walk in first answered: where it was cut short, the run
        // that does cannot stand down on its answer.
        bool answered = false;
    };
    std::vector<Unwound> unwound;
    std::optional<GoalSide> goal_side;
    auto run = [&](Unwinding unwinding, bool from_the_goal, const Interruption& stop) {
        auto same = std::find_if(unwound.begin(), unwound.end(), [&](const Unwound& earlier) {
            return earlier.unwinding.beam_width == unwinding.beam_width &&
                   earlier.unwinding.ranking == unwinding.ranking &&
                   earlier.from_the_goal == from_the_goal;
        });
        if (same == unwound.end()) {
            same = unwound.insert(unwound.end(), {unwinding, from_the_goal, std::nullopt});
        }
        std::span<const std::int32_t> start = cells;
        if (from_the_goal) {
            if (!goal_side) {
                goal_side.emplace(cells, size);
            }
            start = goal_side->renamed();
        }
        std::optional<std::string> moves =
            unwound_and_settled(start, size, unwinding, stop, &same->moves, same->answered);
        same->answered = same->answered || !unwinding.reenters_first;
        if (moves && from_the_goal) {
            moves = goal_side->answer(*moves);
        }
        keep(std::move(moves));
    };
    try {
        if (unwinds) {
            run(UNWINDINGS[0], false, budget.interruption());
        }
        Interruption searches = budget.interruption();
        SearchBudget settling(searches,
                              size >= BOUNDED_SETTLING_SIZE ? SETTLING_SECONDS : SEARCH_SECONDS);
        try {
            keep(settled(cells, size, settling.interruption()));
        } catch (const Interrupted&) {
            if (!settling.exhausted()) {
                throw;
            }
        }
        if (unwinds) {
            for (Unwinding unwinding : std::span(UNWINDINGS).subspan(1)) {
                run(unwinding, false, searches);
            }
            auto long_answer = [&] { return !shortest || shortest->size() > LONG_ANSWER; };
            // While the answer is long, the same runs from the goal's side; the further runs go to
            // the goal's side only where its answer is clearly the shortest.
            std::optional<std::size_t> own_side;
            if (shortest) {
                own_side = shortest->size();
            }
            for (Unwinding unwinding : UNWINDINGS) {
                if (!long_answer()) {
                    break;
                }
                SearchBudget trial(searches, GOAL_SIDE_TRIAL_SECONDS);
                try {
                    run(unwinding, true, trial.interruption());
                } catch (const Interrupted&) {
                    if (!trial.exhausted()) {
                        throw;
                    }
                }
            }
            bool from_the_goal =
                shortest && (!own_side || static_cast<double>(shortest->size()) <
                                              GOAL_SIDE_LEAD * static_cast<double>(*own_side));
            for (Unwinding unwinding : FURTHER_UNWINDINGS) {
                if (!long_answer()) {
                    break;
                }
                run(unwinding, from_the_goal, searches);
            }
        }
    } catch (const Interrupted&) {
        if (!budget.exhausted()) {
            throw;
        }
    }
    return shortest ? std::move(*shortest) : reduced(cells, size, interruption);
}

} // namespace

std::string solve_fast(std::span<const std::int32_t> cells, std::size_t size,
                       const Interruption& interruption) {
    // Only a clock: what it has left after the searches goes to the shortening.
    SearchBudget whole_solve(interruption, SEARCH_SECONDS + SHORTENING_SECONDS);
    std::string moves =
        without_repeated_boards(cells, size, solve_fast_uncut(cells, size, interruption));
    if (size < SHORTEN_FROM_SIZE) {
        return moves;
    }
    // A replacement is always shorter; only one can join inverse moves or make a board recur.
    std::size_t unshortened = moves.size();
    SearchBudget budget(interruption, std::max(SHORTENING_SECONDS, whole_solve.remaining()));
    try {
        shorten(cells, size, moves, budget.interruption());
    } catch (const Interrupted&) {
        if (!budget.exhausted()) {
            throw;
        }
    }
    if (moves.size() == unshortened) {
        return moves;
    }
    return without_repeated_boards(cells, size, without_inverse_pairs(moves));
}

std::optional<std::string> reduction_hint(std::span<const std::int32_t> cells, std::size_t size,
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
            std::optional<std::string> codes;
            try {
                codes = place_group(board, whole(board, region), line, first, targets, poller,
                                    HINT_GROUP_NODE_LIMIT);
            } catch (const SearchTooLarge&) {
                return std::nullopt;
            }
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
