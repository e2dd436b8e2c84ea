#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#define WEK_JSON_SSE2 1
#endif

#include "wek/format.hpp"
#include "wek/json.hpp"

namespace wek {
namespace {

// 0: copy, 1: needs an escape.
constexpr std::array<std::uint8_t, 256> kNeedsEscape = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 1;
    t['"'] = 1;
    t['\\'] = 1;
    return t;
}();

constexpr char kHex[] = "0123456789abcdef";

void append_indent(std::string& out, std::size_t depth) {
    static constexpr char kSpaces[] =
        "                                                                "
        "                                                                ";
    constexpr std::size_t kChunk = sizeof(kSpaces) - 1;
    std::size_t n = depth * 2;
    while (n > kChunk) {
        out.append(kSpaces, kChunk);
        n -= kChunk;
    }
    out.append(kSpaces, n);
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
    out.push_back('"');
    const char* p = s.data();
    const char* end = p + s.size();
    const char* run = p;
    while (p != end) {
        auto c = static_cast<unsigned char>(*p);
        if (!kNeedsEscape[c]) {
            ++p;
            continue;
        }
        out.append(run, p);
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\t': out.append("\\t"); break;
            case '\n': out.append("\\n"); break;
            case '\f': out.append("\\f"); break;
            case '\r': out.append("\\r"); break;
            default: {
                char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                out.append(esc, 6);
            }
        }
        run = ++p;
    }
    out.append(run, end);
    out.push_back('"');
}

void append_json_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    // Plain decimal while the decimal point falls within 5 places before or 16
    // places after the first digit, exponent form beyond ("1e16", "1.5e-7").
    const ShortestDigits d = shortest_digits(value);
    if (d.point > -5 && d.point <= 16) {
        append_positional(out, d, true);
        return;
    }
    if (d.negative) out.push_back('-');
    out.push_back(d.digits[0]);
    if (d.count > 1) {
        out.push_back('.');
        out.append(d.view().substr(1));
    }
    out.push_back('e');
    out.append(std::to_string(d.point - 1));
}

// ---- JsonWriter -------------------------------------------------------------

void JsonWriter::newline_indent() {
    out_.push_back('\n');
    append_indent(out_, first_.size());
}

void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (first_.empty()) return;
    if (!first_.back()) out_.push_back(',');
    first_.back() = 0;
    newline_indent();
}

void JsonWriter::open(char c) {
    before_value();
    out_.push_back(c);
    first_.push_back(1);
}

void JsonWriter::close(char c) {
    bool empty = first_.back();
    first_.pop_back();
    if (!empty) newline_indent();
    out_.push_back(c);
}

