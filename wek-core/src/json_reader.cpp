// The JSON IR reader: the record layer, which maps JSON values onto the
// document model (shapes, record readers, record errors). The JSON syntax
// layer it reads through (cursor, strings, numbers, the buffered value tree)
// is in json_syntax.hpp.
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

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "json_syntax.hpp"
#include "wek/format.hpp"

namespace wek {
namespace {

using Names = std::span<const std::string_view>;

// Names of the alternatives, looked up by name_index when a tag is read. The position found is
// used as the case label in block_variant and inline_value, so it must follow the same order as
// kBlockCase and kInlineCase.
constexpr auto kBlockNames = variant_names<BlockKind>;
constexpr auto kInlineNames = variant_names<InlineValue>;

// Case labels for the alternatives, in the model's order.
template <class T>
constexpr std::size_t kBlockCase = alternative_index<T, BlockKind>;
template <class T>
constexpr std::size_t kInlineCase = alternative_index<T, InlineValue>;

// Key of the variant tag in internally tagged objects; in sequence form the tag is the first
// element instead.
constexpr std::string_view kTag = "type";
// Not-found result of name_index, and the "no tag read yet" state in the tag readers.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// ---- Texts of the record errors ------------------------------------------------

// The shortest round-trip digits in plain decimal, with ".0" when there is no fraction.
std::string format_float(double v) {
    // For example, 1.0 gives "1.0" and 0.25 gives "0.25"; used only when a float has to be named
    // in an error.
    std::string out;
    append_positional(out, shortest_digits(v), true);
    return out;
}

// A string value quoted for a message; combining marks are escaped too.
std::string quote_for_message(std::string_view s) {
    std::string out;
    append_debug_quoted(out, s, true);
    return out;
}

// Backtick-quoted list of names. One name gives "`a`", two give "`a` or `b`", and three or more
// give "one of `a`, `b`, `c`"; an empty list gives an empty string.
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

// For example, 1 gives "1 element", while 0 and 2 give "0 elements" and "2 elements".
std::string elements(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " element" : " elements");
}

// "integer `5`", "floating point `0.5`": a number in a record error.
std::string describe_number(const Number& num) {
    switch (num.kind) {
        case Number::Kind::U64: return "integer `" + std::to_string(num.u) + "`";
        case Number::Kind::I64: return "integer `" + std::to_string(num.i) + "`";
        // F64 leaves the switch so that the function ends in a return on every path.
        case Number::Kind::F64: break;
    }
    return "floating point `" + format_float(num.f) + "`";
}

// The fields of a record when read from buffered content: by name from an
// object (the variant tag skipped), in order from an array (after the tag).
struct Rest {
    // Index in nodes_ of the map or sequence that holds the fields.
    std::uint32_t node;
    // Set when the container still holds the tag, so that the "type" key of a map or the first
    // element of a sequence is skipped.
    bool after_tag;
};

template <std::size_t N>
struct Shape {
    std::string_view name;  // "Attrs", "BlockKind::Paragraph"
    bool variant;
    // Field order is both the order of the sequence form and the index passed to read callbacks.
    std::array<std::string_view, N> fields;
    // For example, kAttrs has 0b01, so id may be absent but pairs must be present. Only fields()
    // consults these bits; text_record requires every field.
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
// A shape with no fields: in map form every key besides the tag is ignored, and in sequence form
// any element after the tag fails the length check.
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

// ---- The record reader -----------------------------------------------------------

class Reader : JsonSyntax {
public:
    using JsonSyntax::JsonSyntax;

    std::expected<Document, std::string> run() {
        // run fails unless the document reads and at_end() holds afterwards; in either failure
        // case the recorded text from message() becomes the unexpected value.
        Document doc;
        if (!document(doc) || !at_end()) return std::unexpected(message());
        return doc;
    }

private:
    // ---- record errors

    bool missing_field(std::string_view name) { return fail("missing field `" + std::string(name) + "`"); }
    // Each helper returns what fail returns for its message. Callers hand that on as their own
    // failed result, sometimes inside expressions such as `out != kNone || unknown_variant(...)`.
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

    // ---- values of the wrong JSON type

