/*
 * Classifies code points and reads and writes UTF-8 for the public text functions. Properties come
 * from a two-level lookup in the unicode tables. decode_next and decode_prev read UTF-8 forward or
 * backward, and each steps over a truncated sequence as one unit. next_code_point and
 * prev_code_point turn such units into U+FFFD. The trims, is_key and to_lower_full handle ASCII
 * bytes inline and decode only multi-byte characters; lowercasing also looks at the input around a
 * capital sigma.
 */
#include "wek/text.hpp"

#include <cstdint>

#include "unicode_tables.hpp"

namespace wek {

namespace {

// The high bits pick a block number from kBlockIndex, and that block number together with the low
// bits indexes kBlocks, which holds an index into kRecords. Values past U+10FFFF get a fixed Cn
// record.
const unicode::Record& record_of(char32_t c) {
    static constexpr unicode::Record kOutside{unicode::Category::Cn, 0, 0};
    if (c > 0x10FFFF) return kOutside;
    const auto block = unicode::kBlockIndex[c >> unicode::kBlockShift];
    const auto offset = c & ((1u << unicode::kBlockShift) - 1);
    return unicode::kRecords[unicode::kBlocks[(std::size_t{block} << unicode::kBlockShift) + offset]];
}

bool has(char32_t c, std::uint8_t property) { return (record_of(c).flags & property) != 0; }

// Trail bytes have the form 10xxxxxx, 0x80 to 0xBF.
bool is_trail(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// Whether `t1` may follow the lead byte of a three- or four-byte sequence:
// no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_lead3_t1(std::uint8_t lead, std::uint8_t t1) {
    // After E0, a first trail below A0 would encode a value under U+0800. After ED, one above 9F
    // would encode a surrogate.
    if (lead == 0xE0) return t1 >= 0xA0 && t1 <= 0xBF;
    if (lead == 0xED) return t1 >= 0x80 && t1 <= 0x9F;
    return is_trail(t1);
}

bool valid_lead4_t1(std::uint8_t lead, std::uint8_t t1) {
    // After F0, a first trail below 90 would be under U+10000. After F4, one above 8F would pass
    // U+10FFFF. Leads past F4 accept nothing.
    if (lead == 0xF0) return t1 >= 0x90 && t1 <= 0xBF;
    if (lead == 0xF4) return t1 >= 0x80 && t1 <= 0x8F;
    return lead <= 0xF4 && is_trail(t1);
}

constexpr std::int32_t kIllFormed = -1;

std::uint8_t byte_at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// Decodes forward from `i`. An ill-formed sequence yields kIllFormed and
// advances over its maximal subpart (the lead byte and the trail bytes that
// could still have continued it), as the Unicode standard recommends.
std::int32_t decode_next(std::string_view s, std::size_t& i) {
    // Requires i < s.size(); on return i is past every byte consumed.
    const std::uint8_t lead = byte_at(s, i++);
    if (lead < 0x80) return lead;
    std::size_t trails;
    std::int32_t c;
    // C0, C1, F5 to FF and stray trail bytes fall to the final else and cover one byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        trails = 1;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        // A bad first trail is not consumed, so only the lead is stepped over.
        if (i == s.size() || !valid_lead3_t1(lead, byte_at(s, i))) return kIllFormed;
        trails = 2;
        c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        if (i == s.size() || !valid_lead4_t1(lead, byte_at(s, i))) return kIllFormed;
        trails = 3;
        c = lead & 0x07;
    } else {
        return kIllFormed;
    }
    for (; trails > 0; --trails) {
        // A missing or non-trail byte is not consumed: for E2 82 41 the call steps over E2 82,
        // returns kIllFormed and leaves i on 41.
        if (i == s.size() || !is_trail(byte_at(s, i))) return kIllFormed;
        // Each trail adds six bits; e.g. C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        c = (c << 6) | (byte_at(s, i++) & 0x3F);
    }
    return c;
}

// Decodes backward from `i`: a well-formed sequence that ends there, else
// kIllFormed after stepping back over one byte, or over a truncated sequence's
// lead and trail bytes when they end there.
std::int32_t decode_prev(std::string_view s, std::size_t& i) {
    // Requires i > 0.
    const std::uint8_t last = byte_at(s, --i);
    if (last < 0x80) return last;
    if (!is_trail(last) || i == 0) return kIllFormed;
    const std::uint8_t b1 = byte_at(s, i - 1);
    // A two-byte lead completes the sequence. A three- or four-byte lead followed by a valid first
    // trail is a truncated start, stepped over as two bytes, as decode_next would consume them.
    if (b1 >= 0xC2 && b1 <= 0xF4) {
        if (b1 < 0xE0) {
            --i;
            return ((b1 & 0x1F) << 6) | (last & 0x3F);
        }
        if (b1 < 0xF0 ? valid_lead3_t1(b1, last) : valid_lead4_t1(b1, last)) --i;
        return kIllFormed;
    }
    if (!is_trail(b1) || i == 1) return kIllFormed;
    const std::uint8_t b2 = byte_at(s, i - 2);
    // A three-byte lead completes only with a valid first trail; a four-byte lead here can only be
    // a truncated start.
    if (b2 >= 0xE0 && b2 <= 0xF4) {
        if (b2 < 0xF0) {
            if (!valid_lead3_t1(b2, b1)) return kIllFormed;
            i -= 2;
            return ((b2 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (last & 0x3F);
        }
        if (valid_lead4_t1(b2, b1)) i -= 2;
        return kIllFormed;
    }
    // A two-byte lead in b2 already owns b1, so last is stepped over alone; e.g. for C3 A9 80 only
    // 80 is stepped over.
    if (!is_trail(b2) || i == 2) return kIllFormed;
    const std::uint8_t b3 = byte_at(s, i - 3);
    if (b3 < 0xF0 || b3 > 0xF4 || !valid_lead4_t1(b3, b2)) return kIllFormed;
    i -= 3;
    return ((b3 & 0x07) << 18) | ((b2 & 0x3F) << 12) | ((b1 & 0x3F) << 6) | (last & 0x3F);
}

}  // namespace

bool is_whitespace(char32_t c) {
    // ASCII whitespace is space plus 0x09 to 0x0D, tab through carriage return.
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return has(c, unicode::kWhiteSpace);
}

bool is_alphabetic(char32_t c) {
    // OR-ing 0x20 folds A to Z onto a to z, e.g. 'Q' 0x51 becomes 0x71 'q'; no other ASCII byte
    // lands in that range.
    if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    return has(c, unicode::kAlphabetic);
}

bool is_alphanumeric(char32_t c) {
    if (c < 0x80) return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c >= '0' && c <= '9');
    const auto& r = record_of(c);
    if (r.flags & unicode::kAlphabetic) return true;
    using enum unicode::Category;
    // Besides Alphabetic, the number categories Nd, Nl and No count.
    return r.category == Nd || r.category == Nl || r.category == No;
}

bool is_grapheme_extend(char32_t c) { return has(c, unicode::kGraphemeExtend); }

std::string_view general_category(char32_t c) {
    return unicode::kCategoryNames[static_cast<std::size_t>(record_of(c).category)];
}

bool is_printable(char32_t c) {
    using enum unicode::Category;
    // Only U+0020 among the space separators is printable.
    switch (record_of(c).category) {
        case Cc:
        case Cf:
        case Cn:
        case Co:
        case Cs:
        case Zl:
        case Zp:
            return false;
        case Zs:
            return c == ' ';
        default:
            return true;
    }
}

bool is_key_char(char32_t c) { return c == '_' || is_alphanumeric(c); }

char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto c = decode_next(s, i);
    // i has already moved past the ill-formed bytes, so a loop over s always advances.
    return c == kIllFormed ? 0xFFFD : static_cast<char32_t>(c);
}

