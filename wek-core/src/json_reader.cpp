// The JSON IR reader.
//
// One pass over the text. The outer records (the document, its top-level
// blocks and their spans) are read straight from the text. The kind object of
// a top-level block is first buffered whole into a flat tree of values, then
// interpreted; so every problem found while interpreting it is reported where
// reading stopped after that object, while malformed JSON is reported where it
// stands.
//
// Positions follow one rule: an error about the text itself is placed at the
// byte that caused it; an error about the records ("missing field",
// "invalid type", ...) is placed where the innermost container that was being
// read from the text had been closed (its closing bracket consumed).

#include "wek/json_reader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "wek/text.hpp"

namespace wek {
namespace {

using Names = std::span<const std::string_view>;

constexpr std::array<std::string_view, 13> kBlockNames = {
    "Section", "Paragraph", "SemanticBlock", "Callout", "Table", "Figure", "Audio",
    "Video", "CodeBlock", "BlockQuote", "List", "SkillBlock", "ThematicBreak"};
constexpr std::array<std::string_view, 10> kInlineNames = {
    "Text", "Emphasis", "Strong", "InlineCode", "Link", "Image", "Reference",
    "Footnote", "SoftBreak", "HardBreak"};
constexpr std::array<std::string_view, 4> kCalloutNames = {"Note", "Warning", "Info", "Tip"};
constexpr std::array<std::string_view, 9> kSemanticNames = {
    "Claim", "Evidence", "Definition", "Theorem", "Assumption", "Result", "Conclusion",
    "Requirement", "Recommendation"};
constexpr std::array<std::string_view, 17> kSkillNames = {
    "Skill", "Step", "Verify", "Precondition", "OutputContract", "Decision", "Tool",
    "Fallback", "RedFlag", "Example", "Scenario", "ArtifactSkill", "InputSchema",
    "Template", "Binding", "Generate", "Export"};

constexpr std::string_view kTag = "type";
constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// Arrays and objects nest at most 127 deep.
constexpr int kDepthLimit = 128;

enum class Syntax : std::uint8_t {
    EofList, EofObject, EofString, EofValue, ExpectedColon, ExpectedListCommaOrEnd,
    ExpectedObjectCommaOrEnd, ExpectedIdent, ExpectedValue, InvalidEscape, InvalidNumber,
    NumberOutOfRange, ControlCharacter, KeyMustBeAString, LoneLeadingSurrogate,
    TrailingComma, TrailingCharacters, UnexpectedEndOfHexEscape, RecursionLimit
};

constexpr std::array<std::string_view, 19> kSyntaxText = {
    "EOF while parsing a list",
    "EOF while parsing an object",
    "EOF while parsing a string",
    "EOF while parsing a value",
    "expected `:`",
    "expected `,` or `]`",
    "expected `,` or `}`",
    "expected ident",
    "expected value",
    "invalid escape",
    "invalid number",
    "number out of range",
    "control character (\\u0000-\\u001F) found while parsing a string",
    "key must be a string",
    "lone leading surrogate in hex escape",
    "trailing comma",
    "trailing characters",
    "unexpected end of hex escape",
    "recursion limit exceeded",
};

// ---- Texts of the record errors ------------------------------------------------

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The shortest round-trip digits in plain decimal, never in exponent form
// (1e20 is "100000000000000000000.0"), with ".0" when there is no fraction.
std::string format_float(double v) {
    std::string out;
    if (std::signbit(v)) out.push_back('-');
    v = std::fabs(v);
    if (v == 0) return out + "0.0";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits.push_back(c);
    int exp10 = 0;
    std::string_view ev = sci.substr(e + 1);
    if (!ev.empty() && ev.front() == '+') ev.remove_prefix(1);
    std::from_chars(ev.data(), ev.data() + ev.size(), exp10);
    const int length = static_cast<int>(digits.size());
    const int kk = exp10 + 1;  // 10^(kk-1) <= v < 10^kk
    if (kk >= length) {
        out += digits;
        out.append(static_cast<std::size_t>(kk - length), '0');
        out += ".0";
    } else if (kk > 0) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(kk));
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    }
    return out;
}

// A string value quoted for a message: ", \, tab, CR, LF and NUL escaped with a
// backslash; combining marks and other unprintable characters as \u{hex}.
std::string quote_for_message(std::string_view s) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t start = i;
        const char32_t c = next_code_point(s, i);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (!is_grapheme_extend(c) && is_printable(c)) {
            out.append(s.substr(start, i - start));
            continue;
        }
        char hex[16];
        auto r = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(c), 16);
        out += "\\u{";
        out.append(hex, r.ptr);
        out += "}";
    }
    out.push_back('"');
    return out;
}

std::string one_of(Names names) {
    std::string out = names.size() > 2 ? "one of " : "";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += names.size() == 2 ? " or " : ", ";
        out += "`";
        out += names[i];
        out += "`";
    }
    return out;
}

std::string elements(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " element" : " elements");
}

// ---- Numbers ---------------------------------------------------------------------

struct Number {
    enum class Kind : std::uint8_t { U64, I64, F64 } kind = Kind::U64;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;

    static Number unsigned_(std::uint64_t v) { return {Kind::U64, v, 0, 0}; }
    static Number signed_(std::int64_t v) { return {Kind::I64, 0, v, 0}; }
    static Number float_(double v) { return {Kind::F64, 0, 0, v}; }

    std::string describe() const {
        switch (kind) {
            case Kind::U64: return "integer `" + std::to_string(u) + "`";
            case Kind::I64: return "integer `" + std::to_string(i) + "`";
            case Kind::F64: break;
        }
        return "floating point `" + format_float(f) + "`";
    }
};

bool overflows_u64(std::uint64_t a, std::uint64_t digit) {
    constexpr std::uint64_t max = UINT64_MAX;
    return a >= max / 10 && (a > max / 10 || digit > max % 10);
}

bool overflows_i32(std::int32_t a, std::int32_t digit) {
    constexpr std::int32_t max = INT32_MAX;
    return a >= max / 10 && (a > max / 10 || digit > max % 10);
}

// ---- Buffered values -------------------------------------------------------------

// One value of the flat tree a kind object is buffered into. Children follow
// their container; `end` is the index just past a node's subtree.
struct Node {
    enum class Kind : std::uint8_t { Unit, Bool, U64, I64, F64, Str, Seq, Map };
    Kind kind = Kind::Unit;
    bool flag = false;        // the Bool value; for Str: the text lives in the pool
    std::uint32_t count = 0;  // elements of a Seq, entries of a Map
    std::uint32_t end = 0;
    std::uint64_t bits = 0;   // U64, I64 and F64 bits; the offset of a Str
    std::uint64_t len = 0;    // length of a Str
};

// The fields of a record when read from buffered content: by name from an
// object (the variant tag skipped), in order from an array (after the tag).
struct Rest {
    std::uint32_t node;
    bool after_tag;
};

template <std::size_t N>
struct Shape {
    std::string_view name;  // "Attrs", "BlockKind::Paragraph"
    bool variant;
    std::array<std::string_view, N> fields;
    unsigned optional = 0;  // bit i set: field i may be missing
};

constexpr Shape<2> kAttrs{"Attrs", false, {"id", "pairs"}, 0b01};
constexpr Shape<2> kListItem{"ListItem", false, {"content", "children"}};
constexpr Shape<6> kMediaMeta{
    "MediaMeta", false, {"alt", "width", "height", "duration", "mime", "poster"}, 0b111111};