void JsonWriter::begin_object() { open('{'); }
void JsonWriter::end_object() { close('}'); }
void JsonWriter::begin_array() { open('['); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::key(std::string_view k) {
    before_value();
    append_json_string(out_, k);
    out_.append(": ");
    after_key_ = true;
}

void JsonWriter::string(std::string_view s) {
    before_value();
    append_json_string(out_, s);
}

void JsonWriter::uint(std::uint64_t v) {
    before_value();
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void JsonWriter::number(double v) {
    before_value();
    append_json_double(out_, v);
}

void JsonWriter::boolean(bool v) {
    before_value();
    out_.append(v ? "true" : "false");
}

void JsonWriter::null() {
    before_value();
    out_.append("null");
}

// ---- JSON IR ------------------------------------------------------------------
//
// A dedicated writer: the layout is fixed, so keys are written as literal pieces
// and only strings go through the escaper.

namespace {

// The JSON IR is written in many small pieces (indentation, keys, short
// strings), so the writer copies them through a raw pointer into space it
// reserves ahead instead of paying for a bounds check and a terminator per
// character. `finish` trims the string to what was written.
class Sink {
public:
    // Space the caller reserved is written before the buffer grows.
    explicit Sink(std::string& s) : s_(s) {
        const std::size_t used = s_.size();
        s_.resize_and_overwrite(s_.capacity(), [](char*, std::size_t k) { return k; });
        cur_ = s_.data() + used;
        lim_ = s_.data() + s_.size();
        advise_huge_pages(cur_, lim_);
    }

    void push_back(char c) {
        room(1);
        *cur_++ = c;
    }
    void append(std::string_view v) {
        room(v.size());
        std::memcpy(cur_, v.data(), v.size());
        cur_ += v.size();
    }
    // Most of the IR is this: `lead` (a ',', '{' or '[' that ends the line,
    // or '\0' for none), a line break, the indentation of `depth` levels and
    // `piece` (a key, a type field, a closing bracket), with one check for room.
    // Forced inline: with `piece` a literal, its copy is a few fixed moves
    // instead of a call to memcpy.
    [[gnu::always_inline]] void break_line(char lead, std::size_t depth, std::string_view piece) {
        if (depth > kShallow) [[unlikely]] {
            deep_line(lead, depth, piece);
            return;
        }
        room(kLineRoom + piece.size());
        cur_ = put_line(cur_, lead, depth, piece);
    }
    // Two lines, as two `break_line`s write them, with one check for room.
    [[gnu::always_inline]] void break_lines(char lead1, std::size_t depth1, std::string_view piece1, char lead2,
                                            std::size_t depth2, std::string_view piece2) {
        if (std::max(depth1, depth2) > kShallow) [[unlikely]] {
            deep_line(lead1, depth1, piece1);
            deep_line(lead2, depth2, piece2);
            return;
        }
        room(2 * kLineRoom + piece1.size() + piece2.size());
        char* p = put_line(cur_, lead1, depth1, piece1);
        cur_ = put_line(p, lead2, depth2, piece2);
    }
    void uint(std::uint64_t v) {
        room(kUintRoom);
        cur_ = put_uint(cur_, v);
    }
    // Room is checked once for the string and its quotes, and again only
    // after an escape, which writes more bytes than it reads.
    void json_string(std::string_view s) {
        room(s.size() + 2);
        cur_ = put_string(cur_, s);
    }

    // ---- writing through a cursor, for runs of the fixed layout checked for
    // room once: `reserve` makes room and gives the cursor, the `put_` helpers
    // write at it, `done` takes it back. The cursor is a local, so the
    // compiler need not reload it after every byte written.

    // Depths up to this are indented with one fixed-size copy.
    static constexpr std::size_t kShallow = 32;
    // Room for a line's lead, its break and the indentation of a shallow depth.
    static constexpr std::size_t kLineRoom = 2 + 2 * kShallow;
    static constexpr std::size_t kUintRoom = 20;

    char* reserve(std::size_t n) {
        room(n);
        return cur_;
    }
    void done(char* p) { cur_ = p; }

    // The line `break_line` writes, at a shallow `depth`.
    // `Levels`: a bound on `depth` known to the caller; the smaller it is,
    // the less is copied.
    template <std::size_t Levels = kShallow>
    [[gnu::always_inline]] static char* put_line(char* p, char lead, std::size_t depth, std::string_view piece) {
        static_assert(Levels <= kShallow);
        *p = lead;
        p += lead != '\0';
        *p++ = '\n';
        // One fixed-size copy, of which only `2 * depth` bytes count.
        std::memcpy(p, kSpaces.data(), 2 * Levels);
        p += 2 * depth;
        return put(p, piece);
    }
    [[gnu::always_inline]] static char* put(char* p, std::string_view piece) {
        std::memcpy(p, piece.data(), piece.size());
        return p + piece.size();
    }
    // Below 10^8 (offsets into any but a huge source): the eight digits of
    // `v`, leading zeros included, are made side by side in one word (halves,
    // then quarters, then digits, each split by multiplying), which is written
    // whole and then cut after its last digit.
    [[gnu::always_inline]] static char* put_uint(char* p, std::uint64_t v) {
        if (v < 10) {
            *p = static_cast<char>('0' + v);
            return p + 1;
        }
        if constexpr (std::endian::native == std::endian::little) {
            if (v < 100000000) [[likely]] {
                const auto x = static_cast<std::uint32_t>(v);
                const std::uint32_t high = x / 10000;
                // Two four-digit numbers in 32-bit lanes, the first digits lowest.
                std::uint64_t w = high | std::uint64_t{x - high * 10000} << 32;
                // Each lane / 100 (exact below 43699), then two-digit numbers in
                // 16-bit lanes.
                const std::uint64_t hundreds = ((w * 10486) >> 20) & 0x0000007F0000007F;
                w = (w - hundreds * 100) << 16 | hundreds;
                // Each lane / 10 (exact below 179), then digits in bytes.
                const std::uint64_t tens = ((w * 103) >> 10) & 0x000F000F000F000F;
                w = (w - tens * 10) << 8 | tens;
                // The lowest byte that is not zero holds the first digit.
                const int zeros = __builtin_ctzll(w) / 8;
                w = (w + 0x3030303030303030) >> (8 * zeros);
                std::memcpy(p, &w, 8);
                return p + 8 - zeros;
            }
        }
        return std::to_chars(p, p + kUintRoom, v).ptr;
    }
    // `s` quoted and escaped, with room for it made by the caller as if it
    // needed no escape, and for `after` more bytes, which the room is kept
    // for when escapes make the string longer.
    [[gnu::always_inline]] char* put_string(char* p, std::string_view s, std::size_t after = 0) {
        *p++ = '"';
        const std::size_t n = s.size();
        const char* q = s.data();
        // Short strings, most of them, are checked and copied in two
        // overlapping pieces.
        if (n >= 8 && n <= 16) {
            std::uint64_t a;
            std::uint64_t b;
            std::memcpy(&a, q, 8);
            std::memcpy(&b, q + n - 8, 8);
            if (!needs_escape(a, b)) {
                std::memcpy(p, &a, 8);
                std::memcpy(p + n - 8, &b, 8);
                p += n;
                *p++ = '"';
                return p;
            }
        } else if (n >= 4 && n < 8) {
            std::uint32_t a;
            std::uint32_t b;
            std::memcpy(&a, q, 4);
            std::memcpy(&b, q + n - 4, 4);
            if (!needs_escape(a | (std::uint64_t{b} << 32))) {
                std::memcpy(p, &a, 4);
                std::memcpy(p + n - 4, &b, 4);
                p += n;
                *p++ = '"';
                return p;
            }
        } else if (n < 4) {
            if (n == 0) {
                *p++ = '"';
                return p;
            }
            const char c0 = q[0];
            const char c1 = q[n / 2];
            const char c2 = q[n - 1];
            if (!(kNeedsEscape[static_cast<unsigned char>(c0)] | kNeedsEscape[static_cast<unsigned char>(c1)] |
                  kNeedsEscape[static_cast<unsigned char>(c2)])) {
                p[0] = c0;
                p[n / 2] = c1;
                p[n - 1] = c2;
                p += n;
                *p++ = '"';
                return p;
            }
        }
        cur_ = p;
        string_body(q, q + n);
        room(1 + after);
        p = cur_;
        *p++ = '"';
        return p;
    }

    void finish() { s_.resize(static_cast<std::size_t>(cur_ - s_.data())); }

    // Reserves room for the expected output up front. Pages that are never
    // written are never touched, so a generous guess costs address space only.
    void expect(std::size_t bytes) {
        if (bytes > static_cast<std::size_t>(lim_ - cur_)) grow(bytes);
    }

private:
    static constexpr std::string_view kSpaces = "                                                                ";

#if WEK_JSON_SSE2
    // A bit per byte of `v` that needs an escape: below 0x20, '"' or '\\'.
    static unsigned escape_mask(__m128i v) {
        const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
        const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1f)), v);
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)));
    }
    // Whether any of the eight bytes of `w` (or of `w` and `v`) needs an escape.
    static bool needs_escape(std::uint64_t w) {
        return (escape_mask(_mm_cvtsi64_si128(static_cast<long long>(w))) & 0xff) != 0;
    }
    static bool needs_escape(std::uint64_t w, std::uint64_t v) {
        return escape_mask(_mm_set_epi64x(static_cast<long long>(v), static_cast<long long>(w))) != 0;
    }

    // First byte at or after `p` that needs an escape, sixteen bytes at a
    // time; the last few bytes are checked in the sixteen that end the string
    // when it has that many from `begin`.
    static const char* skip_plain(const char* begin, const char* p, const char* end) {
        while (end - p >= 16) {
            const unsigned m = escape_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
            if (m != 0) return p + __builtin_ctz(m);
            p += 16;
        }
        if (p == end) return p;
        if (end - begin >= 16) {
            const auto left = static_cast<unsigned>(end - p);
            const unsigned m = escape_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16))) >> (16 - left);
            return m != 0 ? p + __builtin_ctz(m) : end;
        }
        while (p != end && !kNeedsEscape[static_cast<unsigned char>(*p)]) ++p;
        return p;
    }
