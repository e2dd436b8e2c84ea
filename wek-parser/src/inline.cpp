// The inline parser.
//
// Matching is by first occurrence: an opener is closed by the first closer
// after it, whatever lies between. Done naively, every failed opener would
// search the rest of the text again, so a text full of unmatched openers would
// cost time quadratic in its length. Instead each parser remembers, per closer,
// the answer of its last search (the first occurrence at or after some offset)
// and reuses it while later searches start at or before that occurrence. A
// nested parse works on a sub-range of the same text and starts from what its
// parent already knows, so no byte is searched twice for the same closer, and
// each byte is stepped over by exactly one level of the scanning loop: the
// whole parse is linear in the text length.

#include "inline.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "wek/parser.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wek::detail {
namespace {

// The closing strings the parser searches for.
enum class Closer : std::uint8_t { Star, DoubleStar, Grave, Tilde, Bracket, Paren };
inline constexpr std::size_t kCloserCount = 6;

constexpr std::size_t width_of(Closer c) { return c == Closer::DoubleStar ? 2 : 1; }

constexpr char char_of(Closer c) {
    switch (c) {
        case Closer::Star:
        case Closer::DoubleStar: return '*';
        case Closer::Grave: return '`';
        case Closer::Tilde: return '~';
        case Closer::Bracket: return ']';
        case Closer::Paren: return ')';
    }
    return '\0';
}

// Bytes that may start a construct; every other byte is plain text. They are
// all ASCII, so stepping over plain text byte by byte never stops inside a
// multi-byte character.
constexpr std::array<bool, 256> make_opener_table() {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("*`![@~\\")) t[c] = true;
    return t;
}
inline constexpr std::array<bool, 256> kMayOpen = make_opener_table();

// The first byte of `data[at, end)` that may open a construct, or `end`.
// Sixteen bytes are tested at once; a short rest is tested as the last
// sixteen bytes before `end` when the text has that many, the bytes before
// `at` masked off.
std::size_t skip_plain(const char* data, std::size_t at, std::size_t end) {
#if defined(__SSE2__)
    // Openers often come in runs: the next byte is looked at alone first.
    if (at < end && kMayOpen[static_cast<unsigned char>(data[at])]) return at;
    const auto openers = [](__m128i v) {
        const auto eq = [v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
        const __m128i m = _mm_or_si128(_mm_or_si128(_mm_or_si128(eq('*'), eq('`')), _mm_or_si128(eq('!'), eq('['))),
                                       _mm_or_si128(_mm_or_si128(eq('@'), eq('~')), eq('\\')));
        return static_cast<unsigned>(_mm_movemask_epi8(m));
    };
    constexpr std::size_t kWidth = 16;
    while (end - at >= kWidth) {
        const unsigned mask = openers(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)));
        if (mask != 0) return at + static_cast<std::size_t>(__builtin_ctz(mask));
        at += kWidth;
    }
    if (at < end && end >= kWidth) {
        const std::size_t from = end - kWidth;
        const unsigned mask = openers(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from))) >> (at - from);
        return mask != 0 ? at + static_cast<std::size_t>(__builtin_ctz(mask)) : end;
    }
#endif
    while (at < end && !kMayOpen[static_cast<unsigned char>(data[at])]) ++at;
    return at;
}

// The answer of the last search for one closer: `at` is the first occurrence
// at or after `from`, or the end of the range when there is none. It answers
// every later search that starts between `from` and `at`.
struct LastFound {
    std::size_t from = 0;
    std::size_t at = 0;
    bool known = false;
};

// A byte range of the shared text.
struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The enclosed text of a delimited construct, and where a run of "*" reaching
// its end begins (its end when there is none).
struct Enclosed {
    Range inner;
    std::size_t star_tail = 0;
};

class InlineParser {
public:
    InlineParser(std::string_view text, InlineStack& stack, std::size_t depth)
        : text_(text), stack_(stack.items), spare_(stack.spare), pos_(0), end_(text.size()),
          depth_(depth), star_tail_(text.size()) {}

    Inlines parse();

private:
    InlineParser(const InlineParser& parent, Range range, std::size_t star_tail);

    // Each pushes the construct it reads onto the stack; false when there is none.
    bool try_construct(char c, std::size_t& opener_len);
    bool try_link();
    bool try_image();
    bool try_reference();

