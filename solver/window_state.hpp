// What the beam searches measure on a window of the board held as one 16-bit number per cell (the
// number of the cell where the tile there belongs, or BLANK_CELL), and the boards they have seen.
#pragma once

#include "solver/grid_steps.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrin::solver {

inline constexpr std::uint16_t BLANK_CELL = 0xffff;

// The row and column of every cell of a window, looked up: the searches' inner loops measure
// distances and conflicts for every child, and a division there costs more than the rest.
class WindowGrid {
  public:
    WindowGrid(std::size_t height, std::size_t width)
        : width_(width), cells_(height * width), row_(cells_), column_(cells_) {
        for (std::size_t cell = 0; cell < cells_; ++cell) {
            row_[cell] = static_cast<std::uint16_t>(cell / width);
            column_[cell] = static_cast<std::uint16_t>(cell % width);
        }
    }

    std::uint32_t distance(std::size_t from, std::size_t to) const {
        return static_cast<std::uint32_t>(axis_distance(row_[from], row_[to]) +
                                          axis_distance(column_[from], column_[to]));
    }

    // Tiles that the tile at `cell` is in conflict with: in a row or column that is both tiles'
    // home line, in the reverse order of their homes. Each such pair costs a detour that the grid
    // distances miss.
    std::uint32_t linear_conflicts(const std::uint16_t* state, std::size_t cell) const {
        return row_conflicts(state, cell, state[cell]) +
               column_conflicts(state, cell, state[cell]);
    }

    // How `tile`'s linear conflicts change as it slides from `from` into the empty neighbour
    // `into`. Along the line of the move it passes no tile, so its order there stays; only the
    // lines across the move change: it leaves one and enters the other.
    std::int32_t conflict_change(const std::uint16_t* state, std::size_t from, std::size_t into,
                                 std::uint16_t tile) const {
        if (row_[from] == row_[into]) {
            return static_cast<std::int32_t>(column_conflicts(state, into, tile)) -
                   static_cast<std::int32_t>(column_conflicts(state, from, tile));
        }
        return static_cast<std::int32_t>(row_conflicts(state, into, tile)) -
               static_cast<std::int32_t>(row_conflicts(state, from, tile));
    }

  private:
    // The conflicts of `tile`, were it at `cell`, within that cell's row or column.
    std::uint32_t row_conflicts(const std::uint16_t* state, std::size_t cell,
                                std::uint16_t tile) const {
        return line_conflicts(state, cell - column_[cell], 1, width_, column_[cell], tile, row_,
                              column_);
    }

    std::uint32_t column_conflicts(const std::uint16_t* state, std::size_t cell,
                                   std::uint16_t tile) const {
        return line_conflicts(state, column_[cell], width_, cells_ / width_, row_[cell], tile,
                              column_, row_);
    }

    // The conflicts of `tile`, were it at place `at` of the line of `length` cells from `first`
    // by `stride`: `line_of` numbers every cell's line across the grid, `place_of` its place
    // along it. None unless this is the tile's home line. The tile compared with itself counts
    // none, so the cell it leaves needs no exception.
    std::uint32_t line_conflicts(const std::uint16_t* state, std::size_t first, std::size_t stride,
                                 std::size_t length, std::size_t at, std::uint16_t tile,
                                 const std::vector<std::uint16_t>& line_of,
                                 const std::vector<std::uint16_t>& place_of) const {
        std::uint16_t line = line_of[first];
        if (line_of[tile] != line) {
            return 0;
        }
        std::uint16_t home = place_of[tile];
        std::uint32_t count = 0;
        for (std::size_t place = 0, cell = first; place < length; ++place, cell += stride) {
            std::uint16_t against = state[cell];
            count += against != BLANK_CELL && line_of[against] == line &&
                     (place < at) != (place_of[against] < home);
        }
        return count;
    }

    std::size_t width_;
    std::size_t cells_;
    std::vector<std::uint16_t> row_;
    std::vector<std::uint16_t> column_;
};

// Hashes of the boards a search has kept, open addressing; 0 marks a free slot.
class SeenBoards {
  public:
    // `slots` a power of two; the table doubles whenever it is half full.
    explicit SeenBoards(std::size_t slots) : slots_(slots, 0) {}

    // Whether `hash` was there; it is afterwards.
    bool insert(std::uint64_t hash) {
        hash |= 1;
        if (2 * (count_ + 1) > slots_.size()) {
            grow();
        }
        std::uint64_t& slot = slots_[find(hash)];
        if (slot == hash) {
            return true;
        }
        slot = hash;
        ++count_;
        return false;
    }

    bool contains(std::uint64_t hash) const { return slots_[find(hash | 1)] != 0; }

    // Starts loading the slot where a lookup of `hash` begins. The table outgrows the caches and
    // lookups land anywhere in it, so a search that knows a hash well before it looks it up can
    // have the loads overlap.
    void prefetch(std::uint64_t hash) const {
        __builtin_prefetch(&slots_[static_cast<std::size_t>(hash >> 17) & (slots_.size() - 1)]);
    }

  private:
    std::size_t find(std::uint64_t hash) const {
        std::size_t mask = slots_.size() - 1;
        std::size_t slot = static_cast<std::size_t>(hash >> 17) & mask;
        while (slots_[slot] != 0 && slots_[slot] != hash) {
            slot = (slot + 1) & mask;
        }
        return slot;
    }

    void grow() {
        std::vector<std::uint64_t> old(slots_.size() * 2, 0);
        old.swap(slots_);
        for (std::uint64_t hash : old) {
            if (hash != 0) {
                slots_[find(hash)] = hash;
            }
        }
    }

    std::vector<std::uint64_t> slots_;
    std::size_t count_ = 0;
};

} // namespace tavrin::solver
