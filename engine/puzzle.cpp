#include "puzzle.hpp"

#include "upper_case.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <sys/random.h>

namespace tavrin {

namespace {

std::string u128_to_string(u128 value) {
    char digits[40];
    std::size_t start = sizeof digits;
    do {
        digits[--start] = static_cast<char>('0' + static_cast<unsigned>(value % 10));
        value /= 10;
    } while (value != 0);
    return std::string(digits + start, sizeof digits - start);
}

std::uint64_t rotate_left(std::uint64_t x, int k) noexcept {
    return (x << k) | (x >> (64 - k));
}

// Entry NO_MOVE of the step tables stands for every text that is no direction code. Its row
// step leads off every board (rows stay below MAX_SIZE), so it is refused like a move off the
// edge.
constexpr unsigned NO_MOVE = DIRECTION_OFFSETS.size();

struct Step {
    std::int64_t row;
    std::int64_t column;
};

constexpr std::array<Step, NO_MOVE + 1> STEPS = [] {
    std::array<Step, NO_MOVE + 1> table{};
    for (unsigned index = 0; index < NO_MOVE; ++index) {
        table[index] = {DIRECTION_OFFSETS[index].row_delta, DIRECTION_OFFSETS[index].column_delta};
    }
    table[NO_MOVE] = {static_cast<std::int64_t>(MAX_SIZE), 0};
    return table;
}();

// The step entry for each byte taken as a one-byte direction text; `fold_case` looks the byte
// up as sequence play does, after upper-casing.
constexpr std::array<std::uint8_t, 256> code_table(bool fold_case) {
    std::array<std::uint8_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        const unsigned played =
            fold_case && byte >= 'a' && byte <= 'z' ? byte - ('a' - 'A') : byte;
        const char text[1] = {static_cast<char>(played)};
        table[byte] = NO_MOVE;
        for (unsigned index = 0; index < NO_MOVE; ++index) {
            if (DIRECTION_OFFSETS[index].code == std::string_view(text, 1)) {
                table[byte] = static_cast<std::uint8_t>(index);
            }
        }
    }
    return table;
}
constexpr auto CODE_OF_BYTE = code_table(false);
constexpr auto PLAYED_CODE_OF_BYTE = code_table(true);

static_assert(
    [] {
        for (std::size_t index = 0; index < SHUFFLE_DIRECTIONS.size(); ++index) {
            if (SHUFFLE_DIRECTIONS[index] != DIRECTION_OFFSETS[index].code) {
                return false;
            }
        }
        return true;
    }(),
    "the shuffle plays a draw as the step entry of the same index");

} // namespace

// Runs of moves are played on these locals: kept in registers, they need no reload after each
// write to the log, which as char may alias anything.
struct Puzzle::Walk {
    std::int32_t* cells;
    std::uint64_t size;
    std::uint64_t blank;
    std::uint64_t row;
    std::uint64_t column;
    std::uint64_t misplaced; // tiles off their goal cell

    // Moves the blank by step entry `index` unless that leaves the board; true when it moved.
    // Free of branches, because a played text is unpredictable: a refused move swaps the blank
    // with itself, which changes nothing.
    bool step(unsigned index) noexcept {
        // A step changes the row or the column, never both, so each can be kept on the board on
        // its own; off the board is past the last row or column, as -1 wraps around.
        const std::uint64_t to_row = row + static_cast<std::uint64_t>(STEPS[index].row);
        const std::uint64_t to_column = column + static_cast<std::uint64_t>(STEPS[index].column);
        row = to_row < size ? to_row : row;
        column = to_column < size ? to_column : column;
        const std::uint64_t target = row * size + column;
        // The tile slides from the target to the blank's cell; the goal of cell i is tile i + 1.
        const auto tile = static_cast<std::uint64_t>(cells[target]);
        misplaced += std::uint64_t{tile != blank + 1};
        misplaced -= std::uint64_t{tile != target + 1};
        cells[blank] = static_cast<std::int32_t>(tile);
        cells[target] = 0;
        const bool moved = target != blank;
        blank = target;
        return moved;
    }
};

Puzzle::Walk Puzzle::start_walk() noexcept {
    return {cells_.get(), size_, blank_, blank_row_, blank_column_, misplaced_tiles_};
}