#else
    // Whether any of the eight bytes of `w` (or of `w` and `v`) needs an
    // escape: below 0x20, '"' or '\\'. (A borrow can mark a byte above one
    // that needs an escape, never one alone.)
    static bool needs_escape(std::uint64_t w) {
        constexpr std::uint64_t kOnes = 0x0101010101010101;
        constexpr std::uint64_t kHigh = 0x8080808080808080;
        const std::uint64_t control = (w - kOnes * 0x20) & ~w;
        const std::uint64_t quote = w ^ (kOnes * '"');
        const std::uint64_t backslash = w ^ (kOnes * '\\');
        return ((control | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHigh) != 0;
    }
    static bool needs_escape(std::uint64_t w, std::uint64_t v) { return needs_escape(w) || needs_escape(v); }

    // First byte at or after `p` that needs an escape: eight bytes at a time,
    // then one by one.
    static const char* skip_plain(const char*, const char* p, const char* end) {
        while (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            if (needs_escape(w)) break;
            p += 8;
        }
        while (p != end && !kNeedsEscape[static_cast<unsigned char>(*p)]) ++p;
        return p;
    }
#endif

    // The string from `p` to `end`, escaped, without quotes; room for it
    // unescaped is already made.
    void string_body(const char* p, const char* end) {
        const char* begin = p;
        while (p != end) {
            const char* run = p;
            p = skip_plain(begin, p, end);
            std::memcpy(cur_, run, static_cast<std::size_t>(p - run));
            cur_ += p - run;
            if (p == end) break;
            append_escape(static_cast<unsigned char>(*p++));
            room(static_cast<std::size_t>(end - p) + 1);
        }
    }

    [[gnu::noinline]] void deep_line(char lead, std::size_t depth, std::string_view piece) {
        const std::size_t n = depth * 2;
        room(2 + n + piece.size());
        *cur_ = lead;
        cur_ += lead != '\0';
        *cur_++ = '\n';
        std::memset(cur_, ' ', n);
        cur_ += n;
        std::memcpy(cur_, piece.data(), piece.size());
        cur_ += piece.size();
    }

    void append_escape(unsigned char c) {
        switch (c) {
            case '"': append("\\\""); break;
            case '\\': append("\\\\"); break;
            case '\b': append("\\b"); break;
            case '\t': append("\\t"); break;
            case '\n': append("\\n"); break;
            case '\f': append("\\f"); break;
            case '\r': append("\\r"); break;
            default: {
                const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                append({esc, 6});
            }
        }
    }
    void room(std::size_t n) {
        if (static_cast<std::size_t>(lim_ - cur_) < n) grow(n);
    }
    void grow(std::size_t n) {
        const auto used = static_cast<std::size_t>(cur_ - s_.data());
        const std::size_t size = std::max({used + n, 2 * s_.capacity(), std::size_t{1} << 16});
        s_.resize(used);
        // The new space is written before it is read: no need to clear it.
        s_.resize_and_overwrite(size, [](char*, std::size_t k) { return k; });
        cur_ = s_.data() + used;
        lim_ = s_.data() + size;
        advise_huge_pages(cur_, lim_);
    }

    // A large output is written front to back exactly once; huge pages spare
    // the kernel hundreds of thousands of page faults.
    static void advise_huge_pages([[maybe_unused]] char* begin, [[maybe_unused]] char* end) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
        const auto first = (reinterpret_cast<std::uintptr_t>(begin) + kHuge - 1) & ~(kHuge - 1);
        const auto last = reinterpret_cast<std::uintptr_t>(end) & ~(kHuge - 1);
        if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
    }

    std::string& s_;
    char* cur_;
    char* lim_;
};

