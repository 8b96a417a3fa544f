#include "solver/optimal.hpp"
#include "solver/optimal_searches.hpp"
#include "solver/pattern_database.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using Board = std::vector<std::int32_t>;
using tavrin::Interrupted;
using tavrin::Interruption;
using tavrin::solver::search_optimal;
using tavrin::solver::solve_optimal;

Board goal(std::size_t size) {
    Board cells(size * size);
    for (std::size_t i = 0; i + 1 < cells.size(); ++i) {
        cells[i] = static_cast<std::int32_t>(i + 1);
    }
    return cells;
}

// The board after the blank moves as `moves` say, or nullopt at a code that is no legal move.
std::optional<Board> play(Board cells, std::size_t size, const std::string& moves) {
    auto blank =
        static_cast<std::size_t>(std::find(cells.begin(), cells.end(), 0) - cells.begin());
    for (const char code : moves) {
        const std::size_t row = blank / size;
        const std::size_t column = blank % size;
        std::size_t next = 0;
        if (code == 'U' && row > 0) {
            next = blank - size;
        } else if (code == 'D' && row + 1 < size) {
            next = blank + size;
        } else if (code == 'L' && column > 0) {
            next = blank - 1;
        } else if (code == 'R' && column + 1 < size) {
            next = blank + 1;
        } else {
            return std::nullopt;
        }
        std::swap(cells[blank], cells[next]);
        blank = next;
    }
    return cells;
}

// A board `steps` random blank moves from the goal, never undoing the move before.
Board random_walk(std::size_t size, int steps, std::mt19937& random) {
    const std::string codes = "UDLR"; // the opposite of codes[i] is codes[i ^ 1]
    Board cells = goal(size);
    std::size_t last = 4;
    for (int done = 0; done < steps;) {
        const std::size_t direction = random() % 4;
        if (direction == (last ^ 1)) {
            continue;
        }
        if (auto moved = play(cells, size, codes.substr(direction, 1))) {
            cells = std::move(*moved);
            last = direction;
            ++done;
        }
    }
    return cells;
}

std::string key_of(const Board& cells) {
    return {cells.begin(), cells.end()};
}

Board board_of(const std::string& key) {
    return {key.begin(), key.end()};
}

// Distances of every board reachable from the goal, by a breadth-first search of the test's own.
std::unordered_map<std::string, int> distances_from_goal(std::size_t size) {
    std::unordered_map<std::string, int> distance{{key_of(goal(size)), 0}};
    std::vector<Board> queue{goal(size)};
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const Board board = queue[head];
        const int next_distance = distance[key_of(board)] + 1;
        for (const char code : std::string("UDLR")) {
            if (auto moved = play(board, size, std::string(1, code))) {
                if (distance.emplace(key_of(*moved), next_distance).second) {
                    queue.push_back(std::move(*moved));
                }
            }
        }
    }
    return distance;
}

// The distance of `cells` from the goal by breadth-first search from `cells`.
int breadth_first_distance(const Board& cells, std::size_t size) {
    const std::string target = key_of(goal(size));
    std::unordered_map<std::string, int> distance{{key_of(cells), 0}};
    std::vector<Board> queue{cells};
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const Board board = queue[head];
        const int here = distance[key_of(board)];
        if (key_of(board) == target) {
            return here;
        }
        for (const char code : std::string("UDLR")) {
            if (auto moved = play(board, size, std::string(1, code))) {
                if (distance.emplace(key_of(*moved), here + 1).second) {
                    queue.push_back(std::move(*moved));
                }
            }
        }
    }
    return -1;
}

// Expects `moves` to be a solution of `cells` of exactly `length` moves.
void expect_solution(const Board& cells, std::size_t size, const std::optional<std::string>& moves,
                     std::size_t length) {
    ASSERT_TRUE(moves.has_value());
    EXPECT_EQ(moves->size(), length);
    const auto reached = play(cells, size, *moves);
    ASSERT_TRUE(reached.has_value()) << "illegal move in " << *moves;
    EXPECT_EQ(*reached, goal(size)) << *moves;
}

// Korf's instances have the blank first at the goal; half a turn and renaming tile t as
// 16 - t gives a board of ours at the same distance.
Board from_korf(const Board& korf) {
    Board cells(16);
    for (int cell = 0; cell < 16; ++cell) {
        cells[15 - cell] = korf[cell] == 0 ? 0 : 16 - korf[cell];
    }
    return cells;
}

// An interruption that asks to stop on its `stop_at`-th poll.
struct CountingPoll {
    int polls = 0;
    int stop_at = 0;

    Interruption interruption() {
        return {[](void* context) {
                    auto* self = static_cast<CountingPoll*>(context);
                    return ++self->polls >= self->stop_at;
                },
                this};
    }
};

TEST(OptimalSolve, TrivialBoards) {
    for (std::size_t size = 1; size <= 6; ++size) {
        const auto search = search_optimal(goal(size), size);
        EXPECT_EQ(search.moves, "") << "size " << size;
    }
    EXPECT_EQ(solve_optimal(goal(1), 1, {}, 0), "");
    // Every 2 x 2 board against its distance.
    for (const auto& [key, distance] : distances_from_goal(2)) {
        const Board cells = board_of(key);
        expect_solution(cells, 2, solve_optimal(cells, 2), static_cast<std::size_t>(distance));
    }
}

