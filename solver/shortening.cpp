#include "solver/shortening.hpp"

#include "solver/grid_steps.hpp"
#include "solver/poller.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace tavrin::solver {

namespace {

// Stretch lengths, one pass over the answer each; stretches overlap by half. Short stretches are
// cheap to search, and lengths that are not multiples of each other cut the answer at other
// places: the short lengths come first, then longer ones, which hold detours that span more, then
// the short ones again, where the replacements made new detours meet. Longer stretches seldom
// find a shorter way within the node limit below.
constexpr std::size_t STRETCHES[] = {16, 24, 32, 20, 28, 36, 40, 48, 16, 24, 32, 20, 28, 36};
// The largest window searched; its tiles' numbers fit in a byte.
constexpr std::size_t MAX_WINDOW_CELLS = 144;
// Nodes a stretch's search may expand: a stretch whose shortest replacement lies far above the
// tiles' summed distance is left as it is.
constexpr std::uint64_t STRETCH_NODE_LIMIT = 100'000;

struct Window {
    std::size_t top, left, height, width;
};

// The cells the blank visits while playing `stretch` from `blank`, with one more line on every
// side where the board has one: room for a replacement to go round a tile.
Window window_of(std::size_t blank, std::string_view stretch, std::size_t size) {
    std::size_t top = blank / size;
    std::size_t bottom = top;
    std::size_t left = blank % size;
    std::size_t right = left;
    for (char code : stretch) {
        blank = step_from(blank, code, size);
        top = std::min(top, blank / size);
        bottom = std::max(bottom, blank / size);
        left = std::min(left, blank % size);
        right = std::max(right, blank % size);
    }
    top -= top > 0 ? 1 : 0;
    left -= left > 0 ? 1 : 0;
    bottom += bottom + 1 < size ? 1 : 0;
    right += right + 1 < size ? 1 : 0;
    return {top, left, bottom - top + 1, right - left + 1};
}

// Iterative deepening over the window's states, from the state before a stretch to the state
// after it, bounded by the tiles' summed grid distance to where the stretch leaves them (each
// move brings one tile one step, so the bound never overestimates).
class StretchSearch {
  public:
    // `grid` holds the window before the stretch, tiles numbered from 1 and the blank 0;
    // `stretch` the stretch's codes, which keep the blank inside the window.
    StretchSearch(Window window, const std::array<std::uint8_t, MAX_WINDOW_CELLS>& grid,
                  std::string_view stretch, Poller& poller)
        : width_(window.width), height_(window.height), grid_(grid), poller_(poller) {
        std::size_t cells = width_ * height_;
        blank_ = static_cast<std::size_t>(std::find(grid_.begin(), grid_.begin() + cells, 0) -
                                          grid_.begin());
        std::array<std::uint8_t, MAX_WINDOW_CELLS> after = grid_;
        std::size_t blank = blank_;
        for (char code : stretch) {
            blank = play_on(after, blank, code, width_);
        }
        for (std::size_t cell = 0; cell < cells; ++cell) {
            if (after[cell] != 0) {
                target_row_[after[cell]] = static_cast<std::uint8_t>(cell / width_);
                target_column_[after[cell]] = static_cast<std::uint8_t>(cell % width_);
            }
        }
        for (std::size_t cell = 0; cell < cells; ++cell) {
            if (grid_[cell] != 0) {
                distance_ += axis_distance(cell / width_, target_row_[grid_[cell]]) +
                             axis_distance(cell % width_, target_column_[grid_[cell]]);
            }
        }
        blank_row_ = blank_ / width_;
        blank_column_ = blank_ % width_;
    }

    // A sequence shorter than `length` between the two states, if the search finds one within
    // its node limit.
    std::optional<std::string> shorter_than(std::size_t length) {
        // Every move changes the summed distance by one: lengths of the distance's parity only.
        for (std::size_t bound = distance_; bound + 2 <= length && nodes_ < STRETCH_NODE_LIMIT;
             bound += 2) {
            path_.clear();
            if (deepen(distance_, bound, NO_DIRECTION)) {
                return path_;
            }
        }
        return std::nullopt;
    }

  private:
    // The codes by direction, in pairs: a direction's inverse is `direction ^ 1`.
    static constexpr char CODES[] = {'U', 'D', 'L', 'R'};
    static constexpr int NO_DIRECTION = 4;

