#include "solver/constructive.hpp"
#include "solver_test_boards.hpp"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using tavrin::Interrupted;
using tavrin::Interruption;
using tavrin::solver::first_constructive_move;
using tavrin::solver::solve_constructive;

using solver_test::Cells;
using solver_test::goal;
using solver_test::play;
using solver_test::solves;

bool is_solvable(const Cells& cells, std::size_t size) {
    std::size_t inversions = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        for (std::size_t j = i + 1; j < cells.size() && cells[i] != 0; ++j) {
            inversions += cells[j] != 0 && cells[j] < cells[i] ? 1 : 0;
        }
    }
    auto blank_row =
        static_cast<std::size_t>(std::find(cells.begin(), cells.end(), 0) - cells.begin()) / size;
    // Odd widths need even inversions; even widths need inversions + rows below the blank even.
    std::size_t parity = size % 2 == 1 ? inversions : inversions + (size - 1 - blank_row);
    return parity % 2 == 0;
}

// Uniformly random among solvable boards: a shuffled permutation, with two tiles swapped when
// its parity is the wrong one.
Cells random_solvable(std::size_t size, std::mt19937& random) {
    Cells cells = goal(size);
    std::shuffle(cells.begin(), cells.end(), random);
    if (!is_solvable(cells, size)) {
        auto first = std::find_if(cells.begin(), cells.end(), [](auto v) { return v != 0; });
        auto second = std::find_if(first + 1, cells.end(), [](auto v) { return v != 0; });
        std::iter_swap(first, second);
    }
    return cells;
}

// Whether some code is followed by the one that undoes it.
bool has_undone_pair(const std::string& codes) {
    for (std::size_t i = 1; i < codes.size(); ++i) {
        std::string pair = codes.substr(i - 1, 2);
        if (pair == "UD" || pair == "DU" || pair == "LR" || pair == "RL") {
            return true;
        }
    }
    return false;
}

// Generous: a tile crosses at most 2n cells at a handful of moves each, n^2 tiles.
std::size_t length_bound(std::size_t size) {
    return 8 * size * size * size;
}

struct RandomBoards {
    std::size_t size;
    int count;
};

class SolveConstructiveRandom : public testing::TestWithParam<RandomBoards> {};

TEST_P(SolveConstructiveRandom, ReachesTheGoalWithinTheBound) {
    auto [size, count] = GetParam();
    std::mt19937 random(static_cast<std::uint32_t>(size * 7919));
    for (int i = 0; i < count; ++i) {
        Cells cells = random_solvable(size, random);
        std::string codes = solve_constructive(cells, size);
        ASSERT_TRUE(solves(cells, size, codes)) << "size " << size << " board " << i;
        EXPECT_LE(codes.size(), length_bound(size));
        EXPECT_FALSE(has_undone_pair(codes));
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SolveConstructiveRandom,
                         testing::Values(RandomBoards{3, 500}, RandomBoards{4, 500},
                                         RandomBoards{5, 300}, RandomBoards{6, 200},
                                         RandomBoards{7, 100}, RandomBoards{8, 100},
                                         RandomBoards{9, 100}, RandomBoards{10, 50},
                                         RandomBoards{11, 50}, RandomBoards{12, 50},
                                         RandomBoards{30, 3}, RandomBoards{100, 1}));

// Every placement of the last two tiles of a line, and of the last 2 x 2, turns up here.
TEST(SolveConstructive, SolvesEveryBoardUpTo3x3) {
    for (auto [size, count] : {std::pair<std::size_t, std::size_t>{2, 12}, {3, 181440}}) {
        Cells cells = goal(size);
        std::sort(cells.begin(), cells.end());
        std::size_t solved = 0;
        do {
            if (is_solvable(cells, size)) {
                ASSERT_TRUE(solves(cells, size, solve_constructive(cells, size)));
                ++solved;
            }
        } while (std::next_permutation(cells.begin(), cells.end()));
        EXPECT_EQ(solved, count);
    }
}

TEST(SolveConstructive, SolvedBoardNeedsNoMoves) {
    for (std::size_t size : {2, 3, 5, 30}) {
        EXPECT_EQ(solve_constructive(goal(size), size), "");
    }
}

// Solved lines cost nothing: a board whose disorder lies in its last rows is solved by moves
// that never leave them.
TEST(SolveConstructive, SolvedTopRowsAreLeftAlone) {
    std::mt19937 random(5);
    constexpr std::size_t size = 9;
    for (std::size_t solved_rows : {1, 3, 6, 7}) {
        // Random blank walk confined to the unsolved rows.
        Cells cells = goal(size);
        std::size_t blank = cells.size() - 1;
        for (int move = 0; move < 5000; ++move) {
            std::size_t to = blank;
            switch (random() % 4) {
            case 0:
                to = blank / size > solved_rows ? blank - size : blank;
                break;
            case 1:
                to = blank / size + 1 < size ? blank + size : blank;
                break;
            case 2:
                to = blank % size > 0 ? blank - 1 : blank;
                break;
            default:
                to = blank % size + 1 < size ? blank + 1 : blank;
            }
            std::swap(cells[blank], cells[to]);
            blank = to;
        }
        std::string codes = solve_constructive(cells, size);
        ASSERT_TRUE(solves(cells, size, codes)) << solved_rows;
        // Replay and check that no solved row ever changed.
        Cells replay = cells;
        for (char code : codes) {
            ASSERT_TRUE(play(replay, size, std::string(1, code)));
            ASSERT_TRUE(std::equal(replay.begin(),
                                   replay.begin() + static_cast<long>(solved_rows * size),
                                   goal(size).begin()))
                << solved_rows;
        }
    }
}

// Hints on large boards take the first code without building the rest of the plan.
TEST(FirstConstructiveMove, IsTheFirstCodeOfTheWholeAnswer) {
    std::mt19937 random(17);
    for (std::size_t size : {2, 3, 5, 8, 13, 30, 60}) {
        for (int round = 0; round < 4; ++round) {
            Cells cells = random_solvable(size, random);
            EXPECT_EQ(first_constructive_move(cells, size),
                      solve_constructive(cells, size).substr(0, 1))
                << "size " << size << ", round " << round;
        }
    }
    EXPECT_EQ(first_constructive_move(goal(6), 6), "");
}

TEST(SolveConstructive, RejectsBadBoards) {
    EXPECT_THROW(solve_constructive(Cells{0}, 1), std::invalid_argument);
    EXPECT_THROW(solve_constructive(Cells{1, 2, 3}, 2), std::invalid_argument);
    EXPECT_THROW(solve_constructive(Cells{1, 1, 3, 0}, 2), std::invalid_argument);
    EXPECT_THROW(solve_constructive(Cells{2, 1, 3, 0}, 2), std::invalid_argument);
    Cells swapped = goal(5);
    std::swap(swapped[0], swapped[1]);
    EXPECT_THROW(solve_constructive(swapped, 5), std::invalid_argument);
}

TEST(SolveConstructive, InterruptionThrows) {
    std::mt19937 random(11);
    Cells cells = random_solvable(40, random);
    int polls = 0;
    Interruption stop(
        [](void* context) {
            ++*static_cast<int*>(context);
            return true;
        },
        &polls);
    EXPECT_THROW(solve_constructive(cells, 40, stop), Interrupted);
    EXPECT_EQ(polls, 1);
}

} // namespace
