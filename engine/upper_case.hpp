// Unicode default full upper-casing of UTF-8 text, one code point at a time, without allocating.
#pragma once

#include <concepts>
#include <cstddef>
#include <string_view>

namespace tavrin {

// Longest UTF-8 text one code point can upper-case into (e.g. U+0390 -> U+0399 U+0308 U+0301).
// Checked against the generated table in upper_case.cpp.
inline constexpr std::size_t MAX_UPPER_UTF8_BYTES = 6;

// Full upper-case mapping of one code point (locale- and context-independent): writes 1..3 code
// points to out and returns how many. Code points without an upper-case form, and values that
// are not Unicode scalar values, come back unchanged.
std::size_t full_upper_case(char32_t cp, char32_t out[3]) noexcept;

namespace detail {

// Length of the well-formed UTF-8 sequence that starts text (storing its code point in cp), or 0
// if the first byte does not start one: stray continuation byte, truncated sequence, overlong
// form, surrogate, or beyond U+10FFFF. text must not be empty.
constexpr std::size_t decode_utf8(std::string_view text, char32_t& cp) noexcept {
    const auto byte = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07u;
    } else {
        return 0; // ASCII, a continuation byte, or a lead byte no scalar value can use
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u) {
            return 0;
        }
        cp = (cp << 6) | (byte(i) & 0x3Fu);
    }
    if (length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) {
        return 0;
    }
    if (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) {
        return 0;
    }
    return length;
}

// Writes the UTF-8 form of a scalar value to out (room for 4 bytes) and returns its length.
constexpr std::size_t encode_utf8(char32_t cp, char* out) noexcept {
    const auto put = [out](std::size_t i, char32_t bits) { out[i] = static_cast<char>(bits); };
    if (cp < 0x80) {
        put(0, cp);
        return 1;
    }
    if (cp < 0x800) {
        put(0, 0xC0 | (cp >> 6));
        put(1, 0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        put(0, 0xE0 | (cp >> 12));
        put(1, 0x80 | ((cp >> 6) & 0x3F));
        put(2, 0x80 | (cp & 0x3F));
        return 3;
    }
    put(0, 0xF0 | (cp >> 18));
    put(1, 0x80 | ((cp >> 12) & 0x3F));
    put(2, 0x80 | ((cp >> 6) & 0x3F));
    put(3, 0x80 | (cp & 0x3F));
    return 4;
}

} // namespace detail

// Walks the UTF-8 text, upper-cases each character and calls sink(std::string_view) once per
// code point of the upper-cased text; each view is valid only during the call. sink returning
// true stops the walk, and then this returns true; reaching the end returns false.
// Each byte of malformed UTF-8 is a character of its own and passes through unchanged.
template <class Sink>
requires std::predicate<Sink&, std::string_view>
bool for_each_upper_char(std::string_view utf8, Sink&& sink) {
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[pos]);
        if (lead < 0x80) {
            // ASCII needs no table: only a..z change.
            const char upper =
                static_cast<char>(lead >= 'a' && lead <= 'z' ? lead - ('a' - 'A') : lead);
            if (sink(std::string_view(&upper, 1))) {
                return true;
            }
            ++pos;
            continue;
        }
        char32_t cp = 0;
        const std::size_t length = detail::decode_utf8(utf8.substr(pos), cp);
        if (length == 0) {
            if (sink(utf8.substr(pos, 1))) {
                return true;
            }
            ++pos;
            continue;
        }
        char32_t upper[3];
        const std::size_t count = full_upper_case(cp, upper);
        if (count == 1 && upper[0] == cp) {
            if (sink(utf8.substr(pos, length))) {
                return true;
            }
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                char bytes[4];
                if (sink(std::string_view(bytes, detail::encode_utf8(upper[i], bytes)))) {
                    return true;
                }
            }
        }
        pos += length;
    }
    return false;
}

} // namespace tavrin
