/*
 * Checks two upper-casing functions: full_upper_case, which writes the upper-case form of one code
 * point into a buffer, and for_each_upper_char, which walks UTF-8 text and hands each upper-cased
 * character to a sink until the sink returns true. Most cases are table rows fed to parameterized
 * tests, with small helpers turning results into strings that compare directly. One test runs
 * every scalar value through both functions and compares them. The replaced operator new forms
 * share one counter, which the last test reads before and after a walk to show that it allocates
 * nothing.
 */
#include "engine/upper_case.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// Counts every heap allocation in this test binary, so a test can prove a call makes none. Every
// form of operator new and delete is replaced: the library (googletest among it) may allocate
// through any of them, and a form left to a sanitizer's runtime would allocate in a way that the
// replaced delete here does not match.
namespace {
// Constant-initialized, so it is ready even for allocations made while other globals are being
// constructed. Atomic because operator new may be called from several threads at once.
std::atomic<std::size_t> allocation_count{0};

// Shared by the throwing and the nothrow forms, so it reports failure as null and leaves the
// reaction to its caller. The counter rises before the attempt, so failed allocations count too.
void* counted_allocation(std::size_t size, std::size_t alignment) noexcept {
    ++allocation_count;
    // malloc may answer a request for 0 bytes with null, which the callers would take for a
    // failure. Asking for 1 byte avoids that.
    size = size == 0 ? 1 : size;
    // malloc serves alignments up to that of max_align_t, and stricter ones go to aligned_alloc.
    // There 100 bytes at alignment 64 become (100 + 63) / 64 * 64 = 128. Blocks from both are
    // released with free, which lets all the delete forms below do the same thing.
    if (alignment <= alignof(std::max_align_t)) {
        return std::malloc(size);
    }
    // aligned_alloc wants the size in whole multiples of the alignment.
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

// The throwing forms of operator new must not return null, so a failed allocation becomes an
// exception here.
void* counted_allocation_or_throw(std::size_t size, std::size_t alignment) {
    if (void* block = counted_allocation(size, alignment)) {
        return block;
    }
    throw std::bad_alloc();
}

// Passed by the forms that receive no alignment. It keeps them on the malloc branch of
// counted_allocation.
constexpr std::size_t kDefaultAlignment = alignof(std::max_align_t);
} // namespace

void* operator new(std::size_t size) {
    return counted_allocation_or_throw(size, kDefaultAlignment);
}
void* operator new[](std::size_t size) {
    return counted_allocation_or_throw(size, kDefaultAlignment);
}
// The compiler picks the align_val_t forms for types aligned more strictly than plain operator new
// guarantees. align_val_t is a scoped enum, hence the explicit cast.
void* operator new(std::size_t size, std::align_val_t alignment) {
    return counted_allocation_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return counted_allocation_or_throw(size, static_cast<std::size_t>(alignment));
}
// The nothrow forms call counted_allocation directly, so that null reaches the caller instead of
// an exception.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return counted_allocation(size, kDefaultAlignment);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return counted_allocation(size, kDefaultAlignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return counted_allocation(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
    return counted_allocation(size, static_cast<std::size_t>(alignment));
}

// Kept out of line: once inlined, g++ sees free() on a pointer from operator new and warns.
[[gnu::noinline]] void operator delete(void* block) noexcept {
    std::free(block);
}
[[gnu::noinline]] void operator delete[](void* block) noexcept {
    std::free(block);
}
// The sized forms ignore the size, because free finds the extent of the block by itself.
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
[[gnu::noinline]] void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
// The alignment can be ignored as well: a block from aligned_alloc goes back through free just
// like one from malloc.
[[gnu::noinline]] void operator delete(void* block, std::align_val_t) noexcept {
    std::free(block);
}
[[gnu::noinline]] void operator delete[](void* block, std::align_val_t) noexcept {
    std::free(block);
}
[[gnu::noinline]] void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}
[[gnu::noinline]] void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}
// A new expression calls the nothrow delete forms itself, when a constructor throws after a
// nothrow allocation succeeded.
[[gnu::noinline]] void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
[[gnu::noinline]] void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
[[gnu::noinline]] void operator delete(void* block, std::align_val_t,
                                       const std::nothrow_t&) noexcept {
    std::free(block);
}
[[gnu::noinline]] void operator delete[](void* block, std::align_val_t,
                                         const std::nothrow_t&) noexcept {
    std::free(block);
}

