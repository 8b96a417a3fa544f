// Cells of a grid numbered in reading order, and the blank's steps between them by code.
#pragma once

#include <cstddef>

namespace tavrin::solver {

// Steps between two rows, or two columns.
inline std::size_t axis_distance(std::size_t a, std::size_t b) {
    return a > b ? a - b : b - a;
}

// Grid steps between two cells of a grid `width` cells wide.
inline std::size_t grid_distance(std::size_t from, std::size_t to, std::size_t width) {
    return axis_distance(from / width, to / width) + axis_distance(from % width, to % width);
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

// Plays `code` on a grid held as one number per cell, 0 the blank, which is at `blank`; returns
// the blank's new cell.
template <typename Grid>
std::size_t play_on(Grid& grid, std::size_t blank, char code, std::size_t width) {
    std::size_t to = step_from(blank, code, width);
    grid[blank] = grid[to];
    grid[to] = 0;
    return to;
}

} // namespace tavrin::solver
