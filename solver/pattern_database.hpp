// Additive disjoint pattern databases for the 4 x 4 board.
//
// The fifteen tiles are split into disjoint patterns. A pattern's table holds, for every
// placement of its tiles, the fewest moves of those tiles that bring them home while the other
// tiles are indistinguishable and move for free. Since no move is counted by two tables of one
// partition, the sum over its patterns never exceeds the true distance.
//
// A table is built over placements ranked densely: the first tile's cell among 16, the second's
// among the 15 cells left, and so on, read as a mixed-radix number. It is then stored by the
// tiles' cells packed four bits each, one byte per entry, which the search updates more cheaply
// than a rank.
//
// A symmetry of the board that keeps a pattern's homes off the blank's home turns its table into
// the table of the tiles whose homes are the images: where the blank waits at the goal does not
// matter while the free cells around the pattern's homes hang together. So one table of six
// tiles serves six patterns, and each sum below is a different partition of the tiles.
#pragma once

#include "engine/interruption.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace tavrin::solver::fifteen {

inline constexpr int cell_count = 16;
inline constexpr int width = 4;

// The tiles a table is built for, by their homes in the table's own frame.
struct TableShape {
    int size;
    std::array<std::uint8_t, 6> tiles;
};

// A block of two columns over the top three rows, and two patterns of three that complete
// partitions of the tiles with images of the block.
inline constexpr int table_count = 3;
inline constexpr std::array<TableShape, table_count> table_shapes{{
    {6, {1, 2, 5, 6, 9, 10}},
    {3, {13, 14, 15}},
    {3, {1, 2, 15}},
}};

using CellMap = std::array<std::uint8_t, cell_count>;

// A symmetry of the 4 x 4 square as a map of cells.
constexpr CellMap cell_map(int (*row)(int, int), int (*column)(int, int)) {
    CellMap map{};
    for (int cell = 0; cell < cell_count; ++cell) {
        const int r = cell / width;
        const int c = cell % width;
        map[cell] = static_cast<std::uint8_t>(row(r, c) * width + column(r, c));
    }
    return map;
}

inline constexpr CellMap identity =
    cell_map([](int r, int) { return r; }, [](int, int c) { return c; });
inline constexpr CellMap left_right =
    cell_map([](int r, int) { return r; }, [](int, int c) { return width - 1 - c; });
inline constexpr CellMap up_down =
    cell_map([](int r, int) { return width - 1 - r; }, [](int, int c) { return c; });
inline constexpr CellMap transpose =
    cell_map([](int, int c) { return c; }, [](int r, int) { return r; });

constexpr CellMap compose(const CellMap& outer, const CellMap& inner) {
    CellMap map{};
    for (int cell = 0; cell < cell_count; ++cell) {
        map[cell] = outer[inner[cell]];
    }
    return map;
}

constexpr CellMap inverse(const CellMap& map) {
    CellMap result{};
    for (int cell = 0; cell < cell_count; ++cell) {
        result[map[cell]] = static_cast<std::uint8_t>(cell);
    }
    return result;
}

// A table seen through a symmetry: the tiles whose homes are the images of the table's tiles'
// homes, and the map that takes their cells back into the table's frame.
struct PatternView {
    std::uint8_t table;
    std::uint8_t size;
    std::array<std::uint8_t, 6> tiles;
    CellMap to_table_frame;
};

constexpr PatternView view(int table, const CellMap& symmetry) {
    PatternView result{static_cast<std::uint8_t>(table),
                       static_cast<std::uint8_t>(table_shapes[table].size),
                       {},
                       inverse(symmetry)};
    for (int i = 0; i < table_shapes[table].size; ++i) {
        const int home = table_shapes[table].tiles[i] - 1;
        // The blank's home has no tile: a symmetry that lands there is no view.
        result.tiles[i] = static_cast<std::uint8_t>(symmetry[home] + 1);
    }
    return result;
}

inline constexpr int views_per_partition = 3;
inline constexpr int partition_count = 4;

// Partitions: two blocks side by side over the bottom row; the same with the left block moved
// down a row over the two tiles it left; and each of these reflected about the main diagonal.
inline constexpr std::array<std::array<PatternView, views_per_partition>, partition_count>
    partitions{{
        {view(0, identity), view(0, left_right), view(1, identity)},
        {view(0, transpose), view(0, compose(transpose, left_right)), view(1, transpose)},
        {view(0, up_down), view(0, left_right), view(2, identity)},
        {view(0, compose(transpose, up_down)), view(0, compose(transpose, left_right)),
         view(2, transpose)},
    }};

// Where each tile sits in each partition: the view holding it, and its slot in the view's
// tile order. Checks, as the program compiles, that every partition holds every tile once.
struct Membership {
    std::uint8_t view;
    std::uint8_t slot;
};

inline constexpr auto membership = [] {
    std::array<std::array<Membership, cell_count>, partition_count> result{};
    for (int p = 0; p < partition_count; ++p) {
        std::array<int, cell_count> holders{};
        for (int v = 0; v < views_per_partition; ++v) {
            for (int slot = 0; slot < partitions[p][v].size; ++slot) {
                const int tile = partitions[p][v].tiles[slot];
                if (tile == 0) {
                    throw "a view holds the blank";
                }
                result[p][tile] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(slot)};
                ++holders[tile];
            }
        }
        for (int tile = 1; tile < cell_count; ++tile) {
            if (holders[tile] != 1) {
                throw "a partition does not hold every tile exactly once";
            }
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

// Where the search looks a placement up: the tiles' cells in the table's frame, four bits each
// in the pattern's tile order. Most such numbers are no placement (two tiles in one cell) and
// their entries are never read, but a move changes just one digit, so the search updates the
// index with one addition.
template <int K> inline std::uint32_t packed_cells(const std::uint8_t* cells) {
    std::uint32_t index = 0;
    for (int i = 0; i < K; ++i) {
        index |= std::uint32_t{cells[i]} << (4 * i);
    }
    return index;
}

class PatternDatabases {
  public:
    // The tables, built by the first caller (the others wait); a build that was interrupted
    // leaves nothing behind, and the next caller starts it again.
    static const PatternDatabases& get(const Interruption& interruption);
    static bool built();

    std::size_t bytes() const { return bytes_; }

    // All tables in one block, each indexed by packed_cells from its offset.
    const std::uint8_t* entries() const { return entries_.get(); }
    std::uint32_t offset(int t) const { return offsets_[t]; }

  private:
    explicit PatternDatabases(const Interruption& interruption);

    struct Free {
        void operator()(std::uint8_t* block) const { std::free(block); }
    };

    std::unique_ptr<std::uint8_t[], Free> entries_;
    std::size_t bytes_ = 0;
    std::array<std::uint32_t, table_count> offsets_{};
};

} // namespace tavrin::solver::fifteen