char32_t prev_code_point(std::string_view s, std::size_t& i) {
    const auto c = decode_prev(s, i);
    return c == kIllFormed ? 0xFFFD : static_cast<char32_t>(c);
}

// Picks 1 to 4 bytes by range; e.g. U+00E9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

namespace {
bool is_ascii_whitespace(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
}  // namespace

// Both trims step over ASCII bytes inline; only a byte of a multi-byte
// character takes the decoding path.
std::string_view text_detail::trim_start_full(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            if (!is_ascii_whitespace(b)) break;
            ++i;
            continue;
        }
        // Decoding into j leaves i before the first character that is not whitespace; the result
        // is a view into s.
        std::size_t j = i;
        if (!is_whitespace(next_code_point(s, j))) break;
        i = j;
    }
    return s.substr(i);
}

std::string_view text_detail::trim_end_full(std::string_view s) {
    std::size_t i = s.size();
    while (i > 0) {
        const auto b = static_cast<unsigned char>(s[i - 1]);
        if (b < 0x80) {
            if (!is_ascii_whitespace(b)) break;
            --i;
            continue;
        }
        // prev_code_point moves j back over one whole character or ill-formed unit.
        std::size_t j = i;
        if (!is_whitespace(prev_code_point(s, j))) break;
        i = j;
    }
    return s.substr(0, i);
}

