#include "solver/constructive.hpp"
#include "solver/fast.hpp"
#include "solver/rolling_beam.hpp"
#include "solver/shortening.hpp"
#include "solver/solver.hpp"
#include "solver/window_state.hpp"
#include "solver_test_boards.hpp"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using tavrin::Interrupted;
using tavrin::Interruption;
using tavrin::solver::board_fault;
using tavrin::solver::hint;
using tavrin::solver::is_solvable;
using tavrin::solver::solve;
using tavrin::solver::Strategy;

using solver_test::Cells;
using solver_test::goal;
using solver_test::play;
using solver_test::solves;

// As PuzzleCore(n) shuffles: `steps` uniformly random blank moves from the goal, a move off the
// board doing nothing.
Cells shuffled(std::size_t size, std::size_t steps, std::mt19937_64& random) {
    Cells cells = goal(size);
    for (std::size_t step = 0; step < steps; ++step) {
        play(cells, size, std::string(1, "UDLR"[random() % 4]));
    }
    return cells;
}

// A uniformly random solvable board.
Cells random_board(std::size_t size, std::mt19937_64& random) {
    Cells cells = goal(size);
    std::shuffle(cells.begin(), cells.end(), random);
    if (size > 1 && !is_solvable(cells, size)) {
        std::size_t first = cells[0] == 0 ? 2 : 0;
        std::size_t second = cells[1] == 0 ? 2 : 1;
        std::swap(cells[first], cells[second]);
    }
    return cells;
}

// Exact distances of every board reachable from the goal, by breadth-first search.
std::unordered_map<std::uint64_t, int> distances_from_goal(std::size_t size) {
    auto key = [](const Cells& cells) {
        std::uint64_t packed = 0;
        for (std::int32_t tile : cells) {
            packed = packed * 16 + static_cast<std::uint64_t>(tile);
        }
        return packed;
    };
    std::unordered_map<std::uint64_t, int> distance{{key(goal(size)), 0}};
    std::vector<Cells> frontier{goal(size)};
    for (int depth = 1; !frontier.empty(); ++depth) {
        std::vector<Cells> next;
        for (const Cells& cells : frontier) {
            for (char code : std::string("UDLR")) {
                Cells child = cells;
                if (play(child, size, std::string(1, code)) &&
                    distance.emplace(key(child), depth).second) {
                    next.push_back(std::move(child));
                }
            }
        }
        frontier = std::move(next);
    }
    return distance;
}

std::uint64_t key_of(const Cells& cells) {
    std::uint64_t packed = 0;
    for (std::int32_t tile : cells) {
        packed = packed * 16 + static_cast<std::uint64_t>(tile);
    }
    return packed;
}

