// Character classes and small text helpers shared by the parser, the
// renderers, the importers and the analyses. All text is UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wek {

// Unicode White_Space.
bool is_whitespace(char32_t c);
// Unicode Alphabetic.
bool is_alphabetic(char32_t c);
// Alphabetic, or a decimal digit, letter number or other number.
bool is_alphanumeric(char32_t c);
// Unicode Grapheme_Extend: combining marks and the like that extend the
// character before them.
bool is_grapheme_extend(char32_t c);
// Alphanumeric or "_".
bool is_key_char(char32_t c);

// Decodes the code point at `s[i]` and advances `i`; an ill-formed sequence
// yields U+FFFD and advances over its maximal subpart (the lead byte and the
// trail bytes that could have continued it).
char32_t next_code_point(std::string_view s, std::size_t& i);
// Decodes the code point that ends just before `s[i]` and moves `i` back to its first byte.
char32_t prev_code_point(std::string_view s, std::size_t& i);
void append_utf8(std::string& out, char32_t c);

// Trimming removes Unicode whitespace. ASCII bytes at the edge are looked at
// inline; only a byte of a multi-byte character takes the full path.
namespace text_detail {
inline bool is_plain_edge(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b > ' ' && b < 0x80;
}
std::string_view trim_start_full(std::string_view s);
std::string_view trim_end_full(std::string_view s);
}  // namespace text_detail

inline std::string_view trim_start(std::string_view s) {
    while (!s.empty()) {
        const auto b = static_cast<unsigned char>(s.front());
        if (text_detail::is_plain_edge(s.front())) break;
        if (b >= 0x80) return text_detail::trim_start_full(s);
        if (b != ' ' && (b < 0x09 || b > 0x0D)) break;
        s.remove_prefix(1);
    }
    return s;
}
inline std::string_view trim_end(std::string_view s) {
    while (!s.empty()) {
        const auto b = static_cast<unsigned char>(s.back());
        if (text_detail::is_plain_edge(s.back())) break;
        if (b >= 0x80) return text_detail::trim_end_full(s);
        if (b != ' ' && (b < 0x09 || b > 0x0D)) break;
        s.remove_suffix(1);
    }
    return s;
}
inline std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }
inline bool is_blank(std::string_view s) { return trim_start(s).empty(); }

// The Unicode general category, as its two-letter alias ("Lu", "Cn", ...).
std::string_view general_category(char32_t c);

// Printable in messages: not a control, format, unassigned, private-use,
// surrogate or line/paragraph separator, and no space other than U+0020.
bool is_printable(char32_t c);

// Non-empty and key characters only.
bool is_key(std::string_view s);

// Full Unicode lower-casing, locale independent (root locale): special
// casing and final sigma in context; ill-formed bytes are kept as they are.
std::string to_lower_full(std::string_view s);

inline bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
inline bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

}  // namespace wek
