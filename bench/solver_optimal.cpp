// Optimal 4 x 4 solving on Korf's 100 random instances, one core: the time and memory of the
// pattern databases at first use, then per instance the length found (checked against the known
// optimum), the nodes expanded and the time, and the means. Every solution is replayed to the
// goal. Exits non-zero when any length or replay is wrong.
//
//     solver_optimal_bench [korf100.txt] [--first N]
#include "solver/optimal.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <utility>
#include <vector>

#ifndef TAVRIN_KORF100
// The fallback path is relative, so it is found only when the program runs from the directory
// above bench. A build can define the macro to point elsewhere.
#define TAVRIN_KORF100 "bench/korf100.txt"
#endif

namespace {

using Clock = std::chrono::steady_clock;

// One test case, its cells already turned into the layout whose goal has the blank last.
struct Instance {
    int number = 0;
    int optimal_length = 0;
    std::vector<std::int32_t> cells;
};

// Korf's goal has the blank first; turning the board half a turn and renaming tile t as 16 - t
// gives a board of ours at the same distance from our goal.
std::vector<std::int32_t> from_korf(const std::vector<std::int32_t>& korf) {
    std::vector<std::int32_t> cells(16);
    for (int cell = 0; cell < 16; ++cell) {
        const std::int32_t tile = korf[cell];
        // In Korf's goal tile 1 is in cell 1, so it becomes tile 15 in cell 14, where our goal has
        // it. The blank needs its own case because 16 - 0 would make it a tile 16.
        cells[15 - cell] = tile == 0 ? 0 : 16 - tile;
    }
    return cells;
}

// Apart from empty lines and those starting with #, each line must hold 18 numbers: the instance
// number, the known optimum and the 16 cells in Korf's layout.
std::vector<Instance> read_instances(const char* path) {
    std::ifstream file(path);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", path);
        // Status 2 keeps an unreadable file apart from status 1, which main returns for wrong
        // answers.
        std::exit(2);
    }
    std::vector<Instance> instances;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        Instance instance;
        std::vector<std::int32_t> korf(16);
        fields >> instance.number >> instance.optimal_length;
        for (auto& cell : korf) {
            fields >> cell;
        }
        instance.cells = from_korf(korf);
        instances.push_back(std::move(instance));
    }
    return instances;
}

// Takes the cells by value, so the replay leaves the caller's instance as it was. The board is
// fixed at 4 x 4.
bool reaches_goal(std::vector<std::int32_t> cells, const std::string& moves) {
    int blank = 0;
    // The search has no bound of its own: it relies on the cells holding a 0.
    while (cells[blank] != 0) {
        ++blank;
    }
    for (const char code : moves) {
        const int row = blank / 4;
        const int column = blank % 4;
        // No legal move leads to a negative cell, so -1 still standing after the chain means an
        // unknown code or a move off the edge.
        int next = -1;
        if (code == 'U' && row > 0) {
            next = blank - 4;
        } else if (code == 'D' && row < 3) {
            next = blank + 4;
        } else if (code == 'L' && column > 0) {
            next = blank - 1;
        } else if (code == 'R' && column < 3) {
            next = blank + 1;
        }
        if (next < 0) {
            return false;
        }
        std::swap(cells[blank], cells[next]);
        blank = next;
    }
    // Fifteen cells are enough: swaps only rearrange the values, so with tiles 1 to 15 in place
    // the blank must be in the last cell.
    for (int cell = 0; cell < 15; ++cell) {
        if (cells[cell] != cell + 1) {
            return false;
        }
    }
    return true;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// This thread's processor time: on a shared machine it leaves out the waits for a core.
double thread_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Linux gives this figure in KiB. It is a high-water mark for the whole process and never falls,
// so memory freed since still counts.
long peak_resident_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    // Line buffering lets each result appear as soon as its instance is done, even when the output
    // goes to a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* path = TAVRIN_KORF100;
    std::size_t first = 100;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--first" && i + 1 < argc) {
            // The increment consumes the number as well, so the loop does not take it for a path
            // on its next turn.
            first = std::strtoul(argv[++i], nullptr, 10);
        } else {
            path = argv[i];
        }
    }
    auto instances = read_instances(path);
    // Only a longer list is cut; asking for more instances than the file holds runs them all.
    if (instances.size() > first) {
        instances.resize(first);
    }

    // Must be read before the tables are built, because the peak afterwards includes them.
    const long resident_before = peak_resident_kib();
    auto start = Clock::now();
    double cpu_start = thread_seconds();
    // Building the tables here, ahead of the loop, keeps their cost out of the first instance's
    // time.
    tavrin::solver::prepare_optimal_tables(4);
    const double build_seconds = seconds_since(start);
    const double build_cpu_seconds = thread_seconds() - cpu_start;
    std::printf("tables: %.2f s to build (%.2f s processor time), %.1f MiB held, peak resident "
                "%.1f MiB (%.1f MiB before)\n",
                build_seconds, build_cpu_seconds,
                static_cast<double>(tavrin::solver::optimal_tables_bytes()) / (1 << 20),
                static_cast<double>(peak_resident_kib()) / 1024,
                static_cast<double>(resident_before) / 1024);

    std::printf("%4s %7s %7s %12s %10s %10s\n", "#", "length", "optimum", "nodes", "ms", "cpu ms");
    double total_seconds = 0;
    double total_cpu_seconds = 0;
    double first_solve_seconds = 0;
    double total_nodes = 0;
    double total_length = 0;
    int wrong = 0;
    for (const auto& instance : instances) {
        start = Clock::now();
        cpu_start = thread_seconds();
        const auto search = tavrin::solver::search_optimal(instance.cells, 4);
        const double seconds = seconds_since(start);
        const double cpu_seconds = thread_seconds() - cpu_start;
        // When the search returns no moves the length is -1, which matches no real optimum, so the
        // instance counts as wrong.
        const int length = search.moves ? static_cast<int>(search.moves->size()) : -1;
        // Both checks are needed: the length alone does not show that the moves are legal, and the
        // replay alone does not show that they are the fewest. The test of search.moves has to
        // come before it is dereferenced.
        const bool right = length == instance.optimal_length && search.moves &&
                           reaches_goal(instance.cells, *search.moves);
        wrong += right ? 0 : 1;
        // A total still at zero marks the first instance. Its time plus the table build is what a
        // fresh process would wait for its first answer.
        if (total_seconds == 0) {
            first_solve_seconds = build_seconds + seconds;
        }
        total_seconds += seconds;
        total_cpu_seconds += cpu_seconds;
        total_nodes += static_cast<double>(search.nodes);
        total_length += length;
        std::printf("%4d %7d %7d %12llu %10.2f %10.2f%s\n", instance.number, length,
                    instance.optimal_length, static_cast<unsigned long long>(search.nodes),
                    seconds * 1e3, cpu_seconds * 1e3, right ? "" : "  WRONG");
    }
    const auto count = static_cast<double>(instances.size());
    std::printf("mean over %zu: %.2f ms (%.2f ms processor time), %.0f nodes, length %.2f; "
                "total %.2f s; %d wrong\n",
                instances.size(), total_seconds / count * 1e3, total_cpu_seconds / count * 1e3,
                total_nodes / count, total_length / count, total_seconds, wrong);
    // The rate divides by the processor time of the searches alone, without the table build: 50
    // million nodes in 2 seconds would print as 25.0.
    std::printf("%.1f million nodes per processor second; the first instance in a fresh process, "
                "tables included: %.2f s\n",
                total_nodes / total_cpu_seconds * 1e-6, first_solve_seconds);
    return wrong == 0 ? 0 : 1;
}