class IrWriter {
public:
    // Runs of lines with keys at depths below this (all but deep nesting)
    // copy half the indentation room.
    static constexpr std::size_t kFewLevels = Sink::kShallow / 2;

    explicit IrWriter(std::string& out) : out_(out) {}
    ~IrWriter() { out_.finish(); }

    void expect(std::size_t bytes) { out_.expect(bytes); }

    void document(const Document& doc) {
        open_document(doc.metadata);
        for (const Block& b : doc.blocks) stream_block(b);
        close_document();
    }

    void block(const Block& b) {
        open_object("\"kind\": ");
        block_body(b);
    }
    // A block as the item of the innermost array, after `lead`.
    void block_item(char lead, const Block& b) {
        open_item(lead, "\"kind\": ");
        block_body(b);
    }
    void block_body(const Block& b) {
        std::visit([this](const auto& k) { kind(k); }, b.kind);
        close_kind_and_block(b.span);
    }

    // ---- a document written as it is made (JsonIrStream)
    void open_document(const StringMap& metadata) {
        open_object("\"metadata\": ");
        string_map(metadata);
        field("\"blocks\": ");
        open_stream_array();
    }
    void close_document() {
        close_stream_array();
        close('}');
    }
    void open_stream_block(std::string_view type_piece, std::string_view content_key) {
        stream_item();
        open_object("\"kind\": ");
        open_object(type_piece);
        field(content_key);
        open_stream_array();
    }
    void close_stream_block(const Span& s) {
        close_stream_array();
        close_kind_and_block(s);
    }
    void stream_block(const Block& b) { block_item(stream_lead(), b); }
    void stream_inline(const Inline& x) { inline_value(stream_lead(), x); }

private:
    // An open array of a streamed document; its items are written as they
    // come, laid out as array() lays them out.
    void open_stream_array() { stream_items_.push_back(false); }
    void stream_item() {
        const char lead = stream_lead();  // before depth_ is read: it may open the array
        out_.break_line(lead, depth_, "");
    }
    // The lead of the line of the next item of the innermost streamed array.
    char stream_lead() {
        const bool first = !stream_items_.back();
        if (first) ++depth_;
        stream_items_.back() = true;
        return first ? '[' : ',';
    }
    void close_stream_array() {
        const bool any = stream_items_.back();
        stream_items_.pop_back();
        if (any) close(']');
        else out_.append("[]");
    }