constexpr Shape<2> kBlock{"Block", false, {"kind", "span"}};
constexpr Shape<2> kSpan{"Span", false, {"start", "end"}};
constexpr Shape<2> kDocument{"Document", false, {"metadata", "blocks"}};

constexpr Shape<3> kSection{"BlockKind::Section", true, {"attrs", "title", "children"}};
constexpr Shape<1> kParagraph{"BlockKind::Paragraph", true, {"content"}};
constexpr Shape<4> kSemantic{
    "BlockKind::SemanticBlock", true, {"block_type", "attrs", "title", "content"}, 0b0100};
constexpr Shape<3> kCallout{"BlockKind::Callout", true, {"callout_type", "attrs", "content"}};
constexpr Shape<4> kTable{"BlockKind::Table", true, {"attrs", "caption", "headers", "rows"}, 0b0010};
constexpr Shape<4> kFigure{"BlockKind::Figure", true, {"attrs", "caption", "src", "meta"}, 0b0010};
constexpr Shape<4> kAudio{"BlockKind::Audio", true, {"attrs", "caption", "src", "meta"}, 0b0010};
constexpr Shape<4> kVideo{"BlockKind::Video", true, {"attrs", "caption", "src", "meta"}, 0b0010};
constexpr Shape<3> kCode{"BlockKind::CodeBlock", true, {"lang", "attrs", "code"}, 0b001};
constexpr Shape<1> kQuote{"BlockKind::BlockQuote", true, {"content"}};
constexpr Shape<2> kList{"BlockKind::List", true, {"ordered", "items"}};
constexpr Shape<5> kSkill{
    "BlockKind::SkillBlock", true, {"skill_type", "attrs", "title", "content", "children"}, 0b00100};
constexpr Shape<0> kBreak{"BlockKind::ThematicBreak", true, {}};

constexpr Shape<1> kText{"Inline::Text", true, {"text"}};
constexpr Shape<1> kEmphasis{"Inline::Emphasis", true, {"content"}};
constexpr Shape<1> kStrong{"Inline::Strong", true, {"content"}};
constexpr Shape<1> kInlineCode{"Inline::InlineCode", true, {"code"}};
constexpr Shape<2> kLink{"Inline::Link", true, {"text", "url"}};
constexpr Shape<2> kImage{"Inline::Image", true, {"alt", "src"}};
constexpr Shape<1> kReference{"Inline::Reference", true, {"target"}};
constexpr Shape<1> kFootnote{"Inline::Footnote", true, {"content"}};
constexpr Shape<0> kSoftBreak{"Inline::SoftBreak", true, {}};
constexpr Shape<0> kHardBreak{"Inline::HardBreak", true, {}};

template <std::size_t N>
std::string seq_description(const Shape<N>& shape) {
    return std::string(shape.variant ? "struct variant " : "struct ") + std::string(shape.name) +
           " with " + elements(N);
}

template <std::size_t N>
std::size_t field_index(const Shape<N>& shape, std::string_view key) {
    for (std::size_t i = 0; i < N; ++i)
        if (shape.fields[i] == key) return i;
    return N;
}

std::size_t name_index(Names names, std::string_view s) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == s) return i;
    return kNone;
}

// ---- The reader ----------------------------------------------------------------

class Reader {
public:
    explicit Reader(std::string_view src) : src_(src), n_(src.size()) {}

    std::expected<Document, std::string> run() {
        Document doc;
        if (!document(doc) || !at_end()) return std::unexpected(message());
        return doc;
    }

private:
    enum class Step : std::uint8_t { Item, End, Fail };

    // ---- errors

    bool fail_at(Syntax s, std::size_t index) {
        msg_ = kSyntaxText[static_cast<std::size_t>(s)];
        at_ = index;
        return false;
    }
    // Caused by the byte just consumed.
    bool error(Syntax s) { return fail_at(s, i_); }
    // Caused by the byte about to be read.
    bool peek_error(Syntax s) { return fail_at(s, std::min(n_, i_ + 1)); }
    // A record error: placed later, where the enclosing container ends.
    bool fail(std::string text) {
        msg_ = std::move(text);
        at_.reset();
        return false;
    }
    void place() {
        if (!at_) at_ = i_;
    }

    bool missing_field(std::string_view name) { return fail("missing field `" + std::string(name) + "`"); }
    bool duplicate_field(std::string_view name) {
        return fail("duplicate field `" + std::string(name) + "`");
    }
    bool invalid_type(const std::string& found, std::string_view expected) {
        return fail("invalid type: " + found + ", expected " + std::string(expected));
    }
    bool invalid_value(const std::string& found, std::string_view expected) {
        return fail("invalid value: " + found + ", expected " + std::string(expected));
    }
    bool invalid_length(std::size_t n, const std::string& expected) {
        return fail("invalid length " + std::to_string(n) + ", expected " + expected);
    }
    bool unknown_variant(std::string_view found, Names names) {
        return fail("unknown variant `" + std::string(found) + "`, expected " + one_of(names));
    }

    std::string message() const {
        const std::size_t index = std::min(at_.value_or(i_), n_);
        std::size_t line = 1;
        std::size_t line_start = 0;
        for (std::size_t k = 0; k < index; ++k) {
            if (src_[k] == '\n') {
                ++line;
                line_start = k + 1;
            }
        }
        return msg_ + " at line " + std::to_string(line) + " column " +
               std::to_string(index - line_start);
    }

    // ---- cursor

    int peek() const { return i_ < n_ ? static_cast<unsigned char>(src_[i_]) : -1; }
    int peek_or_null() const { return i_ < n_ ? static_cast<unsigned char>(src_[i_]) : 0; }
    void eat() { ++i_; }
    int next() { return i_ < n_ ? static_cast<unsigned char>(src_[i_++]) : -1; }

