/*
 * Exercises the puzzle engine through its public calls: building boards, reading the clock, single
 * moves, sequences, shuffling and stopping on request. Most move tests start from an unshuffled
 * goal board, play codes, then compare the result, the log and the engine's running counts with
 * values worked out here by hand or by a full scan. Time comes from one shared variable that keeps
 * its value between tests, so a test that depends on the time sets it first. The interruption
 * tests hand the engine a counter that records each poll and can ask to stop at a chosen one.
 */
#include "engine/puzzle.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using tavrin::ClockReading;
using tavrin::Fault;
using tavrin::Puzzle;

// A clock the tests set by hand.
ClockReading fake_now{1'700'000'000, 0};
// Reads the shared variable at each call, so a test can build a puzzle, change the variable and
// then ask for the duration as if time had passed.
ClockReading fake_clock() {
    return fake_now;
}

// Adds 123'456 ns below the millisecond, which the engine has to drop: 1'700'000'000'123 ms
// becomes 1'700'000'000 s and 123'123'456 ns. Needs a non-negative `ms`, since the remainder of a
// negative one would make the nanoseconds negative.
void set_fake_ms(std::int64_t ms) {
    fake_now = {ms / 1000, (ms % 1000) * 1'000'000 + 123'456};
}

std::vector<std::int32_t> board_of(const Puzzle& puzzle) {
    return {puzzle.board().begin(), puzzle.board().end()};
}

// The goal written out by hand, independently of the engine's formula.
std::vector<std::int32_t> expected_goal(std::uint64_t n) {
    // Needs `n` of at least 1, because the last cell is overwritten at the end. `counter` is the
    // first number of the current row: for n = 3 the second row starts at 4 and gives 4, 5, 6.
    std::vector<std::int32_t> goal;
    std::int32_t counter = 1;
    for (std::uint64_t row = 0; row < n; ++row) {
        for (std::uint64_t column = 0; column < n; ++column) {
            goal.push_back(counter + static_cast<std::int32_t>(column));
        }
        counter += static_cast<std::int32_t>(n);
    }
    goal.back() = 0;
    return goal;
}

// What the tracked blank and mismatch count must be, found by scanning.
void expect_bookkeeping_matches_scan(const Puzzle& puzzle) {
    const auto board = board_of(puzzle);
    const auto goal = expected_goal(puzzle.size());
    std::uint64_t mismatched = 0;
    // One past the last index means "no blank seen yet". A second 0 then fails the assertion in
    // the loop, and a board without any 0 fails the comparison with `blank_index()`.
    std::uint64_t blank = board.size();
    for (std::uint64_t i = 0; i < board.size(); ++i) {
        // The blank's cell counts like any other, so one move away from the goal gives a count of
        // 2.
        mismatched += board[i] != goal[i] ? 1 : 0;
        if (board[i] == 0) {
            // A fatal assertion returns from this helper only; the calling test goes on.
            ASSERT_EQ(blank, board.size()) << "two blanks";
            blank = i;
        }
    }
    EXPECT_EQ(puzzle.blank_index(), blank);
    EXPECT_EQ(puzzle.mismatched_cells(), mismatched);
    EXPECT_EQ(puzzle.check(), board == goal);
}

TEST(Construction, GoalLayoutForSmallSizes) {
    const std::map<std::uint64_t, std::vector<std::int32_t>> table{
        {1, {0}},
        {2, {1, 2, 3, 0}},
        {3, {1, 2, 3, 4, 5, 6, 7, 8, 0}},
        {4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0}},
    };
    for (const auto& [n, goal] : table) {
        const Puzzle puzzle = Puzzle::unshuffled(n, fake_clock);
        EXPECT_EQ(board_of(puzzle), goal) << "n=" << n;
        for (std::uint64_t i = 0; i < goal.size(); ++i) {
            EXPECT_EQ(puzzle.goal_at(i), goal[i]);
        }
        EXPECT_EQ(puzzle.size(), n);
        EXPECT_TRUE(puzzle.cmds().empty());
        EXPECT_TRUE(puzzle.check());
        expect_bookkeeping_matches_scan(puzzle);
    }
}

TEST(Construction, ShuffledBoardIsAPermutationWithAThousandCodes) {
    for (std::uint64_t n : {1, 2, 3, 4, 7}) {
        const Puzzle puzzle(n);
        auto sorted = board_of(puzzle);
        std::sort(sorted.begin(), sorted.end());
        // Once sorted, every value must equal its index, which rules out repeated, missing and
        // out-of-range tiles together.
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            EXPECT_EQ(sorted[i], static_cast<std::int32_t>(i));
        }
        ASSERT_EQ(puzzle.cmds().size(), tavrin::SHUFFLE_STEPS);
        EXPECT_EQ(puzzle.cmds().find_first_not_of("UDLR"), std::string::npos);
        expect_bookkeeping_matches_scan(puzzle);
    }
}

