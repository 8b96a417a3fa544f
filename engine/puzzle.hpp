// The sliding-tile puzzle engine: one plain value type, no Python anywhere.
#pragma once

#include "fault.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tavrin {

__extension__ typedef unsigned __int128 u128;

// A wall-clock reading as clock_gettime(CLOCK_REALTIME) gives it; seconds < 0 is before the epoch.
struct ClockReading {
    std::int64_t seconds;
    std::int64_t nanoseconds; // 0..999'999'999
};

// The clock is a plain function so that tests can stand in for the system's.
using WallClock = ClockReading (*)();
ClockReading system_wall_clock() noexcept;

// Whole milliseconds since the Unix epoch; a reading before the epoch is a Fault.
u128 to_epoch_millis(ClockReading reading);

// "h:m:s" for an elapsed time in milliseconds: no padding, hours unbounded, sub-seconds dropped.
std::string format_elapsed(u128 elapsed_ms);

struct DirectionOffset {
    std::string_view code;
    std::int32_t row_delta;
    std::int32_t column_delta;
};

// Exact-match map from direction code to where the blank goes.
inline constexpr std::array<DirectionOffset, 4> DIRECTION_OFFSETS{{
    {"U", -1, 0},
    {"D", 1, 0},
    {"L", 0, -1},
    {"R", 0, 1},
}};

// The entry whose code equals `direction` byte for byte, or nullptr.
constexpr const DirectionOffset* find_direction(std::string_view direction) noexcept {
    for (const auto& entry : DIRECTION_OFFSETS) {
        if (entry.code == direction) {
            return &entry;
        }
    }
    return nullptr;
}

inline constexpr std::size_t SHUFFLE_STEPS = 1000;
inline constexpr std::array<std::string_view, 4> SHUFFLE_DIRECTIONS{"U", "D", "L", "R"};

// Largest side whose top tile, n*n - 1, still fits a signed 32-bit cell.
inline constexpr std::uint64_t MAX_SIZE = 46340;

// Fills a buffer from the operating system's entropy source; returns 0 or an errno value.
using EntropySource = int (*)(std::span<std::byte> buffer);
int system_entropy(std::span<std::byte> buffer) noexcept;

// xoshiro256**: small, fast, and with 64 uniform bits per call, so 2-bit draws carry no bias.
class ShuffleGenerator {
  public:
    // A Fault naming the entropy source's error when it cannot be read.
    static ShuffleGenerator seeded_from(EntropySource source);

    std::uint64_t next() noexcept;
    // Uniform over 0..3: two bits at a time from one 64-bit output.
    unsigned draw_direction() noexcept;

  private:
    ShuffleGenerator() = default;
    std::array<std::uint64_t, 4> state_{};
    std::uint64_t spare_bits_ = 0;
    unsigned spare_count_ = 0;
};

// The calling thread's generator, seeded on its first use.
ShuffleGenerator& thread_shuffle_generator();

class Puzzle {
  public:
    // A goal-ordered board of `size` x `size`, stamped with `clock`, then shuffled.
    explicit Puzzle(std::uint64_t size, WallClock clock = system_wall_clock);
    // The same without the shuffle: the board stays in goal order and the log empty.
    static Puzzle unshuffled(std::uint64_t size, WallClock clock = system_wall_clock);

    Puzzle(Puzzle&&) noexcept = default;
    Puzzle& operator=(Puzzle&&) noexcept = default;
    Puzzle(const Puzzle&) = delete;
    Puzzle& operator=(const Puzzle&) = delete;

    // Logs `direction`, then moves the blank when it is a code and the target is on the board.
    // Returns the code that moved the blank, or an empty view.
    std::string_view move_tile(std::string_view direction);
    // True when the board equals the goal.
    // With every tile in its goal cell the blank holds the one left, the last.
    bool check() const noexcept { return misplaced_tiles_ == 0; }
    // Empties the log and plays the upper-cased text one character at a time, stopping as soon
    // as a character leaves the board solved.
    bool move_sequence(std::string_view sequence);
    // Time since construction by `clock`, as "h:m:s"; a clock set back reads "0:0:0".
    std::string duration(WallClock clock = system_wall_clock) const;

    void shuffle(ShuffleGenerator& generator);

    std::uint64_t size() const noexcept { return size_; }
    u128 started_ms() const noexcept { return started_ms_; }
    const std::string& cmds() const noexcept { return cmds_; }
    // Row-major cells, size() * size() of them.
    std::span<const std::int32_t> board() const noexcept {
        return {cells_.get(), static_cast<std::size_t>(size_ * size_)};
    }
    std::int32_t goal_at(std::uint64_t index) const noexcept {
        return index + 1 == size_ * size_ ? 0 : static_cast<std::int32_t>(index + 1);
    }
    std::uint64_t blank_index() const noexcept { return blank_; }
    // The misplaced tiles and, away from the last cell, the blank's cell.
    std::uint64_t mismatched_cells() const noexcept {
        return misplaced_tiles_ + (blank_ + 1 != size_ * size_ ? 1 : 0);
    }

  private:
    // The blank's bookkeeping in locals while a run of moves is played (defined in puzzle.cpp).
    struct Walk;

    Puzzle(std::uint64_t size, WallClock clock, bool shuffled);
    Walk start_walk() noexcept;
    void finish_walk(const Walk& walk) noexcept;
    // Plays one character through the full mapping; true when the board is then solved.
    bool play_character(std::string_view character);

    u128 started_ms_ = 0;
    std::uint64_t size_ = 0;
    std::string cmds_;
    std::unique_ptr<std::int32_t[]> cells_;
    // Kept up to date by every move, so that moves and the solved check never scan the board,
    // and a move needs no division to find the blank's row and column.
    std::uint64_t blank_ = 0;
    std::uint64_t blank_row_ = 0;
    std::uint64_t blank_column_ = 0;
    std::uint64_t misplaced_tiles_ = 0;
};

} // namespace tavrin