    // Forced inline, like `Sink::break_line`, so each piece stays a literal.
    [[gnu::always_inline]] void field(std::string_view key) { out_.break_line(',', depth_, key); }
    [[gnu::always_inline]] void close(char c) {
        --depth_;
        out_.break_line('\0', depth_, {&c, 1});
    }
    void str(std::string_view s) { out_.json_string(s); }
    void opt_str(const std::optional<std::string>& s) {
        if (s) str(*s);
        else out_.append("null");
    }
    // Opens an object with its first key ("\"kind\": ") or, for a variant,
    // its type field ("\"type\": \"Name\""). Forced inline like `field`.
    [[gnu::always_inline]] void open_object(std::string_view first_piece) { out_.break_line('{', ++depth_, first_piece); }
    // The same, and the line of the object's next key, with one check for room.
    [[gnu::always_inline]] void open_object(std::string_view first_piece, std::string_view key) {
        const std::size_t d = ++depth_;
        out_.break_lines('{', d, first_piece, ',', d, key);
    }
    // The line of an item of the innermost array, after `lead`, and an object
    // opened on it, as `open_object` opens it, with one check for room.
    [[gnu::always_inline]] void open_item(char lead, std::string_view first_piece) {
        const std::size_t d = depth_;
        out_.break_lines(lead, d, "", '{', d + 1, first_piece);
        depth_ = d + 1;
    }
    // The same, and the line of the object's next key.
    [[gnu::always_inline]] void open_item(char lead, std::string_view first_piece, std::string_view key) {
        const std::size_t d = depth_;
        if (d < Sink::kShallow) [[likely]] {
            char* p = out_.reserve(3 * Sink::kLineRoom + first_piece.size() + key.size());
            p = Sink::put_line(p, lead, d, "");
            p = Sink::put_line(p, '{', d + 1, first_piece);
            out_.done(Sink::put_line(p, ',', d + 1, key));
            depth_ = d + 1;
            return;
        }
        open_item(lead, first_piece);
        field(key);
    }

    // An array whose `each(lead, item)` writes the line of each item itself,
    // after `lead`, so that it can write more with the same check for room.
    template <class T, class F>
    void array_of_lines(const std::vector<T>& items, F&& each) {
        if (items.empty()) {
            out_.append("[]");
            return;
        }
        char lead = '[';
        ++depth_;
        for (const auto& item : items) {
            each(lead, item);
            lead = ',';
        }
        close(']');
    }
    template <class T, class F>
    void array(const std::vector<T>& items, F&& each) {
        array_of_lines(items, [this, &each](char lead, const T& item) {
            out_.break_line(lead, depth_, "");
            each(item);
        });
    }

    void string_map(const StringMap& m) {
        if (m.empty()) {
            out_.append("{}");
            return;
        }
        char lead = '{';
        ++depth_;
        for (const auto& [k, v] : m) {
            out_.break_line(lead, depth_, "");
            lead = ',';
            str(k);
            out_.append(": ");
            str(v);
        }
        close('}');
    }