TEST(Construction, SizeOneStaysSolved) {
    const Puzzle puzzle(1);
    EXPECT_EQ(board_of(puzzle), std::vector<std::int32_t>{0});
    EXPECT_TRUE(puzzle.check());
    // No move is possible on a single cell, yet the shuffle still logs each of its codes.
    EXPECT_EQ(puzzle.cmds().size(), 1000u);
}

TEST(Construction, RefusedSizes) {
    EXPECT_THROW(Puzzle(0), Fault);
    // The two huge sizes have squares that wrap in 64 bits: 2^61 squared becomes 0 and 2^64 - 1
    // squared becomes 1. A limit checked only on the number of cells would let them through, so
    // the side itself has to be compared.
    for (std::uint64_t size : {tavrin::MAX_SIZE + 1, std::uint64_t{1} << 61, ~std::uint64_t{0}}) {
        try {
            Puzzle puzzle(size);
            FAIL() << "size " << size << " was accepted";
        } catch (const Fault& fault) {
            const std::string text = fault.what();
            EXPECT_NE(text.find(std::to_string(size)), std::string::npos) << text;
            EXPECT_NE(text.find("46340"), std::string::npos) << text;
        }
    }
}

TEST(Construction, StampsTheClockBeforeTheShuffle) {
    set_fake_ms(1'700'000'000'123);
    const Puzzle puzzle(3, fake_clock);
    EXPECT_EQ(puzzle.started_ms(), static_cast<tavrin::u128>(1'700'000'000'123));
}

