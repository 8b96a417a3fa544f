// libFuzzer target for the engine: arbitrary bytes choose a board size and a run of move_tile and
// move_sequence calls, and after every call the Puzzle is checked against a full scan of its
// board and against a plain model of the rules (scan for the blank, edge rules, exact codes).
//
// Input: byte 0 picks the size. Then operations until the bytes run out, each an opcode byte
// followed by its operand bytes:
//   opcode % 8 == 0..2  move_tile with the next opcode / 8 bytes (up to 31)
//   opcode % 8 == 3..4  move_sequence with the next opcode / 8 bytes
//   opcode % 8 == 5     move_sequence with the next (next byte) * 4 bytes (longer runs)
//   opcode % 8 == 6     move_tile or move_sequence with a slice of the Puzzle's own log
//   opcode % 8 == 7     shuffle with a generator seeded from the next 32 bytes
#include "engine/puzzle.hpp"
#include "engine/upper_case.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tavrin::Puzzle;

constexpr std::uint64_t SIZES[] = {1, 2, 3, 4, 5, 7, 16};

[[noreturn]] void broken(const char* what, int line) {
    std::fprintf(stderr, "fuzz_engine: invariant broken at line %d: %s\n", line, what);
    std::abort();
}
#define REQUIRE(condition)                                                                        \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            broken(#condition, __LINE__);                                                         \
        }                                                                                         \
    } while (false)