    int skip_whitespace() {
        while (i_ < n_) {
            const char c = src_[i_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
            ++i_;
        }
        return -1;
    }

    bool at_end() {
        if (skip_whitespace() >= 0) return peek_error(Syntax::TrailingCharacters);
        return true;
    }

    bool parse_ident(std::string_view rest) {
        for (char expected : rest) {
            const int c = next();
            if (c < 0) return error(Syntax::EofValue);
            if (c != static_cast<unsigned char>(expected)) return error(Syntax::ExpectedIdent);
        }
        return true;
    }

    bool enter() {
        if (--depth_left_ == 0) return peek_error(Syntax::RecursionLimit);
        return true;
    }
    void leave() { ++depth_left_; }

    // Closes an array. After a failed visit it only moves the cursor as a
    // successful close would, keeping the first error.
    bool end_seq(bool report) {
        const int c = skip_whitespace();
        if (c == ']') {
            eat();
            return true;
        }
        if (!report) {
            if (c == ',') {
                eat();
                skip_whitespace();
            }
            return false;
        }
        if (c == ',') {
            eat();
            const int d = skip_whitespace();
            return peek_error(d == ']' ? Syntax::TrailingComma : Syntax::TrailingCharacters);
        }
        return peek_error(c < 0 ? Syntax::EofList : Syntax::TrailingCharacters);
    }

    bool end_map(bool report) {
        const int c = skip_whitespace();
        if (c == '}') {
            eat();
            return true;
        }
        if (!report) return false;
        if (c == ',') return peek_error(Syntax::TrailingComma);
        return peek_error(c < 0 ? Syntax::EofObject : Syntax::TrailingCharacters);
    }

    // Runs `visit` inside the array or object that opens at the cursor.
    template <class Visit>
    bool in_container(int open, Visit&& visit) {
        if (!enter()) return false;
        eat();
        const bool ok = visit();
        leave();
        const bool closed = open == '[' ? end_seq(ok) : end_map(ok);
        return ok && closed;
    }

    Step next_element(bool& first) {
        int c = skip_whitespace();
        if (c == ']') return Step::End;
        if (c == ',' && !first) {
            eat();
            c = skip_whitespace();
        } else if (c >= 0 && first) {
            first = false;
        } else {
            peek_error(c < 0 ? Syntax::EofList : Syntax::ExpectedListCommaOrEnd);
            return Step::Fail;
        }
        if (c == ']') {
            peek_error(Syntax::TrailingComma);
            return Step::Fail;
        }
        if (c < 0) {
            peek_error(Syntax::EofValue);
            return Step::Fail;
        }
        return Step::Item;
    }

    // Reads the next key of an object into `key` (valid until the next string is read).
    Step next_key(bool& first, std::string_view& key) {
        int c = skip_whitespace();
        if (c == '}') return Step::End;
        if (c == ',' && !first) {
            eat();
            c = skip_whitespace();
        } else if (c >= 0 && first) {
            first = false;
        } else {
            peek_error(c < 0 ? Syntax::EofObject : Syntax::ExpectedObjectCommaOrEnd);
            return Step::Fail;
        }
        if (c == '"') {
            eat();
            return parse_str(key) ? Step::Item : Step::Fail;
        }
        if (c == '}') peek_error(Syntax::TrailingComma);
        else if (c < 0) peek_error(Syntax::EofValue);
        else peek_error(Syntax::KeyMustBeAString);
        return Step::Fail;
    }

    bool object_colon() {
        const int c = skip_whitespace();
        if (c == ':') {
            eat();
            return true;
        }
        return peek_error(c < 0 ? Syntax::EofObject : Syntax::ExpectedColon);
    }

    // ---- strings

    static bool ends_plain_run(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

    // After the opening quote: reads up to the closing quote. `out` refers into
    // the input when the string has no escapes, else into the scratch buffer.
    bool parse_str(std::string_view& out) {
        scratch_.clear();
        bool copied = false;
        std::size_t start = i_;
        for (;;) {
            while (i_ < n_ && !ends_plain_run(static_cast<unsigned char>(src_[i_]))) ++i_;
            if (i_ == n_) return error(Syntax::EofString);
            const char c = src_[i_];
            if (c == '"') {
                borrowed_ = !copied;
                if (!copied) {
                    out = src_.substr(start, i_ - start);
                } else {
                    scratch_.append(src_.substr(start, i_ - start));
                    out = scratch_;
                }
                ++i_;
                return true;
            }
            if (c == '\\') {
                scratch_.append(src_.substr(start, i_ - start));
                copied = true;
                ++i_;
                if (!parse_escape()) return false;
                start = i_;
                continue;
            }
            ++i_;
            return error(Syntax::ControlCharacter);
        }
    }

    bool parse_escape() {
        const int c = next();
        switch (c) {
            case -1: return error(Syntax::EofString);
            case '"': scratch_.push_back('"'); return true;
            case '\\': scratch_.push_back('\\'); return true;
            case '/': scratch_.push_back('/'); return true;
            case 'b': scratch_.push_back('\b'); return true;
            case 'f': scratch_.push_back('\f'); return true;
            case 'n': scratch_.push_back('\n'); return true;
            case 'r': scratch_.push_back('\r'); return true;
            case 't': scratch_.push_back('\t'); return true;
            case 'u': return parse_unicode_escape();
            default: return error(Syntax::InvalidEscape);
        }
    }

    static int hex_value(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool decode_hex_escape(std::uint32_t& value) {
        if (n_ - i_ < 4) {
            i_ = n_;
            return error(Syntax::EofString);
        }
        value = 0;
        for (int k = 0; k < 4; ++k) {
            const int v = hex_value(src_[i_]);
            ++i_;
            if (v < 0) return error(Syntax::InvalidEscape);
            value = (value << 4) | static_cast<std::uint32_t>(v);
        }
        return true;
    }

    bool parse_unicode_escape() {
        std::uint32_t first = 0;
        if (!decode_hex_escape(first)) return false;
        if (first >= 0xDC00 && first <= 0xDFFF) return error(Syntax::LoneLeadingSurrogate);
        if (first < 0xD800 || first > 0xDBFF) {
            append_utf8(scratch_, static_cast<char32_t>(first));
            return true;
        }
        // A leading surrogate must be followed by an escaped trailing one.
        for (char expected : {'\\', 'u'}) {
            const int c = peek();
            if (c < 0) return error(Syntax::EofString);
            eat();
            if (c != expected) return error(Syntax::UnexpectedEndOfHexEscape);
        }
        std::uint32_t second = 0;
        if (!decode_hex_escape(second)) return false;
        if (second < 0xDC00 || second > 0xDFFF) return error(Syntax::LoneLeadingSurrogate);
        append_utf8(scratch_, static_cast<char32_t>((((first - 0xD800) << 10) | (second - 0xDC00)) + 0x10000));
        return true;
    }

    bool ignore_str() {
        for (;;) {
            while (i_ < n_ && !ends_plain_run(static_cast<unsigned char>(src_[i_]))) ++i_;
            if (i_ == n_) return error(Syntax::EofString);
            const char c = src_[i_];
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c != '\\') return error(Syntax::ControlCharacter);
            ++i_;
            const int e = next();
            switch (e) {
                case -1: return error(Syntax::EofString);
                case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                    break;
                case 'u': {
                    std::uint32_t ignored = 0;
                    if (!decode_hex_escape(ignored)) return false;
                    break;
                }
                default: return error(Syntax::InvalidEscape);
            }
        }
    }

    // ---- numbers

    bool parse_integer(bool positive, Number& out) {
        const int c = next();
        if (c < 0) return error(Syntax::EofValue);
        if (c == '0') {
            if (is_digit(peek_or_null())) return peek_error(Syntax::InvalidNumber);
            return parse_number(positive, 0, out);
        }
        if (!is_digit(c)) return error(Syntax::InvalidNumber);
        auto significand = static_cast<std::uint64_t>(c - '0');
        for (;;) {
            const int p = peek_or_null();
            if (!is_digit(p)) return parse_number(positive, significand, out);
            const auto digit = static_cast<std::uint64_t>(p - '0');
            if (overflows_u64(significand, digit)) {
                double f = 0;
                if (!parse_long_integer(positive, significand, f)) return false;
                out = Number::float_(f);
                return true;
            }
            eat();
            significand = significand * 10 + digit;
        }
    }

    bool parse_number(bool positive, std::uint64_t significand, Number& out) {
        const int p = peek_or_null();
        double f = 0;
        if (p == '.') {
            if (!parse_decimal(positive, significand, 0, f)) return false;
            out = Number::float_(f);
        } else if (p == 'e' || p == 'E') {
            if (!parse_exponent(positive, significand, 0, f)) return false;
            out = Number::float_(f);
        } else if (positive) {
            out = Number::unsigned_(significand);
        } else {
            // "-0" and values below the signed range are read as floating point.
            const auto negated = static_cast<std::int64_t>(0 - significand);
            if (negated >= 0) out = Number::float_(-static_cast<double>(significand));
            else out = Number::signed_(negated);
        }
        return true;
    }

    bool parse_decimal(bool positive, std::uint64_t significand, std::int32_t exponent, double& f) {
        eat();
        if (!is_digit(peek_or_null())) return peek_error(peek() < 0 ? Syntax::EofValue : Syntax::InvalidNumber);
        for (int p = peek_or_null(); is_digit(p); p = peek_or_null()) {
            const auto digit = static_cast<std::uint64_t>(p - '0');
            if (overflows_u64(significand, digit)) {
                // Further digits cannot change the value.
                while (is_digit(peek_or_null())) eat();
                return finish_number(positive, significand, exponent, f);
            }
            eat();
            significand = significand * 10 + digit;
            --exponent;
        }
        return finish_number(positive, significand, exponent, f);
    }

    bool finish_number(bool positive, std::uint64_t significand, std::int32_t exponent, double& f) {
        const int p = peek_or_null();
        if (p == 'e' || p == 'E') return parse_exponent(positive, significand, exponent, f);
        return from_parts(positive, significand, exponent, f);
    }

    bool parse_exponent(bool positive, std::uint64_t significand, std::int32_t start, double& f) {
        eat();
        bool positive_exp = true;
        const int sign = peek_or_null();
        if (sign == '+') {
            eat();
        } else if (sign == '-') {
            eat();
            positive_exp = false;
        }
        const int c = next();
        if (c < 0) return error(Syntax::EofValue);
        if (!is_digit(c)) return error(Syntax::InvalidNumber);
        std::int32_t exp = c - '0';
        for (int p = peek_or_null(); is_digit(p); p = peek_or_null()) {
            eat();
            const std::int32_t digit = p - '0';
            if (overflows_i32(exp, digit)) {
                if (significand != 0 && positive_exp) return error(Syntax::NumberOutOfRange);
                while (is_digit(peek_or_null())) eat();
                f = positive ? 0.0 : -0.0;
                return true;
            }
            exp = exp * 10 + digit;
        }
        const std::int64_t total = positive_exp ? std::int64_t{start} + exp : std::int64_t{start} - exp;
        const auto clamped = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(total, INT32_MIN, INT32_MAX));
        return from_parts(positive, significand, clamped, f);
    }

    // An integer too long for 64 bits: its leading digits scaled by ten per extra digit.
    bool parse_long_integer(bool positive, std::uint64_t significand, double& f) {
        std::int32_t exponent = 0;
        for (;;) {
            const int p = peek_or_null();
            if (is_digit(p)) {
                eat();
                ++exponent;
            } else if (p == '.') {
                return parse_decimal(positive, significand, exponent, f);
            } else if (p == 'e' || p == 'E') {
                return parse_exponent(positive, significand, exponent, f);
            } else {
                return from_parts(positive, significand, exponent, f);
            }
        }
    }

    // significand * 10^exponent, correctly rounded.
    bool from_parts(bool positive, std::uint64_t significand, std::int32_t exponent, double& f) {
        double v = 0;
        if (significand != 0) {
            char buf[48];
            char* const last = buf + sizeof buf;
            char* p = std::to_chars(buf, last - 16, significand).ptr;
            *p++ = 'e';
            p = std::to_chars(p, last, exponent).ptr;
            auto parsed = std::from_chars(buf, p, v);
            if (parsed.ec == std::errc::result_out_of_range) {
                if (exponent > 0) return error(Syntax::NumberOutOfRange);
                v = 0;
            }
            if (std::isinf(v)) return error(Syntax::NumberOutOfRange);
        }
        f = positive ? v : -v;
        return true;
    }

    bool ignore_integer() {
        const int c = i_ < n_ ? next() : 0;
        if (c == '0') {
            if (is_digit(peek_or_null())) return peek_error(Syntax::InvalidNumber);
        } else if (c >= '1' && c <= '9') {
            while (is_digit(peek_or_null())) eat();
        } else {
            return error(Syntax::InvalidNumber);
        }
        const int p = peek_or_null();
        if (p == '.') return ignore_decimal();
        if (p == 'e' || p == 'E') return ignore_exponent();
        return true;
    }

    bool ignore_decimal() {
        eat();
        bool digits = false;
        while (is_digit(peek_or_null())) {
            eat();
            digits = true;
        }
        if (!digits) return peek_error(Syntax::InvalidNumber);
        const int p = peek_or_null();
        if (p == 'e' || p == 'E') return ignore_exponent();
        return true;
    }

    bool ignore_exponent() {
        eat();
        const int sign = peek_or_null();
        if (sign == '+' || sign == '-') eat();
        const int c = i_ < n_ ? next() : 0;
        if (!is_digit(c)) return error(Syntax::InvalidNumber);
        while (is_digit(peek_or_null())) eat();
        return true;
    }

    // Skips one value of an unknown key. Iterative, so it has no depth limit.
    bool ignore_value() {
        std::vector<char> open;  // enclosing brackets
        for (;;) {
            // One value.
            const int c = skip_whitespace();
            bool opened = false;
            switch (c) {
                case -1: return peek_error(Syntax::EofValue);
                case 'n': eat(); if (!parse_ident("ull")) return false; break;
                case 't': eat(); if (!parse_ident("rue")) return false; break;
                case 'f': eat(); if (!parse_ident("alse")) return false; break;
                case '-': eat(); if (!ignore_integer()) return false; break;
                case '"': eat(); if (!ignore_str()) return false; break;
                case '[': case '{':
                    eat();
                    open.push_back(static_cast<char>(c));
                    opened = true;
                    break;
                default:
                    if (!is_digit(c)) return peek_error(Syntax::ExpectedValue);
                    if (!ignore_integer()) return false;
                    break;
            }
            if (open.empty()) return true;
            // What follows: a comma, or closing brackets.
            bool accept_comma = !opened;
            for (;;) {
                const int d = skip_whitespace();
                const char frame = open.back();
                if (d == ',' && accept_comma) {
                    eat();
                    break;
                }
                if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
                    eat();
                    open.pop_back();
                    if (open.empty()) return true;
                    accept_comma = true;
                    continue;
                }
                if (d < 0) return peek_error(frame == '[' ? Syntax::EofList : Syntax::EofObject);
                if (accept_comma) {
                    return peek_error(frame == '[' ? Syntax::ExpectedListCommaOrEnd
                                                   : Syntax::ExpectedObjectCommaOrEnd);
                }
                break;
            }
            if (open.back() == '{') {
                const int q = skip_whitespace();
                if (q != '"') return peek_error(q < 0 ? Syntax::EofObject : Syntax::KeyMustBeAString);
                eat();
                if (!ignore_str()) return false;
                const int colon = skip_whitespace();
                if (colon != ':') return peek_error(colon < 0 ? Syntax::EofObject : Syntax::ExpectedColon);
                eat();
            }
        }
    }

