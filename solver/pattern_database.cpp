#include "solver/pattern_database.hpp"

#include <atomic>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tavrin::solver::fifteen {

namespace {

using CellMask = std::uint16_t;

constexpr CellMask first_column = 0x1111;
constexpr CellMask last_column = 0x8888;

constexpr std::uint32_t placements(int k) {
    std::uint32_t count = 1;
    for (int i = 0; i < k; ++i) {
        count *= static_cast<std::uint32_t>(cell_count - i);
    }
    return count;
}

// The cells the blank reaches from `start` through the cells of `free_cells`, all of them free
// moves for a pattern: the tiles there are not the pattern's.
CellMask blank_region(int start, CellMask free_cells) {
    std::uint32_t region = 1u << start;
    for (;;) {
        std::uint32_t grown = region | ((region << 1) & ~std::uint32_t{first_column}) |
                              ((region >> 1) & ~std::uint32_t{last_column}) | (region << 4) |
                              (region >> 4);
        grown &= free_cells;
        if (grown == region) {
            return static_cast<CellMask>(region);
        }
        region = grown;
    }
}

struct Neighbours {
    std::array<std::array<std::int8_t, 4>, cell_count> cells{};
    std::array<std::uint8_t, cell_count> count{};
};

constexpr Neighbours neighbours = [] {
    Neighbours result;
    for (int cell = 0; cell < cell_count; ++cell) {
        const int row = cell / width;
        const int column = cell % width;
        auto add = [&](int other) {
            result.cells[cell][result.count[cell]++] = static_cast<std::int8_t>(other);
        };
        if (row > 0) {
            add(cell - width);
        }
        if (row < width - 1) {
            add(cell + width);
        }
        if (column > 0) {
            add(cell - 1);
        }
        if (column < width - 1) {
            add(cell + 1);
        }
    }
    return result;
}();

template <int K> void unrank_cells(std::uint32_t rank, std::uint8_t* cells) {
    std::array<std::uint32_t, K> digits{};
    for (int i = K - 1; i >= 0; --i) {
        const auto radix = static_cast<std::uint32_t>(cell_count - i);
        digits[i] = rank % radix;
        rank /= radix;
    }
    std::uint32_t used = 0;
    for (int i = 0; i < K; ++i) {
        // The digits[i]-th cell that no earlier tile holds.
        std::uint32_t skip = digits[i];
        int cell = 0;
        for (;; ++cell) {
            if ((used >> cell & 1u) == 0) {
                if (skip == 0) {
                    break;
                }
                --skip;
            }
        }
        cells[i] = static_cast<std::uint8_t>(cell);
        used |= 1u << cell;
    }
}

// Breadth-first search from the goal over placements of the pattern's tiles with the blank, in
// layers of the pattern's own moves. A state is a placement with the region the blank roams in
// without moving a pattern tile; per placement a mask holds the blank cells seen so far, so that
// a placement whose free cells fall apart into several regions is searched from each of them.
template <int K>
std::vector<std::uint8_t> build_table(const TableShape& shape, const Interruption& interruption) {
    constexpr std::uint32_t count = placements(K);
    constexpr std::uint8_t unseen = 0xFF;
    std::vector<std::uint8_t> distance(count, unseen);
    std::vector<CellMask> seen(count, 0);
    std::vector<CellMask> frontier(count, 0);
    std::vector<CellMask> next(count, 0);

    std::array<std::uint8_t, K> cells{};
    CellMask occupied = 0;
    for (int i = 0; i < K; ++i) {
        cells[i] = static_cast<std::uint8_t>(shape.tiles[i] - 1);
        occupied |= static_cast<CellMask>(1u << cells[i]);
    }
    const std::uint32_t goal = rank_cells<K>(cells.data());
    distance[goal] = 0;
    seen[goal] = frontier[goal] = blank_region(cell_count - 1, static_cast<CellMask>(~occupied));

    for (int depth = 0;; ++depth) {
        bool grew = false;
        for (std::uint32_t placement = 0; placement < count; ++placement) {
            if ((placement & 0xFFFF) == 0 && interruption.requested()) {
                throw Interrupted();
            }
            const CellMask blanks = frontier[placement];
            if (blanks == 0) {
                continue;
            }
            frontier[placement] = 0;
            unrank_cells<K>(placement, cells.data());
            occupied = 0;
            for (int i = 0; i < K; ++i) {
                occupied |= static_cast<CellMask>(1u << cells[i]);
            }
            for (int i = 0; i < K; ++i) {
                const std::uint8_t from = cells[i];
                for (int n = 0; n < neighbours.count[from]; ++n) {
                    const auto to = static_cast<std::uint8_t>(neighbours.cells[from][n]);
                    if ((blanks >> to & 1u) == 0) {
                        continue;
                    }
                    // The tile slides into the blank; the blank takes its cell.
                    cells[i] = to;
                    const std::uint32_t moved = rank_cells<K>(cells.data());
                    cells[i] = from;
                    const CellMask seen_before = seen[moved];
                    if ((seen_before >> from & 1u) != 0) {
                        continue;
                    }
                    const auto moved_occupied =
                        static_cast<CellMask>(occupied ^ (1u << from) ^ (1u << to));
                    const CellMask region =
                        blank_region(from, static_cast<CellMask>(~moved_occupied));
                    seen[moved] |= region;
                    next[moved] |= region;
                    if (seen_before == 0) {
                        distance[moved] = static_cast<std::uint8_t>(depth + 1);
                    }
                    grew = true;
                }
            }
        }
        if (!grew) {
            return distance;
        }
        std::swap(frontier, next);
    }
}

// Copies a dense table into `packed` (16^K entries), indexed by packed_cells. Visiting the
// placements with each tile's cell rising among the cells the earlier tiles left free meets
// them in the order of their ranks.
template <int K> void store_packed(const std::vector<std::uint8_t>& dense, std::uint8_t* packed) {
    std::uint32_t rank = 0;
    auto visit = [&](auto& self, int slot, std::uint32_t used, std::uint32_t index) -> void {
        if (slot == K) {
            packed[index] = dense[rank++];
            return;
        }
        for (std::uint32_t cell = 0; cell < cell_count; ++cell) {
            if ((used >> cell & 1u) == 0) {
                self(self, slot + 1, used | 1u << cell, index | cell << (4 * slot));
            }
        }
    };
    visit(visit, 0, 0, 0);
}

std::atomic<bool> tables_built{false};

} // namespace

