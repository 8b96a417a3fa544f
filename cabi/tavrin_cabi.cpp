// The engine behind the C ABI of tavrin_cabi.h. No C++ exception leaves a function here: a Fault
// becomes a status and a text, Interrupted a status, anything else a fault of its own.
#include "tavrin_cabi.h"

#include "engine/puzzle.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <pthread.h>
#include <string>
#include <thread>

namespace {

// Who holds a board: nobody, a call that runs no caller code (for its own length), or the thread
// whose token it is, while tavrin_run_held runs the caller's work. The top bits name the process
// generation that took the hold: a child of fork() counts one more than its parent, so a hold
// that some other thread of the parent had taken is known for one that nobody will give back.
constexpr std::uint64_t NOBODY = 0;
constexpr std::uint64_t A_SHORT_CALL = 1;
constexpr unsigned GENERATION_SHIFT = 48;
constexpr std::uint64_t GENERATION_MASK = (std::uint64_t{1} << (64 - GENERATION_SHIFT)) - 1;

std::atomic<std::uint64_t> generation{0};
[[maybe_unused]] const int generation_counted_at_fork =
    pthread_atfork(nullptr, nullptr, [] { generation.fetch_add(1, std::memory_order_relaxed); });

std::uint64_t stamped(std::uint64_t who) noexcept {
    return who |
           ((generation.load(std::memory_order_relaxed) & GENERATION_MASK) << GENERATION_SHIFT);
}
// The holder a hold names, without its generation.
std::uint64_t unstamped(std::uint64_t hold) noexcept {
    return hold & ~(GENERATION_MASK << GENERATION_SHIFT);
}
bool of_this_generation(std::uint64_t hold) noexcept {
    return (hold >> GENERATION_SHIFT) ==
           (generation.load(std::memory_order_relaxed) & GENERATION_MASK);
}

// A thread's own variable: its address is distinct among living threads, below 2^48 and never
// 0 or 1.
thread_local char token_anchor = 0;
std::uint64_t this_thread_token() noexcept {
    return stamped(reinterpret_cast<std::uintptr_t>(&token_anchor));
}

} // namespace

struct tavrin_puzzle {
    tavrin::Puzzle puzzle;
    std::atomic<std::uint64_t> holder{NOBODY};
    // This puzzle's part of live_bytes, brought up to date by each call that may grow the log.
    std::size_t counted_bytes = 0;
};