tavrin::ClockReading fixed_clock() noexcept {
    return {1'700'000'000, 0};
}

// The entropy source reads the seed the input supplied; libFuzzer runs one input at a time.
std::array<std::byte, 32> next_seed{};
int input_entropy(std::span<std::byte> buffer) noexcept {
    std::fill(buffer.begin(), buffer.end(), std::byte{0});
    std::memcpy(buffer.data(), next_seed.data(), std::min(buffer.size(), next_seed.size()));
    return 0;
}

// The rules read literally, with no bookkeeping to get wrong.
class Model {
  public:
    explicit Model(std::uint64_t size) : size_(size), cells_(size * size) {
        for (std::uint64_t i = 0; i < cells_.size(); ++i) {
            cells_[i] = static_cast<std::int32_t>((i + 1) % cells_.size());
        }
    }

    // True when the blank moved.
    bool move_tile(std::string_view text) {
        log_.append(text);
        const auto blank = static_cast<std::uint64_t>(std::find(cells_.begin(), cells_.end(), 0) -
                                                      cells_.begin());
        const std::uint64_t row = blank / size_;
        const std::uint64_t column = blank % size_;
        std::uint64_t target = 0;
        if (text == "U" && row > 0) {
            target = blank - size_;
        } else if (text == "D" && row + 1 < size_) {
            target = blank + size_;
        } else if (text == "L" && column > 0) {
            target = blank - 1;
        } else if (text == "R" && column + 1 < size_) {
            target = blank + 1;
        } else {
            return false;
        }
        cells_[blank] = cells_[target];
        cells_[target] = 0;
        return true;
    }

    bool solved() const {
        for (std::uint64_t i = 0; i < cells_.size(); ++i) {
            if (cells_[i] != static_cast<std::int32_t>((i + 1) % cells_.size())) {
                return false;
            }
        }
        return true;
    }

    void clear_log() { log_.clear(); }
    const std::string& log() const { return log_; }
    const std::vector<std::int32_t>& cells() const { return cells_; }

  private:
    std::uint64_t size_;
    std::vector<std::int32_t> cells_;
    std::string log_;
};

void check_invariants(const Puzzle& puzzle, const Model& model) {
    const std::uint64_t cell_count = puzzle.size() * puzzle.size();
    const std::span<const std::int32_t> board = puzzle.board();
    REQUIRE(board.size() == cell_count);
    std::vector<bool> seen(cell_count, false);
    std::uint64_t blank = cell_count;
    std::uint64_t mismatched = 0;
    for (std::uint64_t i = 0; i < cell_count; ++i) {
        const std::int32_t value = board[i];
        REQUIRE(value >= 0 && static_cast<std::uint64_t>(value) < cell_count);
        REQUIRE(!seen[static_cast<std::size_t>(value)]);
        seen[static_cast<std::size_t>(value)] = true;
        if (value == 0) {
            blank = i;
        }
        REQUIRE(puzzle.goal_at(i) == static_cast<std::int32_t>((i + 1) % cell_count));
        mismatched += board[i] != puzzle.goal_at(i) ? 1 : 0;
    }
    REQUIRE(puzzle.blank_index() == blank);
    REQUIRE(puzzle.mismatched_cells() == mismatched);
    REQUIRE(puzzle.check() == (mismatched == 0));
    REQUIRE(std::equal(board.begin(), board.end(), model.cells().begin(), model.cells().end()));
    REQUIRE(puzzle.cmds() == model.log());
}

void play_tile(Puzzle& puzzle, Model& model, std::string_view direction) {
    const std::string expected_log = puzzle.cmds() + std::string(direction);
    const std::string argument(direction); // the view may point into the log itself
    const bool moved = model.move_tile(argument);
    const std::string_view result = puzzle.move_tile(direction);
    REQUIRE(result == (moved ? std::string_view(argument) : std::string_view()));
    REQUIRE(puzzle.cmds() == expected_log);
}

void play_sequence(Puzzle& puzzle, Model& model, std::string_view sequence) {
    const std::string argument(sequence);
    // Walk the upper-cased text independently: the log must hold exactly what was played.
    model.clear_log();
    std::size_t played = 0;
    const bool expected = tavrin::for_each_upper_char(argument, [&](std::string_view character) {
        model.move_tile(character);
        ++played;
        return model.solved();
    });
    const bool result = puzzle.move_sequence(sequence);
    REQUIRE(result == expected);
    // True exactly when a character was played and the board was solved after the last one.
    REQUIRE(result == (played > 0 && puzzle.check()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    Puzzle puzzle = Puzzle::unshuffled(SIZES[data[0] % std::size(SIZES)], fixed_clock);
    Model model(puzzle.size());
    check_invariants(puzzle, model);

    std::size_t position = 1;
    const auto take = [&](std::size_t count) {
        const std::string_view bytes = input.substr(position, count);
        position += bytes.size();
        return bytes;
    };
    while (position < input.size()) {
        const auto opcode = static_cast<std::uint8_t>(input[position++]);
        const unsigned operand = opcode / 8;
        switch (opcode % 8) {
        case 0:
        case 1:
        case 2:
            play_tile(puzzle, model, take(operand));
            break;
        case 3:
        case 4:
            play_sequence(puzzle, model, take(operand));
            break;
        case 5: {
            const std::string_view length = take(1);
            play_sequence(puzzle, model,
                          take(length.empty() ? 0 : 4u * static_cast<std::uint8_t>(length[0])));
            break;
        }
        case 6: {
            // A slice of the Puzzle's own log: the call must not read it after changing it.
            const std::string_view where = take(2);
            const std::string& log = puzzle.cmds();
            const std::size_t start = log.empty() || where.empty()
                                          ? 0
                                          : static_cast<std::uint8_t>(where[0]) % log.size();
            const std::size_t length = where.size() < 2 ? 0 : static_cast<std::uint8_t>(where[1]);
            const std::string_view slice = std::string_view(log).substr(start, length);
            if (operand % 2 == 0) {
                play_tile(puzzle, model, slice);
            } else {
                play_sequence(puzzle, model, slice);
            }
            break;
        }
        case 7: {
            const std::string_view seed = take(next_seed.size());
            next_seed.fill(std::byte{0});
            std::memcpy(next_seed.data(), seed.data(), seed.size());
            auto generator = tavrin::ShuffleGenerator::seeded_from(input_entropy);
            const std::size_t logged = puzzle.cmds().size();
            puzzle.shuffle(generator);
            // The shuffle plays through the same rules: replay what it logged on the model.
            REQUIRE(puzzle.cmds().size() == logged + tavrin::SHUFFLE_STEPS);
            for (const char code : puzzle.cmds().substr(logged)) {
                REQUIRE(code == 'U' || code == 'D' || code == 'L' || code == 'R');
                model.move_tile(std::string_view(&code, 1));
            }
            break;
        }
        }
        check_invariants(puzzle, model);
    }
    return 0;
}
