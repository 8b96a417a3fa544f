// Additive disjoint pattern databases for the 4 x 4 board.
//
// The fifteen tiles are split into disjoint patterns. A pattern's table holds, for every
// placement of its tiles, the fewest moves of those tiles that bring them home while the other
// tiles are indistinguishable and move for free. Since no move is counted by two tables, the sum
// over the patterns never exceeds the true distance.
//
// Placements are ranked densely: the first tile's cell among 16, the second's among the 15 cells
// left, and so on, read as a mixed-radix number. A table holds one byte per placement.
#pragma once

#include "engine/interruption.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrin::solver::fifteen {

inline constexpr int cell_count = 16;
inline constexpr int width = 4;

struct Pattern {
    int size;
    std::array<std::uint8_t, 6> tiles;
    // Looked up in the table of the pattern before it, with every cell mirrored left to right:
    // the tiles are that pattern's mirror images, and the blank roams freely around both.
    bool mirrors_previous;
};

// Two blocks of two columns over the top three rows, mirror images of each other, and the
// bottom row: tiles that block each other share a table, where their interaction is counted.
inline constexpr int pattern_count = 3;
inline constexpr std::array<Pattern, pattern_count> partition{{
    {6, {1, 2, 5, 6, 9, 10}, false},
    {6, {4, 3, 8, 7, 12, 11}, true},
    {3, {13, 14, 15, 0, 0, 0}, false},
}};

// Which pattern holds each tile (the blank's entry is unused).
inline constexpr std::array<std::uint8_t, cell_count> pattern_of_tile = [] {
    std::array<std::uint8_t, cell_count> result{};
    for (int p = 0; p < pattern_count; ++p) {
        for (int i = 0; i < partition[p].size; ++i) {
            result[partition[p].tiles[i]] = static_cast<std::uint8_t>(p);
        }
    }
    return result;
}();

inline constexpr std::array<std::uint8_t, cell_count> mirrored_cell = [] {
    std::array<std::uint8_t, cell_count> result{};
    for (int cell = 0; cell < cell_count; ++cell) {
        result[cell] = static_cast<std::uint8_t>(cell - cell % width + (width - 1 - cell % width));
    }
    return result;
}();

// The dense rank of K distinct cells, given in the pattern's tile order.
template <int K> inline std::uint32_t rank_cells(const std::uint8_t* cells) {
    std::uint32_t rank = 0;
    for (int i = 0; i < K; ++i) {
        std::uint32_t below = 0;
        for (int j = 0; j < i; ++j) {
            below += cells[j] < cells[i] ? 1 : 0;
        }
        rank = rank * static_cast<std::uint32_t>(cell_count - i) + (cells[i] - below);
    }
    return rank;
}

class PatternDatabases {
  public:
    // The tables, built by the first caller (the others wait); a build that was interrupted
    // leaves nothing behind, and the next caller starts it again.
    static const PatternDatabases& get(const Interruption& interruption);
    static bool built();

    std::size_t bytes() const;

    // The table entry for pattern `p`, given every tile's cell (`cell_of_tile[tile]`).
    int lookup(int p, const std::uint8_t* cell_of_tile) const {
        const Pattern& pattern = partition[p];
        std::array<std::uint8_t, 6> cells{};
        if (p == 0) {
            for (int i = 0; i < 6; ++i) {
                cells[i] = cell_of_tile[pattern.tiles[i]];
            }
            return tables_[0][rank_cells<6>(cells.data())];
        }
        if (p == 1) {
            for (int i = 0; i < 6; ++i) {
                cells[i] = mirrored_cell[cell_of_tile[pattern.tiles[i]]];
            }
            return tables_[0][rank_cells<6>(cells.data())];
        }
        for (int i = 0; i < 3; ++i) {
            cells[i] = cell_of_tile[pattern.tiles[i]];
        }
        return tables_[2][rank_cells<3>(cells.data())];
    }

  private:
    explicit PatternDatabases(const Interruption& interruption);

    std::array<std::vector<std::uint8_t>, pattern_count> tables_;
};

} // namespace tavrin::solver::fifteen