namespace {

using tavrin::for_each_upper_char;
using tavrin::full_upper_case;

// Gives the mapping of one code point as a string. The buffer has three slots, and the checks on
// the count run inside the helper, so each test that uses it also tests that range.
std::u32string upper_of(char32_t cp) {
    char32_t out[3] = {};
    const std::size_t count = full_upper_case(cp, out);
    EXPECT_GE(count, 1u);
    EXPECT_LE(count, 3u);
    // EXPECT_LE does not end the function, so the count is clamped to keep a wrong one from
    // reading past the buffer.
    return std::u32string(out, std::min<std::size_t>(count, 3));
}

// Built by shifting bits out from the end, independently of the engine's encoder.
std::string utf8(char32_t cp) {
    if (cp < 0x80) {
        return std::string(1, static_cast<char>(cp));
    }
    const std::size_t length = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    // Indexed by sequence length. Entries 0 and 1 are only padding, since one-byte characters have
    // already returned and the length here is 2 to 4.
    const unsigned lead_marks[] = {0, 0, 0xC0, 0xE0, 0xF0};
    std::string out(length, '\0');
    // Fills the continuation bytes from the last one back, six bits at a time, and leaves the
    // remaining high bits for the lead byte. For U+00E9 the low bits 0x29 give 0xA9, cp becomes 3,
    // and the lead byte is 0xC0 | 3 = 0xC3.
    for (std::size_t i = length - 1; i > 0; --i) {
        out[i] = static_cast<char>(0x80 | (cp & 0x3F));
        cp >>= 6;
    }
    out[0] = static_cast<char>(lead_marks[length] | cp);
    return out;
}

// Collects the sink's calls in order, one string per call, which lets tests compare the boundaries
// between characters and not just the joined text. The sink never asks to stop, so a true result
// is a failure.
std::vector<std::string> upper_chars(std::string_view text) {
    std::vector<std::string> chars;
    const bool stopped = for_each_upper_char(text, [&](std::string_view c) {
        // Copied into a string, so the result does not depend on how long the bytes behind the
        // view live.
        chars.emplace_back(c);
        return false;
    });
    EXPECT_FALSE(stopped);
    return chars;
}

// A row for full_upper_case: one code point and the whole sequence expected from it. A code point
// without an upper-case form is expected to come back as itself, not as an empty result.
struct Mapping {
    const char* name;
    char32_t cp;
    std::u32string upper;
};
// googletest finds this by argument-dependent lookup and prints the row's name in messages.
// Without it, the struct would be shown as raw bytes.
void PrintTo(const Mapping& c, std::ostream* os) {
    *os << c.name;
}

class FullUpperCase : public testing::TestWithParam<Mapping> {};

TEST_P(FullUpperCase, MapsCodePoint) {
    EXPECT_EQ(upper_of(GetParam().cp), GetParam().upper);
}

// The nul row builds its expectation from a count and a character, because a string made from a
// literal would end at the nul and be empty.
const Mapping kMappings[] = {
    // ASCII, including the neighbours of a..z.
    {"ascii_a", U'a', U"A"},
    {"ascii_z", U'z', U"Z"},
    {"ascii_upper_unchanged", U'Q', U"Q"},
    {"backtick_unchanged", U'`', U"`"},
    {"open_brace_unchanged", U'{', U"{"},
    {"digit_unchanged", U'7', U"7"},
    {"nul_unchanged", U'\0', std::u32string(1, U'\0')},
    // Latin-1: some targets leave the block, and x/÷ sit inside the à..þ run.
    {"e_acute", U'\u00E9', U"\u00C9"},
    {"thorn", U'\u00FE', U"\u00DE"},
    {"y_diaeresis", U'\u00FF', U"\u0178"},
    {"micro_sign", U'\u00B5', U"\u039C"},
    {"multiplication_sign_unchanged", U'\u00D7', U"\u00D7"},
    {"division_sign_unchanged", U'\u00F7', U"\u00F7"},
    {"feminine_ordinal_unchanged", U'\u00AA', U"\u00AA"},
    // Alternating upper/lower blocks, including where the parity shifts.
    {"a_macron", U'\u0101', U"\u0100"},
    {"a_macron_capital_unchanged", U'\u0100', U"\u0100"},
    {"k_cedilla", U'\u0137', U"\u0136"},
    {"kra_unchanged", U'\u0138', U"\u0138"},
    {"l_acute", U'\u013A', U"\u0139"},
    {"dotless_i", U'\u0131', U"I"},
    {"long_s", U'\u017F', U"S"},
    {"capital_i_dot_unchanged", U'\u0130', U"\u0130"},
    {"turned_a_to_three_bytes", U'\u0250', U"\u2C6F"},
    {"a_stroke_to_two_bytes", U'\u2C65', U"\u023A"},
    // One code point becoming several.
    {"sharp_s", U'\u00DF', U"SS"},
    {"n_apostrophe", U'\u0149', U"\u02BCN"},
    {"iota_dialytika_tonos", U'\u0390', U"\u0399\u0308\u0301"},
    {"j_caron", U'\u01F0', U"J\u030C"},
    {"ligature_ff", U'\uFB00', U"FF"},
    {"ligature_ffi", U'\uFB03', U"FFI"},
    {"armenian_ech_yiwn", U'\u0587', U"\u0535\u0552"},
    {"alpha_ypogegrammeni", U'\u1FB3', U"\u0391\u0399"},
    {"alpha_prosgegrammeni_titlecase", U'\u1FBC', U"\u0391\u0399"},
    {"alpha_psili_prosgegrammeni", U'\u1F88', U"\u1F08\u0399"},
    {"alpha_perispomeni_ypogegrammeni", U'\u1FB7', U"\u0391\u0342\u0399"},
    // Titlecase letters go to the upper-case form.
    {"titlecase_dz_caron", U'\u01C5', U"\u01C4"},
    {"lowercase_dz_caron", U'\u01C6', U"\u01C4"},
    {"uppercase_dz_caron_unchanged", U'\u01C4', U"\u01C4"},
    {"titlecase_dz", U'\u01F2', U"\u01F1"},
    // Greek and Cyrillic; no context, so final sigma maps like sigma.
    {"sigma", U'\u03C3', U"\u03A3"},
    {"final_sigma", U'\u03C2', U"\u03A3"},
    {"omega", U'\u03C9', U"\u03A9"},
    {"combining_ypogegrammeni", U'\u0345', U"\u0399"},
    {"cyrillic_ya", U'\u044F', U"\u042F"},
    {"cyrillic_ie_grave", U'\u0450', U"\u0400"},
    // Georgian Mkhedruli to Mtavruli; old-style capitals have no upper form.
    {"georgian_an", U'\u10D0', U"\u1C90"},
    {"georgian_capital_an_unchanged", U'\u10A0', U"\u10A0"},
    // Cherokee: small letters live far above their capitals.
    {"cherokee_small_a", U'\uAB70', U"\u13A0"},
    {"cherokee_small_ye", U'\u13F8', U"\u13F0"},
    {"cherokee_capital_unchanged", U'\u13A0', U"\u13A0"},
    // Outside the BMP (4-byte UTF-8), including the last entries of runs.
    {"deseret_long_i", U'\U00010428', U"\U00010400"},
    {"deseret_ew", U'\U0001044F', U"\U00010427"},
    {"deseret_capital_unchanged", U'\U00010400', U"\U00010400"},
    {"adlam_last_small", U'\U0001E943', U"\U0001E921"},
    {"adlam_mark_after_run_unchanged", U'\U0001E944', U"\U0001E944"},
    // Other case-mapped symbols.
    {"circled_a", U'\u24D0', U"\u24B6"},
    {"small_roman_one", U'\u2170', U"\u2160"},
    {"fullwidth_a", U'\uFF41', U"\uFF21"},
    // No upper-case form.
    {"cjk_unchanged", U'\u4E2D', U"\u4E2D"},
    {"euro_unchanged", U'\u20AC', U"\u20AC"},
    {"small_capital_a_unchanged", U'\u1D00', U"\u1D00"},
    {"private_use_unchanged", U'\uE000', U"\uE000"},
    {"emoji_unchanged", U'\U0001F600', U"\U0001F600"},
    // Unassigned.
    {"unassigned_greek_unchanged", U'\u0378', U"\u0378"},
    {"unassigned_after_adlam_unchanged", U'\U0001E94C', U"\U0001E94C"},
    {"last_code_point_unchanged", U'\U0010FFFF', U"\U0010FFFF"},
};

// The last argument names each test after its row instead of its index. googletest needs these
// names to be unique within the table and made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Table, FullUpperCase, testing::ValuesIn(kMappings),
                         [](const testing::TestParamInfo<Mapping>& info) {
                             return std::string(info.param.name);
                         });