    bool deepen(std::size_t distance, std::size_t bound, int last) {
        if (distance == 0) {
            return true;
        }
        if (path_.size() + distance > bound || nodes_ >= STRETCH_NODE_LIMIT) {
            return false;
        }
        ++nodes_;
        poller_.tick();
        for (int direction = 0; direction < 4; ++direction) {
            bool vertical = direction < 2;
            bool toward_start = (direction & 1) == 0;
            std::size_t& blank_line = vertical ? blank_row_ : blank_column_;
            std::size_t lines = vertical ? height_ : width_;
            if ((toward_start ? blank_line == 0 : blank_line + 1 == lines) ||
                direction == (last ^ 1)) {
                continue;
            }
            std::size_t tile_line = toward_start ? blank_line - 1 : blank_line + 1;
            std::size_t from = blank_;
            std::size_t to = step_from(from, CODES[direction], width_);
            std::uint8_t tile = grid_[to];
            // The tile moves along one axis only, into the blank's line.
            std::size_t target = vertical ? target_row_[tile] : target_column_[tile];
            std::size_t moved =
                distance + axis_distance(blank_line, target) - axis_distance(tile_line, target);
            // A move the bound cannot afford is not played: the search below would stop at once.
            if (moved != 0 && path_.size() + 1 + moved > bound) {
                continue;
            }
            grid_[from] = tile;
            grid_[to] = 0;
            blank_ = to;
            std::size_t blank_was = blank_line;
            blank_line = tile_line;
            path_.push_back(CODES[direction]);
            if (deepen(moved, bound, direction)) {
                return true;
            }
            path_.pop_back();
            blank_line = blank_was;
            blank_ = from;
            grid_[to] = tile;
            grid_[from] = 0;
        }
        return false;
    }

    std::size_t width_;
    std::size_t height_;
    std::array<std::uint8_t, MAX_WINDOW_CELLS> grid_;
    // Where the stretch leaves each tile.
    std::array<std::uint8_t, MAX_WINDOW_CELLS + 1> target_row_{};
    std::array<std::uint8_t, MAX_WINDOW_CELLS + 1> target_column_{};
    Poller& poller_;
    std::size_t blank_ = 0;
    std::size_t blank_row_ = 0;
    std::size_t blank_column_ = 0;
    std::size_t distance_ = 0;
    std::uint64_t nodes_ = 0;
    std::string path_;
};

// One pass of stretches of `length` moves, each starting half a stretch after the last, over
// `board`, the board before `moves` with the blank at `blank`; when it returns, the board is as it
// found it.
void shorten_stretches(std::vector<std::int32_t>& board, std::size_t blank, std::size_t size,
                       std::string& moves, std::size_t length, Poller& poller) {
    std::size_t at = 0;
    while (at + 2 < moves.size()) {
        std::size_t stretch = std::min(length, moves.size() - at);
        poller.tick();
        Window window = window_of(blank, std::string_view(moves).substr(at, stretch), size);
        if (window.height * window.width <= MAX_WINDOW_CELLS) {
            // The window's tiles, numbered in reading order; the blank 0.
            std::array<std::uint8_t, MAX_WINDOW_CELLS> grid{};
            std::uint8_t next = 0;
            for (std::size_t row = 0; row < window.height; ++row) {
                for (std::size_t column = 0; column < window.width; ++column) {
                    bool is_blank = board[(window.top + row) * size + window.left + column] == 0;
                    grid[row * window.width + column] = is_blank ? 0 : ++next;
                }
            }
            StretchSearch search(window, grid, std::string_view(moves).substr(at, stretch),
                                 poller);
            if (std::optional<std::string> shorter = search.shorter_than(stretch)) {
                moves.replace(at, stretch, *shorter);
            }
        }
        for (std::size_t end = std::min(moves.size(), at + length / 2); at < end; ++at) {
            blank = play_on(board, blank, moves[at], size);
        }
    }
    // Back through what was played, rather than copying a large board again for the next pass.
    while (at > 0) {
        blank = play_on(board, blank, inverse(moves[--at]), size);
    }
}

} // namespace

void shorten(std::span<const std::int32_t> cells, std::size_t size, std::string& moves,
             const Interruption& interruption) {
    Poller poller(interruption);
    std::vector<std::int32_t> board(cells.begin(), cells.end());
    auto blank =
        static_cast<std::size_t>(std::find(board.begin(), board.end(), 0) - board.begin());
    for (std::size_t length : STRETCHES) {
        shorten_stretches(board, blank, size, moves, length, poller);
    }
}

} // namespace tavrin::solver