    // Reads the scalar at the cursor to describe it ("invalid type: ..."); an
    // array or object is described without being read.
    bool invalid_type_here(std::string_view expected) {
        // The scalar is consumed so its text can be quoted in the message. If the scalar is itself
        // malformed, parsing fails first and the syntax error is kept instead of the type error.
        std::string found;
        const int c = peek_or_null();
        Number num;
        std::string_view s;
        switch (c) {
            case 'n': eat(); if (!parse_ident("ull")) return false; found = "null"; break;
            case 't': eat(); if (!parse_ident("rue")) return false; found = "boolean `true`"; break;
            case 'f': eat(); if (!parse_ident("alse")) return false; found = "boolean `false`"; break;
            // The sign is eaten here and parse_integer is told the number is negative, so "-4" is
            // described as integer `-4`.
            case '-':
                eat();
                if (!parse_integer(false, num)) return false;
                found = describe_number(num);
                break;
            case '"':
                eat();
                if (!parse_str(s)) return false;
                found = "string " + quote_for_message(s);
                break;
            // Arrays and objects are named from their first byte and left unread.
            case '[': found = "sequence"; break;
            case '{': found = "map"; break;
            default:
                // A byte that cannot start any JSON value is a syntax error at that byte, not a
                // type error.
                if (!is_digit(c)) return peek_error(Syntax::ExpectedValue);
                if (!parse_integer(true, num)) return false;
                found = describe_number(num);
                break;
        }
        // The type message is recorded first, and place() is called only after the scalar has been
        // consumed.
        invalid_type(found, expected);
        place();
        return false;
    }

    // ---- the outer records, read from the text

