// The 3 x 3 board from a table of the distances of all its solvable states, found by one
// breadth-first search from the goal. A solution is read off by stepping, from each state, to a
// neighbour one move nearer the goal.
//
// A state's index is its blank's cell and the order of the first six of the eight tiles read
// row by row past the blank. The last two tiles follow, in the order that makes the permutation
// of the tiles even: on a board of odd width every solvable state has that parity.
#include "solver/optimal_searches.hpp"

#include <array>
#include <atomic>
#include <stdexcept>
#include <vector>

namespace tavrin::solver {

namespace {

constexpr int width = 3;
constexpr int cell_count = 9;
constexpr std::uint32_t orders = 8 * 7 * 6 * 5 * 4 * 3;
constexpr std::uint32_t state_count = cell_count * orders;
constexpr std::uint8_t unseen = 0xFF;

using Board = std::array<std::uint8_t, cell_count>;

std::uint32_t index_of(const Board& board) {
    std::uint32_t blank = 0;
    std::uint32_t order = 0;
    std::uint32_t used = 0;
    int placed = 0;
    for (int cell = 0; cell < cell_count; ++cell) {
        const std::uint8_t tile = board[cell];
        if (tile == 0) {
            blank = static_cast<std::uint32_t>(cell);
            continue;
        }
        if (placed == 6) {
            continue;
        }
        // How many tiles not yet read are smaller than this one.
        std::uint32_t smaller = 0;
        for (std::uint8_t other = 1; other < tile; ++other) {
            smaller += (used >> other & 1u) == 0 ? 1 : 0;
        }
        order = order * static_cast<std::uint32_t>(8 - placed) + smaller;
        used |= 1u << tile;
        ++placed;
    }
    return blank * orders + order;
}

template <typename Visit> void for_each_neighbour(int blank, Visit visit) {
    const int row = blank / width;
    const int column = blank % width;
    if (row > 0) {
        visit(blank - width);
    }
    if (row < width - 1) {
        visit(blank + width);
    }
    if (column > 0) {
        visit(blank - 1);
    }
    if (column < width - 1) {
        visit(blank + 1);
    }
}

int blank_of(const Board& board) {
    int cell = 0;
    while (board[cell] != 0) {
        ++cell;
    }
    return cell;
}

std::vector<std::uint8_t> build_distances() {
    std::vector<std::uint8_t> distance(state_count, unseen);
    std::vector<Board> queue;
    queue.reserve(state_count);
    queue.push_back({1, 2, 3, 4, 5, 6, 7, 8, 0});
    distance[index_of(queue.front())] = 0;
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const Board board = queue[head];
        const int blank = blank_of(board);
        const auto next_distance = static_cast<std::uint8_t>(distance[index_of(board)] + 1);
        for_each_neighbour(blank, [&](int next) {
            Board moved = board;
            moved[blank] = moved[next];
            moved[next] = 0;
            std::uint8_t& entry = distance[index_of(moved)];
            if (entry == unseen) {
                entry = next_distance;
                queue.push_back(moved);
            }
        });
    }
    return distance;
}

std::atomic<bool> table_built{false};

const std::vector<std::uint8_t>& distances() {
    static const std::vector<std::uint8_t> table = build_distances();
    table_built.store(true, std::memory_order_release);
    return table;
}

} // namespace

OptimalSearch search_eight_puzzle(std::span<const std::int32_t> cells, const Interruption&) {
    const auto& distance = distances();
    Board board{};
    for (int cell = 0; cell < cell_count; ++cell) {
        board[cell] = static_cast<std::uint8_t>(cells[cell]);
    }
    std::string moves;
    int blank = blank_of(board);
    for (std::uint8_t remaining = distance[index_of(board)]; remaining > 0; --remaining) {
        int nearer = -1;
        for_each_neighbour(blank, [&](int next) {
            Board moved = board;
            moved[blank] = moved[next];
            moved[next] = 0;
            if (nearer < 0 && distance[index_of(moved)] == remaining - 1) {
                nearer = next;
            }
        });
        if (nearer < 0) {
            // Only a board outside the table (an unsolvable one) has no nearer neighbour.
            throw std::invalid_argument("the 3 x 3 board cannot be solved");
        }
        moves +=
            move_code(static_cast<std::size_t>(blank), static_cast<std::size_t>(nearer), width);
        board[blank] = board[nearer];
        board[nearer] = 0;
        blank = nearer;
    }
    return {std::move(moves), 0};
}

void prepare_eight_puzzle_table(const Interruption&) {
    distances();
}

bool eight_puzzle_table_built() {
    return table_built.load(std::memory_order_acquire);
}

std::size_t eight_puzzle_table_bytes() {
    return eight_puzzle_table_built() ? distances().size() : 0;
}

} // namespace tavrin::solver