    void flush_text(std::size_t start);
    Inlines take_from(std::size_t base);
    std::optional<Enclosed> parse_delimited(std::size_t opener_len, Closer closer);
    // Brackets and parentheses: the first "]" after `from`, then "(" right
    // after it and the first ")" after that. Returns the text between the
    // brackets and between the parentheses; `pos_` does not move.
    std::optional<std::pair<Range, Range>> find_bracket_paren(std::size_t from);

    std::size_t find(Closer closer, std::size_t from);
    std::size_t search(Closer closer, std::size_t from) const;
    std::size_t star_run_end(std::size_t at);
    Inlines parse_nested(const Enclosed& enclosed) const;

    bool has(std::size_t at, char c) const { return at < end_ && text_[at] == c; }
    std::string slice(Range r) const { return std::string(text_.substr(r.begin, r.end - r.begin)); }

    std::string_view text_;  // the whole text, shared by nested parsers
    Inlines& stack_;         // the inlines of this level wait above its parent's
    std::array<InlineStack::SpareBin, InlineStack::kSpareSizes>& spare_;  // emptied vectors by room
    std::size_t pos_;
    std::size_t end_;        // this parser reads text_[pos_, end_)
    std::size_t depth_;      // number of containers this text is enclosed in
    std::size_t star_tail_;  // text_[star_tail_, end_) is all "*"
    std::array<LastFound, kCloserCount> last_{};
};

InlineParser::InlineParser(const InlineParser& parent, Range range, std::size_t star_tail)
    : text_(parent.text_), stack_(parent.stack_), spare_(parent.spare_), pos_(range.begin), end_(range.end),
      depth_(parent.depth_ + 1), star_tail_(star_tail) {
    // What the parent knows about the sub-range carries over, cut at its end.
    for (std::size_t i = 0; i < kCloserCount; ++i) {
        const LastFound& p = parent.last_[i];
        if (!p.known || p.from > range.begin || p.at < range.begin) continue;
        const std::size_t width = width_of(static_cast<Closer>(i));
        last_[i] = {range.begin, p.at + width > range.end ? range.end : p.at, true};
    }
}

// A default Inline holds an empty Text: the text is written into it in place.
void InlineParser::flush_text(std::size_t start) {
    if (pos_ <= start) return;
    std::get_if<inl::Text>(&stack_.emplace_back().value)->text.assign(text_.data() + start, pos_ - start);
}

// Moves the inlines above `base` off the stack into a vector of their number,
// a spare one when there is one.
// A long outermost list takes the stack's own buffer instead: moving every
// item once more would cost more than its unused room.
Inlines InlineParser::take_from(std::size_t base) {
    constexpr std::size_t kHandOverSize = 1024;
    if (base == 0 && stack_.size() >= kHandOverSize) return std::exchange(stack_, {});
    const auto first = stack_.begin() + static_cast<std::ptrdiff_t>(base);
    const std::size_t count = stack_.size() - base;
    Inlines out;
    if (count < InlineStack::kSpareSizes && spare_[count].take(out)) {
        for (auto it = first; it != stack_.end(); ++it) out.push_back(std::move(*it));
    } else {
        out.assign(std::make_move_iterator(first), std::make_move_iterator(stack_.end()));
    }
    stack_.erase(first, stack_.end());
    return out;
}

// Byte length of the UTF-8 character at `at`, never past `end_`.
std::size_t char_length(std::string_view text, std::size_t at, std::size_t end) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t n = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::size_t len = 1;
    while (len < n && at + len < end && (static_cast<unsigned char>(text[at + len]) & 0xC0) == 0x80)
        ++len;
    return len;
}

