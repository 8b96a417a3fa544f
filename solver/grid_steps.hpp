// Cells of a grid numbered in reading order, and the blank's steps between them by code.
#pragma once

#include <cstddef>

namespace tavrin::solver {

// Grid steps between two cells of a grid `width` cells wide.
inline std::size_t grid_distance(std::size_t from, std::size_t to, std::size_t width) {
    std::size_t rows =
        from / width > to / width ? from / width - to / width : to / width - from / width;
    std::size_t columns =
        from % width > to % width ? from % width - to % width : to % width - from % width;
    return rows + columns;
}

// The cell a code takes the blank to from `from`, on a grid `width` cells wide; the caller
// knows that it is on the grid.
inline std::size_t step_from(std::size_t from, char code, std::size_t width) {
    switch (code) {
    case 'U':
        return from - width;
    case 'D':
        return from + width;
    case 'L':
        return from - 1;
    default:
        return from + 1;
    }
}

// The code that undoes `code`.
inline char inverse(char code) {
    switch (code) {
    case 'U':
        return 'D';
    case 'D':
        return 'U';
    case 'L':
        return 'R';
    default:
        return 'L';
    }
}

} // namespace tavrin::solver