void Puzzle::finish_walk(const Walk& walk) noexcept {
    blank_ = walk.blank;
    blank_row_ = walk.row;
    blank_column_ = walk.column;
    misplaced_tiles_ = walk.misplaced;
}

ClockReading system_wall_clock() noexcept {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return {static_cast<std::int64_t>(now.tv_sec), static_cast<std::int64_t>(now.tv_nsec)};
}

u128 to_epoch_millis(ClockReading reading) {
    if (reading.seconds < 0) {
        // timespec keeps nanoseconds positive, so -1 s + 0.25e9 ns is 0.75 s before the epoch.
        const auto before_ns = static_cast<u128>(-(reading.seconds + 1)) * 1'000'000'000u +
                               static_cast<u128>(1'000'000'000 - reading.nanoseconds);
        throw Fault("Time went backwards: the wall clock reads " + u128_to_string(before_ns) +
                    " ns before the Unix epoch");
    }
    return static_cast<u128>(reading.seconds) * 1000u +
           static_cast<u128>(reading.nanoseconds) / 1'000'000u;
}

std::string format_elapsed(u128 elapsed_ms) {
    const u128 hours = elapsed_ms / 3'600'000u;
    const u128 minutes = (elapsed_ms % 3'600'000u) / 60'000u;
    const u128 seconds = (elapsed_ms % 60'000u) / 1'000u;
    return u128_to_string(hours) + ':' + u128_to_string(minutes) + ':' + u128_to_string(seconds);
}

int system_entropy(std::span<std::byte> buffer) noexcept {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ssize_t got = getrandom(buffer.data() + filled, buffer.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        filled += static_cast<std::size_t>(got);
    }
    return 0;
}

ShuffleGenerator ShuffleGenerator::seeded_from(EntropySource source) {
    ShuffleGenerator generator;
    std::array<std::byte, sizeof generator.state_> seed{};
    if (const int error = source(seed); error != 0) {
        throw Fault(std::string("Failed to initialize the thread's random generator: ") +
                    std::strerror(error));
    }
    std::memcpy(generator.state_.data(), seed.data(), seed.size());
    if (generator.state_ == std::array<std::uint64_t, 4>{}) {
        generator.state_[0] = 1; // the one state xoshiro never leaves
    }
    return generator;
}

std::uint64_t ShuffleGenerator::next() noexcept {
    auto& s = state_;
    const std::uint64_t result = rotate_left(s[1] * 5, 7) * 9;
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotate_left(s[3], 45);
    return result;
}

unsigned ShuffleGenerator::draw_direction() noexcept {
    if (spare_count_ == 0) {
        spare_bits_ = next();
        spare_count_ = 32;
    }
    const auto draw = static_cast<unsigned>(spare_bits_ & 3u);
    spare_bits_ >>= 2;
    --spare_count_;
    return draw;
}

ShuffleGenerator& thread_shuffle_generator() {
    thread_local std::optional<ShuffleGenerator> generator;
    if (!generator) {
        generator = ShuffleGenerator::seeded_from(system_entropy);
    }
    return *generator;
}

Puzzle::Puzzle(std::uint64_t size, WallClock clock) : Puzzle(size, clock, true) {}

Puzzle Puzzle::unshuffled(std::uint64_t size, WallClock clock) {
    return Puzzle(size, clock, false);
}

Puzzle::Puzzle(std::uint64_t size, WallClock clock, bool shuffled) {
    if (size == 0) {
        throw Fault("Board size 0 is not allowed: a board needs at least one cell");
    }
    if (size > MAX_SIZE) {
        throw Fault("Board size " + std::to_string(size) +
                    " is too large: the largest size whose tiles fit a 32-bit cell is " +
                    std::to_string(MAX_SIZE));
    }
    const std::uint64_t cell_count = size * size;
    cells_ = std::make_unique_for_overwrite<std::int32_t[]>(cell_count);
    for (std::uint64_t index = 0; index + 1 < cell_count; ++index) {
        cells_[index] = static_cast<std::int32_t>(index + 1);
    }
    cells_[cell_count - 1] = 0;
    blank_ = cell_count - 1;
    blank_row_ = size - 1;
    blank_column_ = size - 1;
    misplaced_tiles_ = 0;
    started_ms_ = to_epoch_millis(clock());
    size_ = size;
    if (shuffled) {
        shuffle(thread_shuffle_generator());
    }
}

std::string_view Puzzle::move_tile(std::string_view direction) {
    // Every code is one byte, so a longer or empty text only goes into the log.
    if (direction.size() != 1) {
        cmds_.append(direction);
        return {};
    }
    // Read before logging: `direction` may view the log itself, which the append can move.
    const char code = direction[0];
    cmds_.push_back(code);
    const unsigned index = CODE_OF_BYTE[static_cast<unsigned char>(code)];
    Walk walk = start_walk();
    const bool moved = walk.step(index);
    finish_walk(walk);
    return moved ? DIRECTION_OFFSETS[index].code : std::string_view();
}

bool Puzzle::play_character(std::string_view character) {
    return for_each_upper_char(character, [this](std::string_view upper) {
        move_tile(upper);
        return check();
    });
}

bool Puzzle::move_sequence(std::string_view sequence) {
    // A view into our own log would dangle once the log is emptied.
    std::string own_copy;
    if (!cmds_.empty() && sequence.data() >= cmds_.data() &&
        sequence.data() < cmds_.data() + cmds_.size()) {
        own_copy.assign(sequence);
        sequence = own_copy;
    }
    cmds_.clear();
    cmds_.reserve(sequence.size()); // upper-casing keeps the length of ASCII text
    std::size_t position = 0;
    while (position < sequence.size()) {
        // 1. A run of ASCII: the moves first, then the part played goes into the log at once,
        //    upper-cased (only a..z change).
        const std::size_t run_start = position;
        const auto* byte = reinterpret_cast<const unsigned char*>(sequence.data()) + position;
        const auto* const end =
            reinterpret_cast<const unsigned char*>(sequence.data()) + sequence.size();
        Walk walk = start_walk();
        bool solved = false;
        for (; byte != end && *byte < 0x80; ++byte) {
            walk.step(PLAYED_CODE_OF_BYTE[*byte]);
            if (walk.misplaced == 0) {
                solved = true;
                ++byte;
                break;
            }
        }
        finish_walk(walk);
        position = static_cast<std::size_t>(
            byte - reinterpret_cast<const unsigned char*>(sequence.data()));
        const std::size_t logged = cmds_.size();
        cmds_.resize(logged + (position - run_start));
        std::transform(sequence.begin() + static_cast<std::ptrdiff_t>(run_start),
                       sequence.begin() + static_cast<std::ptrdiff_t>(position),
                       cmds_.begin() + static_cast<std::ptrdiff_t>(logged), [](char byte) {
                           return static_cast<char>(byte >= 'a' && byte <= 'z' ? byte - ('a' - 'A')
                                                                               : byte);
                       });
        if (solved) {
            return true;
        }
        if (position == sequence.size()) {
            break;
        }
        // 2. One non-ASCII character, or one byte of malformed UTF-8, through the full mapping.
        char32_t code_point = 0;
        const std::size_t length =
            std::max<std::size_t>(detail::decode_utf8(sequence.substr(position), code_point), 1);
        if (play_character(sequence.substr(position, length))) {
            return true;
        }
        position += length;
    }
    return false;
}

std::string Puzzle::duration(WallClock clock) const {
    const u128 now_ms = to_epoch_millis(clock());
    return format_elapsed(now_ms > started_ms_ ? now_ms - started_ms_ : 0);
}

void Puzzle::shuffle(ShuffleGenerator& generator) {
    // What move_tile does with each drawn code, with the generator and the blank in locals.
    ShuffleGenerator local = generator;
    const std::size_t logged = cmds_.size();
    cmds_.resize(logged + SHUFFLE_STEPS);
    char* log = cmds_.data() + logged;
    Walk walk = start_walk();
    for (std::size_t step = 0; step < SHUFFLE_STEPS; ++step) {
        const unsigned draw = local.draw_direction();
        log[step] = SHUFFLE_DIRECTIONS[draw][0];
        walk.step(draw);
    }
    finish_walk(walk);
    generator = local;
}

} // namespace tavrin