Inlines InlineParser::parse() {
    const std::size_t base = stack_.size();
    std::size_t text_start = pos_;
    const char* data = text_.data();
    while (pos_ < end_) {
        const std::size_t at = skip_plain(data, pos_, end_);
        pos_ = at;
        if (at == end_) break;
        const char c = data[at];
        if (c == '\\') {
            if (pos_ + 1 >= end_) {  // a final backslash is plain text
                ++pos_;
                continue;
            }
            flush_text(text_start);
            text_start = pos_ + 1;
            pos_ = text_start + char_length(text_, text_start, end_);
            continue;
        }
        if ((c == '!' && !has(pos_ + 1, '[')) ||
            (c == '@' && text_.substr(pos_, end_ - pos_).substr(0, 5) != "@ref[")) {
            ++pos_;
            continue;
        }
        flush_text(text_start);
        const std::size_t opener = pos_;
        std::size_t opener_len = 1;
        if (try_construct(c, opener_len)) {
            text_start = pos_;
        } else {
            // The opener's characters start the next run of plain text and
            // are not examined again.
            pos_ = opener + opener_len;
            text_start = opener;
        }
    }
    flush_text(text_start);
    return take_from(base);
}

bool InlineParser::try_construct(char c, std::size_t& opener_len) {
    switch (c) {
        case '*':
            if (has(pos_ + 1, '*')) {
                opener_len = 2;
                if (auto e = parse_delimited(2, Closer::DoubleStar)) {
                    stack_.emplace_back(inl::Strong{parse_nested(*e)});
                    return true;
                }
            } else if (auto e = parse_delimited(1, Closer::Star)) {
                stack_.emplace_back(inl::Emphasis{parse_nested(*e)});
                return true;
            }
            return false;
        case '`':
            if (auto e = parse_delimited(1, Closer::Grave)) {
                stack_.emplace_back(inl::InlineCode{slice(e->inner)});
                return true;
            }
            return false;
        case '!':
            opener_len = 2;
            return try_image();
        case '[':
            return try_link();
        case '@':
            opener_len = 5;
            return try_reference();
        case '~':
            if (auto e = parse_delimited(1, Closer::Tilde)) {
                stack_.emplace_back(inl::Footnote{parse_nested(*e)});
                return true;
            }
            return false;
        default:
            return false;
    }
}

std::optional<std::pair<Range, Range>> InlineParser::find_bracket_paren(std::size_t from) {
    const std::size_t bracket = find(Closer::Bracket, from);
    if (bracket == end_ || !has(bracket + 1, '(')) return std::nullopt;
    const std::size_t paren = find(Closer::Paren, bracket + 2);
    if (paren == end_) return std::nullopt;
    return std::pair{Range{from, bracket}, Range{bracket + 2, paren}};
}

bool InlineParser::try_link() {
    auto found = find_bracket_paren(pos_ + 1);
    if (!found) return false;
    pos_ = found->second.end + 1;
    const Range text = found->first;
    stack_.emplace_back(inl::Link{parse_nested({text, text.end}), slice(found->second)});
    return true;
}

bool InlineParser::try_image() {
    auto found = find_bracket_paren(pos_ + 2);
    if (!found) return false;
    pos_ = found->second.end + 1;
    stack_.emplace_back(inl::Image{slice(found->first), slice(found->second)});
    return true;
}

bool InlineParser::try_reference() {
    const std::size_t from = pos_ + 5;
    const std::size_t bracket = find(Closer::Bracket, from);
    if (bracket == end_) return false;
    pos_ = bracket + 1;
    stack_.emplace_back(inl::Reference{slice({from, bracket})});
    return true;
}

std::optional<Enclosed> InlineParser::parse_delimited(std::size_t opener_len, Closer closer) {
    const std::size_t from = pos_ + opener_len;
    const std::size_t at = find(closer, from);
    if (at == end_) return std::nullopt;
    if (closer != Closer::DoubleStar) {
        pos_ = at + 1;
        return Enclosed{{from, at}, at};
    }
    // In a run of three or more "*" the closer is the last two of the run.
    const std::size_t close = star_run_end(at) - 2;
    pos_ = close + 2;
    return Enclosed{{from, close}, at < close ? at : close};
}

std::size_t InlineParser::find(Closer closer, std::size_t from) {
    LastFound& last = last_[static_cast<std::size_t>(closer)];
    if (last.known && last.from <= from && from <= last.at) return last.at;
    const std::size_t at = search(closer, from);
    last = {from, at, true};
    return at;
}

// First occurrence of the closer at or after `from` that ends by `end_`.
std::size_t InlineParser::search(Closer closer, std::size_t from) const {
    const char c = char_of(closer);
    const std::size_t width = width_of(closer);
    while (from < end_) {
        const void* hit = std::memchr(text_.data() + from, c, end_ - from);
        if (hit == nullptr) break;
        const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text_.data());
        if (width == 1) return at;
        if (has(at + 1, c)) return at;
        from = at + 2;
    }
    return end_;
}

