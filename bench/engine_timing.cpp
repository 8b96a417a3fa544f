// What the shuffle costs inside the engine's construction, without the interpreter: built and run
// only by bench/run.py, which prints its figures beside the Python-side ones.
//
// For n = 4 and n = 1000 it times Puzzle(n) against Puzzle::unshuffled(n), whose difference is
// the shuffle's part of a construction, and shuffle() alone on fresh goal boards built outside
// the timed loop: at n = 1000 that difference is a few microseconds between two constructions
// that fill a million cells, and the direct figure checks it. Every figure is the minimum over
// many short interleaved batches, so a change in the machine's load touches all alike.
// Prints one JSON document.
//
//     engine_timing [--quick]
#include "engine/puzzle.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the optimiser from dropping a board that nothing reads.
volatile std::uint64_t sink = 0;

void consume(const tavrin::Puzzle& puzzle) {
    sink = sink + puzzle.blank_index() + static_cast<std::uint64_t>(puzzle.board()[0]);
}

// One timed statement: `batch(count)` does `count` operations and returns the seconds they took.
struct Bench {
    std::function<double(std::size_t)> batch;
    std::size_t max_count = std::numeric_limits<std::size_t>::max();
    std::size_t count = 1;
    double best = std::numeric_limits<double>::infinity();

    void calibrate(double target) {
        // The first batches double as warm-up: the allocator settles, the code is in cache.
        for (;;) {
            const double elapsed = batch(count);
            best = std::min(best, elapsed / static_cast<double>(count));
            if (elapsed >= target / 4 || count >= max_count) {
                const auto scaled = static_cast<double>(count) * target / elapsed;
                count = std::clamp<std::size_t>(static_cast<std::size_t>(scaled), 1, max_count);
                return;
            }
            count = std::min(max_count, count * (elapsed < target / 40 ? 4 : 2));
        }
    }

    void run() { best = std::min(best, batch(count) / static_cast<double>(count)); }
};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

Bench construct(std::uint64_t size, bool shuffled) {
    return {[size, shuffled](std::size_t count) {
        // One untimed board first, so that the allocator holds a block this size: a board whose
        // memory comes fresh from the kernel costs its page faults.
        consume(tavrin::Puzzle::unshuffled(size));
        const auto start = Clock::now();
        for (std::size_t i = 0; i < count; ++i) {
            if (shuffled) {
                consume(tavrin::Puzzle(size));
            } else {
                consume(tavrin::Puzzle::unshuffled(size));
            }
        }
        return seconds_since(start);
    }};
}

// Cells of the fresh boards held at once, 16 MB: a few large boards per round. Small boards go
// in rounds of a few dozen, so that their logs stay in cache as the constructor's one does.
constexpr std::uint64_t HELD_CELLS = 4u << 20;
constexpr std::uint64_t SMALL_ROUND = 64;

Bench shuffle_only(std::uint64_t size) {
    const std::size_t per_round =
        std::clamp<std::uint64_t>(HELD_CELLS / (size * size), 1, SMALL_ROUND);
    Bench bench{[size, per_round](std::size_t count) {
        auto& generator = tavrin::thread_shuffle_generator();
        double elapsed = 0;
        for (std::size_t done = 0; done < count; done += per_round) {
            // Fresh goal boards, as the constructor shuffles them; only the shuffles are timed.
            std::vector<tavrin::Puzzle> boards;
            boards.reserve(per_round);
            for (std::size_t i = 0; i < std::min(per_round, count - done); ++i) {
                boards.push_back(tavrin::Puzzle::unshuffled(size));
            }
            const auto start = Clock::now();
            for (auto& board : boards) {
                board.shuffle(generator);
            }
            elapsed += seconds_since(start);
            for (const auto& board : boards) {
                consume(board);
            }
        }
        return elapsed;
    }};
    // Building the boards is not timed but still takes its time: large boards, one round a batch.
    bench.max_count = std::max<std::uint64_t>(per_round, HELD_CELLS / (size * size));
    return bench;
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::string_view(argv[1]) == "--quick";
    // Many short batches: on a busy machine a quiet millisecond is easy to catch, and at n = 1000
    // the difference of two constructions is only as good as the minimum of each.
    const int repeats = quick ? 30 : 300;
    const double target = 0.001; // seconds per batch

    constexpr std::uint64_t sizes[] = {4, 1000};
    std::vector<Bench> constructions;
    std::vector<Bench> shuffles;
    for (const auto size : sizes) {
        constructions.push_back(construct(size, true));
        constructions.push_back(construct(size, false));
        shuffles.push_back(shuffle_only(size));
    }
    // The two groups one after the other: the large boards that the shuffles need, built and
    // freed each batch, would send the constructions' memory back to the kernel between runs.
    for (auto* group : {&constructions, &shuffles}) {
        for (auto& bench : *group) {
            bench.calibrate(target);
        }
        for (int repeat = 0; repeat < repeats; ++repeat) {
            for (auto& bench : *group) {
                bench.run();
            }
        }
    }

    std::printf("{");
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        const Bench* figures = &constructions[2 * i];
        std::printf("%s\"n%llu\": {\"shuffled\": %.6e, \"unshuffled\": %.6e, \"shuffle\": %.6e}",
                    i == 0 ? "" : ", ", static_cast<unsigned long long>(sizes[i]), figures[0].best,
                    figures[1].best, shuffles[i].best);
    }
    std::printf("}\n");
    return 0;
}
