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
   played or logged. TAVRIN_HELD_HERE: the calling thread already holds the board.
   TAVRIN_BUSY: a tavrin_try_* call found the board held. */
enum {
    TAVRIN_DONE = 0,
    TAVRIN_SOLVED = 1,
    TAVRIN_INTERRUPTED = 2,
    TAVRIN_FAULT = 3,
    TAVRIN_NOT_UTF8 = 4,
    TAVRIN_NO_MEMORY = 5,
    TAVRIN_HELD_HERE = 6,
    TAVRIN_BUSY = 7
};

/* One thread at a time works on a board. A caller that runs code of its own while it works
   (conversions, polls that run signal handlers) holds the board from tavrin_enter to
   tavrin_leave; the calls below that read or change a board expect it to be held so. The
   tavrin_try_* calls run no caller code: each holds the board for itself for its own length
   and answers -TAVRIN_BUSY, having done nothing, when it finds the board held. */

/* TAVRIN_DONE once the calling thread holds the board, TAVRIN_HELD_HERE when it already did
   (nothing changes), or TAVRIN_INTERRUPTED when `poll`, called every millisecond or so while
   another thread holds the board, asked to stop. */
int tavrin_enter(tavrin_puzzle* puzzle, tavrin_poll poll);
void tavrin_leave(tavrin_puzzle* puzzle);

/* A new shuffled board of size x size, or NULL: *status then says whether `poll` stopped the
   construction, memory ran out or a fault ended it (its text in tavrin_fault_text()). */
tavrin_puzzle* tavrin_create(uint64_t size, tavrin_poll poll, int* status);
void tavrin_free(tavrin_puzzle* puzzle);
/* Bytes of native memory a puzzle holds (its cells and its log), for the collector's
   accounting, and the sum over the puzzles not yet freed as of their last calls. */
size_t tavrin_native_bytes(const tavrin_puzzle* puzzle);
size_t tavrin_live_bytes(void);
/* Logs the text and moves the blank when it is a direction code: returns the index of the code
   in "UDLR" that moved the blank, -1 when none did, or minus a status (TAVRIN_FAULT,
   TAVRIN_NOT_UTF8, TAVRIN_NO_MEMORY) when the call failed. */
int tavrin_move_tile(tavrin_puzzle* puzzle, const char* text, size_t length);
int tavrin_try_move_tile(tavrin_puzzle* puzzle, const char* text, size_t length);
/* The same for one of the four codes by its index in "UDLR". */
int tavrin_move_code(tavrin_puzzle* puzzle, int code);
int tavrin_try_move_code(tavrin_puzzle* puzzle, int code);
/* TAVRIN_DONE, TAVRIN_SOLVED, or the status of a failure. `ascii`: nonzero when the caller
   knows the text to be ASCII, which spares the search for surrogates. */
int tavrin_move_sequence(tavrin_puzzle* puzzle, const char* text, size_t length, int ascii,
                         tavrin_poll poll);
/* The same without polls, or TAVRIN_BUSY: for texts shorter than TAVRIN_UNPOLLED_BYTES, which
   end before the first poll. */
#define TAVRIN_UNPOLLED_BYTES 262144
int tavrin_try_move_sequence(tavrin_puzzle* puzzle, const char* text, size_t length, int ascii);
uint64_t tavrin_size(const tavrin_puzzle* puzzle);
/* Row-major cells, size * size of them, valid until the next move. */
const int32_t* tavrin_board(const tavrin_puzzle* puzzle);
/* The move log's UTF-8 bytes, valid until the next move. */
const char* tavrin_cmds(const tavrin_puzzle* puzzle);
size_t tavrin_cmds_length(const tavrin_puzzle* puzzle);
/* The elapsed time "h:m:s": its length, the text in tavrin_thread_text(), or minus
   TAVRIN_FAULT. It reads nothing that moves change, so the board need not be held. */
int tavrin_duration(const tavrin_puzzle* puzzle);
/* The calling thread's text buffer: valid until the thread's next call. */
const char* tavrin_thread_text(void);
/* The text of the calling thread's last fault. */
const char* tavrin_fault_text(void);
/* cdef end */

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
