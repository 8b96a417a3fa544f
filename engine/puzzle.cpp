#include "puzzle.hpp"

#include "upper_case.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <optional>
#include <pthread.h>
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

// Where a byte sends the blank when it is played as a one-byte direction text: a row step and a
// column step. The two tables lie side by side so that the move loop reaches both from one base
// register. A byte that is no direction code gets a row step past every board (rows stay below
// MAX_SIZE), so it is refused like a move off the edge.
struct ByteSteps {
    std::array<std::int32_t, 256> row;
    std::array<std::int32_t, 256> column;
};

// `fold_case` looks the byte up as sequence play does, after upper-casing.
constexpr ByteSteps byte_steps(bool fold_case) {
    ByteSteps table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        const unsigned played =
            fold_case && byte >= 'a' && byte <= 'z' ? byte - ('a' - 'A') : byte;
        const char text[1] = {static_cast<char>(played)};
        const DirectionOffset* entry = find_direction(std::string_view(text, 1));
        table.row[byte] =
            entry != nullptr ? entry->row_delta : static_cast<std::int32_t>(MAX_SIZE);
        table.column[byte] = entry != nullptr ? entry->column_delta : 0;
    }
    return table;
}
// const, not constexpr: an ordinary build still fills them at compile time, while g++'s
// UndefinedBehaviorSanitizer, which cannot evaluate byte_steps as a constant, fills them at load.
const ByteSteps STEPS_OF_BYTE = byte_steps(false);
const ByteSteps PLAYED_STEPS_OF_BYTE = byte_steps(true);

// `to` when it is below `size`, else `from`, always as a conditional move: a branch would be
// mispredicted one time in four on a small board. GCC 12 turns the plain `?:` into a branch in
// the shuffle's loop (not in the sequence loop, where the plain form also folds better), so
// x86-64 spells the instruction out; `from` is the operand written, as callers assign back to it.
inline std::uint32_t on_board_or(std::uint32_t to, std::uint32_t size,
                                 std::uint32_t from) noexcept {
#if defined(__x86_64__)
    asm("cmpl %[size], %[to]\n\tcmovbl %[to], %[from]"
        : [from] "+r"(from)
        : [to] "r"(to), [size] "r"(size)
        : "cc");
    return from;
#else
    return to < size ? to : from;
#endif
}

// The shuffle's codes as bytes, one load per draw where the string views take two.
constexpr std::array<char, SHUFFLE_DIRECTIONS.size()> SHUFFLE_CODES = [] {
    std::array<char, SHUFFLE_DIRECTIONS.size()> codes{};
    for (std::size_t index = 0; index < codes.size(); ++index) {
        codes[index] = SHUFFLE_DIRECTIONS[index][0];
    }
    return codes;
}();