    // ---- values of the wrong JSON type

    // Reads the scalar at the cursor to describe it ("invalid type: ..."); an
    // array or object is described without being read.
    bool invalid_type_here(std::string_view expected) {
        std::string found;
        const int c = peek_or_null();
        Number num;
        std::string_view s;
        switch (c) {
            case 'n': eat(); if (!parse_ident("ull")) return false; found = "null"; break;
            case 't': eat(); if (!parse_ident("rue")) return false; found = "boolean `true`"; break;
            case 'f': eat(); if (!parse_ident("alse")) return false; found = "boolean `false`"; break;
            case '-':
                eat();
                if (!parse_integer(false, num)) return false;
                found = num.describe();
                break;
            case '"':
                eat();
                if (!parse_str(s)) return false;
                found = "string " + quote_for_message(s);
                break;
            case '[': found = "sequence"; break;
            case '{': found = "map"; break;
            default:
                if (!is_digit(c)) return peek_error(Syntax::ExpectedValue);
                if (!parse_integer(true, num)) return false;
                found = num.describe();
                break;
        }
        invalid_type(found, expected);
        place();
        return false;
    }

    // ---- the outer records, read from the text

    // A record as an object (fields by name) or an array (fields in order).
    template <std::size_t N, class Read>
    bool text_record(const Shape<N>& shape, Read&& read) {
        const int c = skip_whitespace();
        if (c < 0) return peek_error(Syntax::EofValue);
        bool ok = false;
        if (c == '[') {
            ok = in_container('[', [&] {
                bool first = true;
                for (std::size_t f = 0; f < N; ++f) {
                    const Step s = next_element(first);
                    if (s == Step::Fail) return false;
                    if (s == Step::End) return invalid_length(f, seq_description(shape));
                    if (!read(f)) return false;
                }
                return true;
            });
        } else if (c == '{') {
            ok = in_container('{', [&] {
                std::array<bool, N> seen{};
                bool first = true;
                std::string_view key;
                for (;;) {
                    const Step s = next_key(first, key);
                    if (s == Step::Fail) return false;
                    if (s == Step::End) break;
                    const std::size_t f = field_index(shape, key);
                    if (f < N && seen[f]) return duplicate_field(shape.fields[f]);
                    if (!object_colon()) return false;
                    if (f == N) {
                        if (!ignore_value()) return false;
                        continue;
                    }
                    if (!read(f)) return false;
                    seen[f] = true;
                }
                for (std::size_t f = 0; f < N; ++f)
                    if (!seen[f]) return missing_field(shape.fields[f]);
                return true;
            });
        } else {
            ok = invalid_type_here("struct " + std::string(shape.name));
        }
        if (!ok) place();
        return ok;
    }

