// Every text that tavrin_solver shows to Python, in one place. The permutation faults of a board
// (a missing or repeated tile) come from the solver engine's board_fault.
#pragma once

namespace tavrin::py::solver_messages {

// TypeError: the board's shape or a cell's type. The %s takes the offending object's type name.
inline constexpr const char* BOARD_NOT_SEQUENCE = "board must be a sequence of rows, not %.200s";
inline constexpr const char* ROW_NOT_SEQUENCE =
    "board row %zd must be a sequence of ints, not %.200s";
inline constexpr const char* CELL_NOT_INT = "board[%zd][%zd] must be an int, not %.200s";

// ValueError: what the board holds.
inline constexpr const char* BOARD_EMPTY = "board is empty: it needs at least one row";
inline constexpr const char* BOARD_TOO_LARGE = "board has %zd rows: at most %zd are supported";
inline constexpr const char* BOARD_NOT_SQUARE =
    "board is not square: it has %zd rows, but row %zd has length %zd";
inline constexpr const char* CELL_OUT_OF_RANGE =
    "board[%zd][%zd] is %S: the numbers of a %zd x %zd board are 0 to %zd";
inline constexpr const char* UNSOLVABLE =
    "the board cannot be solved: the parity of its permutation does not match the blank's "
    "distance from its goal cell (swapping any two tiles would make it solvable)";

// TypeError: the strategy.
inline constexpr const char* OPTIMAL_NOT_BOOL = "optimal must be True, False or None, not %.200s";

} // namespace tavrin::py::solver_messages