    // A record as an object (fields by name) or an array (fields in order).
    template <std::size_t N, class Read>
    bool text_record(const Shape<N>& shape, Read&& read) {
        // The first non-space byte alone decides the form; reaching the end of the text here is a
        // syntax error rather than a record error.
        const int c = skip_whitespace();
        if (c < 0) return peek_error(Syntax::EofValue);
        bool ok = false;
        if (c == '[') {
            ok = in_container('[', [&] {
                bool first = true;
                // In array form the first N elements are read in field order, and fewer fail with
                // invalid_length. For example, [5] for a Span gives "invalid length 1, expected
                // struct Span with 2 elements".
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
                // In object form all N fields are required and unknown keys are skipped through
                // ignore_value. The first missing field in shape order is reported after the last
                // key, so {"start":1} for a Span gives "missing field `end`".
                std::array<bool, N> seen{};
                bool first = true;
                std::string_view key;
                for (;;) {
                    const Step s = next_key(first, key);
                    if (s == Step::Fail) return false;
                    if (s == Step::End) break;
                    const std::size_t f = field_index(shape, key);
                    // A repeated known key fails as soon as the key itself is read, before its
                    // colon and value.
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
            // Field 0 is the metadata and field 1 the blocks, so the array form is [metadata,
            // blocks].
            return f == 0 ? text_string_map(doc.metadata) : text_blocks(doc.blocks);
        });
    }

    // A map or sequence opening with `open`, its entries read by `visit`; any
    // other value is a type error naming `expected`.
    template <class Visit>
    bool text_container(int open, std::string_view expected, Visit&& visit) {
        const int c = skip_whitespace();
        if (c < 0) return peek_error(Syntax::EofValue);
        // A container opened with the other bracket is a type error naming `expected`, such as a
        // sequence where a map was wanted.
        const bool ok = c == open ? in_container(open, visit) : invalid_type_here(expected);
        if (!ok) place();
        return ok;
    }

    bool text_string_map(StringMap& out) {
        return text_container('{', "a map", [&] {
            bool first = true;
            std::string_view key;
            for (;;) {
                const Step s = next_key(first, key);
                if (s == Step::Fail) return false;
                if (s == Step::End) return true;
                // The key is copied before text_string runs, so the stored key does not depend on
                // the view from next_key staying valid while the value is parsed.
                std::string k(key);
                std::string v;
                if (!object_colon() || !text_string(v)) return false;
                // A key given twice keeps its last value; an empty object gives an empty map.
                out.insert_or_assign(std::move(k), std::move(v));
            }
        });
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
        // Any non-string value, null included, is a type error naming "a string".
        return invalid_type_here("a string");
    }

    bool text_blocks(Blocks& out) {
        return text_container('[', "a sequence", [&] {
            bool first = true;
            for (;;) {
                const Step s = next_element(first);
                if (s == Step::Fail) return false;
                if (s == Step::End) return true;
                Block b;
                if (!text_block(b)) return false;
                // Blocks are appended in text order; out is not cleared first.
                out.push_back(std::move(b));
            }
        });
    }

    bool text_block(Block& b) {
        return text_record(kBlock, [&](std::size_t f) {
            // The kind is read through the buffering path, while the span is read straight from
            // the text.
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
        // Both signs are parsed as integers so the error can name the value: -3 gives "invalid
        // value: integer `-3`, expected usize", and 2.5 gives "invalid type: floating point `2.5`,
        // expected usize".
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

    // Shared range check for text and buffered numbers. A U64 above max, such as 4294967296
    // against UINT32_MAX, is an invalid value. Any I64 is also an invalid value, and any F64 is an
    // invalid type.
    bool unsigned_from(const Number& num, std::uint64_t max, std::string_view expected,
                       std::uint64_t& out) {
        switch (num.kind) {
            case Number::Kind::U64:
                if (num.u > max) return invalid_value(describe_number(num), expected);
                out = num.u;
                return true;
            case Number::Kind::I64: return invalid_value(describe_number(num), expected);
            case Number::Kind::F64: break;
        }
        return invalid_type(describe_number(num), expected);
    }

    // ---- the kind of a top-level block: buffered, then interpreted

    bool top_kind(BlockKind& out) {
        const int c = skip_whitespace();
        if (c < 0) return peek_error(Syntax::EofValue);
        // The buffer holds one top-level kind object at a time, so each call starts from an empty
        // node list and string pool.
        nodes_.clear();
        pool_.clear();
        std::size_t tag = kNone;
        bool ok = false;
        if (c == '{' || c == '[') {
            // Node 0 is the root container; the buffer functions fill in its entry count.
            nodes_.push_back(Node{c == '{' ? Node::Kind::Map : Node::Kind::Seq});
            ok = in_container(c, [&] { return c == '{' ? buffer_tagged_map(tag) : buffer_tagged_seq(tag); });
        } else {
            ok = invalid_type_here("internally tagged enum BlockKind");
        }
        if (!ok) {
            place();
            return false;
        }
        // Once every child node exists, the root's end becomes the node count, so its extent
        // covers everything pushed for this object.
        nodes_[0].end = static_cast<std::uint32_t>(nodes_.size());
        // after_tag is false because the tag was read straight from the text and never buffered,
        // so the root holds only field entries.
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

    // An empty array fails with missing field `type`. Otherwise the first element must be a
    // variant name, and every later element is buffered as a positional field.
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

    // In the text form the tag must be a string name; unlike variant_identifier, a numeric index
    // is not accepted here. An unknown name fails with a message listing every name.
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

    // ---- interpreting buffered values

    std::string describe(std::uint32_t n) const {
        // Builds the same descriptions as invalid_type_here, but from buffered nodes; numbers are
        // rebuilt from their stored bits with bit_cast.
        const Node& nd = nodes_[n];
        switch (nd.kind) {
            case Node::Kind::Unit: return "null";
            case Node::Kind::Bool: return nd.flag ? "boolean `true`" : "boolean `false`";
            case Node::Kind::U64: return describe_number(Number::unsigned_(nd.bits));
            case Node::Kind::I64: return describe_number(Number::signed_(std::bit_cast<std::int64_t>(nd.bits)));
            case Node::Kind::F64: return describe_number(Number::float_(std::bit_cast<double>(nd.bits)));
            case Node::Kind::Str: return "string " + quote_for_message(str_of(n));
            case Node::Kind::Seq: return "sequence";
            case Node::Kind::Map: break;
        }
        return "map";
    }

    bool wrong_type(std::uint32_t n, std::string_view expected) {
        return invalid_type(describe(n), expected);
    }

    // Reads the fields of a record; `read(field, node)` reads one field.
    template <std::size_t N, class Read>
    bool fields(Rest rest, const Shape<N>& shape, Read&& read) {
        // In map form the loop walks key/value pairs, skipping the tag when after_tag is set and
        // any key the shape does not list. A missing optional field keeps whatever value the
        // target already had.
        const Node& container = node(rest.node);
        if (container.kind == Node::Kind::Map) {
            std::array<bool, N> seen{};
            std::uint32_t k = rest.node + 1;
            for (std::uint32_t e = 0; e < container.count; ++e) {
                const std::uint32_t v = after(k);
                // The key sits at k and its value at v = after(k); the next key starts after the
                // value's nodes.
                const std::string_view key = str_of(k);
                k = after(v);
                if (rest.after_tag && key == kTag) continue;
                const std::size_t f = field_index(shape, key);
                if (f == N) continue;
                // Buffering keeps repeated keys, so a listed field given twice is reported here,
                // at its second occurrence.
                if (seen[f]) return duplicate_field(shape.fields[f]);
                if (!read(f, v)) return false;
                seen[f] = true;
            }
            for (std::size_t f = 0; f < N; ++f)
                if (!seen[f] && !((shape.optional >> f) & 1u)) return missing_field(shape.fields[f]);
            return true;
        }
        if (container.kind == Node::Kind::Seq) {
            // The sequence form is positional, so the optional bits do not apply and each of the N
            // fields needs an element.
            std::uint32_t child = rest.node + 1;
            std::size_t available = container.count;
            if (rest.after_tag) {
                child = after(child);
                // The tag element is included in count. tagged() has already rejected an empty
                // sequence, so available does not wrap here.
                --available;
            }
            for (std::size_t f = 0; f < N; ++f) {
                // Too few elements: [tag, x] for a two-field alternative gives "invalid length 1,
                // expected struct variant ... with 2 elements".
                if (f >= available) return invalid_length(f, seq_description(shape));
                if (!read(f, child)) return false;
                child = after(child);
            }
            if (available > N) {
                // Too many elements: three fields after the tag for a two-field shape give
                // "invalid length 3, expected 2 elements in sequence".
                return invalid_length(available, elements(N) + " in sequence");
            }
            return true;
        }
        // A scalar where a record was wanted names the struct in the type error.
        return wrong_type(rest.node, "struct " + std::string(shape.name));
    }

    template <class T, class Read>
    bool list(std::uint32_t n, std::vector<T>& out, Read&& read) {
        // Elements are read in order into default-constructed values; on the first failure, out
        // keeps the elements already read.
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
        // null leaves out unchanged, which for a fresh target means empty; any other value must
        // satisfy read.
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
        // The narrowing keeps every bit, because unsigned_node already rejected values above
        // UINT32_MAX.
        out = static_cast<std::uint32_t>(v);
        return true;
    }

    bool unsigned_node(std::uint32_t n, std::uint64_t max, std::string_view expected, std::uint64_t& out) {
        const Node& nd = node(n);
        // Only integer nodes reach the range check; floats and other kinds get a type error naming
        // `expected`.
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
            // Integers are accepted as f64 and converted, which can round values above 2^53.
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
            // A key given twice keeps its last value, and a non-string value fails with invalid
            // type expecting "a string".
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
            // An unknown name fails with the full list of names in the message.
            return out != kNone || unknown_variant(str_of(n), names);
        }
        if (nd.kind == Node::Kind::U64) {
            // With five names, 3 selects the fourth alternative, while 7 gives "invalid value:
            // integer `7`, expected variant index 0 <= i < 5". Negative and float indices are type
            // errors.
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
            // A map with zero keys or with two or more is rejected before any name is looked at.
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
            // The value under the single key must be null or an empty map. {"Warning": null} and
            // {"Warning": {}} both read as Warning, while {"Warning": 1} fails.
            const bool unit = v.kind == Node::Kind::Unit || (v.kind == Node::Kind::Map && v.count == 0);
            if (!unit) return wrong_type(value, "unit");
        }
        // The enumerator is the name's position, so the names array must list the enumerators in
        // declaration order.
        out = static_cast<E>(index);
        return true;
    }

    // An internally tagged value: finds the tag; the rest holds the fields.
    bool tagged(std::uint32_t n, Names names, std::string_view union_name, std::size_t& tag, Rest& rest) {
        const Node& nd = node(n);
        if (nd.kind == Node::Kind::Map) {
            tag = kNone;
            std::uint32_t k = n + 1;
            // Every pair is scanned, so the tag may be any key of the map; a second tag fails with
            // duplicate field `type`.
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
            // In sequence form the tag is the first element, so an empty sequence has no tag.
            if (nd.count == 0) return missing_field(kTag);
            if (!variant_identifier(n + 1, names, tag)) return false;
        } else {
            return wrong_type(n, "internally tagged enum " + std::string(union_name));
        }
        // The whole container is passed on with after_tag set, so fields() skips the tag rather
        // than treating it as a field.
        rest = Rest{n, true};
        return true;
    }

    bool attrs(std::uint32_t n, Attrs& out) {
        return fields(Rest{n, false}, kAttrs, [&](std::size_t f, std::uint32_t v) {
            // id may be missing or null; pairs must be a map of strings.
            if (f == 0) return optional(v, out.id, [&](std::uint32_t x, std::string& s) { return string(x, s); });
            return string_map(v, out.pairs);
        });
    }

    bool media_meta(std::uint32_t n, MediaMeta& out) {
        auto str = [&](std::uint32_t x, std::string& s) { return string(x, s); };
        // Width and height must fit in u32; duration accepts any number through f64.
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
        // Nested blocks come from the buffered tree, so their kind goes through tagged(), which
        // also accepts numeric tag indices, unlike top_kind.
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

    // Reads the fields of one alternative into a fresh T, then stores it in
    // `out`; `read(field, node, value)` reads one field.
    template <class T, std::size_t N, class Out, class Read>
    bool alternative(Rest rest, const Shape<N>& shape, Out& out, Read&& read) {
        T value{};
        if (!fields(rest, shape, [&](std::size_t f, std::uint32_t v) { return read(f, v, value); })) return false;
        out = std::move(value);
        return true;
    }

    bool block_variant(std::size_t tag, Rest rest, BlockKind& out) {
        // One callback serves Figure, Audio and Video, since their shapes list the same fields in
        // the same order.
        const auto media = [&](std::size_t f, std::uint32_t v, blk::Media& m) {
            switch (f) {
                case 0: return attrs(v, m.attrs);
                case 1: return opt_inlines(v, m.caption);
                case 2: return string(v, m.src);
                default: return media_meta(v, m.meta);
            }
        };
        // A row is a sequence of cells, and each cell is a sequence of inlines; headers are a
        // single row, while rows are a sequence of rows.
        const auto row = [&](std::uint32_t x, Row& r) {
            return list(x, r, [&](std::uint32_t y, Cell& c) { return inlines(y, c); });
        };
        switch (tag) {
            case kBlockCase<blk::Section>:
                return alternative<blk::Section>(rest, kSection, out, [&](std::size_t f, std::uint32_t v, blk::Section& s) {
                    if (f == 0) return attrs(v, s.attrs);
                    return f == 1 ? inlines(v, s.title) : blocks(v, s.children);
                });
            case kBlockCase<blk::Paragraph>:
                return alternative<blk::Paragraph>(rest, kParagraph, out, [&](std::size_t, std::uint32_t v, blk::Paragraph& p) {
                    return inlines(v, p.content);
                });
            case kBlockCase<blk::SemanticBlock>:
                return alternative<blk::SemanticBlock>(rest, kSemantic, out, [&](std::size_t f, std::uint32_t v, blk::SemanticBlock& s) {
                    switch (f) {
                        case 0: return enumeration(v, kSemanticBlockTypeNames, s.block_type);
                        case 1: return attrs(v, s.attrs);
                        case 2: return opt_inlines(v, s.title);
                        default: return inlines(v, s.content);
                    }
                });
            case kBlockCase<blk::Callout>:
                return alternative<blk::Callout>(rest, kCallout, out, [&](std::size_t f, std::uint32_t v, blk::Callout& c) {
                    if (f == 0) return enumeration(v, kCalloutTypeNames, c.callout_type);
                    return f == 1 ? attrs(v, c.attrs) : inlines(v, c.content);
                });
            case kBlockCase<blk::Table>:
                return alternative<blk::Table>(rest, kTable, out, [&](std::size_t f, std::uint32_t v, blk::Table& t) {
                    switch (f) {
                        case 0: return attrs(v, t.attrs);
                        case 1: return opt_inlines(v, t.caption);
                        case 2: return row(v, t.headers);
                        default: return list(v, t.rows, row);
                    }
                });
            case kBlockCase<blk::Figure>: return alternative<blk::Figure>(rest, kFigure, out, media);
            case kBlockCase<blk::Audio>: return alternative<blk::Audio>(rest, kAudio, out, media);
            case kBlockCase<blk::Video>: return alternative<blk::Video>(rest, kVideo, out, media);
            case kBlockCase<blk::CodeBlock>:
                return alternative<blk::CodeBlock>(rest, kCode, out, [&](std::size_t f, std::uint32_t v, blk::CodeBlock& c) {
                    if (f == 0) return optional(v, c.lang, [&](std::uint32_t x, std::string& s) { return string(x, s); });
                    return f == 1 ? attrs(v, c.attrs) : string(v, c.code);
                });
            case kBlockCase<blk::BlockQuote>:
                return alternative<blk::BlockQuote>(rest, kQuote, out, [&](std::size_t, std::uint32_t v, blk::BlockQuote& q) {
                    return blocks(v, q.content);
                });
            case kBlockCase<blk::List>:
                return alternative<blk::List>(rest, kList, out, [&](std::size_t f, std::uint32_t v, blk::List& l) {
                    if (f == 0) return boolean(v, l.ordered);
                    return list(v, l.items, [&](std::uint32_t x, ListItem& item) { return list_item(x, item); });
                });
            case kBlockCase<blk::SkillBlock>:
                return alternative<blk::SkillBlock>(rest, kSkill, out, [&](std::size_t f, std::uint32_t v, blk::SkillBlock& s) {
                    switch (f) {
                        case 0: return enumeration(v, kSkillBlockTypeNames, s.skill_type);
                        case 1: return attrs(v, s.attrs);
                        case 2: return opt_inlines(v, s.title);
                        case 3: return inlines(v, s.content);
                        default: return blocks(v, s.children);
                    }
                });
            case kBlockCase<blk::ThematicBreak>:
            // ThematicBreak has no fields, so reading it only runs the shape checks, with no_field
            // as the callback.
            default: return alternative<blk::ThematicBreak>(rest, kBreak, out, no_field);
        }
    }

    // Read callback for shapes without fields; fields() never calls it when N is 0, but
    // alternative needs one. Member function bodies see the whole class, so it can be declared
    // after its uses.
    static constexpr auto no_field = [](std::size_t, std::uint32_t, auto&) { return true; };

    bool inline_value(std::uint32_t n, Inline& out) {
        std::size_t tag = 0;
        Rest rest{};
        if (!tagged(n, kInlineNames, "Inline", tag, rest)) return false;
        // Shared by Emphasis, Strong and Footnote, which each have a single content field.
        const auto content = [&](std::size_t, std::uint32_t v, auto& x) { return inlines(v, x.content); };
        switch (tag) {
            case kInlineCase<inl::Text>:
                return alternative<inl::Text>(rest, kText, out, [&](std::size_t, std::uint32_t v, inl::Text& t) {
                    return string(v, t.text);
                });
            case kInlineCase<inl::Emphasis>: return alternative<inl::Emphasis>(rest, kEmphasis, out, content);
            case kInlineCase<inl::Strong>: return alternative<inl::Strong>(rest, kStrong, out, content);
            case kInlineCase<inl::InlineCode>:
                return alternative<inl::InlineCode>(rest, kInlineCode, out, [&](std::size_t, std::uint32_t v, inl::InlineCode& c) {
                    return string(v, c.code);
                });
            case kInlineCase<inl::Link>:
                return alternative<inl::Link>(rest, kLink, out, [&](std::size_t f, std::uint32_t v, inl::Link& l) {
                    return f == 0 ? inlines(v, l.text) : string(v, l.url);
                });
            case kInlineCase<inl::Image>:
                return alternative<inl::Image>(rest, kImage, out, [&](std::size_t f, std::uint32_t v, inl::Image& i) {
                    return string(v, f == 0 ? i.alt : i.src);
                });
            case kInlineCase<inl::Reference>:
                return alternative<inl::Reference>(rest, kReference, out, [&](std::size_t, std::uint32_t v, inl::Reference& r) {
                    return string(v, r.target);
                });
            case kInlineCase<inl::Footnote>: return alternative<inl::Footnote>(rest, kFootnote, out, content);
            case kInlineCase<inl::SoftBreak>: return alternative<inl::SoftBreak>(rest, kSoftBreak, out, no_field);
            case kInlineCase<inl::HardBreak>:
            default: return alternative<inl::HardBreak>(rest, kHardBreak, out, no_field);
        }
    }
};

}  // namespace

std::expected<Document, std::string> read_json_ir(std::string_view json) {
    // Each call builds its own Reader over the text, so no buffered nodes or strings survive from
    // one call to the next.
    return Reader(json).run();
}

}  // namespace wek
