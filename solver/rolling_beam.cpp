#include "solver/rolling_beam.hpp"

#include "solver/grid_steps.hpp"
#include "solver/window_state.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace tavrin::solver {

namespace {

// Moves an entry of the beam holds beyond the committed board, two bits each.
constexpr std::size_t PATH_LIMIT = 64;
// Moves committed at once: one word of an entry's path, so that committing shifts by a word.
constexpr std::size_t COMMIT = 32;
// Rows and columns around the disorder the blank may use to pass it.
constexpr std::size_t MARGIN = 2;
// Cells a window may hold: its tiles are numbered in 16 bits, one number kept for the blank.
constexpr std::size_t MAX_WINDOW_CELLS = 0xffff;
// Levels the search goes on without finding a smaller sum.
constexpr std::size_t PLATEAU_LEVELS = 48;
// Room for the boards seen at first: a run keeps tens of thousands.
constexpr std::size_t SEEN_SLOTS = std::size_t{1} << 16;

constexpr std::uint16_t BLANK = BLANK_CELL;
constexpr char CODES[4] = {'U', 'D', 'L', 'R'};

struct Window {
    std::size_t top = 0;
    std::size_t left = 0;
    std::size_t height = 0;
    std::size_t width = 0;
};

// The smallest rectangle holding the blank and every cell whose content is not its goal's,
// widened by the margin; none when the board is solved. A misplaced tile's goal cell holds another
// misplaced tile (or the blank), so every tile of the window belongs in it; the blank's goal cell
// is in it too.
std::optional<Window> window_of(std::span<const std::int32_t> cells, std::size_t size) {
    std::size_t top = size, left = size, bottom = 0, right = 0;
    for (std::size_t index = 0; index < cells.size(); ++index) {
        auto goal = static_cast<std::int32_t>(index + 1 == cells.size() ? 0 : index + 1);
        if (cells[index] != goal || cells[index] == 0) {
            top = std::min(top, index / size);
            bottom = std::max(bottom, index / size);
            left = std::min(left, index % size);
            right = std::max(right, index % size);
        }
    }
    if (top == bottom && left == right && top * size + left + 1 == cells.size()) {
        return std::nullopt;
    }
    top = top > MARGIN ? top - MARGIN : 0;
    left = left > MARGIN ? left - MARGIN : 0;
    bottom = std::min(size - 1, bottom + MARGIN);
    right = std::min(size - 1, right + MARGIN);
    return Window{top, left, bottom - top + 1, right - left + 1};
}

std::uint64_t mix(std::size_t cell, std::uint16_t tile) {
    std::uint64_t value = (std::uint64_t{cell} << 16 | tile) + 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

class RollingBeam {
  public:
    RollingBeam(std::span<const std::int32_t> cells, std::size_t size, Window window,
                std::size_t beam_width, Ranking ranking)
        : window_(window), offsets_{0 - window.width, window.width, 0 - std::size_t{1}, 1},
          cells_(window.height * window.width), grid_(window.height, window.width),
          beam_width_(beam_width), ranking_(ranking),
          blank_home_((size - 1 - window.top) * window.width + size - 1 - window.left),
          state_(cells_) {
        Entry root{};
        for (std::size_t row = 0; row < window_.height; ++row) {
            for (std::size_t column = 0; column < window_.width; ++column) {
                std::int32_t tile = cells[(window_.top + row) * size + window_.left + column];
                std::size_t cell = row * window_.width + column;
                if (tile == 0) {
                    state_[cell] = BLANK;
                    root.blank = static_cast<std::uint32_t>(cell);
                } else {
                    auto goal = static_cast<std::size_t>(tile - 1);
                    state_[cell] = static_cast<std::uint16_t>(
                        (goal / size - window_.top) * window_.width + goal % size - window_.left);
                }
                root.hash += mix(cell, state_[cell]);
            }
        }
        for (std::size_t cell = 0; cell < cells_; ++cell) {
            if (state_[cell] != BLANK) {
                root.sum +=
                    distance(cell, state_[cell]) + grid_.linear_conflicts(state_.data(), cell);
            }
        }
        root_blank_ = root.blank;
        start_sum_ = root.sum;
        start_blank_ = root.blank;
        seen_.insert(root.hash);
        beam_.push_back(root);
    }

    std::uint32_t start_sum() const { return start_sum_; }
    std::uint32_t lowest_sum() const { return lowest_sum_; }

    // The moves to the board of least sum the search met (the goal, when it met that).
    std::string run(std::size_t level_limit, const Interruption& interruption) {
        std::vector<Child> children;
        for (std::size_t level = 0; level < level_limit; ++level) {
            if (interruption.requested()) {
                throw Interrupted();
            }
            children.clear();
            for (std::size_t index = 0; index < beam_.size(); ++index) {
                add_children(index, children);
            }
            // Boards met before are dropped only now, when the loads that add_children started
            // for their lookups have had time to arrive.
            children.erase(
                std::remove_if(children.begin(), children.end(),
                               [this](const Child& child) { return seen_.contains(child.hash); }),
                children.end());
            std::size_t keep = std::min(children.size(), beam_width_);
            auto better = [this](const Child& a, const Child& b) {
                if (ranking_.sum_weight != 0) {
                    std::uint32_t a_rank =
                        ranking_.sum_weight * a.sum + distance(a.blank, start_blank_);
                    std::uint32_t b_rank =
                        ranking_.sum_weight * b.sum + distance(b.blank, start_blank_);
                    if (a_rank != b_rank) {
                        return a_rank < b_rank;
                    }
                }
                if (a.sum != b.sum) {
                    return a.sum < b.sum;
                }
                if (ranking_.away_from_home) {
                    std::uint32_t a_away = distance(a.blank, blank_home_);
                    std::uint32_t b_away = distance(b.blank, blank_home_);
                    if (a_away != b_away) {
                        return a_away > b_away;
                    }
                }
                return a.hash < b.hash;
            };
            std::partial_sort(children.begin(), children.begin() + static_cast<long>(keep),
                              children.end(), better);
            std::vector<Entry> next;
            next.reserve(keep);
            for (std::size_t k = 0; k < keep; ++k) {
                const Child& child = children[k];
                if (seen_.insert(child.hash)) {
                    continue; // the same board reached from two parents
                }
                Entry entry = beam_[child.parent];
                std::size_t at = entry.length++;
                entry.path[at / 32] |= std::uint64_t{child.code} << (at % 32 * 2);
                entry.blank = child.blank;
                entry.sum = child.sum;
                entry.hash = child.hash;
                next.push_back(entry);
            }
            if (next.empty()) {
                break;
            }
            beam_ = std::move(next);
            const Entry& best =
                *std::min_element(beam_.begin(), beam_.end(),
                                  [](const Entry& a, const Entry& b) { return a.sum < b.sum; });
            if (best.sum < lowest_sum_) {
                lowest_sum_ = best.sum;
                lowest_level_ = level;
                lowest_path_ = committed_;
                append_path(best, best.length, lowest_path_);
                if (best.sum == 0) {
                    break;
                }
            } else if (level >= lowest_level_ + PLATEAU_LEVELS) {
                break;
            }
            if (beam_.front().length == PATH_LIMIT) {
                commit();
            }
        }
        return lowest_path_;
    }

  private:
    struct Entry {
        std::array<std::uint64_t, PATH_LIMIT / 32> path{};
        std::uint32_t length = 0;
        std::uint32_t blank = 0;
        std::uint32_t sum = 0;
        std::uint64_t hash = 0;
    };

    struct Child {
        std::uint32_t parent;
        std::uint32_t blank;
        std::uint32_t sum;
        std::uint8_t code;
        std::uint64_t hash;
    };

    static unsigned code_at(const Entry& entry, std::size_t at) {
        return static_cast<unsigned>(entry.path[at / 32] >> (at % 32 * 2)) & 3;
    }

    // Cell offsets of the four codes, as unsigned steps that wrap.
    std::size_t step(std::size_t blank, unsigned code) const { return blank + offsets_[code]; }

    std::size_t play(std::size_t blank, unsigned code) {
        std::size_t to = step(blank, code);
        state_[blank] = state_[to];
        state_[to] = BLANK;
        return to;
    }

    std::uint32_t distance(std::size_t from, std::size_t to) const {
        return grid_.distance(from, to);
    }

    // The entry's board is the committed one with the entry's path played on it; its children are
    // scored there, and the path is taken back.
    void add_children(std::size_t index, std::vector<Child>& children) {
        const Entry& entry = beam_[index];
        // The cells the blank passes, to take the path back by.
        std::array<std::size_t, PATH_LIMIT + 1> trail;
        std::size_t blank = root_blank_;
        trail[0] = blank;
        for (std::size_t word = 0, at = 0; at < entry.length; ++word) {
            std::uint64_t codes = entry.path[word];
            for (std::size_t end = std::min<std::size_t>(entry.length, at + 32); at < end;
                 ++at, codes >>= 2) {
                blank = play(blank, static_cast<unsigned>(codes & 3));
                trail[at + 1] = blank;
            }
        }
        std::size_t row = blank / window_.width;
        std::size_t column = blank % window_.width;
        const bool possible[4] = {row > 0, row + 1 < window_.height, column > 0,
                                  column + 1 < window_.width};
        // The move back leads to the board this one came from, which the search has kept.
        unsigned back = entry.length > 0 ? code_at(entry, entry.length - 1) ^ 1 : 4;
        for (unsigned code = 0; code < 4; ++code) {
            if (!possible[code] || code == back) {
                continue;
            }
            std::size_t to = step(blank, code);
            std::uint16_t tile = state_[to];
            std::uint64_t hash =
                entry.hash - mix(blank, BLANK) - mix(to, tile) + mix(blank, tile) + mix(to, BLANK);
            seen_.prefetch(hash);
            // Counted from both tiles of a pair, each conflict adds 2, as its detour costs.
            std::uint32_t sum = entry.sum + distance(blank, tile) - distance(to, tile) +
                                static_cast<std::uint32_t>(
                                    2 * grid_.conflict_change(state_.data(), to, blank, tile));
            children.push_back({static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(to),
                                sum, static_cast<std::uint8_t>(code), hash});
        }
        for (std::size_t at = entry.length; at-- > 0;) {
            state_[trail[at + 1]] = state_[trail[at]];
            state_[trail[at]] = BLANK;
        }
    }

    static void append_path(const Entry& entry, std::size_t count, std::string& codes) {
        for (std::size_t at = 0; at < count; ++at) {
            codes.push_back(CODES[code_at(entry, at)]);
        }
    }

    // Plays the best entry's first COMMIT moves on the committed board, and keeps the entries
    // that begin with them, their paths shortened by those moves.
    void commit() {
        const Entry best = beam_.front();
        append_path(best, COMMIT, committed_);
        for (std::size_t at = 0; at < COMMIT; ++at) {
            root_blank_ = play(root_blank_, code_at(best, at));
        }
        std::vector<Entry> kept;
        for (Entry entry : beam_) {
            if (entry.path[0] == best.path[0]) {
                entry.path[0] = entry.path[1];
                entry.path[1] = 0;
                entry.length -= COMMIT;
                kept.push_back(entry);
            }
        }
        beam_ = std::move(kept);
    }

    Window window_;
    std::array<std::size_t, 4> offsets_;
    std::size_t cells_;
    WindowGrid grid_;
    std::size_t beam_width_;
    Ranking ranking_;
    // The blank's goal cell, which the window always holds.
    std::size_t blank_home_;
    std::vector<std::uint16_t> state_;
    std::size_t root_blank_ = 0;
    std::size_t start_blank_ = 0;
    std::vector<Entry> beam_;
    SeenBoards seen_{SEEN_SLOTS};
    std::string committed_;
    std::uint32_t start_sum_ = 0;
    std::uint32_t lowest_sum_ = 0xffffffff;
    std::size_t lowest_level_ = 0;
    std::string lowest_path_;
};

} // namespace

std::string unwind_by_rolling_beam(std::span<const std::int32_t> cells, std::size_t size,
                                   std::size_t beam_width, const Interruption& interruption,
                                   Ranking ranking) {
    std::vector<std::int32_t> board(cells.begin(), cells.end());
    std::size_t blank =
        static_cast<std::size_t>(std::find(board.begin(), board.end(), 0) - board.begin());
    std::string moves;
    for (;;) {
        std::optional<Window> window = window_of(board, size);
        if (!window || window->height * window->width > MAX_WINDOW_CELLS) {
            return moves;
        }
        // A run that stalls has left the board of least sum it met; a fresh run from there,
        // holding the blank where it now is, often goes on lowering the sum.
        RollingBeam search(board, size, *window, beam_width, ranking);
        std::string more = search.run(4 * std::size_t{search.start_sum()} + 256, interruption);
        if (search.lowest_sum() >= search.start_sum()) {
            return moves;
        }
        for (char code : more) {
            blank = play_on(board, blank, code, size);
        }
        moves += more;
    }
}

} // namespace tavrin::solver
