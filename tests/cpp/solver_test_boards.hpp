// Boards for the solver tests, and the moves played on them as the puzzle engine plays them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace solver_test {

using Cells = std::vector<std::int32_t>;

inline Cells goal(std::size_t size) {
    Cells cells(size * size);
    std::iota(cells.begin(), cells.end() - 1, 1);
    cells.back() = 0;
    return cells;
}

// Plays the codes as the puzzle engine does, except that a code off the board is a failure.
inline bool play(Cells& cells, std::size_t size, const std::string& codes) {
    auto blank =
        static_cast<std::size_t>(std::find(cells.begin(), cells.end(), 0) - cells.begin());
    for (char code : codes) {
        std::size_t row = blank / size;
        std::size_t column = blank % size;
        std::size_t to = 0;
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
        std::swap(cells[blank], cells[to]);
        blank = to;
    }
    return true;
}

inline bool solves(Cells cells, std::size_t size, const std::string& codes) {
    return play(cells, size, codes) && cells == goal(size);
}

} // namespace solver_test