TEST(Clock, MillisecondsRoundDown) {
    EXPECT_EQ(tavrin::to_epoch_millis({0, 0}), 0u);
    // 1 s gives 1000 and 999'999'999 ns gives 999, in all 1999; rounding to nearest would give
    // 2000.
    EXPECT_EQ(tavrin::to_epoch_millis({1, 999'999'999}), 1999u);
    EXPECT_EQ(tavrin::to_epoch_millis({12, 1'000'000}), 12'001u);
}

TEST(Clock, BeforeTheEpochIsAFault) {
    // The second reading is a single nanosecond before the epoch, so the sign of the seconds
    // decides, however large the nanoseconds are.
    for (ClockReading reading : {ClockReading{-1, 0}, ClockReading{-1, 999'999'999}}) {
        try {
            tavrin::to_epoch_millis(reading);
            FAIL() << "accepted a clock before the epoch";
        } catch (const Fault& fault) {
            // `rfind` with position 0 can match only at the start, so this checks the prefix and
            // leaves the rest of the message free.
            EXPECT_EQ(std::string(fault.what()).rfind("Time went backwards: ", 0), 0u)
                << fault.what();
        }
    }
    set_fake_ms(5000);
    const Puzzle puzzle = Puzzle::unshuffled(2, fake_clock);
    // Set after the puzzle was built with a good clock, so that the failure comes from the reading
    // taken by `duration`, and then from the one taken by a new construction.
    fake_now = {-3, 0};
    EXPECT_THROW((void)puzzle.duration(fake_clock), Fault);
    EXPECT_THROW(Puzzle::unshuffled(2, fake_clock), Fault);
}

TEST(Duration, TextForElapsedTimes) {
    // The fields have no leading zeros and hours do not roll over into days: 90'061 s is 25 h, 1
    // min and 1 s. When the clock reads earlier than the start, the elapsed time must stop at zero
    // and not wrap to a huge unsigned number.
    const std::vector<std::pair<std::int64_t, std::string>> table{
        {0, "0:0:0"},           {999, "0:0:0"},         {1000, "0:0:1"},      {59'999, "0:0:59"},
        {60'000, "0:1:0"},      {3'599'999, "0:59:59"}, {3'600'000, "1:0:0"}, {3'723'000, "1:2:3"},
        {90'061'000, "25:1:1"}, {-1, "0:0:0"}, // the system clock was set back
        {-86'400'000, "0:0:0"},
    };
    for (const auto& [elapsed, text] : table) {
        set_fake_ms(1'700'000'000'000);
        const Puzzle puzzle = Puzzle::unshuffled(2, fake_clock);
        set_fake_ms(1'700'000'000'000 + elapsed);
        EXPECT_EQ(puzzle.duration(fake_clock), text) << "elapsed " << elapsed << " ms";
    }
    // 2^100 ms does not fit in 64 bits, so the hours have to be divided and printed in the wide
    // type.
    EXPECT_EQ(tavrin::format_elapsed(static_cast<tavrin::u128>(1) << 100),
              "352125166730063722637973:6:45");
}

TEST(MoveTile, FromTheGoal) {
    struct Case {
        std::vector<std::string> moves;
        std::vector<std::string> results;
        std::vector<std::int32_t> board;
    };
    // In the last row the blank goes from index 8 to 5 and 2, is refused a third U, then goes to 1
    // and 0 and is refused a third L. The row before holds texts that are not exactly one
    // upper-case code, and none of them moves anything.
    const std::vector<Case> table{
        {{"U"}, {"U"}, {1, 2, 3, 4, 5, 0, 7, 8, 6}},
        {{"L"}, {"L"}, {1, 2, 3, 4, 5, 6, 7, 0, 8}},
        {{"D", "R"}, {"", ""}, {1, 2, 3, 4, 5, 6, 7, 8, 0}},
        {{"U", "D"}, {"U", "D"}, {1, 2, 3, 4, 5, 6, 7, 8, 0}},
        {{"u", "UU", "X", " U", "", "\xc3\x9f"},
         {"", "", "", "", "", ""},
         {1, 2, 3, 4, 5, 6, 7, 8, 0}},
        {{"U", "U", "U", "L", "L", "L"},
         {"U", "U", "", "L", "L", ""},
         {0, 1, 2, 4, 5, 3, 7, 8, 6}},
    };
    for (const auto& test : table) {
        Puzzle puzzle = Puzzle::unshuffled(3, fake_clock);
        std::string log;
        for (std::size_t i = 0; i < test.moves.size(); ++i) {
            EXPECT_EQ(puzzle.move_tile(test.moves[i]), test.results[i]) << test.moves[i];
            // The log takes the text as given, refused or not and without upper-casing, unlike a
            // sequence's log.
            log += test.moves[i];
            EXPECT_EQ(puzzle.cmds(), log);
            expect_bookkeeping_matches_scan(puzzle);
        }
        EXPECT_EQ(board_of(puzzle), test.board);
    }
}

TEST(MoveTile, EveryDirectionIsRefusedOnASingleCell) {
    Puzzle puzzle = Puzzle::unshuffled(1, fake_clock);
    for (const char* code : {"U", "D", "L", "R"}) {
        EXPECT_EQ(puzzle.move_tile(code), "");
    }
    EXPECT_EQ(puzzle.cmds(), "UDLR");
}

TEST(MoveTile, RandomWalksKeepTheBookkeeping) {
    // The fixed seed makes a failing walk repeat exactly.
    std::mt19937 random(12345);
    for (std::uint64_t n : {2, 3, 5, 8}) {
        Puzzle puzzle = Puzzle::unshuffled(n, fake_clock);
        for (int step = 0; step < 2000; ++step) {
            puzzle.move_tile(tavrin::SHUFFLE_DIRECTIONS[random() % 4]);
            expect_bookkeeping_matches_scan(puzzle);
            // Stops at the first bad step, since a count that has drifted would fail again on
            // nearly every later one.
            if (testing::Test::HasFailure()) {
                return;
            }
        }
    }
}

TEST(MoveSequence, FromOneMoveAwayAndFromTheGoal) {
    struct Case {
        bool start_one_up; // from 1 2 3 / 4 5 0 / 7 8 6
        std::string sequence;
        bool solved;
        std::string log;
    };
    // The log starts empty for each sequence, so the preparing U is missing from it. Playing ends
    // as soon as a character leaves the board solved: "dd" logs one D. The check comes after a
    // character, not before the first, so "r" on the goal is logged although refused. The sharp s
    // upper-cases to two S, and on a solved board the first already ends the play.
    const std::vector<Case> table{
        {true, "d", true, "D"},        {true, "dd", true, "D"},        {true, "xd", true, "XD"},
        {true, "l", false, "L"},       {true, "", false, ""},          {false, "", false, ""},
        {false, "r", true, "R"},       {false, "u", false, "U"},       {false, "ud", true, "UD"},
        {true, "UdLr", false, "UDLR"}, {false, "\xc3\x9f", true, "S"},
    };
    for (const auto& test : table) {
        Puzzle puzzle = Puzzle::unshuffled(3, fake_clock);
        if (test.start_one_up) {
            puzzle.move_tile("U");
        }
        EXPECT_EQ(puzzle.move_sequence(test.sequence), test.solved) << test.sequence;
        EXPECT_EQ(puzzle.cmds(), test.log) << test.sequence;
        expect_bookkeeping_matches_scan(puzzle);
    }
}

TEST(MoveSequence, SharpSIsTwoStepsOnAnUnsolvedBoard) {
    Puzzle puzzle = Puzzle::unshuffled(3, fake_clock);
    puzzle.move_tile("U");
    EXPECT_FALSE(puzzle.move_sequence("a\xc3\x9f"));
    EXPECT_EQ(puzzle.cmds(), "ASS");
}

TEST(MoveSequence, MayReplayItsOwnLog) {
    Puzzle puzzle = Puzzle::unshuffled(3, fake_clock);
    // `move_tile` refuses the lower-case codes but logs them, so the log reads "Lur". Replaying it
    // upper-cases them, and all three then move the blank.
    puzzle.move_tile("L");
    puzzle.move_tile("u");
    puzzle.move_tile("r");
    // The view points into the log that the call empties first.
    EXPECT_FALSE(puzzle.move_sequence(puzzle.cmds()));
    EXPECT_EQ(puzzle.cmds(), "LUR");
}

// Found by the fuzzer: the code was read after logging it, from a buffer the log had left.
TEST(MoveTile, MayPlayACodeFromItsOwnLog) {
    Puzzle puzzle = Puzzle::unshuffled(3, fake_clock);
    // A log whose heap buffer is full to the last byte, a U, so that the next append moves it.
    puzzle.move_tile(std::string(40, 'x'));
    // Leaves exactly one free byte, which the U below fills.
    while (puzzle.cmds().size() + 1 != puzzle.cmds().capacity()) {
        puzzle.move_tile("x");
    }
    ASSERT_EQ(puzzle.move_tile("U"), "U");
    ASSERT_EQ(puzzle.cmds().size(), puzzle.cmds().capacity());
    // This view shares the log's memory. Appending to a full buffer moves the log and frees the
    // old bytes, so the engine must take the code from the view before it logs it.
    const std::string_view logged_code =
        std::string_view(puzzle.cmds()).substr(puzzle.cmds().size() - 1);
    EXPECT_EQ(puzzle.move_tile(logged_code), "U");
    EXPECT_EQ(puzzle.cmds().substr(puzzle.cmds().size() - 2), "UU");
    expect_bookkeeping_matches_scan(puzzle);
}

TEST(Shuffle, SeedingFailureIsAFault) {
    // An entropy source returns 0 on success, else an error number whose system text has to appear
    // in the message.
    const auto failing = [](std::span<std::byte>) noexcept -> int { return EIO; };
    try {
        tavrin::ShuffleGenerator::seeded_from(failing);
        FAIL() << "seeding did not fail";
    } catch (const Fault& fault) {
        EXPECT_EQ(std::string(fault.what()),
                  std::string("Failed to initialize the thread's random generator: ") +
                      std::strerror(EIO));
    }
}

TEST(Shuffle, CodesAreUniformOverManyConstructions) {
    std::map<char, std::size_t> counts;
    constexpr std::size_t constructions = 400;
    for (std::size_t i = 0; i < constructions; ++i) {
        const Puzzle puzzle(4);
        for (char code : puzzle.cmds()) {
            ++counts[code];
        }
    }
    // A code that never came up would have no entry, and the sum below would silently skip its
    // term.
    ASSERT_EQ(counts.size(), 4u);
    const double total = constructions * tavrin::SHUFFLE_STEPS;
    double chi_square = 0;
    for (const auto& [code, count] : counts) {
        const double expected = total / 4;
        // With 400'000 codes, 100'000 of each are expected. If all four counts were off by 500 the
        // sum would be 10, which passes; off by 1000 it would be 40, which fails.
        chi_square += (count - expected) * (count - expected) / expected;
        EXPECT_NEAR(count / total, 0.25, 0.01) << code;
    }
    // 3 degrees of freedom: p < 1e-6 beyond this.
    EXPECT_LT(chi_square, 33.4);
}

TEST(Shuffle, GeneratorsOnDifferentSeedsDiffer) {
    const auto counting = [](std::span<std::byte> buffer) noexcept -> int {
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            buffer[i] = static_cast<std::byte>(i);
        }
        return 0;
    };
    auto first = tavrin::ShuffleGenerator::seeded_from(counting);
    auto second = tavrin::ShuffleGenerator::seeded_from(counting);
    auto other = tavrin::ShuffleGenerator::seeded_from(tavrin::system_entropy);
    bool differs = false;
    for (int i = 0; i < 8; ++i) {
        const auto value = first.next();
        EXPECT_EQ(value, second.next()); // same seed, same stream
        // Gathered over several draws, because two different streams may agree on a single value.
        differs |= value != other.next();
    }
    EXPECT_TRUE(differs);
}

TEST(Shuffle, ForkedChildDealsOtherBoardsThanItsParent) {
    // The child starts with a copy of the parent's memory, generator state included. Unless the
    // engine notices the fork, both would deal the same codes.
    static_cast<void>(Puzzle(4)); // the parent's generator exists before the fork
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const Puzzle puzzle(4);
        const std::string& log = puzzle.cmds();
        const bool written =
            write(pipe_ends[1], log.data(), log.size()) == static_cast<ssize_t>(log.size());
        // `_exit` skips the exit handlers and buffered output copied from the parent, and keeps
        // the child from running the remaining tests.
        _exit(written ? 0 : 1);
    }
    // While the parent holds a write end, `read` never reports the end of the data. Closed here, a
    // child that dies early makes `read` return 0 and the assertion fail instead of blocking
    // forever.
    close(pipe_ends[1]);
    const Puzzle parent(4);
    std::string child_log(tavrin::SHUFFLE_STEPS, '\0');
    std::size_t got = 0;
    // A pipe may hand over fewer bytes than asked for, so the parts are collected until the log is
    // complete.
    while (got < child_log.size()) {
        const ssize_t part = read(pipe_ends[0], child_log.data() + got, child_log.size() - got);
        ASSERT_GT(part, 0);
        got += static_cast<std::size_t>(part);
    }
    close(pipe_ends[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(child_log, parent.cmds());
}

// An Interruption that asks to stop at its `stop_at`-th poll (never when 0), counting polls.
struct PollCounter {
    std::size_t polls = 0;
    std::size_t stop_at = 0;

    // The result keeps a pointer to this counter, which must stay alive and in place during the
    // call. The count is raised before comparing, so the first poll is number 1 and a `stop_at` of
    // 0 matches none.
    tavrin::Interruption interruption() {
        return {[](void* self) {
                    auto& counter = *static_cast<PollCounter*>(self);
                    return ++counter.polls == counter.stop_at;
                },
                this};
    }
};

// Appends whole units only, so the text can run past `bytes` by less than one unit. An empty
// `unit` would loop forever.
std::string repeated(std::string_view unit, std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) {
        text += unit;
    }
    return text;
}

// Upper-cases the one non-ASCII character the tests below use.
std::string played_form(std::string_view text) {
    std::string upper;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The character takes two bytes in UTF-8, so the index skips one more. Other bytes go
        // through `unsigned char`, as `toupper` is undefined for negative values.
        if (text.substr(i, 2) == "\u00e9") {
            upper += "\u00c9";
            ++i;
        } else {
            upper += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
        }
    }
    return upper;
}

// From the goal after a "U" the blank circles a 2 x 2 square and never reaches the goal's cell,
// so the text plays to its end unless interrupted.
Puzzle one_move_away() {
    // On 4 x 4 the U takes the blank from index 15 to 11; "lurd" then leads it over 10, 6 and 7
    // back to 11.
    Puzzle puzzle = Puzzle::unshuffled(4, fake_clock);
    puzzle.move_tile("U");
    return puzzle;
}

TEST(Interruption, SequenceStopsWithTheCharactersPlayedSoFar) {
    constexpr std::size_t block = tavrin::SEQUENCE_BYTES_PER_POLL;
    // The two-byte character lets a block boundary fall inside a character, and the last unit
    // contains no moves at all.
    for (const std::string_view unit : {"lurd", "lu\u00e9rd", "\u00e9"}) {
        SCOPED_TRACE(std::string(unit));
        const std::string text = repeated(unit, 10 * block);
        Puzzle puzzle = one_move_away();
        PollCounter counter{0, 3};
        EXPECT_THROW(puzzle.move_sequence(text, counter.interruption()), tavrin::Interrupted);
        EXPECT_EQ(counter.polls, 3u);
        const std::string& log = puzzle.cmds();
        ASSERT_GT(log.size(), 0u);
        ASSERT_LT(log.size(), played_form(text).size());
        EXPECT_EQ(log, played_form(text).substr(0, log.size()));
        // A poll after each block.
        EXPECT_GE(log.size(), 3 * block);
        EXPECT_LT(log.size(), 4 * block);
        // The board is where the logged characters lead, and nothing beyond.
        Puzzle replay = one_move_away();
        // The log is already upper-case, so playing it again without interruption must lead to the
        // same board.
        EXPECT_FALSE(replay.move_sequence(log));
        EXPECT_EQ(board_of(puzzle), board_of(replay));
        expect_bookkeeping_matches_scan(puzzle);
        // Still usable: a later sequence plays whole.
        EXPECT_FALSE(puzzle.move_sequence("lurd"));
        EXPECT_EQ(puzzle.cmds(), "LURD");
    }
}

TEST(Interruption, PollsOncePerBlockOfWorkNotPerCharacter) {
    constexpr std::size_t block = tavrin::SEQUENCE_BYTES_PER_POLL;
    const std::string text = repeated("lurd", 5 * block + 100);
    Puzzle interrupted = one_move_away();
    PollCounter never;
    EXPECT_FALSE(interrupted.move_sequence(text, never.interruption()));
    // The remainder after the fifth block is too short to bring a sixth poll.
    EXPECT_EQ(never.polls, 5u);
    Puzzle plain = one_move_away();
    EXPECT_FALSE(plain.move_sequence(text));
    EXPECT_EQ(board_of(interrupted), board_of(plain));
    EXPECT_EQ(interrupted.cmds(), plain.cmds());

    // A short text and a sequence that solves the board never poll.
    PollCounter stop_at_once{0, 1};
    // The leading d solves the board long before a block is full. As this counter would stop at
    // its first poll, even one poll would throw.
    Puzzle solving = one_move_away();
    EXPECT_TRUE(solving.move_sequence("d" + text, stop_at_once.interruption()));
    EXPECT_EQ(stop_at_once.polls, 0u);
    EXPECT_EQ(solving.cmds(), "D");
}

TEST(Interruption, ConstructionPollsBetweenBlocksOfCells) {
    // 2048 x 2048 is four blocks of cells, less the blank's: three polls between them.
    const std::uint64_t size = 2048;
    // The poll counts below hold only for this ratio, so a changed block size fails here first.
    ASSERT_EQ(size * size, 4 * tavrin::FILL_CELLS_PER_POLL);
    PollCounter never;
    const Puzzle built(size, fake_clock, never.interruption());
    EXPECT_EQ(never.polls, 3u);
    EXPECT_EQ(built.cmds().size(), tavrin::SHUFFLE_STEPS);
    expect_bookkeeping_matches_scan(built);

    // Stops at each of the three polls in turn; the equal count shows that construction polls no
    // further once told to stop.
    for (std::size_t stop_at = 1; stop_at <= 3; ++stop_at) {
        PollCounter counter{0, stop_at};
        EXPECT_THROW(Puzzle(size, fake_clock, counter.interruption()), tavrin::Interrupted);
        EXPECT_EQ(counter.polls, stop_at);
    }
    PollCounter small;
    EXPECT_EQ(Puzzle(3, fake_clock, small.interruption()).size(), 3u);
    EXPECT_EQ(small.polls, 0u);
}

} // namespace