TEST(OptimalSolve, EightPuzzleMatchesBreadthFirstSearch) {
    const auto distance = distances_from_goal(3);
    ASSERT_EQ(distance.size(), 181440u);
    std::vector<std::pair<Board, int>> cases;
    // The two boards farthest from the goal, and many random ones.
    for (const auto& [key, d] : distance) {
        if (d == 31) {
            cases.emplace_back(board_of(key), d);
        }
    }
    ASSERT_EQ(cases.size(), 2u);
    std::mt19937 random(11);
    while (cases.size() < 2000) {
        Board cells = goal(3);
        std::shuffle(cells.begin(), cells.end(), random);
        const auto found = distance.find(key_of(cells));
        if (found != distance.end()) {
            cases.emplace_back(cells, found->second);
        }
    }
    for (const auto& [cells, d] : cases) {
        expect_solution(cells, 3, solve_optimal(cells, 3), static_cast<std::size_t>(d));
    }
    // The search used beyond 4 x 4 must be exact too: its heuristic may never overestimate.
    for (std::size_t i = 0; i < 200; ++i) {
        const auto& [cells, d] = cases[i];
        const auto search = tavrin::solver::search_by_manhattan(cells, 3, {}, UINT64_MAX);
        expect_solution(cells, 3, search.moves, static_cast<std::size_t>(d));
    }
}

TEST(OptimalSolve, FifteenPuzzleKnownOptimalLengths) {
    // Easy ones of Korf's 100, by number, with their optimal lengths.
    const std::vector<std::pair<Board, std::size_t>> instances{
        {{13, 5, 4, 10, 9, 12, 8, 14, 2, 3, 7, 1, 0, 15, 11, 6}, 55}, // 2
        {{3, 14, 9, 11, 5, 4, 8, 2, 13, 12, 6, 7, 10, 1, 15, 0}, 46}, // 9
        {{14, 1, 9, 6, 4, 8, 12, 5, 7, 2, 3, 0, 10, 11, 13, 15}, 45}, // 12
        {{3, 6, 5, 2, 10, 0, 15, 14, 1, 4, 13, 12, 9, 8, 11, 7}, 46}, // 13
        {{7, 11, 8, 3, 14, 0, 6, 15, 1, 4, 13, 9, 5, 12, 2, 10}, 46}, // 19
        {{4, 5, 7, 2, 9, 14, 12, 13, 0, 3, 6, 11, 8, 1, 15, 10}, 42}, // 42
        {{13, 8, 14, 3, 9, 1, 0, 7, 15, 5, 4, 10, 12, 2, 6, 11}, 41}, // 55
    };
    for (const auto& [korf, length] : instances) {
        const Board cells = from_korf(korf);
        expect_solution(cells, 4, solve_optimal(cells, 4), length);
    }
}

TEST(OptimalSolve, FifteenPuzzleAgreesWithManhattanSearch) {
    // Two exact searches over different heuristics find solutions of the same length.
    std::mt19937 random(15);
    for (int i = 0; i < 30; ++i) {
        const Board cells = random_walk(4, 30, random);
        const auto by_tables = solve_optimal(cells, 4);
        ASSERT_TRUE(by_tables.has_value());
        const auto by_manhattan = tavrin::solver::search_by_manhattan(cells, 4, {}, UINT64_MAX);
        expect_solution(cells, 4, by_tables, by_manhattan.moves.value().size());
        expect_solution(cells, 4, by_manhattan.moves, by_tables->size());
    }
}

TEST(OptimalSolve, LargerBoardsNearTheGoal) {
    std::mt19937 random(5);
    for (const std::size_t size : {5u, 6u}) {
        for (int i = 0; i < 5; ++i) {
            const Board cells = random_walk(size, 10, random);
            const int distance = breadth_first_distance(cells, size);
            expect_solution(cells, size, solve_optimal(cells, size),
                            static_cast<std::size_t>(distance));
        }
    }
    for (int i = 0; i < 5; ++i) {
        const Board cells = random_walk(8, 20, random);
        const auto moves = solve_optimal(cells, 8);
        ASSERT_TRUE(moves.has_value());
        EXPECT_LE(moves->size(), 20u);
        expect_solution(cells, 8, moves, moves->size());
    }
}

TEST(OptimalSolve, NodeLimitIsExact) {
    const Board fifteen = from_korf({13, 5, 4, 10, 9, 12, 8, 14, 2, 3, 7, 1, 0, 15, 11, 6});
    std::mt19937 random(25);
    const Board twenty_four = random_walk(5, 26, random);
    for (const auto& [cells, size] : {std::pair{fifteen, std::size_t{4}}, {twenty_four, 5}}) {
        const auto unlimited = search_optimal(cells, size);
        ASSERT_TRUE(unlimited.moves.has_value());
        ASSERT_GT(unlimited.nodes, 100u);
        const auto enough = search_optimal(cells, size, {}, unlimited.nodes);
        EXPECT_EQ(enough.moves, unlimited.moves);
        const auto short_by_one = search_optimal(cells, size, {}, unlimited.nodes - 1);
        EXPECT_FALSE(short_by_one.moves.has_value());
        EXPECT_EQ(short_by_one.nodes, unlimited.nodes);
        EXPECT_FALSE(solve_optimal(cells, size, {}, 0).has_value());
    }
}