// Takes both ends of the surrogate range, the first value past 0x10FFFF and the largest 32-bit
// value. Each must come back as a single unchanged element.
TEST(FullUpperCaseTest, LeavesNonScalarValuesUnchanged) {
    for (const char32_t value :
         {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
        EXPECT_EQ(upper_of(value), std::u32string(1, value))
            << std::hex << static_cast<std::uint32_t>(value);
    }
}

// Upper-cases every scalar value in one text, so any slip in decoding, in the ASCII shortcut or
// in re-encoding shows up as a mismatch with full_upper_case.
TEST(ForEachUpperCharTest, AgreesWithFullUpperCaseForEveryScalarValue) {
    std::string text;
    std::string expected;
    // Entry i is the offset in expected just past upper-cased character i. One string with offsets
    // stands in for more than a million small strings.
    std::vector<std::size_t> char_ends;
    std::size_t longest = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // Surrogates have no well-formed UTF-8. In the text they would count as malformed bytes
        // and be passed on one at a time.
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            continue;
        }
        text += utf8(cp);
        std::size_t bytes = 0;
        // An expansion adds one end per resulting code point, since the sink is called for each
        // separately: U+00DF adds two, one for each S.
        for (const char32_t up : upper_of(cp)) {
            expected += utf8(up);
            bytes += utf8(up).size();
            char_ends.push_back(expected.size());
        }
        // Measures the bytes that one input code point turns into, all its results together.
        // U+0390 becomes three two-byte characters, so it counts 6.
        longest = std::max(longest, bytes);
    }

    std::size_t index = 0;
    std::size_t start = 0;
    std::size_t mismatches = 0;
    for_each_upper_char(text, [&](std::string_view c) {
        // Calls beyond the expected number are compared with an empty view, so a surplus character
        // counts as a mismatch and char_ends is not read out of range.
        const std::string_view want =
            index < char_ends.size()
                ? std::string_view(expected).substr(start, char_ends[index] - start)
                : std::string_view();
        // The increment runs only when the strings differ, so mismatches counts them all while
        // only the first is reported. One slip early in the text could otherwise print a message
        // for each character after it.
        if (c != want && mismatches++ == 0) {
            ADD_FAILURE() << "first mismatch at upper-cased character " << index;
        }
        if (index < char_ends.size()) {
            start = char_ends[index];
        }
        ++index;
        return false;
    });
    EXPECT_EQ(mismatches, 0u);
    // Catches a walk that ends too soon: the characters it did deliver may all match, leaving
    // mismatches at 0.
    EXPECT_EQ(index, char_ends.size());
    // The published bound is the real maximum, not just some upper limit.
    EXPECT_EQ(longest, tavrin::MAX_UPPER_UTF8_BYTES);
}

