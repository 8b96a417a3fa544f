#include "upper_case.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace tavrin {
namespace {

// Code points first + i * stride (i < count) upper-case to themselves + delta.
struct UpperRange {
    char32_t first;
    std::uint16_t count;
    std::uint8_t stride;
    std::int32_t delta;
};

// A code point whose upper case is several code points; unused slots are 0.
struct UpperSpecial {
    char32_t cp;
    char32_t upper[3];
};

#include "upper_case_table.inc"

static_assert(MAX_UPPER_UTF8_BYTES == kMaxUpperUtf8Bytes,
              "MAX_UPPER_UTF8_BYTES is out of date with upper_case_table.inc");
static_assert(kMaxUpperCodePoints <= 3, "full_upper_case hands out at most 3 code points");

} // namespace

std::size_t full_upper_case(char32_t cp, char32_t out[3]) noexcept {
    const auto special =
        std::lower_bound(std::begin(kUpperSpecials), std::end(kUpperSpecials), cp,
                         [](const UpperSpecial& entry, char32_t key) { return entry.cp < key; });
    if (special != std::end(kUpperSpecials) && special->cp == cp) {
        std::size_t count = 0;
        for (; count < 3 && special->upper[count] != 0; ++count) {
            out[count] = special->upper[count];
        }
        return count;
    }

    // The only range that can hold cp is the last one starting at or before it.
    const auto after =
        std::upper_bound(std::begin(kUpperRanges), std::end(kUpperRanges), cp,
                         [](char32_t key, const UpperRange& range) { return key < range.first; });
    if (after != std::begin(kUpperRanges)) {
        const UpperRange& range = *std::prev(after);
        const char32_t offset = cp - range.first;
        if (offset % range.stride == 0 && offset / range.stride < range.count) {
            out[0] = static_cast<char32_t>(static_cast<std::int32_t>(cp) + range.delta);
            return 1;
        }
    }
    out[0] = cp;
    return 1;
}

} // namespace tavrin