bool is_key(std::string_view s) {
    if (s.empty()) return false;
    std::size_t i = 0;
    // Each decoded code point must be '_' or alphanumeric; an ill-formed unit is tested as U+FFFD.
    while (i < s.size())
        if (!is_key_char(next_code_point(s, i))) return false;
    return true;
}

namespace {

// Skips case-ignorable characters from `i` in one direction and tells whether
// a cased letter comes next; an ill-formed sequence ends the search.
bool cased_letter_next(std::string_view s, std::size_t i, bool forward) {
    while (forward ? i < s.size() : i > 0) {
        const auto c = forward ? decode_next(s, i) : decode_prev(s, i);
        if (c == kIllFormed) return false;
        const auto flags = record_of(static_cast<char32_t>(c)).flags;
        // A character that is both case-ignorable and cased is skipped, since this test comes
        // first.
        if (flags & unicode::kCaseIgnorable) continue;
        return (flags & unicode::kCased) != 0;
    }
    return false;
}

// Final_Sigma: a capital sigma after a cased letter (case-ignorable characters
// between) and not before one lower-cases to the final form.
bool is_final_sigma(std::string_view s, std::size_t start, std::size_t end) {
    // start and end bound the sigma's own bytes; e.g. the Σ ending ΟΔΟΣ becomes ς, while the Σ of
    // ΣΑ, with nothing cased before it, does not.
    return cased_letter_next(s, start, false) && !cased_letter_next(s, end, true);
}

void append_lower(std::string& out, std::string_view s, std::size_t start, std::size_t end, char32_t c) {
    const auto& r = record_of(c);
    if (r.flags & unicode::kSpecialLower) {
        // A special mapping is a zero-terminated array of code points, written one by one.
        for (const char32_t* p = unicode::kLowerStrings[r.lower]; *p; ++p) append_utf8(out, *p);
    } else if (c == 0x03A3 && is_final_sigma(s, start, end)) {
        append_utf8(out, 0x03C2);
    } else {
        // Otherwise the record's lower field is a signed offset added to c.
        append_utf8(out, static_cast<char32_t>(static_cast<std::int32_t>(c) + r.lower));
    }
}

}  // namespace

// Lower-casing of the root locale: unconditional full mappings, final sigma in
// context, and ill-formed bytes copied unchanged.
std::string to_lower_full(std::string_view s) {
    std::string out;
    // The size of s is only a first guess, since full mappings can change the length.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = byte_at(s, i);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
            ++i;
            continue;
        }
        const std::size_t start = i;
        const auto c = decode_next(s, i);
        // The bytes copied are exactly those decode_next stepped over, so a byte that ended a
        // truncated sequence is read again as the next character.
        if (c == kIllFormed) out.append(s.substr(start, i - start));
        else append_lower(out, s, start, i, static_cast<char32_t>(c));
    }
    return out;
}

}  // namespace wek