// The text is a std::string so that a row can hold a nul byte. The embedded_nul row passes the
// length 3 explicitly, as the text would otherwise end after its first letter.
struct CharSplit {
    const char* name;
    std::string text;
    std::vector<std::string> chars;
};
void PrintTo(const CharSplit& c, std::ostream* os) {
    *os << c.name;
}

class ForEachUpperChar : public testing::TestWithParam<CharSplit> {};

TEST_P(ForEachUpperChar, CallsOncePerUpperCasedCharacter) {
    EXPECT_EQ(upper_chars(GetParam().text), GetParam().chars);
}

// Expectations are literal UTF-8, so they also check the engine's encoder.
const CharSplit kCharSplits[] = {
    {"empty", "", {}},
    {"ascii", "go Left!", {"G", "O", " ", "L", "E", "F", "T", "!"}},
    {"embedded_nul", std::string("a\0b", 3), {"A", std::string(1, '\0'), "B"}},
    {"sharp_s_splits", "Straße", {"S", "T", "R", "A", "S", "S", "E"}},
    {"ligature_splits", "ﬃx", {"F", "F", "I", "X"}},
    {"three_code_points", "ΐ", {"Ι", "\u0308", "\u0301"}},
    {"two_to_two_bytes_leaving_latin1", "ÿµ", {"Ÿ", "Μ"}},
    {"two_to_three_bytes", "ɐ", {"Ɐ"}},
    {"three_to_two_bytes", "ⱥ", {"Ⱥ"}},
    {"georgian", "აბ", {"Ა", "Ბ"}},
    {"cherokee", "ꭰꮿ", {"Ꭰ", "Ꮿ"}},
    {"deseret_four_bytes", "𐐨𐐩", {"𐐀", "𐐁"}},
    {"titlecase", "ǅemal", {"Ǆ", "E", "M", "A", "L"}},
    {"unchanged_mixed_widths", "中€😀ä", {"中", "€", "😀", "Ä"}},
};

