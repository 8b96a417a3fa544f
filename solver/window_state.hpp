// What the beam searches measure on a window of the board held as one 16-bit number per cell:
// the number of the cell where the tile there belongs, or BLANK.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrin::solver {

inline constexpr std::uint16_t BLANK_CELL = 0xffff;

// Tiles that `tile`, were it at `cell`, would be in conflict with: in a row or column that is
// both tiles' home line, in the reverse order of their homes. Each such pair costs a detour that
// the grid distances miss. `vacated` is read as empty.
inline std::uint32_t linear_conflicts(const std::uint16_t* state, std::size_t cells,
                                      std::size_t width, std::size_t cell, std::uint16_t tile,
                                      std::size_t vacated) {
    std::size_t row = cell / width;
    std::size_t column = cell % width;
    std::uint32_t count = 0;
    if (tile / width == row) {
        for (std::size_t other = row * width; other < (row + 1) * width; ++other) {
            std::uint16_t against = state[other];
            count += other != cell && other != vacated && against != BLANK_CELL &&
                     against / width == row &&
                     (other % width < column) != (against % width < tile % width);
        }
    }
    if (tile % width == column) {
        for (std::size_t other = column; other < cells; other += width) {
            std::uint16_t against = state[other];
            count += other != cell && other != vacated && against != BLANK_CELL &&
                     against % width == column &&
                     (other / width < row) != (against / width < tile / width);
        }
    }
    return count;
}

} // namespace tavrin::solver