    bool document(Document& doc) {
        return text_record(kDocument, [&](std::size_t f) {
            return f == 0 ? text_string_map(doc.metadata) : text_blocks(doc.blocks);
        });
    }

    bool text_string_map(StringMap& out) {
        const int c = skip_whitespace();
        if (c < 0) return peek_error(Syntax::EofValue);
        bool ok = false;
        if (c == '{') {
            ok = in_container('{', [&] {
                bool first = true;
                std::string_view key;
                for (;;) {
                    const Step s = next_key(first, key);
                    if (s == Step::Fail) return false;
                    if (s == Step::End) return true;
                    std::string k(key);
                    std::string v;
                    if (!object_colon() || !text_string(v)) return false;
                    out.insert_or_assign(std::move(k), std::move(v));
                }
            });
        } else {
            ok = invalid_type_here("a map");
        }
        if (!ok) place();
        return ok;
    }

    bool text_string(std::string& out) {
        const int c = skip_whitespace();
        if (c < 0) return peek_error(Syntax::EofValue);
        if (c == '"') {
            eat();
            std::string_view s;
            if (!parse_str(s)) return false;
            out.assign(s);
            return true;
        }
        return invalid_type_here("a string");
    }

    bool text_blocks(Blocks& out) {
        const int c = skip_whitespace();
        if (c < 0) return peek_error(Syntax::EofValue);
        bool ok = false;
        if (c == '[') {
            ok = in_container('[', [&] {
                bool first = true;
                for (;;) {
                    const Step s = next_element(first);
                    if (s == Step::Fail) return false;
                    if (s == Step::End) return true;
                    Block b;
                    if (!text_block(b)) return false;
                    out.push_back(std::move(b));
                }
            });
        } else {
            ok = invalid_type_here("a sequence");
        }
        if (!ok) place();
        return ok;
    }

    bool text_block(Block& b) {
        return text_record(kBlock, [&](std::size_t f) {
            return f == 0 ? top_kind(b.kind) : text_span(b.span);
        });
    }

    bool text_span(Span& span) {
        return text_record(kSpan, [&](std::size_t f) {
            return text_usize(f == 0 ? span.start : span.end);
        });
    }

    bool text_usize(std::uint64_t& out) {
        const int c = skip_whitespace();
        if (c < 0) return peek_error(Syntax::EofValue);
        bool ok = false;
        if (c == '-' || is_digit(c)) {
            if (c == '-') eat();
            Number num;
            if (!parse_integer(c != '-', num)) return false;
            ok = unsigned_from(num, UINT64_MAX, "usize", out);
        } else {
            ok = invalid_type_here("usize");
        }
        if (!ok) place();
        return ok;
    }

    bool unsigned_from(const Number& num, std::uint64_t max, std::string_view expected,
                       std::uint64_t& out) {
        switch (num.kind) {
            case Number::Kind::U64:
                if (num.u > max) return invalid_value(num.describe(), expected);
                out = num.u;
                return true;
            case Number::Kind::I64: return invalid_value(num.describe(), expected);
            case Number::Kind::F64: break;
        }
        return invalid_type(num.describe(), expected);
    }

    // ---- the kind of a top-level block: buffered, then interpreted

    bool top_kind(BlockKind& out) {
        const int c = skip_whitespace();
        if (c < 0) return peek_error(Syntax::EofValue);
        nodes_.clear();
        pool_.clear();
        std::size_t tag = kNone;
        bool ok = false;
        if (c == '{' || c == '[') {
            nodes_.push_back(Node{c == '{' ? Node::Kind::Map : Node::Kind::Seq});
            ok = in_container(c, [&] { return c == '{' ? buffer_tagged_map(tag) : buffer_tagged_seq(tag); });
        } else {
            ok = invalid_type_here("internally tagged enum BlockKind");
        }
        if (!ok) {
            place();
            return false;
        }
        nodes_[0].end = static_cast<std::uint32_t>(nodes_.size());
        return block_variant(tag, Rest{0, false}, out);
    }

    // The tag is checked as soon as it is read; every other entry is buffered.
    bool buffer_tagged_map(std::size_t& tag) {
        bool first = true;
        std::string_view key;
        std::uint32_t entries = 0;
        for (;;) {
            const Step s = next_key(first, key);
            if (s == Step::Fail) return false;
            if (s == Step::End) break;
            if (key == kTag) {
                if (tag != kNone) return duplicate_field(kTag);
                if (!object_colon() || !text_variant(kBlockNames, tag)) return false;
                continue;
            }
            push_str(key);
            if (!object_colon() || !buffer_value()) return false;
            ++entries;
        }
        if (tag == kNone) return missing_field(kTag);
        nodes_[0].count = entries;
        return true;
    }

    bool buffer_tagged_seq(std::size_t& tag) {
        bool first = true;
        Step s = next_element(first);
        if (s == Step::Fail) return false;
        if (s == Step::End) return missing_field(kTag);
        if (!text_variant(kBlockNames, tag)) return false;
        std::uint32_t count = 0;
        for (;;) {
            s = next_element(first);
            if (s == Step::Fail) return false;
            if (s == Step::End) break;
            if (!buffer_value()) return false;
            ++count;
        }
        nodes_[0].count = count;
        return true;
    }