INSTANTIATE_TEST_SUITE_P(Table, ForEachUpperChar, testing::ValuesIn(kCharSplits),
                         [](const testing::TestParamInfo<CharSplit>& info) {
                             return std::string(info.param.name);
                         });

// Here chars lists the broken bytes one by one, while intact characters around them still appear
// upper-cased.
struct Malformed {
    const char* name;
    std::string text;
    std::vector<std::string> chars;
};
void PrintTo(const Malformed& c, std::ostream* os) {
    *os << c.name;
}

class MalformedUtf8 : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedUtf8, PassesEachOffendingByteThroughAlone) {
    EXPECT_EQ(upper_chars(GetParam().text), GetParam().chars);
}

// In resyncs_on_next_valid, E2 82 lacks its third byte, so both bytes pass through alone, and C3
// 9F is then read as U+00DF and gives two S. C1 A1 would spell U+0061 in two bytes where one is
// enough, ED A0 80 would be the surrogate U+D800, and F4 90 80 80 would be 0x110000. When adding
// rows, note that a hex escape swallows any hex digits after it, so the letter that follows one
// must lie outside a to f.
const Malformed kMalformed[] = {
    {"stray_continuation", "a\x80z", {"A", "\x80", "Z"}},
    {"continuation_run", "\xBF\xBF", {"\xBF", "\xBF"}},
    {"truncated_two_byte_at_end", "\xC3", {"\xC3"}},
    {"truncated_two_byte_before_ascii", "\xC3x", {"\xC3", "X"}},
    {"truncated_three_byte", "\xE2\x82", {"\xE2", "\x82"}},
    {"ascii_inside_three_byte", "\xE2q\x82", {"\xE2", "Q", "\x82"}},
    {"truncated_four_byte", "\xF0\x90\x90", {"\xF0", "\x90", "\x90"}},
    {"resyncs_on_next_valid", "\xE2\x82\xC3\x9F", {"\xE2", "\x82", "S", "S"}},
    {"overlong_two_byte_c0", "\xC0\x80", {"\xC0", "\x80"}},
    {"overlong_two_byte_c1", "\xC1\xA1", {"\xC1", "\xA1"}},
    {"overlong_three_byte", "\xE0\x9F\xBF", {"\xE0", "\x9F", "\xBF"}},
    {"overlong_four_byte", "\xF0\x8F\xBF\xBF", {"\xF0", "\x8F", "\xBF", "\xBF"}},
    {"surrogate_low_end", "\xED\xA0\x80", {"\xED", "\xA0", "\x80"}},
    {"surrogate_high_end", "\xED\xBF\xBF", {"\xED", "\xBF", "\xBF"}},
    {"above_max_f4", "\xF4\x90\x80\x80", {"\xF4", "\x90", "\x80", "\x80"}},
    {"above_max_f5", "\xF5\x80\x80\x80", {"\xF5", "\x80", "\x80", "\x80"}},
    {"byte_fe", "\xFE", {"\xFE"}},
    {"byte_ff", "\xFF", {"\xFF"}},
    // The well-formed values right next to each rejected range stay one character.
    {"first_two_byte", "\xC2\x80", {"\xC2\x80"}},
    {"first_three_byte", "\xE0\xA0\x80", {"\xE0\xA0\x80"}},
    {"last_before_surrogates", "\xED\x9F\xBF", {"\xED\x9F\xBF"}},
    {"first_after_surrogates", "\xEE\x80\x80", {"\xEE\x80\x80"}},
    {"first_four_byte", "\xF0\x90\x80\x80", {"\xF0\x90\x80\x80"}},
    {"last_scalar", "\xF4\x8F\xBF\xBF", {"\xF4\x8F\xBF\xBF"}},
};

INSTANTIATE_TEST_SUITE_P(Table, MalformedUtf8, testing::ValuesIn(kMalformed),
                         [](const testing::TestParamInfo<Malformed>& info) {
                             return std::string(info.param.name);
                         });