PatternDatabases::PatternDatabases(const Interruption& interruption) {
    std::uint32_t total = 0;
    for (int t = 0; t < table_count; ++t) {
        offsets_[t] = total;
        total += 1u << (4 * table_shapes[t].size);
    }
    // The search reads the tables at random: on pages of 2 MiB, the processor finds their
    // addresses without walking the page tables at almost every read.
    constexpr std::size_t huge_page = std::size_t{1} << 21;
    bytes_ = (total + huge_page - 1) / huge_page * huge_page;
    entries_.reset(static_cast<std::uint8_t*>(std::aligned_alloc(huge_page, bytes_)));
    if (!entries_) {
        throw std::bad_alloc();
    }
#if defined(__linux__)
    madvise(entries_.get(), bytes_, MADV_HUGEPAGE); // only advice: without it, small pages
#endif
    std::memset(entries_.get(), 0, bytes_);
    for (int t = 0; t < table_count; ++t) {
        if (table_shapes[t].size == 6) {
            store_packed<6>(build_table<6>(table_shapes[t], interruption), &entries_[offsets_[t]]);
        } else {
            store_packed<3>(build_table<3>(table_shapes[t], interruption), &entries_[offsets_[t]]);
        }
    }
}

const PatternDatabases& PatternDatabases::get(const Interruption& interruption) {
    // A static whose initialiser throws is not initialised: the next caller tries again.
    static const PatternDatabases tables(interruption);
    tables_built.store(true, std::memory_order_release);
    return tables;
}

bool PatternDatabases::built() {
    return tables_built.load(std::memory_order_acquire);
}

} // namespace tavrin::solver::fifteen