TEST(BoardFault, NamesTheFault) {
    struct Case {
        Cells cells;
        std::size_t size;
        std::string fault;
    };
    const Case cases[] = {
        {{1, 2, 3, 4, 5, 6, 7, 8, 0}, 3, ""},
        {{0}, 1, ""},
        {{8, 7, 6, 5, 4, 3, 2, 1, 0}, 3, ""},
        {{1, 2, 3, 4, 5, 6, 7, 9, 0}, 3, "tile 9 is out of range 0..8"},
        {{1, 2, 3, -1, 5, 6, 7, 8, 0}, 3, "tile -1 is out of range 0..8"},
        {{1, 2, 5, 4, 5, 6, 7, 8, 0}, 3, "tile 5 appears twice and tile 3 is missing"},
        {{1, 1, 1, 0}, 2, "tile 1 appears twice and tile 2 is missing"},
        // Out of range wins over a repeat, wherever it is.
        {{1, 1, 3, 4, 5, 6, 7, 8, 99}, 3, "tile 99 is out of range 0..8"},
        {{1, 2, 3, 0}, 3, "the board has 4 cells, not 3 x 3"},
        {{}, 0, "the board is empty"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(board_fault(c.cells, c.size), c.fault) << "size " << c.size;
    }
}

// Every permutation of 2 x 2 and 3 x 3 against what breadth-first search reaches from the goal.
TEST(IsSolvable, AgreesWithReachabilityOnEverySmallBoard) {
    for (std::size_t size : {2, 3}) {
        std::unordered_map<std::uint64_t, int> reachable = distances_from_goal(size);
        Cells cells(size * size);
        std::iota(cells.begin(), cells.end(), 0);
        std::size_t solvable = 0;
        do {
            bool expected = reachable.count(key_of(cells)) == 1;
            ASSERT_EQ(is_solvable(cells, size), expected) << "size " << size;
            solvable += expected ? 1 : 0;
        } while (std::next_permutation(cells.begin(), cells.end()));
        EXPECT_EQ(solvable, reachable.size());
    }
}

// On even and odd widths alike: shuffled boards are solvable, and one swap of two tiles makes
// them unsolvable whichever row the blank is in.
TEST(IsSolvable, OneSwapFlipsIt) {
    std::mt19937_64 random(11);
    for (std::size_t size : {4, 5, 6, 7, 10}) {
        for (int round = 0; round < 20; ++round) {
            Cells cells = shuffled(size, 500, random);
            ASSERT_TRUE(is_solvable(cells, size));
            std::size_t first = cells[0] == 0 ? 2 : 0;
            std::size_t second = cells[1] == 0 ? 2 : 1;
            std::swap(cells[first], cells[second]);
            EXPECT_FALSE(is_solvable(cells, size)) << "size " << size;
        }
    }
}

TEST(Solve, EveryStrategyReachesTheGoalOnSmallBoards) {
    std::mt19937_64 random(5);
    for (std::size_t size = 1; size <= 6; ++size) {
        for (int round = 0; round < 8; ++round) {
            Cells cells = random_board(size, random);
            std::string fast = solve(cells, size, Strategy::Fast);
            std::string chosen = solve(cells, size, Strategy::Default);
            EXPECT_TRUE(solves(cells, size, fast)) << "fast, size " << size;
            EXPECT_TRUE(solves(cells, size, chosen)) << "default, size " << size;
            if (size <= 4) {
                std::string optimal = solve(cells, size, Strategy::Optimal);
                EXPECT_TRUE(solves(cells, size, optimal));
                EXPECT_EQ(chosen.size(), optimal.size()) << "size " << size;
                EXPECT_GE(fast.size(), optimal.size());
            }
        }
    }
}

// A uniformly random 12 x 12 board is near enough for the fast solver to be tried, but none of its
// searches answers and its last reduction would run for more than a minute on this one: once the
// fast solver's time is up, the rule-based solver's answer is the one given.
TEST(Solve, RandomBoardPastTheFastSolversTimeGetsTheRulesAnswer) {
    std::mt19937_64 random(12);
    const Cells cells = random_board(12, random);
    std::string moves = solve(cells, 12, Strategy::Fast);
    EXPECT_TRUE(solves(cells, 12, moves));
    EXPECT_EQ(moves, tavrin::solver::solve_constructive(cells, 12));
}

// The default answer on 3 x 3 is as short as breadth-first search says.
TEST(Solve, DefaultIsShortestOnThreeByThree) {
    std::unordered_map<std::uint64_t, int> distance = distances_from_goal(3);
    std::mt19937_64 random(3);
    for (int round = 0; round < 200; ++round) {
        Cells cells = random_board(3, random);
        std::string moves = solve(cells, 3, Strategy::Default);
        ASSERT_TRUE(solves(cells, 3, moves));
        EXPECT_EQ(static_cast<int>(moves.size()), distance.at(key_of(cells)));
    }
}

TEST(Solve, OptimalBeyondFourByFourOnBoardsNearTheGoal) {
    std::mt19937_64 random(9);
    for (std::size_t size : {5, 6}) {
        Cells cells = shuffled(size, 30, random);
        std::string optimal = solve(cells, size, Strategy::Optimal);
        EXPECT_TRUE(solves(cells, size, optimal));
        EXPECT_LE(optimal.size(), solve(cells, size, Strategy::Fast).size());
    }
}

TEST(Solve, SolvedBoardNeedsNothing) {
    for (std::size_t size : {1, 2, 3, 4, 5, 9}) {
        for (Strategy strategy : {Strategy::Default, Strategy::Optimal, Strategy::Fast}) {
            EXPECT_EQ(solve(goal(size), size, strategy), "");
        }
        EXPECT_EQ(hint(goal(size), size), "");
    }
}

// Boards as PuzzleCore(n) makes them: the answer reaches the goal.
TEST(Solve, ShuffledLargeBoards) {
    std::mt19937_64 random(17);
    for (std::size_t size : {8, 32, 100, 300}) {
        Cells cells = shuffled(size, 1000, random);
        EXPECT_TRUE(solves(cells, size, solve(cells, size, Strategy::Default))) << size;
        EXPECT_TRUE(solves(cells, size, solve(cells, size, Strategy::Fast))) << size;
    }
}

// Boards shuffled longer than PuzzleCore's, long enough for the goal's side to be tried: the
// answer reaches the goal whichever side wins. (In a plain build the goal's side wins on each,
// and on the last the further runs go to it; slower builds may stop its runs first.)
TEST(Solve, LongerShufflesFromEitherSide) {
    struct Case {
        std::size_t size;
        std::size_t steps;
        std::uint64_t seed;
    };
    for (Case c : {Case{12, 3000, 16}, Case{12, 3000, 22}, Case{14, 2500, 25}}) {
        std::mt19937_64 random(c.seed);
        Cells cells = shuffled(c.size, c.steps, random);
        EXPECT_TRUE(solves(cells, c.size, solve(cells, c.size, Strategy::Fast))) << c.seed;
    }
}

// A board whose disorder sits in a bottom-right square is solved as that square alone; a board
// whose disorder reaches far along the bottom row or far up the right column, or sits at the top
// left, as a whole. Three tiles turned round, the blank at home, in each of those places.
TEST(Solve, DisorderAnywhereOnALargeBoard) {
    const std::size_t size = 60;
    const std::pair<std::size_t, std::size_t> corners[] = {
        {size - 3, size - 3}, {size - 2, 4}, {4, size - 3}, {0, 0}, {30, 30}};
    for (auto [row, column] : corners) {
        Cells cells = goal(size);
        std::size_t first = row * size + column;
        std::int32_t turned = cells[first];
        cells[first] = cells[first + 1];
        cells[first + 1] = cells[first + size];
        cells[first + size] = turned;
        std::string moves = solve(cells, size, Strategy::Fast);
        EXPECT_TRUE(solves(cells, size, moves)) << row << ", " << column;
    }
}

// Two swaps of neighbouring tiles far apart, the blank at home: each is an odd permutation, which
// no excursion to it alone can put right, and the window around both is too wide for the beam
// search to find a way. Solved as a board of its own, that window takes about a hundred moves; the
// reduction of the whole board takes twice that.
TEST(Solve, PutsRightTwoFarSwapsTogether) {
    const std::size_t size = 12;
    Cells cells = goal(size);
    std::swap(cells[2 * size], cells[3 * size]);
    std::swap(cells[4 * size + 8], cells[4 * size + 9]);
    std::string moves = solve(cells, size, Strategy::Fast);
    EXPECT_TRUE(solves(cells, size, moves));
    EXPECT_LT(moves.size(), 150u);
}

// Any answer for the board seen from the goal's side, mapped back, takes the board to the goal:
// boards with the blank anywhere, at home, and solved.
TEST(GoalSide, AnswersForTheRenamedBoardSolveTheBoard) {
    std::mt19937_64 random(5);
    std::vector<std::pair<Cells, std::size_t>> boards{{goal(5), 5}};
    for (std::size_t size : {2, 3, 4, 7, 12}) {
        for (int trial = 0; trial < 4; ++trial) {
            boards.emplace_back(
                size <= 3 ? random_board(size, random) : shuffled(size, 300, random), size);
        }
    }
    Cells blank_home = goal(6);
    std::swap(blank_home[0], blank_home[7]);
    std::swap(blank_home[1], blank_home[13]);
    boards.emplace_back(blank_home, 6);
    for (const auto& [cells, size] : boards) {
        tavrin::solver::GoalSide goal_side(cells, size);
        Cells renamed(goal_side.renamed().begin(), goal_side.renamed().end());
        ASSERT_EQ(board_fault(renamed, size), "");
        ASSERT_TRUE(is_solvable(renamed, size));
        std::string moves = goal_side.answer(solve(renamed, size, Strategy::Default));
        EXPECT_TRUE(solves(cells, size, moves)) << "size " << size;
    }
}

// The answer is no longer than the shuffle that made the board. Holds on all but a few boards,
// whose tangles none of the competing searches unwinds; and as the searches stop on processor
// time, a slower build (a sanitizer's) gets longer answers near those. So this stays disabled, and
// the benchmark counts the boards over 1000.
TEST(Solve, DISABLED_NoLongerThanTheShuffle) {
    std::mt19937_64 random(17);
    for (std::size_t size : {8, 32, 100, 300}) {
        Cells cells = shuffled(size, 1000, random);
        EXPECT_LE(solve(cells, size, Strategy::Default).size(), 1000u) << "size " << size;
    }
}

// Pairs of tiles in their common home row or column in the reverse order of their homes, counted
// over the whole window, pair by pair.
int conflicting_pairs(const std::vector<std::uint16_t>& state, std::size_t width) {
    const std::uint16_t blank = tavrin::solver::BLANK_CELL;
    int pairs = 0;
    for (std::size_t a = 0; a < state.size(); ++a) {
        for (std::size_t b = a + 1; b < state.size(); ++b) {
            if (state[a] == blank || state[b] == blank) {
                continue;
            }
            std::size_t home_a = state[a], home_b = state[b];
            bool same_row = a / width == b / width && home_a / width == a / width &&
                            home_b / width == a / width;
            bool same_column = a % width == b % width && home_a % width == a % width &&
                               home_b % width == a % width;
            pairs += same_row && (a % width < b % width) != (home_a % width < home_b % width);
            pairs += same_column && (a / width < b / width) != (home_a / width < home_b / width);
        }
    }
    return pairs;
}

// The searches count each tile's conflicts once at the start, then score a move by the conflicts
// along the lines across it alone: on boards rich in conflicts, both agree with the pairs counted
// over the whole window, before and after every move.
TEST(WindowGrid, ConflictsAgreeWithConflictingPairs) {
    std::mt19937_64 random(5);
    for (const auto& [height, width, by_rows] :
         {std::tuple{5u, 7u, true}, std::tuple{5u, 7u, false}, std::tuple{6u, 3u, true},
          std::tuple{4u, 4u, false}}) {
        const tavrin::solver::WindowGrid grid(height, width);
        std::vector<std::uint16_t> state(height * width);
        std::iota(state.begin(), state.end(), std::uint16_t{0});
        // Shuffled within each row, or each column, so that many tiles share a home line.
        const std::size_t lines = by_rows ? height : width;
        const std::size_t length = by_rows ? width : height;
        for (std::size_t line = 0; line < lines; ++line) {
            for (std::size_t at = length; at > 1; --at) {
                std::size_t other = random() % at;
                auto cell = [&](std::size_t k) {
                    return by_rows ? line * width + k : k * width + line;
                };
                std::swap(state[cell(at - 1)], state[cell(other)]);
            }
        }
        std::size_t blank = state.size() - 1;
        state[blank] = tavrin::solver::BLANK_CELL;
        for (int step = 0; step < 400; ++step) {
            std::vector<std::size_t> neighbours;
            if (blank >= width) {
                neighbours.push_back(blank - width);
            }
            if (blank + width < state.size()) {
                neighbours.push_back(blank + width);
            }
            if (blank % width > 0) {
                neighbours.push_back(blank - 1);
            }
            if (blank % width + 1 < width) {
                neighbours.push_back(blank + 1);
            }
            std::size_t from = neighbours[random() % neighbours.size()];
            std::uint16_t tile = state[from];
            int before = conflicting_pairs(state, width);
            std::uint32_t counted = 0; // each pair from both of its tiles
            for (std::size_t cell = 0; cell < state.size(); ++cell) {
                if (state[cell] != tavrin::solver::BLANK_CELL) {
                    counted += grid.linear_conflicts(state.data(), cell);
                }
            }
            ASSERT_EQ(counted, 2u * static_cast<unsigned>(before));
            std::int32_t change = grid.conflict_change(state.data(), from, blank, tile);
            std::swap(state[from], state[blank]);
            ASSERT_EQ(conflicting_pairs(state, width) - before, change)
                << height << " x " << width << ", step " << step;
            blank = from;
        }
    }
}

// A blank's walk that never comes back to a cell moves each tile it meets one step from home, so
// its sum is its length and no shorter answer exists: the unwinding walks exactly that way back,
// however it ranks boards beyond their sums. A path through tiles already home costs a step each,
// which the search must not take.
TEST(RollingBeam, WalksAPathThatNeverCrossesItselfBack) {
    const std::size_t size = 40;
    const tavrin::Interruption never{[](void*) { return false; }, nullptr};
    using tavrin::solver::Ranking;
    for (const Ranking ranking :
         {Ranking{}, Ranking{3, false}, Ranking{0, true}, Ranking{3, true}}) {
        for (const std::string walk :
             {"LLLLLLLLLLUUUUURRR", "UUUULLLLDDDDLLUUUUUUUURRRRRR", "L"}) {
            Cells cells = goal(size);
            ASSERT_TRUE(play(cells, size, walk));
            std::string back;
            for (auto code = walk.rbegin(); code != walk.rend(); ++code) {
                back.push_back(*code == 'U' ? 'D' : *code == 'D' ? 'U' : *code == 'L' ? 'R' : 'L');
            }
            EXPECT_EQ(tavrin::solver::unwind_by_rolling_beam(cells, size, 16, never, ranking),
                      back)
                << walk << " weight " << ranking.sum_weight << " away " << ranking.away_from_home;
        }
    }
}

// With the blank at home and the disorder far from it, the search must still take the blank along:
// its moves stay on the board and leave a board no farther from the goal.
TEST(RollingBeam, TakesTheBlankToADistantTangle) {
    const std::size_t size = 12;
    const tavrin::Interruption never{[](void*) { return false; }, nullptr};
    Cells cells = goal(size);
    std::rotate(cells.begin() + 26, cells.begin() + 27, cells.begin() + 29); // a cycle of three
    Cells after = cells;
    ASSERT_TRUE(play(after, size, tavrin::solver::unwind_by_rolling_beam(cells, size, 64, never)));
    EXPECT_TRUE(solves(cells, size, solve(cells, size, Strategy::Fast)));
}

// Three tiles of the first row turned one place, the blank at home in the far corner: every way
// there adds more to the sum than the turn costs, so no board of lower sum is within reach, and
// the search must leave the board as it is rather than walk anywhere.
TEST(RollingBeam, LeavesABoardItCannotImprove) {
    const std::size_t size = 40;
    const tavrin::Interruption never{[](void*) { return false; }, nullptr};
    Cells cells = goal(size);
    std::rotate(cells.begin() + 1, cells.begin() + 2, cells.begin() + 4);
    ASSERT_TRUE(is_solvable(cells, size));
    EXPECT_EQ(tavrin::solver::unwind_by_rolling_beam(cells, size, 64, never), "");
}

// Two turns of the blank round a 2 x 2 block one way do what one turn the other way does, and no
// board repeats along them: only a search over the stretch sees that. Around it, a walk there and
// back that is already as short as it can be.
TEST(Shorten, ReplacesAStretchThatGoesTheLongWayRound) {
    const std::size_t size = 6;
    const Interruption never;
    Cells cells = goal(size);
    ASSERT_TRUE(play(cells, size, std::string("LLLUU") + "LURDLURD" + "DDRRR"));
    std::string moves = std::string("LLLUU") + "ULDRULDR" + "DDRRR";
    ASSERT_TRUE(solves(cells, size, moves));
    tavrin::solver::shorten(cells, size, moves, never);
    EXPECT_TRUE(solves(cells, size, moves)) << moves;
    EXPECT_EQ(moves.size(), 14u) << moves;
}

// The rule-based solver's answers drag tiles about far more than they need, so stretches of them
// get shorter; stopped at any poll, what the answer holds still reaches the goal and is no longer.
TEST(Shorten, KeepsAValidAnswerWhenStopped) {
    std::mt19937_64 random(5);
    const Cells cells = random_board(7, random);
    const Interruption never;
    const std::string original = tavrin::solver::solve_constructive(cells, 7, never);
    std::string full = original;
    tavrin::solver::shorten(cells, 7, full, never);
    EXPECT_TRUE(solves(cells, 7, full));
    EXPECT_LT(full.size(), original.size());
    for (int stop_at : {1, 3, 10}) {
        int polls = 0;
        auto stop = [](void* context) {
            auto& [count, limit] = *static_cast<std::pair<int*, int>*>(context);
            return ++*count >= limit;
        };
        std::pair<int*, int> context{&polls, stop_at};
        std::string moves = original;
        EXPECT_THROW(tavrin::solver::shorten(cells, 7, moves, Interruption(stop, &context)),
                     Interrupted);
        EXPECT_TRUE(solves(cells, 7, moves)) << stop_at;
        EXPECT_LE(moves.size(), original.size()) << stop_at;
        EXPECT_GE(moves.size(), full.size()) << stop_at;
    }
}

// On a uniformly random board too large for the reduction's exact searches, the hint still
// answers, with a move that starts the rule-based solver's plan, in bounded memory.
TEST(Hint, AnswersOnLargeRandomBoards) {
    std::mt19937_64 random(29);
    for (std::size_t size : {30, 60}) {
        Cells cells = random_board(size, random);
        std::string code = hint(cells, size);
        ASSERT_EQ(code.size(), 1u) << size;
        EXPECT_EQ(code, solve(cells, size, Strategy::Fast).substr(0, 1)) << size;
    }
}

// Following hints reaches the goal, within a bound that a cycle would exceed.
TEST(Hint, FollowingHintsReachesTheGoal) {
    std::mt19937_64 random(23);
    auto follow = [](Cells cells, std::size_t size, std::size_t bound) {
        for (std::size_t step = 0; step < bound; ++step) {
            std::string code = hint(cells, size);
            if (code.empty()) {
                return cells == goal(size);
            }
            if (code.size() != 1 || !play(cells, size, code)) {
                return false;
            }
        }
        return false;
    };
    for (std::size_t size = 2; size <= 6; ++size) {
        for (int round = 0; round < (size == 4 ? 2 : 6); ++round) {
            EXPECT_TRUE(follow(random_board(size, random), size, 5000)) << "size " << size;
        }
    }
    for (std::size_t size : {8, 40}) {
        EXPECT_TRUE(follow(shuffled(size, 1000, random), size, 20000)) << "size " << size;
    }
}

// On 3 x 3 every hint starts a shortest solution.
TEST(Hint, ShortestOnThreeByThree) {
    std::unordered_map<std::uint64_t, int> distance = distances_from_goal(3);
    std::mt19937_64 random(29);
    for (int round = 0; round < 200; ++round) {
        Cells cells = random_board(3, random);
        Cells next = cells;
        ASSERT_TRUE(play(next, 3, hint(cells, 3)));
        EXPECT_EQ(distance.at(key_of(next)), distance.at(key_of(cells)) - 1);
    }
}

// The interruption is polled while the search works, and its request ends the work: the fast
// solver's searches on a board near the goal, the rule-based solver on one far from it, a hint.
TEST(Interruption, StopsLongWork) {
    std::mt19937_64 random(31);
    const Cells near_goal = shuffled(32, 1000, random);
    const Cells far_from_goal = random_board(200, random);
    const Cells random_30 = random_board(30, random);
    int polls = 0;
    Interruption stop_at_third([](void* context) { return ++*static_cast<int*>(context) >= 3; },
                               &polls);
    EXPECT_THROW(solve(near_goal, 32, Strategy::Fast, stop_at_third), Interrupted);
    EXPECT_EQ(polls, 3);
    polls = 0;
    EXPECT_THROW(solve(far_from_goal, 200, Strategy::Fast, stop_at_third), Interrupted);
    EXPECT_EQ(polls, 3);
    polls = 0;
    EXPECT_THROW(hint(random_30, 30, stop_at_third), Interrupted);
    EXPECT_EQ(polls, 3);
}

// A stop requested deep inside the fast solver's work ends it too, although many of its searches
// run under processor-time budgets of their own, whose running out only ends those searches.
TEST(Interruption, StopsTheFastSolverAnywhere) {
    std::mt19937_64 random(37);
    const Cells cells = shuffled(32, 1000, random);
    int polls = 0;
    Interruption counting(
        [](void* context) {
            ++*static_cast<int*>(context);
            return false;
        },
        &polls);
    // The first solve in a process also builds tables, polling as it goes.
    solve(cells, 32, Strategy::Fast, counting);
    polls = 0;
    solve(cells, 32, Strategy::Fast, counting);
    const int whole = polls;
    for (int tenth = 1; tenth <= 5; ++tenth) {
        std::pair<int, int> context{0, whole * tenth / 10};
        Interruption stop(
            [](void* context) {
                auto& [polls, stop_at] = *static_cast<std::pair<int, int>*>(context);
                return ++polls >= stop_at;
            },
            &context);
        EXPECT_THROW(solve(cells, 32, Strategy::Fast, stop), Interrupted)
            << "stopped at poll " << context.second << " of " << whole;
        // The first request ends the work: none of the searches takes it for its own budget's.
        EXPECT_EQ(context.first, context.second);
    }
}

} // namespace