// The end of the run of ASCII bytes that starts at `byte`, eight bytes at a time.
const unsigned char* ascii_run_end(const unsigned char* byte, const unsigned char* end) noexcept {
    while (end - byte >= 8) {
        std::uint64_t word;
        std::memcpy(&word, byte, sizeof word);
        if ((word & 0x8080'8080'8080'8080u) != 0) {
            break;
        }
        byte += 8;
    }
    while (byte != end && *byte < 0x80) {
        ++byte;
    }
    return byte;
}

static_assert(MAX_SIZE * MAX_SIZE <= std::numeric_limits<std::uint32_t>::max(),
              "a walk keeps cell indices in 32 bits");

// Counts the forks this process came out of as a child. Only the child handler writes it, while
// the child has its one thread; atomic all the same, since nothing orders that write before the
// reads of threads the child starts later.
std::atomic<std::uint64_t> fork_generation{0};

void count_fork_in_child() noexcept {
    fork_generation.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

// Runs of moves are played on these locals: kept in registers, they need no reload after each
// write to the log, which as char may alias anything. Indices fit 32 bits (MAX_SIZE), which makes
// the row * size product and the compares a little cheaper in the move loop.
//
// While a walk runs, the blank's cell is not kept at 0: it holds whatever tile last left it. A
// refused move then reads that cell and writes the same value back, which changes nothing, and
// a legal move overwrites it; finish_walk writes the 0. That saves a store per move.
struct Puzzle::Walk {
    std::int32_t* cells;
    std::uint32_t size;
    // The blank's cell index + 1, which is the tile that belongs in that cell: the misplaced
    // count then compares a tile with it directly, one instruction less per move. It is 64 bits
    // wide, which spares a widening before it addresses the cell.
    std::uint64_t blank_goal;
    std::uint32_t row;
    std::uint32_t column;
    std::uint64_t misplaced; // tiles off their goal cell

    std::int32_t& cell_of_goal(std::uint64_t goal) const noexcept {
        return cells[goal - 1]; // the - 1 folds into the address
    }

    // Moves the blank as `steps` says for `byte` unless that leaves the board, without the
    // misplaced count; returns the tile that slid into the blank's old cell (its own value when
    // refused). Free of branches, because a played text is unpredictable: a refused move swaps
    // the blank with itself.
    // `spelled_out` picks on_board_or() over the plain `?:` (see there).
    template <bool spelled_out = false>
    std::uint64_t move(const ByteSteps& steps, unsigned byte) noexcept {
        // A step changes the row or the column, never both, so each can be kept on the board on
        // its own; off the board is past the last row or column, as -1 wraps around.
        const std::uint32_t to_row = row + static_cast<std::uint32_t>(steps.row[byte]);
        const std::uint32_t to_column = column + static_cast<std::uint32_t>(steps.column[byte]);
        if constexpr (spelled_out) {
            row = on_board_or(to_row, size, row);
            column = on_board_or(to_column, size, column);
        } else {
            row = to_row < size ? to_row : row;
            column = to_column < size ? to_column : column;
        }
        const std::uint64_t target_goal = row * size + column + 1;
        const auto tile = static_cast<std::uint32_t>(cell_of_goal(target_goal));
        cell_of_goal(blank_goal) = static_cast<std::int32_t>(tile);
        blank_goal = target_goal;
        return tile;
    }

    // move() with the misplaced count kept; true when the blank moved.
    bool step(const ByteSteps& steps, unsigned byte) noexcept {
        const std::uint64_t from_goal = blank_goal;
        const std::uint64_t tile = move(steps, byte);
        // The tile slid from the blank's new cell to its old one.
        misplaced += std::uint64_t{tile == blank_goal};
        misplaced -= std::uint64_t{tile == from_goal};
        return blank_goal != from_goal;
    }
};

Puzzle::Walk Puzzle::start_walk() noexcept {
    return {cells_.get(),
            static_cast<std::uint32_t>(size_),
            blank_ + 1,
            static_cast<std::uint32_t>(blank_row_),
            static_cast<std::uint32_t>(blank_column_),
            misplaced_tiles_};
}

void Puzzle::finish_walk(const Walk& walk) noexcept {
    walk.cell_of_goal(walk.blank_goal) = 0;
    blank_ = walk.blank_goal - 1;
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
    // A forked child starts with a copy of its parent's generators; it seeds afresh, as a thread
    // does, every generator it uses. No generator exists before the handler is in place.
    static const bool forks_counted = [] {
        if (const int error = pthread_atfork(nullptr, nullptr, count_fork_in_child); error != 0) {
            throw Fault(std::string("Failed to initialize the thread's random generator: ") +
                        std::strerror(error));
        }
        return true;
    }();
    static_cast<void>(forks_counted);
    struct Seeded {
        ShuffleGenerator generator;
        std::uint64_t fork_generation;
    };
    thread_local std::optional<Seeded> seeded;
    const std::uint64_t generation = fork_generation.load(std::memory_order_relaxed);
    if (!seeded || seeded->fork_generation != generation) {
        seeded.emplace(Seeded{ShuffleGenerator::seeded_from(system_entropy), generation});
    }
    return seeded->generator;
}

Puzzle::Puzzle(std::uint64_t size, WallClock clock, Interruption interruption)
    : Puzzle(size, clock, interruption, true) {}

Puzzle Puzzle::unshuffled(std::uint64_t size, WallClock clock) {
    return Puzzle(size, clock, Interruption(), false);
}

Puzzle::Puzzle(std::uint64_t size, WallClock clock, Interruption interruption, bool shuffled) {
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
    // A stop between blocks frees the cells with the unfinished Puzzle.
    const std::uint64_t tiles = cell_count - 1;
    for (std::uint64_t block = 0; block < tiles; block += FILL_CELLS_PER_POLL) {
        if (block != 0 && interruption.requested()) [[unlikely]] {
            throw Interrupted();
        }
        const std::uint64_t block_end = std::min(tiles, block + FILL_CELLS_PER_POLL);
        for (std::uint64_t index = block; index < block_end; ++index) {
            cells_[index] = static_cast<std::int32_t>(index + 1);
        }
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
    Walk walk = start_walk();
    const bool moved = walk.step(STEPS_OF_BYTE, static_cast<unsigned char>(code));
    finish_walk(walk);
    return moved ? find_direction(std::string_view(&code, 1))->code : std::string_view();
}

bool Puzzle::play_character(std::string_view character) {
    return for_each_upper_char(character, [this](std::string_view upper) {
        move_tile(upper);
        return check();
    });
}

bool Puzzle::move_sequence(std::string_view sequence, Interruption interruption) {
    // A view into our own log would dangle once the log is emptied.
    std::string own_copy;
    const std::less<const char*> before;
    if (!cmds_.empty() && !before(sequence.data(), cmds_.data()) &&
        before(sequence.data(), cmds_.data() + cmds_.size())) {
        own_copy.assign(sequence);
        sequence = own_copy;
    }
    cmds_.clear();
    cmds_.reserve(sequence.size()); // upper-casing keeps the length of ASCII text
    std::size_t next_poll = SEQUENCE_BYTES_PER_POLL;
    std::size_t position = 0;
    while (position < sequence.size()) {
        // The board and the log agree here, so a stop leaves them as played.
        if (position >= next_poll) [[unlikely]] {
            if (interruption.requested()) {
                throw Interrupted();
            }
            next_poll = position + SEQUENCE_BYTES_PER_POLL;
        }
        // 1. A run of ASCII up to the next poll: the moves first, then the part played goes into
        //    the log at once, upper-cased (only a..z change).
        const std::size_t run_start = position;
        const auto* byte = reinterpret_cast<const unsigned char*>(sequence.data()) + position;
        const auto* const end = reinterpret_cast<const unsigned char*>(sequence.data()) +
                                std::min(sequence.size(), next_poll);
        // The run's end is found first, so that the move loop tests one thing per byte.
        const auto* const run_end = ascii_run_end(byte, end);
        // Room in the log before the board moves: if growing the log fails, nothing was played.
        cmds_.reserve(cmds_.size() + static_cast<std::size_t>(run_end - byte));
        Walk walk = start_walk();
        bool solved = false;
        while (byte != run_end) {
            walk.step(PLAYED_STEPS_OF_BYTE, *byte++);
            if (walk.misplaced == 0) {
                solved = true;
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
        // 2. One character through the full mapping: a non-ASCII one, one byte of malformed
        //    UTF-8, or, where a block ends, whatever comes next, which plays the same this way.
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
    const std::uint64_t cell_count = size_ * size_;
    if (cell_count > SHUFFLE_STEPS) {
        for (std::size_t step = 0; step < SHUFFLE_STEPS; ++step) {
            const char code = SHUFFLE_CODES[local.draw_direction()];
            log[step] = code;
            walk.step(STEPS_OF_BYTE, static_cast<unsigned char>(code));
        }
        finish_walk(walk);
    } else {
        // A board of fewer cells than moves: counting its misplaced tiles once afterwards costs
        // less than keeping the count after every move, and stays within construction's O(n^2).
        for (std::size_t step = 0; step < SHUFFLE_STEPS; ++step) {
            const char code = SHUFFLE_CODES[local.draw_direction()];
            log[step] = code;
            walk.move<true>(STEPS_OF_BYTE, static_cast<unsigned char>(code));
        }
        finish_walk(walk);
        std::uint64_t mismatched = 0;
        for (std::uint64_t index = 0; index < cell_count; ++index) {
            mismatched += std::uint64_t{cells_[index] != goal_at(index)};
        }
        // The blank's cell mismatches unless it is the last, and holds no tile.
        misplaced_tiles_ = mismatched - std::uint64_t{blank_ + 1 != cell_count};
    }
    generator = local;
}

} // namespace tavrin