    // The lines that end a block: the `}` of its kind, its span with the
    // numbers on their own lines, and its own `}`, with one check for room.
    void close_kind_and_block(const Span& s) {
        const std::size_t d = depth_ - 1;  // of the block's keys
        if (d >= Sink::kShallow) [[unlikely]] {
            close('}');
            field("\"span\": ");
            open_object("\"start\": ");
            out_.uint(s.start);
            field("\"end\": ");
            out_.uint(s.end);
            close('}');
            close('}');
            return;
        }
        if (d < kFewLevels) close_kind_and_block<kFewLevels>(d, s);
        else close_kind_and_block<Sink::kShallow>(d, s);
    }
    template <std::size_t Levels>
    void close_kind_and_block(std::size_t d, const Span& s) {
        char* p = out_.reserve(6 * Sink::kLineRoom + 2 * Sink::kUintRoom + 32);
        p = Sink::put_line<Levels>(p, '\0', d, "}");
        p = Sink::put_line<Levels>(p, ',', d, "\"span\": ");
        p = Sink::put_line<Levels>(p, '{', d + 1, "\"start\": ");
        p = Sink::put_uint(p, s.start);
        p = Sink::put_line<Levels>(p, ',', d + 1, "\"end\": ");
        p = Sink::put_uint(p, s.end);
        p = Sink::put_line<Levels>(p, '\0', d, "}");
        p = Sink::put_line<Levels>(p, '\0', d - 1, "}");
        out_.done(p);
        depth_ = d - 1;
    }

    // Attributes without pairs, the usual case, are written whole with one
    // check for room.
    void attrs(const Attrs& a) {
        const std::size_t d = depth_;
        if (a.pairs.empty() && d < kFewLevels) [[likely]] return attrs_without_pairs<kFewLevels>(d, a.id);
        if (a.pairs.empty() && d < Sink::kShallow) return attrs_without_pairs<Sink::kShallow>(d, a.id);
        open_object("\"id\": ");
        opt_str(a.id);
        field("\"pairs\": ");
        string_map(a.pairs);
        close('}');
    }
    template <std::size_t Levels>
    void attrs_without_pairs(std::size_t d, const std::optional<std::string>& id) {
        constexpr std::size_t kTail = 2 * Sink::kLineRoom + 16;
        const std::string_view text = id ? std::string_view(*id) : std::string_view();
        char* p = out_.reserve(Sink::kLineRoom + 16 + text.size() + 2 + kTail);
        p = Sink::put_line<Levels>(p, '{', d + 1, "\"id\": ");
        if (id) p = out_.put_string(p, text, kTail);
        else p = Sink::put(p, "null");
        p = Sink::put_line<Levels>(p, ',', d + 1, "\"pairs\": {}");
        p = Sink::put_line<Levels>(p, '\0', d, "}");
        out_.done(p);
    }

    void blocks(const Blocks& bs) {
        array_of_lines(bs, [this](char lead, const Block& b) { block_item(lead, b); });
    }
    // Text, the most common inline, is written whole with one check for room.
    void inlines(const Inlines& xs) {
        array_of_lines(xs, [this](char lead, const Inline& x) {
            const auto* text = std::get_if<inl::Text>(&x.value);
            if (text != nullptr && depth_ < kFewLevels) [[likely]] {
                string_item<kFewLevels>(lead, depth_, "\"type\": \"Text\"", "\"text\": ", text->text);
            } else {
                inline_value(lead, x);
            }
        });
    }
    // An object of a type piece and a key with a string, as the item of the
    // innermost array after `lead`, whole with one check for room.
    [[gnu::always_inline]] void string_item(char lead, std::string_view type_piece, std::string_view key,
                                            std::string_view s) {
        const std::size_t d = depth_;
        if (d < kFewLevels) [[likely]] return string_item<kFewLevels>(lead, d, type_piece, key, s);
        if (d < Sink::kShallow) return string_item<Sink::kShallow>(lead, d, type_piece, key, s);
        open_item(lead, type_piece);
        field(key);
        str(s);
        close('}');
    }
    template <std::size_t Levels>
    [[gnu::always_inline]] void string_item(char lead, std::size_t d, std::string_view type_piece,
                                            std::string_view key, std::string_view s) {
        constexpr std::size_t kClose = Sink::kLineRoom + 1;
        char* p = out_.reserve(3 * Sink::kLineRoom + type_piece.size() + key.size() + s.size() + 2 + kClose);
        p = Sink::put_line<Levels>(p, lead, d, "");
        p = Sink::put_line<Levels>(p, '{', d + 1, type_piece);
        p = Sink::put_line<Levels>(p, ',', d + 1, key);
        p = out_.put_string(p, s, kClose);
        p = Sink::put_line<Levels>(p, '\0', d, "}");
        out_.done(p);
    }
    void opt_inlines(const std::optional<Inlines>& xs) {
        if (xs) inlines(*xs);
        else out_.append("null");
    }
    void cells(const std::vector<Cell>& cs) {
        array(cs, [this](const Cell& c) { inlines(c); });
    }

