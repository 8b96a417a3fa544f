// The fast solver and hints on the board kinds they are meant for, in processor time of one core:
// uniformly random solvable 5 x 5 and 6 x 6 boards, and boards shuffled as PuzzleCore(n) shuffles
// them (1000 uniformly random blank moves from the goal, a move off the edge doing nothing). Every
// answer is replayed and checked. Boards come from a fixed seed, so runs compare.
//
//     solver_fast_bench [--quick]
#include "solver/fast.hpp"
#include "solver/solver.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <time.h>
#include <utility>
#include <vector>

namespace {

using tavrin::solver::Strategy;

// One position: the cells row by row with 0 for the blank. The functions below rely on cells
// holding size * size values, each of 0 to size * size - 1 once.
struct Board {
    std::size_t size;
    std::vector<std::int32_t> cells;
};

// The vector starts as all zeros and the loop stops one short, so the last cell stays 0 and is the
// blank: size 3 gives 1 to 8, then 0.
std::vector<std::int32_t> goal(std::size_t size) {
    std::vector<std::int32_t> cells(size * size);
    for (std::size_t index = 0; index + 1 < cells.size(); ++index) {
        cells[index] = static_cast<std::int32_t>(index + 1);
    }
    return cells;
}

// A plain shuffle gives every arrangement the same chance, but half of them cannot be solved. The
// swap below pairs each unsolvable board with exactly one solvable board, so the result is still
// uniform over the solvable ones.
Board random_board(std::size_t size, std::mt19937_64& random) {
    Board board{size, goal(size)};
    std::shuffle(board.cells.begin(), board.cells.end(), random);
    if (!tavrin::solver::is_solvable(board.cells, size)) {
        // Swapping two tiles flips the parity and leaves the blank where it is.
        std::size_t first = board.cells[0] == 0 ? 2 : 0;
        // The pair is cells 0 and 1 unless the blank is in one of them, and then cell 2 stands in:
        // a blank in cell 0 gives 2 and 1, a blank in cell 1 gives 0 and 2.
        std::size_t second = board.cells[1] == 0 ? 2 : 1;
        std::swap(board.cells[first], board.cells[second]);
    }
    return board;
}

// Moves the blank as the codes say, changing the board in place. An unknown code or a move off the
// edge stops it with false, the earlier moves already made. True means only that every move was
// legal; whether the goal was reached is for the caller to compare.
bool play(Board& board, std::string_view codes) {
    std::size_t size = board.size;
    std::size_t blank = static_cast<std::size_t>(
        std::find(board.cells.begin(), board.cells.end(), 0) - board.cells.begin());
    for (char code : codes) {
        // On a 5 x 5 board a blank at 7 is in row 1, column 2: U takes it to 2, D to 12, L to 6
        // and R to 8.
        std::size_t row = blank / size;
        std::size_t column = blank % size;
        std::size_t to = blank;
        if (code == 'U' && row > 0) {
            to = blank - size;
        } else if (code == 'D' && row + 1 < size) {
            to = blank + size;
        } else if (code == 'L' && column > 0) {
            to = blank - 1;
        } else if (code == 'R' && column + 1 < size) {
            to = blank + 1;
        } else {
            return false;
        }
        std::swap(board.cells[blank], board.cells[to]);
        blank = to;
    }
    return true;
}

// Only legal blank moves from the goal are made, so the board is solvable without a check.
Board shuffled_board(std::size_t size, std::mt19937_64& random) {
    Board board{size, goal(size)};
    std::size_t blank = size * size - 1;
    for (int step = 0; step < 1000; ++step) {
        std::size_t row = blank / size;
        std::size_t column = blank % size;
        std::size_t to = blank;
        // The generator yields 64 bits and 4 divides 2^64, so the four directions are exactly
        // equally likely. A draw that points off the edge still uses up its step.
        switch (random() % 4) {
        case 0:
            to = row > 0 ? blank - size : blank;
            break;
        case 1:
            to = row + 1 < size ? blank + size : blank;
            break;
        case 2:
            to = column > 0 ? blank - 1 : blank;
            break;
        default:
            to = column + 1 < size ? blank + 1 : blank;
            break;
        }
        // For a move off the edge both indices are the same, and the swap changes nothing.
        std::swap(board.cells[blank], board.cells[to]);
        blank = to;
    }
    return board;
}

// The calling thread's processor time: other work on a shared machine barely moves it.
double cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One line of the printed table. The means are built up as sums of shares, and the flag starts
// true so that a single bad answer clears it for good.
struct Row {
    std::string kind;
    std::size_t boards = 0;
    double mean_ms = 0;
    double max_ms = 0;
    double mean_length = 0;
    std::size_t max_length = 0;
    double hint_mean_ms = 0;
    double hint_max_ms = 0;
    bool all_solved = true;
};

// Times solve and then hint on each board, with the replay kept outside both timed stretches. The
// clock counts the calling thread alone, so work done in another thread would not show in these
// figures.
Row measure(const std::string& kind, const std::vector<Board>& boards) {
    Row row{kind, boards.size()};
    for (const Board& board : boards) {
        double start = cpu_seconds();
        std::string moves = tavrin::solver::solve(board.cells, board.size, Strategy::Fast);
        double elapsed = (cpu_seconds() - start) * 1e3;
        // The replay works on a copy because play moves the tiles, and hint below must see the
        // board as it was.
        Board replay = board;
        // play has to run before the comparison, since it brings the copy to its final position.
        // After a first failure the later boards are still timed but no longer replayed.
        row.all_solved = row.all_solved && play(replay, moves) && replay.cells == goal(board.size);
        // Each board adds its share, so no division is needed after the loop, and an empty list
        // leaves the means at zero.
        row.mean_ms += elapsed / static_cast<double>(boards.size());
        row.max_ms = std::max(row.max_ms, elapsed);
        row.mean_length += static_cast<double>(moves.size()) / static_cast<double>(boards.size());
        row.max_length = std::max(row.max_length, moves.size());

        start = cpu_seconds();
        std::string first = tavrin::solver::hint(board.cells, board.size);
        elapsed = (cpu_seconds() - start) * 1e3;
        // Hints share the flag with the solutions, so a failed row can come from either call.
        row.all_solved = row.all_solved && first.size() == 1;
        row.hint_mean_ms += elapsed / static_cast<double>(boards.size());
        row.hint_max_ms = std::max(row.hint_max_ms, elapsed);
    }
    return row;
}

} // namespace

