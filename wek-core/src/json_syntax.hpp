// The JSON syntax layer of the JSON IR reader: the cursor over the text,
// strings, numbers, skipping the values of unknown keys, and the flat tree a
// value is buffered into. It reports errors about the text itself (placed at
// the byte that caused them) and keeps the error state the record layer
// (json_reader.cpp) uses for its own messages. Included by that file alone.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "wek/text.hpp"

namespace wek {
// Internal linkage, as when both layers were one file: the one includer gets
// the same inlining of the hot paths.
namespace {

// Arrays and objects nest at most 127 deep.
constexpr int kDepthLimit = 128;

// The enumerators index kSyntaxText in the same order (fail_at converts the value straight to an
// index), so a new error needs its text at the matching position and the array size raised with
// it.
enum class Syntax : std::uint8_t {
    EofList, EofObject, EofString, EofValue, ExpectedColon, ExpectedListCommaOrEnd,
    ExpectedObjectCommaOrEnd, ExpectedIdent, ExpectedValue, InvalidEscape, InvalidNumber,
    NumberOutOfRange, ControlCharacter, KeyMustBeAString, LoneLeadingSurrogate,
    TrailingComma, TrailingCharacters, UnexpectedEndOfHexEscape, RecursionLimit
};

// Nineteen texts, one per Syntax enumerator in declaration order; message() appends the position
// to whichever one fail_at stored.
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

// Takes an int so that the -1 returned by peek() at the end of input and the 0 returned by
// peek_or_null() both test as non-digits.
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

// ---- Numbers ------------------------------------------------------------------------

struct Number {
    // Only the field that matches `kind` carries the value; the factories leave the other two at
    // zero.
    enum class Kind : std::uint8_t { U64, I64, F64 } kind = Kind::U64;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;

    // Aggregate initialisation follows the declaration order kind, u, i, f.
    static Number unsigned_(std::uint64_t v) { return {Kind::U64, v, 0, 0}; }
    static Number signed_(std::int64_t v) { return {Kind::I64, 0, v, 0}; }
    static Number float_(double v) { return {Kind::F64, 0, 0, v}; }
};

// True when a * 10 + digit would exceed UINT64_MAX, checked without overflowing. For example, max
// / 10 is 1844674407370955161 and max % 10 is 5, so that prefix followed by 5 still fits but
// followed by 6 does not.
inline bool overflows_u64(std::uint64_t a, std::uint64_t digit) {
    constexpr std::uint64_t max = UINT64_MAX;
    return a >= max / 10 && (a > max / 10 || digit > max % 10);
}

// The same test against INT32_MAX (214748364 with a last digit of at most 7), used for exponent
// digits.
inline bool overflows_i32(std::int32_t a, std::int32_t digit) {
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
    // Index just past this node's subtree, so a scalar gets its own index plus one and the next
    // sibling starts at `end`.
    std::uint32_t end = 0;
    std::uint64_t bits = 0;   // U64, I64 and F64 bits; the offset of a Str
    std::uint64_t len = 0;    // length of a Str
};

// ---- The syntax reader ----------------------------------------------------------

class JsonSyntax {
public:
    // Strings without escapes are stored as offsets into `src`, so the viewed text must stay alive
    // as long as nodes or views that were read from it are in use.
    explicit JsonSyntax(std::string_view src) : src_(src), n_(src.size()) {}

    // The error, with " at line {} column {}" (1-based line, column in bytes).
    std::string message() const {
        // Uses the recorded position, or the cursor when a record error has not been placed yet.
        // Because error() and peek_error() store one past the offending byte, `index - line_start`
        // gives that byte's 1-based column: in "[1,]" the `]` is at offset 3, so it is reported at
        // column 4.
        const std::size_t index = std::min(at_.value_or(i_), n_);
        std::size_t line = 1;
        std::size_t line_start = 0;
        // Counts the newlines before the error to get the line, and remembers where the last line
        // began.
        for (std::size_t k = 0; k < index; ++k) {
            if (src_[k] == '\n') {
                ++line;
                line_start = k + 1;
            }
        }
        return msg_ + " at line " + std::to_string(line) + " column " +
               std::to_string(index - line_start);
    }

protected:
    // Item means another entry follows, End means the closing bracket is next (not yet consumed),
    // and Fail means an error has already been recorded.
    enum class Step : std::uint8_t { Item, End, Fail };

    // ---- errors

    bool fail_at(Syntax s, std::size_t index) {
        // Overwrites any earlier message and returns false, so every parser can end with `return
        // error(...)`.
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
        // Leaves the position unset so that place() can put it at the cursor later.
        msg_ = std::move(text);
        at_.reset();
        return false;
    }
    // Sets the position only when none is stored, so a syntax error keeps the byte it was placed
    // at.
    void place() {
        if (!at_) at_ = i_;
    }