    void media_meta(const MediaMeta& m) {
        bool first = true;
        auto entry = [&](std::string_view key) {
            if (first) ++depth_;
            out_.break_line(first ? '{' : ',', depth_, key);
            first = false;
        };
        if (m.alt) { entry("\"alt\": "); str(*m.alt); }
        if (m.width) { entry("\"width\": "); out_.uint(*m.width); }
        if (m.height) { entry("\"height\": "); out_.uint(*m.height); }
        if (m.duration) { entry("\"duration\": "); double_value(*m.duration); }
        if (m.mime) { entry("\"mime\": "); str(*m.mime); }
        if (m.poster) { entry("\"poster\": "); str(*m.poster); }
        if (first) out_.append("{}");
        else close('}');
    }

    void double_value(double v) {
        std::string text;
        append_json_double(text, v);
        out_.append(text);
    }

    void enum_name(std::string_view name) {
        out_.push_back('"');
        out_.append(name);
        out_.push_back('"');
    }

    // ---- block kinds: each opens its object and leaves it open for
    // `close_kind_and_block`.
    void kind(const blk::Section& s) {
        open_object("\"type\": \"Section\"", "\"attrs\": ");
        attrs(s.attrs);
        field("\"title\": "); inlines(s.title);
        field("\"children\": "); blocks(s.children);
    }
    void kind(const blk::Paragraph& p) {
        open_object("\"type\": \"Paragraph\"", "\"content\": ");
        inlines(p.content);
    }
    void kind(const blk::SemanticBlock& s) {
        open_object("\"type\": \"SemanticBlock\"", "\"block_type\": ");
        enum_name(name_of(s.block_type));
        field("\"attrs\": "); attrs(s.attrs);
        field("\"title\": "); opt_inlines(s.title);
        field("\"content\": "); inlines(s.content);
    }
    void kind(const blk::Callout& c) {
        open_object("\"type\": \"Callout\"", "\"callout_type\": ");
        enum_name(name_of(c.callout_type));
        field("\"attrs\": "); attrs(c.attrs);
        field("\"content\": "); inlines(c.content);
    }
    void kind(const blk::Table& t) {
        open_object("\"type\": \"Table\"", "\"attrs\": ");
        attrs(t.attrs);
        field("\"caption\": "); opt_inlines(t.caption);
        field("\"headers\": "); cells(t.headers);
        field("\"rows\": "); array(t.rows, [this](const Row& r) { cells(r); });
    }
    void media(std::string_view type_piece, const blk::Media& m) {
        open_object(type_piece, "\"attrs\": ");
        attrs(m.attrs);
        field("\"caption\": "); opt_inlines(m.caption);
        field("\"src\": "); str(m.src);
        field("\"meta\": "); media_meta(m.meta);
    }
    void kind(const blk::Figure& f) { media("\"type\": \"Figure\"", f); }
    void kind(const blk::Audio& a) { media("\"type\": \"Audio\"", a); }
    void kind(const blk::Video& v) { media("\"type\": \"Video\"", v); }
    void kind(const blk::CodeBlock& c) {
        open_object("\"type\": \"CodeBlock\"", "\"lang\": ");
        opt_str(c.lang);
        field("\"attrs\": "); attrs(c.attrs);
        field("\"code\": "); str(c.code);
    }
    void kind(const blk::BlockQuote& q) {
        open_object("\"type\": \"BlockQuote\"", "\"content\": ");
        blocks(q.content);
    }
    void kind(const blk::List& l) {
        open_object("\"type\": \"List\"", "\"ordered\": ");
        out_.append(l.ordered ? "true" : "false");
        field("\"items\": ");
        array(l.items, [this](const ListItem& item) {
            open_object("\"content\": "); inlines(item.content);
            field("\"children\": "); blocks(item.children);
            close('}');
        });
    }
    void kind(const blk::SkillBlock& s) {
        open_object("\"type\": \"SkillBlock\"", "\"skill_type\": ");
        enum_name(name_of(s.skill_type));
        field("\"attrs\": "); attrs(s.attrs);
        field("\"title\": "); opt_inlines(s.title);
        field("\"content\": "); inlines(s.content);
        field("\"children\": "); blocks(s.children);
    }
    void kind(const blk::ThematicBreak&) {
        open_object("\"type\": \"ThematicBreak\"");
    }