    bool text_variant(Names names, std::size_t& tag) {
        const int c = skip_whitespace();
        if (c < 0) return peek_error(Syntax::EofValue);
        if (c != '"') return invalid_type_here("variant identifier");
        eat();
        std::string_view s;
        if (!parse_str(s)) return false;
        tag = name_index(names, s);
        if (tag != kNone) return true;
        unknown_variant(s, names);
        place();
        return false;
    }

    // `s` is the string read last.
    void push_str(std::string_view s) {
        Node node{Node::Kind::Str};
        node.len = s.size();
        if (borrowed_) {
            node.bits = static_cast<std::uint64_t>(s.data() - src_.data());
        } else {
            node.flag = true;
            node.bits = pool_.size();
            pool_.append(s);
        }
        node.end = static_cast<std::uint32_t>(nodes_.size() + 1);
        nodes_.push_back(node);
    }

    void push_scalar(Node::Kind kind, std::uint64_t bits, bool flag = false) {
        Node node{kind};
        node.bits = bits;
        node.flag = flag;
        node.end = static_cast<std::uint32_t>(nodes_.size() + 1);
        nodes_.push_back(node);
    }

    void push_number(const Number& num) {
        switch (num.kind) {
            case Number::Kind::U64: push_scalar(Node::Kind::U64, num.u); break;
            case Number::Kind::I64: push_scalar(Node::Kind::I64, std::bit_cast<std::uint64_t>(num.i)); break;
            case Number::Kind::F64: push_scalar(Node::Kind::F64, std::bit_cast<std::uint64_t>(num.f)); break;
        }
    }

    bool buffer_value() {
        const int c = skip_whitespace();
        Number num;
        std::string_view s;
        switch (c) {
            case -1: return peek_error(Syntax::EofValue);
            case 'n': eat(); if (!parse_ident("ull")) return false; push_scalar(Node::Kind::Unit, 0); return true;
            case 't': eat(); if (!parse_ident("rue")) return false; push_scalar(Node::Kind::Bool, 0, true); return true;
            case 'f': eat(); if (!parse_ident("alse")) return false; push_scalar(Node::Kind::Bool, 0, false); return true;
            case '-': eat(); if (!parse_integer(false, num)) return false; push_number(num); return true;
            case '"': eat(); if (!parse_str(s)) return false; push_str(s); return true;
            case '[': case '{': return buffer_container(c);
            default:
                if (!is_digit(c)) return peek_error(Syntax::ExpectedValue);
                if (!parse_integer(true, num)) return false;
                push_number(num);
                return true;
        }
    }

    bool buffer_container(int open) {
        const auto me = nodes_.size();
        nodes_.push_back(Node{open == '[' ? Node::Kind::Seq : Node::Kind::Map});
        std::uint32_t count = 0;
        const bool ok = in_container(open, [&] {
            bool first = true;
            std::string_view key;
            for (;;) {
                const Step s = open == '[' ? next_element(first) : next_key(first, key);
                if (s == Step::Fail) return false;
                if (s == Step::End) return true;
                if (open == '{') {
                    push_str(key);
                    if (!object_colon()) return false;
                }
                if (!buffer_value()) return false;
                ++count;
            }
        });
        if (!ok) return false;
        nodes_[me].count = count;
        nodes_[me].end = static_cast<std::uint32_t>(nodes_.size());
        return true;
    }

    // ---- interpreting buffered values

    const Node& node(std::uint32_t n) const { return nodes_[n]; }
    std::uint32_t after(std::uint32_t n) const { return nodes_[n].end; }

    std::string_view str_of(std::uint32_t n) const {
        const Node& nd = nodes_[n];
        const std::string_view base = nd.flag ? std::string_view(pool_) : src_;
        return base.substr(static_cast<std::size_t>(nd.bits), static_cast<std::size_t>(nd.len));
    }

    std::string describe(std::uint32_t n) const {
        const Node& nd = nodes_[n];
        switch (nd.kind) {
            case Node::Kind::Unit: return "null";
            case Node::Kind::Bool: return nd.flag ? "boolean `true`" : "boolean `false`";
            case Node::Kind::U64: return Number::unsigned_(nd.bits).describe();
            case Node::Kind::I64: return Number::signed_(std::bit_cast<std::int64_t>(nd.bits)).describe();
            case Node::Kind::F64: return Number::float_(std::bit_cast<double>(nd.bits)).describe();
            case Node::Kind::Str: return "string " + quote_for_message(str_of(n));
            case Node::Kind::Seq: return "sequence";
            case Node::Kind::Map: break;
        }
        return "map";
    }

    bool wrong_type(std::uint32_t n, std::string_view expected) {
        return invalid_type(describe(n), expected);
    }

    bool is(std::uint32_t n, Node::Kind kind) const { return nodes_[n].kind == kind; }

    // Reads the fields of a record; `read(field, node)` reads one field.
    template <std::size_t N, class Read>
    bool fields(Rest rest, const Shape<N>& shape, Read&& read) {
        const Node& container = node(rest.node);
        if (container.kind == Node::Kind::Map) {
            std::array<bool, N> seen{};
            std::uint32_t k = rest.node + 1;
            for (std::uint32_t e = 0; e < container.count; ++e) {
                const std::uint32_t v = after(k);
                const std::string_view key = str_of(k);
                k = after(v);
                if (rest.after_tag && key == kTag) continue;
                const std::size_t f = field_index(shape, key);
                if (f == N) continue;
                if (seen[f]) return duplicate_field(shape.fields[f]);
                if (!read(f, v)) return false;
                seen[f] = true;
            }
            for (std::size_t f = 0; f < N; ++f)
                if (!seen[f] && !((shape.optional >> f) & 1u)) return missing_field(shape.fields[f]);
            return true;
        }
        if (container.kind == Node::Kind::Seq) {
            std::uint32_t child = rest.node + 1;
            std::size_t available = container.count;
            if (rest.after_tag) {
                child = after(child);
                --available;
            }
            for (std::size_t f = 0; f < N; ++f) {
                if (f >= available) return invalid_length(f, seq_description(shape));
                if (!read(f, child)) return false;
                child = after(child);
            }
            if (available > N) {
                return invalid_length(available, elements(N) + " in sequence");
            }
            return true;
        }
        return wrong_type(rest.node, "struct " + std::string(shape.name));
    }

    template <class T, class Read>
    bool list(std::uint32_t n, std::vector<T>& out, Read&& read) {
        if (!is(n, Node::Kind::Seq)) return wrong_type(n, "a sequence");
        const std::uint32_t count = node(n).count;
        out.reserve(count);
        std::uint32_t child = n + 1;
        for (std::uint32_t e = 0; e < count; ++e) {
            T value{};
            if (!read(child, value)) return false;
            out.push_back(std::move(value));
            child = after(child);
        }
        return true;
    }

    template <class T, class Read>
    bool optional(std::uint32_t n, std::optional<T>& out, Read&& read) {
        if (is(n, Node::Kind::Unit)) return true;
        T value{};
        if (!read(n, value)) return false;
        out = std::move(value);
        return true;
    }