namespace {

thread_local std::string fault_text;
// Works that tavrin_run_held runs now, in every thread; read in place through
// tavrin_works_running(), so that a caller can skip asking tavrin_held_here when there are none.
alignas(std::atomic_ref<int>::required_alignment) int works_running = 0;
// Works that tavrin_run_held runs now in this thread.
thread_local int works_here = 0;
std::atomic<std::size_t> live_bytes{0};

void record_fault(const char* text, const char* file, unsigned line, const char* function) {
    fault_text = text;
    std::fprintf(stderr, "tavrin: internal fault at %s:%u in %s: %s\n", file, line, function,
                 text);
}

// Runs `work`, turning what it throws into a status.
template <typename Work> int contained(Work&& work) noexcept {
    try {
        return work();
    } catch (const tavrin::Interrupted&) {
        return TAVRIN_INTERRUPTED;
    } catch (const tavrin::Fault& fault) {
        record_fault(fault.what(), fault.where().file_name(), fault.where().line(),
                     fault.where().function_name());
    } catch (const std::bad_alloc&) {
        return TAVRIN_NO_MEMORY;
    } catch (const std::exception& error) {
        record_fault(error.what(), __FILE__, __LINE__, __func__);
    } catch (...) {
        record_fault("An internal fault occurred in native code.", __FILE__, __LINE__, __func__);
    }
    return TAVRIN_FAULT;
}

tavrin::Interruption interruption_of(tavrin_poll poll) {
    if (poll == nullptr) {
        return {};
    }
    return {[](void* context) { return reinterpret_cast<tavrin_poll>(context)() != 0; },
            reinterpret_cast<void*>(poll)};
}

constexpr const char* CODES = "UDLR";

// The log grows with the moves, and a dropped board's log is freed only with the board: it counts
// towards the memory that makes a collection due, like the cells.
void recount(tavrin_puzzle* puzzle) noexcept {
    const std::size_t bytes = tavrin_native_bytes(puzzle);
    if (bytes != puzzle->counted_bytes) {
        live_bytes += bytes - puzzle->counted_bytes; // modulo 2^N: a shrink subtracts
        puzzle->counted_bytes = bytes;
    }
}

static_assert(TAVRIN_UNPOLLED_BYTES == tavrin::SEQUENCE_BYTES_PER_POLL);

// Runs `work` holding the board for its own length, or answers `busy`.
template <typename Work>
int while_held_briefly(tavrin_puzzle* puzzle, int busy, Work&& work) noexcept {
    std::uint64_t expected = NOBODY;
    if (!puzzle->holder.compare_exchange_strong(expected, stamped(A_SHORT_CALL),
                                                std::memory_order_acquire)) {
        return busy;
    }
    const int result = work();
    puzzle->holder.store(NOBODY, std::memory_order_release);
    return result;
}

// Takes the board for the calling thread: TAVRIN_DONE, TAVRIN_HELD_HERE when this thread holds
// it already (nothing changes), TAVRIN_ORPHANED when a thread of the parent process held it at
// fork(), or TAVRIN_INTERRUPTED when `poll` asked to stop while another call held it.
int take(tavrin_puzzle* puzzle, std::uint64_t token, tavrin_poll poll) noexcept {
    // Short calls end within a fraction of a millisecond, so a few yields mostly see them out;
    // a thread's hold lasts as long as its caller's work, so after those the wait sleeps,
    // longer each time up to a millisecond, polling after every sleep.
    constexpr int YIELDS_BEFORE_SLEEPING = 64;
    constexpr auto LONGEST_SLEEP = std::chrono::microseconds(1000);
    int yields = 0;
    auto sleep = std::chrono::microseconds(10);
    for (;;) {
        std::uint64_t seen = NOBODY;
        if (puzzle->holder.compare_exchange_weak(seen, token, std::memory_order_acquire)) {
            return TAVRIN_DONE;
        }
        if (seen == token) {
            return TAVRIN_HELD_HERE;
        }
        if (seen == NOBODY) {
            continue;
        }
        if (!of_this_generation(seen)) {
            return TAVRIN_ORPHANED;
        }
        // A thread whose own work holds a board must not wait for another thread's work: that
        // one may be waiting for this one's board. CPython refuses a board whose holder runs
        // Python code, too.
        if (works_here > 0 && unstamped(seen) != A_SHORT_CALL) {
            return TAVRIN_HELD_ELSEWHERE;
        }
        if (yields < YIELDS_BEFORE_SLEEPING) {
            ++yields;
            std::this_thread::yield();
            continue;
        }
        std::this_thread::sleep_for(sleep);
        sleep = std::min(sleep * 2, LONGEST_SLEEP);
        if (poll != nullptr && poll() != 0) {
            return TAVRIN_INTERRUPTED;
        }
    }
}

// PyPy keeps a str as UTF-8 that may encode surrogate code points (0xED 0xA0..0xBF ...): such a
// text has no UTF-8 form.
bool holds_surrogates(const char* text, size_t length) noexcept {
    const char* end = text + length;
    for (const char* lead = text; (lead = static_cast<const char*>(
                                       std::memchr(lead, 0xED, static_cast<size_t>(end - lead))));
         ++lead) {
        if (lead + 1 < end && static_cast<unsigned char>(lead[1]) >= 0xA0) {
            return true;
        }
    }
    return false;
}

// Runs `work` holding the board for the calling thread, taken as `take` does; minus the status
// when it could not be taken.
template <typename Work>
std::int64_t while_held(tavrin_puzzle* puzzle, tavrin_poll poll, Work&& work) noexcept {
    const int taken = take(puzzle, this_thread_token(), poll);
    if (taken != TAVRIN_DONE) {
        return -taken;
    }
    const std::int64_t result = work();
    puzzle->holder.store(NOBODY, std::memory_order_release);
    return result;
}

} // namespace