    // ---- cursor

    int peek() const { return i_ < n_ ? static_cast<unsigned char>(src_[i_]) : -1; }
    // Yields 0 at the end instead of -1; 0 is not a digit, sign, `.` or `e`, so the number code
    // can test the result directly without checking for the end.
    int peek_or_null() const { return i_ < n_ ? static_cast<unsigned char>(src_[i_]) : 0; }
    void eat() { ++i_; }
    int next() { return i_ < n_ ? static_cast<unsigned char>(src_[i_++]) : -1; }

    // Only space, newline, tab and carriage return are skipped. It returns the next byte without
    // consuming it, or -1 at the end.
    int skip_whitespace() {
        while (i_ < n_) {
            const char c = src_[i_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
            ++i_;
        }
        return -1;
    }

    // After the top-level value, anything other than whitespace is reported at the first stray
    // byte.
    bool at_end() {
        if (skip_whitespace() >= 0) return peek_error(Syntax::TrailingCharacters);
        return true;
    }

    // The caller has already eaten the first letter. A mismatch is placed at the wrong byte, which
    // has been consumed.
    bool parse_ident(std::string_view rest) {
        for (char expected : rest) {
            const int c = next();
            if (c < 0) return error(Syntax::EofValue);
            if (c != static_cast<unsigned char>(expected)) return error(Syntax::ExpectedIdent);
        }
        return true;
    }

    // depth_left_ starts at 128, so the 128th nested container brings it to 0 and is rejected; the
    // error is placed at the opening bracket, which has not been eaten yet.
    bool enter() {
        if (--depth_left_ == 0) return peek_error(Syntax::RecursionLimit);
        return true;
    }
    void leave() { ++depth_left_; }

    // Closes an array. After a failed visit it only moves the cursor as a
    // successful close would, keeping the first error.
    bool end_seq(bool report) {
        // On the success path the visitor stops at the closing bracket, so the first branch
        // consumes it.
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
        // A comma followed by `]` is reported as a trailing comma at that bracket; anything else
        // after the comma is reported as trailing characters.
        if (c == ',') {
            eat();
            const int d = skip_whitespace();
            return peek_error(d == ']' ? Syntax::TrailingComma : Syntax::TrailingCharacters);
        }
        return peek_error(c < 0 ? Syntax::EofList : Syntax::TrailingCharacters);
    }

    // Unlike end_seq, it never consumes a comma; on the quiet path it only eats a `}` that is
    // present.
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
        // enter() runs before the bracket is eaten so that a depth error points at the bracket.
        // The closer runs even after a failed visit, with `report` false, so it cannot replace the
        // first message.
        if (!enter()) return false;
        eat();
        const bool ok = visit();
        leave();
        const bool closed = open == '[' ? end_seq(ok) : end_map(ok);
        return ok && closed;
    }

    // Steps over what comes before a container's next entry: the comma between
    // entries, none before the first. `c` is then the first byte after it.
    Step separator(bool& first, int close, Syntax eof, Syntax expected, int& c) {
        // While `first` is true, any byte other than `close` is taken as the start of the first
        // entry and left for the entry reader to judge. After that, a comma is required; for
        // example, "[1 2]" fails at the `2` with "expected `,` or `]`".
        c = skip_whitespace();
        if (c == close) return Step::End;
        if (c == ',' && !first) {
            eat();
            c = skip_whitespace();
        } else if (c >= 0 && first) {
            first = false;
        } else {
            peek_error(c < 0 ? eof : expected);
            return Step::Fail;
        }
        return Step::Item;
    }

    // Adds the checks that apply only after a comma. In "[1,]" the separator returns Item with `c`
    // set to `]`, which is reported as a trailing comma; "[1," at the end of input gives "EOF
    // while parsing a value".
    Step next_element(bool& first) {
        int c;
        if (const Step s = separator(first, ']', Syntax::EofList, Syntax::ExpectedListCommaOrEnd, c); s != Step::Item)
            return s;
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
        // A `}` can only get here right after a comma, because the separator returns End when it
        // sees `}` first, so it means a trailing comma.
        int c;
        if (const Step s = separator(first, '}', Syntax::EofObject, Syntax::ExpectedObjectCommaOrEnd, c); s != Step::Item)
            return s;
        if (c == '"') {
            eat();
            return parse_str(key) ? Step::Item : Step::Fail;
        }
        if (c == '}') peek_error(Syntax::TrailingComma);
        else if (c < 0) peek_error(Syntax::EofValue);
        else peek_error(Syntax::KeyMustBeAString);
        return Step::Fail;
    }