    bool string(std::uint32_t n, std::string& out) {
        if (!is(n, Node::Kind::Str)) return wrong_type(n, "a string");
        out.assign(str_of(n));
        return true;
    }

    bool boolean(std::uint32_t n, bool& out) {
        if (!is(n, Node::Kind::Bool)) return wrong_type(n, "a boolean");
        out = node(n).flag;
        return true;
    }

    bool usize(std::uint32_t n, std::uint64_t& out) { return unsigned_node(n, UINT64_MAX, "usize", out); }

    bool u32(std::uint32_t n, std::uint32_t& out) {
        std::uint64_t v = 0;
        if (!unsigned_node(n, UINT32_MAX, "u32", v)) return false;
        out = static_cast<std::uint32_t>(v);
        return true;
    }

    bool unsigned_node(std::uint32_t n, std::uint64_t max, std::string_view expected, std::uint64_t& out) {
        const Node& nd = node(n);
        if (nd.kind == Node::Kind::U64) return unsigned_from(Number::unsigned_(nd.bits), max, expected, out);
        if (nd.kind == Node::Kind::I64) {
            return unsigned_from(Number::signed_(std::bit_cast<std::int64_t>(nd.bits)), max, expected, out);
        }
        return wrong_type(n, expected);
    }

    bool f64(std::uint32_t n, double& out) {
        const Node& nd = node(n);
        switch (nd.kind) {
            case Node::Kind::F64: out = std::bit_cast<double>(nd.bits); return true;
            case Node::Kind::U64: out = static_cast<double>(nd.bits); return true;
            case Node::Kind::I64: out = static_cast<double>(std::bit_cast<std::int64_t>(nd.bits)); return true;
            default: return wrong_type(n, "f64");
        }
    }

    bool string_map(std::uint32_t n, StringMap& out) {
        if (!is(n, Node::Kind::Map)) return wrong_type(n, "a map");
        std::uint32_t k = n + 1;
        for (std::uint32_t e = 0; e < node(n).count; ++e) {
            const std::uint32_t v = after(k);
            std::string value;
            if (!string(v, value)) return false;
            out.insert_or_assign(std::string(str_of(k)), std::move(value));
            k = after(v);
        }
        return true;
    }

    // A variant name, or (as buffered values allow) a variant index.
    bool variant_identifier(std::uint32_t n, Names names, std::size_t& out) {
        const Node& nd = node(n);
        if (nd.kind == Node::Kind::Str) {
            out = name_index(names, str_of(n));
            return out != kNone || unknown_variant(str_of(n), names);
        }
        if (nd.kind == Node::Kind::U64) {
            if (nd.bits < names.size()) {
                out = static_cast<std::size_t>(nd.bits);
                return true;
            }
            return invalid_value(describe(n),
                                 "variant index 0 <= i < " + std::to_string(names.size()));
        }
        return wrong_type(n, "variant identifier");
    }

    // An enumeration value: "Name", or {"Name": null}.
    template <class E>
    bool enumeration(std::uint32_t n, Names names, E& out) {
        const Node& nd = node(n);
        std::uint32_t name = n;
        std::uint32_t value = 0;
        bool has_value = false;
        if (nd.kind == Node::Kind::Map) {
            if (nd.count != 1) return invalid_value("map", "map with a single key");
            name = n + 1;
            value = after(name);
            has_value = true;
        } else if (nd.kind != Node::Kind::Str) {
            return wrong_type(n, "string or map");
        }
        std::size_t index = 0;
        if (!variant_identifier(name, names, index)) return false;
        if (has_value) {
            const Node& v = node(value);
            const bool unit = v.kind == Node::Kind::Unit || (v.kind == Node::Kind::Map && v.count == 0);
            if (!unit) return wrong_type(value, "unit");
        }
        out = static_cast<E>(index);
        return true;
    }

    // An internally tagged value: finds the tag; the rest holds the fields.
    bool tagged(std::uint32_t n, Names names, std::string_view union_name, std::size_t& tag, Rest& rest) {
        const Node& nd = node(n);
        if (nd.kind == Node::Kind::Map) {
            tag = kNone;
            std::uint32_t k = n + 1;
            for (std::uint32_t e = 0; e < nd.count; ++e) {
                const std::uint32_t v = after(k);
                if (str_of(k) == kTag) {
                    if (tag != kNone) return duplicate_field(kTag);
                    if (!variant_identifier(v, names, tag)) return false;
                }
                k = after(v);
            }
            if (tag == kNone) return missing_field(kTag);
        } else if (nd.kind == Node::Kind::Seq) {
            if (nd.count == 0) return missing_field(kTag);
            if (!variant_identifier(n + 1, names, tag)) return false;
        } else {
            return wrong_type(n, "internally tagged enum " + std::string(union_name));
        }
        rest = Rest{n, true};
        return true;
    }

    bool attrs(std::uint32_t n, Attrs& out) {
        return fields(Rest{n, false}, kAttrs, [&](std::size_t f, std::uint32_t v) {
            if (f == 0) return optional(v, out.id, [&](std::uint32_t x, std::string& s) { return string(x, s); });
            return string_map(v, out.pairs);
        });
    }

    bool media_meta(std::uint32_t n, MediaMeta& out) {
        auto str = [&](std::uint32_t x, std::string& s) { return string(x, s); };
        auto dim = [&](std::uint32_t x, std::uint32_t& d) { return u32(x, d); };
        return fields(Rest{n, false}, kMediaMeta, [&](std::size_t f, std::uint32_t v) {
            switch (f) {
                case 0: return optional(v, out.alt, str);
                case 1: return optional(v, out.width, dim);
                case 2: return optional(v, out.height, dim);
                case 3: return optional(v, out.duration, [&](std::uint32_t x, double& d) { return f64(x, d); });
                case 4: return optional(v, out.mime, str);
                default: return optional(v, out.poster, str);
            }
        });
    }

    bool span(std::uint32_t n, Span& out) {
        return fields(Rest{n, false}, kSpan, [&](std::size_t f, std::uint32_t v) {
            return usize(v, f == 0 ? out.start : out.end);
        });
    }

    bool inlines(std::uint32_t n, Inlines& out) {
        return list(n, out, [&](std::uint32_t x, Inline& i) { return inline_value(x, i); });
    }

    bool opt_inlines(std::uint32_t n, std::optional<Inlines>& out) {
        return optional(n, out, [&](std::uint32_t x, Inlines& i) { return inlines(x, i); });
    }

    bool blocks(std::uint32_t n, Blocks& out) {
        return list(n, out, [&](std::uint32_t x, Block& b) { return block(x, b); });
    }

    bool block(std::uint32_t n, Block& out) {
        return fields(Rest{n, false}, kBlock, [&](std::size_t f, std::uint32_t v) {
            if (f == 1) return span(v, out.span);
            std::size_t tag = 0;
            Rest rest{};
            return tagged(v, kBlockNames, "BlockKind", tag, rest) && block_variant(tag, rest, out.kind);
        });
    }

    bool list_item(std::uint32_t n, ListItem& out) {
        return fields(Rest{n, false}, kListItem, [&](std::size_t f, std::uint32_t v) {
            return f == 0 ? inlines(v, out.content) : blocks(v, out.children);
        });
    }