int main(int argc, char** argv) {
    bool quick = argc > 1 && std::string_view(argv[1]) == "--quick";
    // Every board below is drawn from this one generator in turn, so adding, resizing or
    // reordering a group changes the boards of all groups after it. A quick run therefore measures
    // partly different boards from a full one.
    std::mt19937_64 random(20261216);
    std::size_t scale = quick ? 5 : 1;

    // The 4 x 4 tables are built once, before any timing.
    tavrin::solver::solve(random_board(4, random).cells, 4, Strategy::Optimal);

    std::vector<Row> rows;
    // Capturing by reference matters: a copied generator would start each group from the same
    // state again.
    auto random_boards = [&](std::size_t size, std::size_t count) {
        std::vector<Board> boards;
        // Integer division: a quick run turns 100 boards into 20 and 30 into 6.
        for (std::size_t k = 0; k < count / scale; ++k) {
            boards.push_back(random_board(size, random));
        }
        return boards;
    };
    auto shuffled_boards = [&](std::size_t size, std::size_t count) {
        std::vector<Board> boards;
        // The lower bound of 1 keeps a small count from being divided down to no boards at all;
        // the counts used here give 6 and 2 in a quick run.
        for (std::size_t k = 0; k < std::max<std::size_t>(1, count / scale); ++k) {
            boards.push_back(shuffled_board(size, random));
        }
        return boards;
    };
    rows.push_back(measure("random 4x4", random_boards(4, 30)));
    rows.push_back(measure("random 5x5", random_boards(5, 100)));
    rows.push_back(measure("random 6x6", random_boards(6, 30)));
    for (std::size_t size : {8, 32, 100, 1000}) {
        rows.push_back(measure("PuzzleCore(" + std::to_string(size) + ")",
                               shuffled_boards(size, size == 1000 ? 10 : 30)));
    }

    std::printf("%-16s %6s %10s %10s %11s %10s %13s %12s %8s\n", "board", "boards", "mean ms",
                "max ms", "mean moves", "max moves", "hint mean ms", "hint max ms", "replayed");
    for (const Row& row : rows) {
        // A failed check appears only in the last column; the exit status stays 0 either way.
        std::printf("%-16s %6zu %10.2f %10.2f %11.1f %10zu %13.2f %12.2f %8s\n", row.kind.c_str(),
                    row.boards, row.mean_ms, row.max_ms, row.mean_length, row.max_length,
                    row.hint_mean_ms, row.hint_max_ms, row.all_solved ? "ok" : "FAILED");
    }
    return 0;
}