    // Reaching the end of input before the colon counts as an unfinished object rather than a
    // missing colon.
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
        // Clearing scratch_ on every call is why a previously returned view into it stops being
        // valid. Example: for `a\nb"` the run "a" is copied, the escape adds a newline, "b" is
        // appended at the quote, and the result lives in scratch_ with borrowed_ set to false.
        scratch_.clear();
        bool copied = false;
        std::size_t start = i_;
        for (;;) {
            while (i_ < n_ && !ends_plain_run(static_cast<unsigned char>(src_[i_]))) ++i_;
            if (i_ == n_) return error(Syntax::EofString);
            const char c = src_[i_];
            if (c == '"') {
                // push_str() reads borrowed_ to decide whether to store an offset into the input
                // or a copy in the pool, so it must run before another string is read.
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
            // The control byte is consumed first so that the error is placed on it.
            ++i_;
            return error(Syntax::ControlCharacter);
        }
    }

    bool parse_escape() {
        // Called with the cursor just past the backslash; each simple escape appends its one
        // decoded byte.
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

    // When fewer than four bytes remain, the cursor jumps to the end and the error is placed
    // there. A bad digit is consumed before it is reported, so the error points at that digit.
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
        // A trailing surrogate on its own is reported with the same "lone leading surrogate" text.
        if (first >= 0xDC00 && first <= 0xDFFF) return error(Syntax::LoneLeadingSurrogate);
        // Values outside D800–DBFF are encoded as they are, including U+0000.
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
        // Combines the pair into one code point. For D83D and DE00: (0x3D << 10) | 0x200 = 0xF600,
        // and adding 0x10000 gives U+1F600.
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
        // Called after an optional `-` has been eaten. A leading zero may not be followed by
        // another digit, so "01" fails at the `1`.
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
            // Once 64 bits cannot hold the digits, it falls back to a double built from the digits
            // read so far. For 2^64 = 18446744073709551616, the first 19 digits are kept and the
            // last `6` only raises the exponent, giving 1844674407370955161e1.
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
        // Eats the `.`; at least one digit must follow. Each fraction digit lowers the exponent by
        // one, so "1.25" becomes significand 125 with exponent −2.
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

    // Shared tail after the fraction: an optional exponent, then conversion.
    bool finish_number(bool positive, std::uint64_t significand, std::int32_t exponent, double& f) {
        const int p = peek_or_null();
        if (p == 'e' || p == 'E') return parse_exponent(positive, significand, exponent, f);
        return from_parts(positive, significand, exponent, f);
    }

    bool parse_exponent(bool positive, std::uint64_t significand, std::int32_t start, double& f) {
        // Eats the `e` or `E`; an optional sign follows, then at least one digit is required.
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
                // An exponent beyond int32 overflows when it is positive with a nonzero
                // significand; otherwise the value is zero with the number's sign, and the
                // remaining digits are skipped.
                if (significand != 0 && positive_exp) return error(Syntax::NumberOutOfRange);
                while (is_digit(peek_or_null())) eat();
                f = positive ? 0.0 : -0.0;
                return true;
            }
            exp = exp * 10 + digit;
        }
        // The exponent from the fraction or the long integer (`start`) is added in 64 bits, then
        // clamped to int32. Example: "1.5e3" has significand 15, start −1 and exponent 3, which
        // gives 15e2 = 1500.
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
        // A zero significand skips the conversion, so "0e999" is simply zero, and "-0.0" becomes
        // −0.0 through the sign step at the end.
        double v = 0;
        if (significand != 0) {
            char buf[48];
            char* const last = buf + sizeof buf;
            // Writes the value as "<significand>e<exponent>" text and lets from_chars do the
            // rounding. A significand has at most 20 digits, which leaves room for `e` and an
            // int32 exponent of up to 11 characters.
            char* p = std::to_chars(buf, last - 16, significand).ptr;
            *p++ = 'e';
            p = std::to_chars(p, last, exponent).ptr;
            auto parsed = std::from_chars(buf, p, v);
            // Out of range with a positive exponent is an overflow error; with a zero or negative
            // exponent it is an underflow, read as zero.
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
        // At the end of input the byte becomes 0, so a lone `-` is reported as an invalid number
        // at the end.
        const int c = i_ < n_ ? next() : 0;
        if (c == '0') {
            if (is_digit(peek_or_null())) return peek_error(Syntax::InvalidNumber);
        } else if (c >= '1' && c <= '9') {
            while (is_digit(peek_or_null())) eat();
        } else {
            return error(Syntax::InvalidNumber);
        }
        // Only the shape of the number is checked here, not its range, and no value is produced.
        const int p = peek_or_null();
        if (p == '.') return ignore_decimal();
        if (p == 'e' || p == 'E') return ignore_exponent();
        return true;
    }