TEST(OptimalSolve, InterruptionStopsTheSearch) {
    // Korf's third instance takes some millions of nodes; a 6 x 6 board far from the goal more.
    const Board hard_fifteen = from_korf({14, 7, 8, 2, 13, 11, 10, 4, 9, 12, 5, 0, 3, 6, 1, 15});
    std::mt19937 random(36);
    const Board far_thirty_five = random_walk(6, 200, random);
    tavrin::solver::prepare_optimal_tables(4);
    for (const auto& [cells, size] :
         {std::pair{hard_fifteen, std::size_t{4}}, {far_thirty_five, 6}}) {
        CountingPoll poll{0, 3};
        EXPECT_THROW(solve_optimal(cells, size, poll.interruption()), Interrupted);
        EXPECT_EQ(poll.polls, 3);
    }
    // A poll that never asks to stop changes nothing.
    CountingPoll never{0, 1 << 30};
    const Board easy = from_korf({14, 1, 9, 6, 4, 8, 12, 5, 7, 2, 3, 0, 10, 11, 13, 15});
    expect_solution(easy, 4, solve_optimal(easy, 4, never.interruption()), 45);
}

TEST(OptimalTables, EntriesSitUnderTheirPlacements) {
    // Each pattern move shifts one tile by one cell, so every entry has the parity of its tiles'
    // Manhattan distance from home: an entry stored under another placement's index breaks it.
    namespace fifteen = tavrin::solver::fifteen;
    const auto& tables = fifteen::PatternDatabases::get({});
    for (int t = 0; t < fifteen::table_count; ++t) {
        const auto& shape = fifteen::table_shapes[t];
        const std::uint8_t* entries = tables.entries() + tables.offset(t);
        std::array<std::uint8_t, 6> homes{};
        for (int slot = 0; slot < shape.size; ++slot) {
            homes[slot] = static_cast<std::uint8_t>(shape.tiles[slot] - 1);
        }
        const std::uint32_t goal = shape.size == 6 ? fifteen::packed_cells<6>(homes.data())
                                                   : fifteen::packed_cells<3>(homes.data());
        EXPECT_EQ(entries[goal], 0) << "table " << t;
        int wrong = 0;
        for (std::uint32_t index = 0; index < 1u << (4 * shape.size); ++index) {
            std::uint32_t used = 0;
            int manhattan = 0;
            bool placement = true;
            for (int slot = 0; slot < shape.size; ++slot) {
                const int cell = static_cast<int>(index >> (4 * slot) & 15);
                placement = placement && (used >> cell & 1u) == 0;
                used |= 1u << cell;
                manhattan +=
                    std::abs(cell / 4 - homes[slot] / 4) + std::abs(cell % 4 - homes[slot] % 4);
            }
            if (placement && index != goal &&
                (entries[index] == 0 || (entries[index] - manhattan) % 2 != 0)) {
                ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0) << "table " << t;
    }
}

// Interrupts the first build of the 4 x 4 tables, then solves; reports what it saw and exits.
[[noreturn]] void interrupt_build_then_solve() {
    CountingPoll poll{0, 2};
    bool interrupted = false;
    try {
        tavrin::solver::prepare_optimal_tables(4, poll.interruption());
    } catch (const Interrupted&) {
        interrupted = true;
    }
    const bool ready = tavrin::solver::optimal_tables_ready(4);
    // The next caller builds the tables afresh.
    const Board easy = from_korf({14, 1, 9, 6, 4, 8, 12, 5, 7, 2, 3, 0, 10, 11, 13, 15});
    const auto moves = solve_optimal(easy, 4);
    const bool solved = moves && moves->size() == 45 && play(easy, 4, *moves) == goal(4);
    std::fprintf(stderr, "interrupted %d, polls %d, ready %d, solved %d", interrupted, poll.polls,
                 ready, solved);
    std::exit(0);
}

// In a process of its own, where the tables are not built yet.
TEST(OptimalTablesDeathTest, InterruptedBuildLeavesNothingBehind) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(interrupt_build_then_solve(), ::testing::ExitedWithCode(0),
                "interrupted 1, polls 2, ready 0, solved 1");
}

TEST(OptimalTables, ReadyOnceBuilt) {
    tavrin::solver::prepare_optimal_tables(3);
    tavrin::solver::prepare_optimal_tables(4);
    for (std::size_t size = 1; size <= 6; ++size) {
        EXPECT_TRUE(tavrin::solver::optimal_tables_ready(size)) << "size " << size;
    }
    EXPECT_GT(tavrin::solver::optimal_tables_bytes(), 181440u);
    EXPECT_LE(tavrin::solver::optimal_tables_bytes(), 64u << 20);
}

} // namespace
