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
};

// Two blocks of two columns over the top three rows, and the bottom row: tiles that block each
// other share a table, where their interaction is counted.
inline constexpr int pattern_count = 3;
inline constexpr std::array<Pattern, pattern_count> partition{{
    {6, {1, 2, 5, 6, 9, 10}},
    {6, {3, 4, 7, 8, 11, 12}},
    {3, {13, 14, 15, 0, 0, 0}},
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
        std::array<std::uint8_t, 6> cells{};
        const Pattern& pattern = partition[p];
        for (int i = 0; i < 6; ++i) {
            cells[i] = cell_of_tile[pattern.tiles[i]];
        }
        const std::uint32_t rank =
            pattern.size == 6 ? rank_cells<6>(cells.data()) : rank_cells<3>(cells.data());
        return tables_[p][rank];
    }

  private:
    explicit PatternDatabases(const Interruption& interruption);

    std::array<std::vector<std::uint8_t>, pattern_count> tables_;
};

} // namespace tavrin::solver::fifteen