    // Eats the `.` and requires at least one fraction digit, placing the error at the byte that is
    // not a digit.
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

    // Eats the `e`; after an optional sign, a missing digit is consumed and reported as an invalid
    // number.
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
        // A stack of the open brackets replaces recursion, so nesting depth costs only one byte of
        // this vector per level.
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
            // A scalar at the top level, or a container that has just been closed, ends the skip.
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
                // Each matching closer pops one frame, and a comma may follow a closed container.
                // When the stack empties, the outermost value is complete.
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
                // Only reached right after an opening bracket, when something other than its
                // closer follows; it then goes on to read the first entry.
                break;
            }
            // Inside an object, each value is preceded by a string key and a colon; in
            // "{\"a\":1,}" the `}` after the comma fails as "key must be a string".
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

    // ---- buffering a value into the flat tree

    // `s` is the string read last.
    void push_str(std::string_view s) {
        // borrowed_ must still describe `s`. A borrowed string stores its offset into the input;
        // otherwise it is appended to pool_ and `flag` marks it, which is how str_of() finds the
        // right base.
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

    // A scalar has no children, so its `end` is its own index plus one.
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
            // Signed and floating values are stored as their raw bits and must be bit_cast back
            // according to `kind`.
            case Number::Kind::I64: push_scalar(Node::Kind::I64, std::bit_cast<std::uint64_t>(num.i)); break;
            case Number::Kind::F64: push_scalar(Node::Kind::F64, std::bit_cast<std::uint64_t>(num.f)); break;
        }
    }

    // Appends one value and its whole subtree in document order, each container before its
    // children.
    bool buffer_value() {
        const int c = skip_whitespace();
        Number num;
        std::string_view s;
        switch (c) {
            case -1: return peek_error(Syntax::EofValue);
            case 'n': eat(); if (!parse_ident("ull")) return false; push_scalar(Node::Kind::Unit, 0); return true;
            case 't': eat(); if (!parse_ident("rue")) return false; push_scalar(Node::Kind::Bool, 0, true); return true;
            case 'f': eat(); if (!parse_ident("alse")) return false; push_scalar(Node::Kind::Bool, 0, false); return true;
            // The `-` is eaten here, so parse_integer() sees only the digits and is told the sign.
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

    // Pushes the container node first, as a placeholder, so its children follow it, then fills in
    // count and end once it closes. Example: {"a":[1,2]} gives Map (count 1, end 5), Str "a", Seq
    // (count 2, end 5), U64 1, U64 2.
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
                // Each map entry is stored as a Str node for its key followed by the value's
                // subtree; `count` counts entries, not nodes.
                if (open == '{') {
                    push_str(key);
                    if (!object_colon()) return false;
                }
                if (!buffer_value()) return false;
                ++count;
            }
        });
        // On failure the nodes already pushed stay in nodes_, and the placeholder keeps count and
        // end at zero.
        if (!ok) return false;
        nodes_[me].count = count;
        nodes_[me].end = static_cast<std::uint32_t>(nodes_.size());
        return true;
    }

    // ---- reading the flat tree

    const Node& node(std::uint32_t n) const { return nodes_[n]; }
    // The index of the next sibling. In a Map, the key at n has its value at n + 1, and the next
    // key at after(n + 1).
    std::uint32_t after(std::uint32_t n) const { return nodes_[n].end; }

    // `flag` selects pool_ or the input as the base; `bits` and `len` select the substring.
    std::string_view str_of(std::uint32_t n) const {
        const Node& nd = nodes_[n];
        const std::string_view base = nd.flag ? std::string_view(pool_) : src_;
        return base.substr(static_cast<std::size_t>(nd.bits), static_cast<std::size_t>(nd.len));
    }

    bool is(std::uint32_t n, Node::Kind kind) const { return nodes_[n].kind == kind; }

    // ---- state

    std::string_view src_;
    std::size_t n_;
    // Offset of the next unread byte; it is never more than n_.
    std::size_t i_ = 0;
    // Counts down as containers are entered and back up as they are left; reaching 0 fails.
    int depth_left_ = kDepthLimit;
    std::string scratch_;  // unescaped text of the string read last
    bool borrowed_ = false;  // the string read last had no escapes: it lies in the input
    // The text of the current error; both syntax and record errors overwrite it.
    std::string msg_;
    // Empty after a record error until place() sets it; message() then falls back to the cursor.
    std::optional<std::size_t> at_;
    std::vector<Node> nodes_;  // the buffered kind of the current top-level block
    std::string pool_;         // unescaped strings of the buffered kind
};

}  // namespace
}  // namespace wek