// The text ends where the view ends, even when the buffer behind it would complete the sequence.
TEST(MalformedUtf8Test, SequenceCutByEndOfViewIsMalformed) {
    // The three characters take 2, 3 and 4 bytes, so each multi-byte length is cut once.
    for (const std::string_view whole : {"é", "中", "𐐨"}) {
        // The view shrinks but the literal behind it keeps its last byte, so a decoder reading
        // past the end would find a complete character and fail the comparison.
        const std::string_view cut = whole.substr(0, whole.size() - 1);
        std::vector<std::string> bytes;
        for (const char byte : cut) {
            bytes.emplace_back(1, byte);
        }
        EXPECT_EQ(upper_chars(cut), bytes) << whole;
    }
}

// stop_after is the number of the sink call that returns true. A value above the number of
// characters, as in the row named never, lets the walk finish, and the result must then be false.
struct EarlyStop {
    const char* name;
    std::string text;
    std::size_t stop_after;
    std::vector<std::string> seen;
    bool stopped;
};
void PrintTo(const EarlyStop& c, std::ostream* os) {
    *os << c.name;
}

class ForEachUpperCharStop : public testing::TestWithParam<EarlyStop> {};

TEST_P(ForEachUpperCharStop, StopsRightAfterSinkSaysSo) {
    const EarlyStop& c = GetParam();
    std::vector<std::string> seen;
    // The sink records before it answers, so the character it stops on is part of seen. Any call
    // after that would lengthen seen and fail the comparison.
    const bool stopped = for_each_upper_char(c.text, [&](std::string_view ch) {
        seen.emplace_back(ch);
        return seen.size() == c.stop_after;
    });
    EXPECT_EQ(seen, c.seen);
    EXPECT_EQ(stopped, c.stopped);
}

// The first two expansion rows stop between and after the two S of U+00DF, so the answer must be
// heeded inside an expansion too. on_last_character expects true although no text is left: the
// result tells whether the sink stopped the walk, not whether anything remained.
const EarlyStop kEarlyStops[] = {
    {"first_ascii", "abc", 1, {"A"}, true},
    {"inside_expansion", "ßa", 1, {"S"}, true},
    {"end_of_expansion", "ßa", 2, {"S", "S"}, true},
    {"on_last_character", "ßa", 3, {"S", "S", "A"}, true},
    {"never", "ßa", 4, {"S", "S", "A"}, false},
    {"on_unchanged_multibyte", "中é", 1, {"中"}, true},
    {"on_mapped_multibyte", "é中", 1, {"É"}, true},
    {"on_malformed_byte", "\xE2\x82z", 1, {"\xE2"}, true},
};

INSTANTIATE_TEST_SUITE_P(Table, ForEachUpperCharStop, testing::ValuesIn(kEarlyStops),
                         [](const testing::TestParamInfo<EarlyStop>& info) {
                             return std::string(info.param.name);
                         });

// The sink would return true, so a stray call would show up both in the count and in the result.
TEST(ForEachUpperCharTest, EmptyTextNeverCallsSink) {
    std::size_t calls = 0;
    const bool stopped = for_each_upper_char("", [&](std::string_view) {
        ++calls;
        return true;
    });
    EXPECT_EQ(calls, 0u);
    EXPECT_FALSE(stopped);
}

TEST(ForEachUpperCharTest, DoesNotAllocate) {
    // Every path: ASCII, unchanged and mapped multi-byte, expansions, malformed bytes.
    const std::string_view text = "abc Z ß ΐ ﬃ 中 😀 𐐨 ǅ ა "
                                  "\xE2\x82 \xC0\x80 \xF4\x90\x80\x80";
    std::size_t bytes = 0;
    // Nothing between the two readings of the counter may allocate. That is why the sink only adds
    // up sizes and the checks wait until the walk is over.
    const std::size_t before = allocation_count.load();
    for_each_upper_char(text, [&](std::string_view c) {
        bytes += c.size();
        return false;
    });
    EXPECT_EQ(allocation_count.load(), before);
    // Only U+0390 makes the output longer, from 2 bytes to 6. The sharp s stays at 2 bytes as SS
    // and the ffi ligature at 3 as FFI.
    EXPECT_GT(bytes, text.size()); // the expansions ran
}

} // namespace