// End of the run of "*" through `at` (where "**" was found), within the range.
std::size_t InlineParser::star_run_end(std::size_t at) {
    if (at >= star_tail_) return end_;
    std::size_t run_end = at + 2;
    while (run_end < end_ && text_[run_end] == '*') ++run_end;
    if (run_end == end_) star_tail_ = at;
    return run_end;
}

// The inner text of strong, emphasis, footnote and link. At the nesting bound
// it stays plain text so that hostile input cannot exhaust the stack.
Inlines InlineParser::parse_nested(const Enclosed& enclosed) const {
    const Range r = enclosed.inner;
    if (depth_ + 1 >= kMaxNestingDepth) {
        Inlines out;
        if (r.end > r.begin) out.push_back(Inline{inl::Text{slice(r)}});
        return out;
    }
    InlineParser nested(*this, r, enclosed.star_tail);
    return nested.parse();
}

void recycle(Inlines& inlines, InlineStack& stack);

void recycle(std::optional<Inlines>& inlines, InlineStack& stack) {
    if (inlines) recycle(*inlines, stack);
}

void recycle(Blocks& blocks, InlineStack& stack) {
    for (Block& block : blocks) recycle(block, stack);
}

// Nested inline vectors go first; clearing then destroys the inlines (their
// text included) and keeps the room.
void recycle(Inlines& inlines, InlineStack& stack) {
    for (Inline& item : inlines) {
        if (std::holds_alternative<inl::Text>(item.value)) continue;  // the common case
        if (auto* strong = std::get_if<inl::Strong>(&item.value)) recycle(strong->content, stack);
        else if (auto* emphasis = std::get_if<inl::Emphasis>(&item.value)) recycle(emphasis->content, stack);
        else if (auto* footnote = std::get_if<inl::Footnote>(&item.value)) recycle(footnote->content, stack);
        else if (auto* link = std::get_if<inl::Link>(&item.value)) recycle(link->text, stack);
    }
    inlines.clear();
    const std::size_t room = inlines.capacity();
    if (room > 0 && room < InlineStack::kSpareSizes) stack.spare[room].give(inlines);
}

void recycle_kind(blk::Section& b, InlineStack& s) {
    recycle(b.title, s);
    recycle(b.children, s);
}
void recycle_kind(blk::Paragraph& b, InlineStack& s) { recycle(b.content, s); }
void recycle_kind(blk::SemanticBlock& b, InlineStack& s) {
    recycle(b.title, s);
    recycle(b.content, s);
}
void recycle_kind(blk::Callout& b, InlineStack& s) { recycle(b.content, s); }
void recycle_kind(blk::Table& b, InlineStack& s) {
    recycle(b.caption, s);
    for (Cell& cell : b.headers) recycle(cell, s);
    for (Row& row : b.rows)
        for (Cell& cell : row) recycle(cell, s);
}
void recycle_kind(blk::Media& b, InlineStack& s) { recycle(b.caption, s); }
void recycle_kind(blk::BlockQuote& b, InlineStack& s) { recycle(b.content, s); }
void recycle_kind(blk::List& b, InlineStack& s) {
    for (ListItem& item : b.items) {
        recycle(item.content, s);
        recycle(item.children, s);
    }
}
void recycle_kind(blk::SkillBlock& b, InlineStack& s) {
    recycle(b.title, s);
    recycle(b.content, s);
    recycle(b.children, s);
}
void recycle_kind(blk::CodeBlock&, InlineStack&) {}
void recycle_kind(blk::ThematicBreak&, InlineStack&) {}

}  // namespace

void recycle(Block& block, InlineStack& stack) {
    std::visit([&stack](auto& kind) { recycle_kind(kind, stack); }, block.kind);
}

Inlines parse_inlines(std::string_view text, InlineStack& stack, std::size_t depth) {
    return InlineParser(text, stack, depth).parse();
}

Inlines parse_inlines(std::string_view text) {
    InlineStack stack;
    return parse_inlines(text, stack, 0);
}

}  // namespace wek::detail
