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
/* The caller's work, run while its thread holds a board; its result is passed on. */
typedef int (*tavrin_work)(void* context);

/* Results of the calls that can stop early or fail. TAVRIN_NOT_UTF8: the text holds a
   surrogate code point (as PyPy keeps such a str), so it has no UTF-8 form and nothing was
   played or logged. TAVRIN_HELD_HERE: the calling thread already holds the board.
   TAVRIN_BUSY: a tavrin_try_* call found the board held. TAVRIN_ORPHANED: a thread of the
   parent process held the board when this process was forked, so nobody will give it back.
   TAVRIN_HELD_ELSEWHERE: the calling thread's own work holds a board, and another thread's work
   holds this one; waiting could deadlock. */
enum {
    TAVRIN_DONE = 0,
    TAVRIN_SOLVED = 1,
    TAVRIN_INTERRUPTED = 2,
    TAVRIN_FAULT = 3,
    TAVRIN_NOT_UTF8 = 4,
    TAVRIN_NO_MEMORY = 5,
    TAVRIN_HELD_HERE = 6,
    TAVRIN_BUSY = 7,
    TAVRIN_ORPHANED = 8,
    TAVRIN_HELD_ELSEWHERE = 9
};

/* One thread at a time works on a board. The tavrin_try_* calls run no caller code: each holds
   the board for its own length and answers (minus) TAVRIN_BUSY, having done nothing, when it
   finds the board held. The calls that may have to wait for another thread's hold (polling
   every millisecond or so) hold the board for their own length too, and answer minus
   TAVRIN_HELD_HERE, TAVRIN_ORPHANED, TAVRIN_HELD_ELSEWHERE or TAVRIN_INTERRUPTED when they
   cannot take it. Work that runs caller code (conversions, polls that run signal handlers) goes
   through tavrin_run_held, which gives the board back whatever the work does; tavrin_move_tile
   and tavrin_move_sequence expect the board held so, or do not touch it from other threads. */

/* work(context)'s result once it ran holding the board, or minus the status of a failed take. */
int tavrin_run_held(tavrin_puzzle* puzzle, tavrin_work work, void* context, tavrin_poll poll);
/* 1 when the calling thread holds the board through tavrin_run_held, or a thread of the parent
   process held it at fork(), else 0. */
int tavrin_held_here(const tavrin_puzzle* puzzle);
/* The number of works tavrin_run_held runs now, in all threads: none means no thread holds a
   board through it. Read in place, without a call. */
const int* tavrin_works_running(void);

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
int tavrin_try_move_code(tavrin_puzzle* puzzle, int code);
/* TAVRIN_DONE, TAVRIN_SOLVED, or the status of a failure. `ascii`: nonzero when the caller
   knows the text to be ASCII, which spares the search for surrogates. */
int tavrin_move_sequence(tavrin_puzzle* puzzle, const char* text, size_t length, int ascii,
                         tavrin_poll poll);
/* The same without polls, or TAVRIN_BUSY: for texts shorter than TAVRIN_UNPOLLED_BYTES, which
   end before the first poll. */
#define TAVRIN_UNPOLLED_BYTES 262144
int tavrin_try_move_sequence(tavrin_puzzle* puzzle, const char* text, size_t length, int ascii);
/* Copies the row-major cells, size * size of them: 0, or minus a status as above. */
int tavrin_copy_board(tavrin_puzzle* puzzle, int32_t* cells, tavrin_poll poll);
/* The length of the move log's UTF-8 bytes, copied into `text` when they fit in `capacity`, or
   minus a status as above. */
int64_t tavrin_copy_cmds(tavrin_puzzle* puzzle, char* text, size_t capacity, tavrin_poll poll);
/* Writes the elapsed time "h:m:s" into `text` (TAVRIN_DURATION_BYTES hold any) and returns its
   length, or minus TAVRIN_HELD_HERE or TAVRIN_FAULT. It reads nothing that moves change, so it
   takes no hold. */
#define TAVRIN_DURATION_BYTES 64
int tavrin_duration(const tavrin_puzzle* puzzle, char* text);
/* The text of the calling thread's last fault. */
const char* tavrin_fault_text(void);
/* cdef end */

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
