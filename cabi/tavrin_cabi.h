/* The puzzle engine behind a small C ABI, for interpreters that call native code through cffi.
   The declarations between the markers are read by cffi's cdef as they stand. */
#ifndef TAVRIN_CABI_H
#define TAVRIN_CABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

/* cdef begin */
typedef struct tavrin_puzzle tavrin_puzzle;
/* Returns nonzero when long work should stop; called every few milliseconds of work at most. */
typedef int (*tavrin_poll)(void);

/* Results of the calls that can stop early or fail. TAVRIN_NOT_UTF8: the text holds a
   surrogate code point (as PyPy keeps such a str), so it has no UTF-8 form and nothing was
   played or logged. */
enum {
    TAVRIN_DONE = 0,
    TAVRIN_SOLVED = 1,
    TAVRIN_INTERRUPTED = 2,
    TAVRIN_FAULT = 3,
    TAVRIN_NOT_UTF8 = 4,
    TAVRIN_NO_MEMORY = 5
};

/* A new shuffled board of size x size, or NULL: *status then says whether `poll` stopped the
   construction, memory ran out or a fault ended it (its text in tavrin_fault_text()). */
tavrin_puzzle* tavrin_create(uint64_t size, tavrin_poll poll, int* status);
void tavrin_free(tavrin_puzzle* puzzle);
/* Bytes of native memory a puzzle holds, for the collector's accounting, and the sum over
   the puzzles not yet freed. */
size_t tavrin_native_bytes(const tavrin_puzzle* puzzle);
size_t tavrin_live_bytes(void);
/* Logs the text and moves the blank when it is a direction code: returns the index of the code
   in "UDLR" that moved the blank, -1 when none did, or minus a status (TAVRIN_FAULT,
   TAVRIN_NOT_UTF8, TAVRIN_NO_MEMORY) when the call failed. */
int tavrin_move_tile(tavrin_puzzle* puzzle, const char* text, size_t length);
/* The same for one of the four codes by its index in "UDLR". */
int tavrin_move_code(tavrin_puzzle* puzzle, int code);
/* TAVRIN_DONE, TAVRIN_SOLVED, or the status of a failure. */
int tavrin_move_sequence(tavrin_puzzle* puzzle, const char* text, size_t length, tavrin_poll poll);
uint64_t tavrin_size(const tavrin_puzzle* puzzle);
/* Row-major cells, size * size of them, valid until the next move. */
const int32_t* tavrin_board(const tavrin_puzzle* puzzle);
/* The move log's UTF-8 bytes, valid until the next move. */
const char* tavrin_cmds(const tavrin_puzzle* puzzle);
size_t tavrin_cmds_length(const tavrin_puzzle* puzzle);
/* Writes the elapsed time "h:m:s" into `buffer` (64 bytes hold any) and returns its length, or
   -1 after a fault. */
int tavrin_duration(const tavrin_puzzle* puzzle, char* buffer, size_t capacity);
/* The text of the calling thread's last fault. */
const char* tavrin_fault_text(void);
/* cdef end */

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