extern "C" {

int tavrin_run_held(tavrin_puzzle* puzzle, tavrin_work work, void* context, tavrin_poll poll) {
    return static_cast<int>(while_held(puzzle, poll, [&] {
        std::atomic_ref<int>(works_running).fetch_add(1, std::memory_order_relaxed);
        ++works_here;
        const int result = work(context);
        --works_here;
        std::atomic_ref<int>(works_running).fetch_sub(1, std::memory_order_relaxed);
        return std::int64_t{result};
    }));
}

const int* tavrin_works_running(void) {
    return &works_running;
}

int tavrin_held_here(const tavrin_puzzle* puzzle) {
    const std::uint64_t hold = puzzle->holder.load(std::memory_order_relaxed);
    return hold == this_thread_token() || (hold != NOBODY && !of_this_generation(hold)) ? 1 : 0;
}

tavrin_puzzle* tavrin_create(uint64_t size, tavrin_poll poll, int* status) {
    tavrin_puzzle* created = nullptr;
    *status = contained([&] {
        created = new tavrin_puzzle{
            tavrin::Puzzle(size, tavrin::system_wall_clock, interruption_of(poll))};
        recount(created);
        return TAVRIN_DONE;
    });
    return created;
}

void tavrin_free(tavrin_puzzle* puzzle) {
    live_bytes -= puzzle->counted_bytes;
    delete puzzle;
}

size_t tavrin_live_bytes(void) {
    return live_bytes.load();
}

size_t tavrin_native_bytes(const tavrin_puzzle* puzzle) {
    return puzzle->puzzle.board().size_bytes() + puzzle->puzzle.cmds().capacity() +
           sizeof(tavrin_puzzle);
}

int tavrin_move_tile(tavrin_puzzle* puzzle, const char* text, size_t length) {
    if (holds_surrogates(text, length)) {
        return -TAVRIN_NOT_UTF8;
    }
    int moved_code = -1;
    const int status = contained([&] {
        const std::string_view moved = puzzle->puzzle.move_tile({text, length});
        if (!moved.empty()) {
            moved_code = static_cast<int>(std::strchr(CODES, moved[0]) - CODES);
        }
        return TAVRIN_DONE;
    });
    recount(puzzle);
    return status == TAVRIN_DONE ? moved_code : -status;
}

int tavrin_try_move_tile(tavrin_puzzle* puzzle, const char* text, size_t length) {
    return while_held_briefly(puzzle, -TAVRIN_BUSY,
                              [&] { return tavrin_move_tile(puzzle, text, length); });
}

int tavrin_try_move_code(tavrin_puzzle* puzzle, int code) {
    return while_held_briefly(puzzle, -TAVRIN_BUSY,
                              [&] { return tavrin_move_tile(puzzle, CODES + code, 1); });
}

int tavrin_move_sequence(tavrin_puzzle* puzzle, const char* text, size_t length, int ascii,
                         tavrin_poll poll) {
    if (ascii == 0 && holds_surrogates(text, length)) {
        return TAVRIN_NOT_UTF8;
    }
    const int status = contained([&] {
        return puzzle->puzzle.move_sequence({text, length}, interruption_of(poll)) ? TAVRIN_SOLVED
                                                                                   : TAVRIN_DONE;
    });
    recount(puzzle);
    return status;
}

int tavrin_try_move_sequence(tavrin_puzzle* puzzle, const char* text, size_t length, int ascii) {
    return while_held_briefly(puzzle, TAVRIN_BUSY, [&] {
        return tavrin_move_sequence(puzzle, text, length, ascii, nullptr);
    });
}

int tavrin_copy_board(tavrin_puzzle* puzzle, int32_t* cells, tavrin_poll poll) {
    return static_cast<int>(while_held(puzzle, poll, [&] {
        const auto board = puzzle->puzzle.board();
        std::memcpy(cells, board.data(), board.size_bytes());
        return std::int64_t{0};
    }));
}

int64_t tavrin_copy_cmds(tavrin_puzzle* puzzle, char* text, size_t capacity, tavrin_poll poll) {
    return while_held(puzzle, poll, [&] {
        const std::string& log = puzzle->puzzle.cmds();
        if (!log.empty() && log.size() <= capacity) {
            std::memcpy(text, log.data(), log.size());
        }
        return static_cast<std::int64_t>(log.size());
    });
}

int tavrin_duration(const tavrin_puzzle* puzzle, char* text) {
    if (tavrin_held_here(puzzle) != 0) {
        return -TAVRIN_HELD_HERE;
    }
    int length = 0;
    const int status = contained([&] {
        const std::string elapsed = puzzle->puzzle.duration();
        length = static_cast<int>(std::min<std::size_t>(elapsed.size(), TAVRIN_DURATION_BYTES));
        std::memcpy(text, elapsed.data(), static_cast<size_t>(length));
        return TAVRIN_DONE;
    });
    return status == TAVRIN_DONE ? length : -status;
}

const char* tavrin_fault_text(void) {
    return fault_text.c_str();
}

} // extern "C"