    // ---- inlines
    // An inline as the item of the innermost array, after `lead`.
    void inline_value(char lead, const Inline& x) {
        std::visit([this, lead](const auto& v) { inl_kind(lead, v); }, x.value);
    }
    void inl_kind(char lead, const inl::Text& t) { string_item(lead, "\"type\": \"Text\"", "\"text\": ", t.text); }
    void inl_kind(char lead, const inl::Emphasis& e) {
        open_item(lead, "\"type\": \"Emphasis\"", "\"content\": ");
        inlines(e.content);
        close('}');
    }
    void inl_kind(char lead, const inl::Strong& s) {
        open_item(lead, "\"type\": \"Strong\"", "\"content\": ");
        inlines(s.content);
        close('}');
    }
    void inl_kind(char lead, const inl::InlineCode& c) {
        string_item(lead, "\"type\": \"InlineCode\"", "\"code\": ", c.code);
    }
    void inl_kind(char lead, const inl::Link& l) {
        open_item(lead, "\"type\": \"Link\"", "\"text\": ");
        inlines(l.text);
        field("\"url\": "); str(l.url);
        close('}');
    }
    void inl_kind(char lead, const inl::Image& i) {
        open_item(lead, "\"type\": \"Image\"", "\"alt\": ");
        str(i.alt);
        field("\"src\": "); str(i.src);
        close('}');
    }
    void inl_kind(char lead, const inl::Reference& r) {
        string_item(lead, "\"type\": \"Reference\"", "\"target\": ", r.target);
    }
    void inl_kind(char lead, const inl::Footnote& f) {
        open_item(lead, "\"type\": \"Footnote\"", "\"content\": ");
        inlines(f.content);
        close('}');
    }
    void inl_kind(char lead, const inl::SoftBreak&) {
        open_item(lead, "\"type\": \"SoftBreak\"");
        close('}');
    }
    void inl_kind(char lead, const inl::HardBreak&) {
        open_item(lead, "\"type\": \"HardBreak\"");
        close('}');
    }

    Sink out_;
    std::size_t depth_ = 0;
    std::vector<bool> stream_items_;  // per open streamed array: an item written
};

// Without the source at hand, the span of the last top-level block tells
// roughly how large it was (a document read from JSON IR can hold any number).
std::size_t expected_size(const Blocks& blocks) {
    return expected_json_ir_size(blocks.empty() ? 0 : blocks.back().span.end);
}

}  // namespace

// JSON IR is typically a dozen times larger than the WEK source it comes
// from. The guess is capped; past it the buffer grows as it is written.
std::size_t expected_json_ir_size(std::uint64_t source_size) {
    constexpr std::size_t kRatio = 16;
    constexpr std::uint64_t kMaxSource = std::uint64_t{1} << 24;
    const std::uint64_t source = std::min(source_size, kMaxSource);
    return std::max<std::size_t>(std::size_t{1} << 16, static_cast<std::size_t>(source) * kRatio);
}

void append_json_ir(std::string& out, const Document& doc) {
    IrWriter w(out);
    w.expect(expected_size(doc.blocks));
    w.document(doc);
}

std::string write_json_ir(const Document& doc) {
    std::string out;
    append_json_ir(out, doc);
    return out;
}

struct JsonIrStream::Writer : IrWriter {
    using IrWriter::IrWriter;
};

JsonIrStream::JsonIrStream(std::string& out) : writer_(std::make_unique<Writer>(out)) {}
JsonIrStream::~JsonIrStream() = default;

void JsonIrStream::open_document(const StringMap& metadata) { writer_->open_document(metadata); }
// The writer cuts the string to what it wrote when it goes, which must be
// now: the string may be moved away before this object goes.
void JsonIrStream::close_document() {
    writer_->close_document();
    writer_.reset();
}

void JsonIrStream::open(Container kind) {
    switch (kind) {
        case Container::Paragraph: return writer_->open_stream_block("\"type\": \"Paragraph\"", "\"content\": ");
        case Container::BlockQuote: return writer_->open_stream_block("\"type\": \"BlockQuote\"", "\"content\": ");
    }
}
void JsonIrStream::close(const Span& span) { writer_->close_stream_block(span); }
void JsonIrStream::block(const Block& b) { writer_->stream_block(b); }
void JsonIrStream::inline_value(const Inline& x) { writer_->stream_inline(x); }

std::string write_json_ir(const Block& block) {
    std::string out;
    IrWriter(out).block(block);
    return out;
}

}  // namespace wek