    bool media(Rest rest, const Shape<4>& shape, blk::Media& out) {
        return fields(rest, shape, [&](std::size_t f, std::uint32_t v) {
            switch (f) {
                case 0: return attrs(v, out.attrs);
                case 1: return opt_inlines(v, out.caption);
                case 2: return string(v, out.src);
                default: return media_meta(v, out.meta);
            }
        });
    }

    bool block_variant(std::size_t tag, Rest rest, BlockKind& out) {
        switch (tag) {
            case 0: {
                blk::Section s;
                if (!fields(rest, kSection, [&](std::size_t f, std::uint32_t v) {
                        if (f == 0) return attrs(v, s.attrs);
                        return f == 1 ? inlines(v, s.title) : blocks(v, s.children);
                    }))
                    return false;
                out = std::move(s);
                return true;
            }
            case 1: {
                blk::Paragraph p;
                if (!fields(rest, kParagraph, [&](std::size_t, std::uint32_t v) { return inlines(v, p.content); }))
                    return false;
                out = std::move(p);
                return true;
            }
            case 2: {
                blk::SemanticBlock s;
                if (!fields(rest, kSemantic, [&](std::size_t f, std::uint32_t v) {
                        switch (f) {
                            case 0: return enumeration(v, kSemanticNames, s.block_type);
                            case 1: return attrs(v, s.attrs);
                            case 2: return opt_inlines(v, s.title);
                            default: return inlines(v, s.content);
                        }
                    }))
                    return false;
                out = std::move(s);
                return true;
            }
            case 3: {
                blk::Callout c;
                if (!fields(rest, kCallout, [&](std::size_t f, std::uint32_t v) {
                        if (f == 0) return enumeration(v, kCalloutNames, c.callout_type);
                        return f == 1 ? attrs(v, c.attrs) : inlines(v, c.content);
                    }))
                    return false;
                out = std::move(c);
                return true;
            }
            case 4: {
                blk::Table t;
                auto row = [&](std::uint32_t x, Row& r) { return list(x, r, [&](std::uint32_t y, Cell& c) { return inlines(y, c); }); };
                if (!fields(rest, kTable, [&](std::size_t f, std::uint32_t v) {
                        switch (f) {
                            case 0: return attrs(v, t.attrs);
                            case 1: return opt_inlines(v, t.caption);
                            case 2: return row(v, t.headers);
                            default: return list(v, t.rows, row);
                        }
                    }))
                    return false;
                out = std::move(t);
                return true;
            }
            case 5: {
                blk::Figure m;
                if (!media(rest, kFigure, m)) return false;
                out = std::move(m);
                return true;
            }
            case 6: {
                blk::Audio m;
                if (!media(rest, kAudio, m)) return false;
                out = std::move(m);
                return true;
            }
            case 7: {
                blk::Video m;
                if (!media(rest, kVideo, m)) return false;
                out = std::move(m);
                return true;
            }
            case 8: {
                blk::CodeBlock c;
                if (!fields(rest, kCode, [&](std::size_t f, std::uint32_t v) {
                        if (f == 0) return optional(v, c.lang, [&](std::uint32_t x, std::string& s) { return string(x, s); });
                        return f == 1 ? attrs(v, c.attrs) : string(v, c.code);
                    }))
                    return false;
                out = std::move(c);
                return true;
            }
            case 9: {
                blk::BlockQuote q;
                if (!fields(rest, kQuote, [&](std::size_t, std::uint32_t v) { return blocks(v, q.content); }))
                    return false;
                out = std::move(q);
                return true;
            }
            case 10: {
                blk::List l;
                if (!fields(rest, kList, [&](std::size_t f, std::uint32_t v) {
                        if (f == 0) return boolean(v, l.ordered);
                        return list(v, l.items, [&](std::uint32_t x, ListItem& item) { return list_item(x, item); });
                    }))
                    return false;
                out = std::move(l);
                return true;
            }
            case 11: {
                blk::SkillBlock s;
                if (!fields(rest, kSkill, [&](std::size_t f, std::uint32_t v) {
                        switch (f) {
                            case 0: return enumeration(v, kSkillNames, s.skill_type);
                            case 1: return attrs(v, s.attrs);
                            case 2: return opt_inlines(v, s.title);
                            case 3: return inlines(v, s.content);
                            default: return blocks(v, s.children);
                        }
                    }))
                    return false;
                out = std::move(s);
                return true;
            }
            default:
                if (!fields(rest, kBreak, [](std::size_t, std::uint32_t) { return true; })) return false;
                out = blk::ThematicBreak{};
                return true;
        }
    }

    template <class T, std::size_t N>
    bool one_content(Rest rest, const Shape<N>& shape, Inline& out) {
        T value;
        if (!fields(rest, shape, [&](std::size_t, std::uint32_t v) { return inlines(v, value.content); }))
            return false;
        out = std::move(value);
        return true;
    }

    template <class T, std::size_t N>
    bool no_fields(Rest rest, const Shape<N>& shape, Inline& out) {
        if (!fields(rest, shape, [](std::size_t, std::uint32_t) { return true; })) return false;
        out = T{};
        return true;
    }

    bool inline_value(std::uint32_t n, Inline& out) {
        std::size_t tag = 0;
        Rest rest{};
        if (!tagged(n, kInlineNames, "Inline", tag, rest)) return false;
        switch (tag) {
            case 0: {
                inl::Text t;
                if (!fields(rest, kText, [&](std::size_t, std::uint32_t v) { return string(v, t.text); })) return false;
                out = std::move(t);
                return true;
            }
            case 1: return one_content<inl::Emphasis>(rest, kEmphasis, out);
            case 2: return one_content<inl::Strong>(rest, kStrong, out);
            case 3: {
                inl::InlineCode c;
                if (!fields(rest, kInlineCode, [&](std::size_t, std::uint32_t v) { return string(v, c.code); }))
                    return false;
                out = std::move(c);
                return true;
            }
            case 4: {
                inl::Link l;
                if (!fields(rest, kLink, [&](std::size_t f, std::uint32_t v) {
                        return f == 0 ? inlines(v, l.text) : string(v, l.url);
                    }))
                    return false;
                out = std::move(l);
                return true;
            }
            case 5: {
                inl::Image i;
                if (!fields(rest, kImage, [&](std::size_t f, std::uint32_t v) {
                        return string(v, f == 0 ? i.alt : i.src);
                    }))
                    return false;
                out = std::move(i);
                return true;
            }
            case 6: {
                inl::Reference r;
                if (!fields(rest, kReference, [&](std::size_t, std::uint32_t v) { return string(v, r.target); }))
                    return false;
                out = std::move(r);
                return true;
            }
            case 7: return one_content<inl::Footnote>(rest, kFootnote, out);
            case 8: return no_fields<inl::SoftBreak>(rest, kSoftBreak, out);
            default: return no_fields<inl::HardBreak>(rest, kHardBreak, out);
        }
    }

    std::string_view src_;
    std::size_t n_;
    std::size_t i_ = 0;
    int depth_left_ = kDepthLimit;
    std::string scratch_;  // unescaped text of the string read last
    bool borrowed_ = false;  // the string read last had no escapes: it lies in the input
    std::string msg_;
    std::optional<std::size_t> at_;
    std::vector<Node> nodes_;  // the buffered kind of the current top-level block
    std::string pool_;         // unescaped strings of the buffered kind
};

}  // namespace

std::expected<Document, std::string> read_json_ir(std::string_view json) {
    return Reader(json).run();
}

}  // namespace wek
