#include "puzzle.hpp"

#include "upper_case.hpp"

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

} // namespace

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
    mismatched_cells_ = 0;
    started_ms_ = to_epoch_millis(clock());
    size_ = size;
    if (shuffled) {
        shuffle(thread_shuffle_generator());
    }
}

void Puzzle::swap_blank_with(std::uint64_t target) noexcept {
    const std::int32_t tile = cells_[target];
    // Each of the two cells may enter or leave agreement with its goal.
    const auto wrong = [this](std::uint64_t index, std::int32_t value) -> std::uint64_t {
        return goal_at(index) != value ? 1 : 0;
    };
    mismatched_cells_ -= wrong(blank_, 0) + wrong(target, tile);
    mismatched_cells_ += wrong(blank_, tile) + wrong(target, 0);
    cells_[blank_] = tile;
    cells_[target] = 0;
    blank_ = target;
}

std::string_view Puzzle::move_tile(std::string_view direction) {
    cmds_.append(direction);
    const DirectionOffset* offset = find_direction(direction);
    if (offset == nullptr) {
        return {};
    }
    const std::uint64_t row = blank_ / size_;
    const std::uint64_t column = blank_ % size_;
    // The edge rules: a move off the board changes nothing.
    if ((offset->row_delta < 0 && row == 0) || (offset->row_delta > 0 && row == size_ - 1) ||
        (offset->column_delta < 0 && column == 0) ||
        (offset->column_delta > 0 && column == size_ - 1)) {
        return {};
    }
    const auto target = static_cast<std::uint64_t>(static_cast<std::int64_t>(blank_) +
                                                   static_cast<std::int64_t>(offset->row_delta) *
                                                       static_cast<std::int64_t>(size_) +
                                                   offset->column_delta);
    swap_blank_with(target);
    return offset->code;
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
    return for_each_upper_char(sequence, [this](std::string_view character) {
        move_tile(character);
        return check();
    });
}

std::string Puzzle::duration(WallClock clock) const {
    const u128 now_ms = to_epoch_millis(clock());
    return format_elapsed(now_ms > started_ms_ ? now_ms - started_ms_ : 0);
}

void Puzzle::shuffle(ShuffleGenerator& generator) {
    for (std::size_t step = 0; step < SHUFFLE_STEPS; ++step) {
        move_tile(SHUFFLE_DIRECTIONS[generator.draw_direction()]);
    }
}

} // namespace tavrin
