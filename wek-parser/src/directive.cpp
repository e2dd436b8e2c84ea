// The directive reader: semantic blocks, sections, callouts, code, tables,
// media and the skill blocks with their containers and closing lines.
#include "directive.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "attrs.hpp"
#include "inline.hpp"
#include "wek/parser.hpp"
#include "wek/text.hpp"

namespace wek::detail {
namespace {

constexpr std::pair<std::string_view, SemanticBlockType> kSemanticNames[] = {
    {"claim", SemanticBlockType::Claim},
    {"evidence", SemanticBlockType::Evidence},
    {"definition", SemanticBlockType::Definition},
    {"theorem", SemanticBlockType::Theorem},
    {"assumption", SemanticBlockType::Assumption},
    {"result", SemanticBlockType::Result},
    {"conclusion", SemanticBlockType::Conclusion},
    {"requirement", SemanticBlockType::Requirement},
    {"recommendation", SemanticBlockType::Recommendation},
};

constexpr std::pair<std::string_view, CalloutType> kCalloutTypes[] = {
    {"warning", CalloutType::Warning},
    {"info", CalloutType::Info},
    {"tip", CalloutType::Tip},
};

// The attributes a figure, audio or video takes out of its pairs: its source
// and the media metadata.
constexpr std::string_view kMediaKeys[] = {"src", "alt", "width", "height", "duration", "mime", "poster"};
using MediaValues = std::array<std::optional<std::string>, std::size(kMediaKeys)>;

bool is_media_name(std::string_view name) { return name == "figure" || name == "audio" || name == "video"; }

std::optional<SemanticBlockType> semantic_type_of(std::string_view name) {
    for (const auto& [n, t] : kSemanticNames)
        if (n == name) return t;
    return std::nullopt;
}

CalloutType callout_type_of(std::optional<std::string_view> value) {
    for (const auto& [n, t] : kCalloutTypes)
        if (value == n) return t;
    return CalloutType::Note;
}

// ---- Directive line ---------------------------------------------------------

struct DirectiveLine {
    std::string_view name;
    Attrs attrs;
    std::string_view text;
    std::optional<MediaValues> media;  // for a media directive, the values of kMediaKeys
};

// Bytes that end a directive name, or may: ":", "[", ASCII whitespace, and
// every byte of a multi-byte character (which ends it if it is whitespace).
constexpr std::array<bool, 256> kNameStop = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view(":[ \t\n\v\f\r")) t[c] = true;
    for (std::size_t c = 0x80; c < 256; ++c) t[c] = true;
    return t;
}();

// Reads "name[attrs]: text" (the part after the "@").
DirectiveLine read_directive_line(std::string_view s) {
    DirectiveLine d;
    std::size_t i = 0;
    while (true) {
        // ASCII name bytes are stepped over without decoding.
        while (i < s.size() && !kNameStop[static_cast<unsigned char>(s[i])]) ++i;
        if (i == s.size() || static_cast<unsigned char>(s[i]) < 0x80) break;
        std::size_t j = i;
        if (is_whitespace(next_code_point(s, j))) break;
        i = j;
    }
    d.name = s.substr(0, i);
    auto rest = s.substr(i);
    if (starts_with(rest, "[")) {
        if (auto close = rest.find(']'); close != std::string_view::npos) {
            const auto inner = rest.substr(1, close - 1);
            if (is_media_name(d.name)) parse_attrs(inner, d.attrs, kMediaKeys, d.media.emplace().data());
            else parse_attrs(inner, d.attrs);
            rest.remove_prefix(close + 1);
        }
    }
    if (starts_with(rest, ":")) rest.remove_prefix(1);
    d.text = trim(rest);
    return d;
}

std::optional<Inlines> optional_inlines(BlockParser& parser, std::string_view text, std::size_t depth) {
    if (text.empty()) return std::nullopt;
    return parser.inlines(text, depth);
}

std::optional<Inlines> optional_inlines(BlockParser& parser, std::string_view text) {
    return optional_inlines(parser, text, parser.depth());
}

// The name after "@/": letters and underscores only ("@/skill2" closes "skill").
std::string_view closing_name(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t j = i;
        char32_t c = next_code_point(s, j);
        if (c != '_' && !is_alphabetic(c)) break;
        i = j;
    }
    return s.substr(0, i);
}

// ---- Media values -----------------------------------------------------------

std::optional<std::uint32_t> parse_u32(std::string_view s) {
    if (starts_with(s, "+")) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

bool iequals_ascii(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

std::size_t skip_digits(std::string_view s, std::size_t i) {
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i;
}

// Decimal notation only: [+-] digits [. digits] [e [+-] digits], where either
// side of the point may be empty but not both; or inf, infinity, nan.
std::optional<double> parse_duration(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (iequals_ascii(s, "inf") || iequals_ascii(s, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (iequals_ascii(s, "nan")) return std::numeric_limits<double>::quiet_NaN();

    std::size_t int_end = skip_digits(s, 0);
    std::size_t frac_end = int_end;
    if (frac_end < s.size() && s[frac_end] == '.') frac_end = skip_digits(s, frac_end + 1);
    std::size_t mantissa_digits = frac_end - (frac_end > int_end ? 1 : 0);
    if (mantissa_digits == 0) return std::nullopt;
    std::size_t end = frac_end;
    if (end < s.size() && (s[end] == 'e' || s[end] == 'E')) {
        std::size_t exp = end + 1;
        if (exp < s.size() && (s[exp] == '+' || s[exp] == '-')) ++exp;
        std::size_t exp_end = skip_digits(s, exp);
        if (exp_end == exp) return std::nullopt;
        end = exp_end;
    }
    if (end != s.size()) return std::nullopt;

    double value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: decide which from the position
        // of the first significant digit and the exponent.
        long long magnitude = 0;  // decimal exponent of the first significant digit, roughly
        std::size_t first = s.find_first_not_of("0.");
        if (first == std::string_view::npos || first >= frac_end) {
            value = 0;
        } else {
            magnitude = first < int_end ? static_cast<long long>(int_end - first)
                                        : -static_cast<long long>(first - int_end - 1);
            if (frac_end < s.size()) {
                std::size_t e = frac_end + 1;
                bool exp_negative = s[e] == '-';
                if (s[e] == '+' || s[e] == '-') ++e;
                long long exp = 0;
                for (; e < s.size() && exp < 1'000'000'000; ++e) exp = exp * 10 + (s[e] - '0');
                magnitude += exp_negative ? -exp : exp;
            }
            value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        }
    } else if (ec != std::errc{} || ptr != s.data() + s.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// ---- Directive bodies -------------------------------------------------------

struct Body {
    Pieces lines;
    std::size_t end = 0;  // end of the last body line, or of the directive line
};

// Collects the lines up to a blank line, a directive line or a metadata-form
// line into `lines` and returns the end of the last, or `directive_end`.
std::size_t read_body(BlockParser& parser, PieceFrame& lines, std::size_t directive_end) {
    std::size_t end = directive_end;
    while (!parser.at_end()) {
        auto line = parser.current().text;
        if (is_blank(line) || line.front() == '@' || is_metadata_line(line)) break;
        lines.push_back(line);
        end = parser.current().end();
        parser.advance();
    }
    return end;
}

Row parse_table_row(BlockParser& parser, std::string_view line) {
    auto first = line.find_first_not_of('|');
    line = first == std::string_view::npos ? std::string_view{} : line.substr(first);
    line = line.substr(0, line.find_last_not_of('|') + 1);
    Row row;
    row.reserve(static_cast<std::size_t>(std::count(line.begin(), line.end(), '|')) + 1);
    while (true) {
        auto bar = line.find('|');
        row.push_back(parser.inlines(trim(line.substr(0, bar))));
        if (bar == std::string_view::npos) break;
        line.remove_prefix(bar + 1);
    }
    return row;
}

blk::Table build_table(BlockParser& parser, Attrs attrs, std::string_view caption,
                       Pieces lines) {
    blk::Table table{std::move(attrs), optional_inlines(parser, caption), {}, {}};
    // Every line but the first may be a row.
    if (lines.size() > 1) table.rows.reserve(lines.size() - 1);
    bool first = true;
    for (auto raw : lines) {
        auto line = trim(raw);
        if (line.empty()) continue;
        bool separator = line.front() == '|' && line.find("---") != std::string_view::npos;
        if (!separator) {
            if (first)
                table.headers = parse_table_row(parser, line);
            else
                table.rows.push_back(parse_table_row(parser, line));
        }
        first = false;
    }
    return table;
}

// The metadata values that convert.
MediaMeta media_meta(MediaValues& values) {
    MediaMeta meta;
    meta.alt = std::move(values[1]);
    if (values[2]) meta.width = parse_u32(*values[2]);
    if (values[3]) meta.height = parse_u32(*values[3]);
    if (values[4]) meta.duration = parse_duration(*values[4]);
    meta.mime = std::move(values[5]);
    meta.poster = std::move(values[6]);
    return meta;
}

template <class MediaBlock>
MediaBlock build_media(BlockParser& parser, DirectiveLine& d) {
    MediaBlock media;
    media.attrs = std::move(d.attrs);
    if (d.media) {
        if (auto& src = (*d.media)[0]) media.src = std::move(*src);
        media.meta = media_meta(*d.media);
    }
    media.caption = optional_inlines(parser, d.text);
    return media;
}

BlockKind build_directive_block(BlockParser& parser, std::string_view name, DirectiveLine& d,
                                const Body& body, std::string_view line) {
    if (name == "callout") {
        auto type = callout_type_of(d.attrs.get("type"));
        return blk::Callout{type, std::move(d.attrs), parser.inlines(body.lines, '\n')};
    }
    if (name == "code") {
        std::optional<std::string> lang;
        if (auto l = d.attrs.get("lang")) lang = std::string(*l);
        return blk::CodeBlock{std::move(lang), std::move(d.attrs), join_lines(body.lines, '\n')};
    }
    if (name == "table") return build_table(parser, std::move(d.attrs), d.text, body.lines);
    if (name == "figure") return build_media<blk::Figure>(parser, d);
    if (name == "audio") return build_media<blk::Audio>(parser, d);
    if (name == "video") return build_media<blk::Video>(parser, d);
    if (auto type = semantic_type_of(name))
        return blk::SemanticBlock{*type, std::move(d.attrs), optional_inlines(parser, d.text),
                                  parser.inlines(body.lines, '\n')};
    // Unknown names keep their line as written; the body is dropped.
    return blk::Paragraph{parser.inlines(line)};
}

// Directives other than sections and skill blocks do not nest; their block
// is built out of line so the frames on the nesting path stay small.
[[gnu::noinline]] void append_directive_block(BlockParser& parser, Blocks& out, DirectiveLine& d,
                                              const Body& body, const Line& line) {
    out.push_back(Block{build_directive_block(parser, d.name, d, body, line.text),
                        Span{line.offset, body.end}});
}

}  // namespace

std::optional<SkillBlockType> is_skill_block_type(std::string_view name) {
    for (const auto& s : kSkillKinds)
        if (s.directive == name) return s.type;
    return std::nullopt;
}

Block& parse_skill_block(BlockParser& parser, Blocks& out, SkillBlockType kind, Attrs&& attrs,
                         std::string_view text, std::size_t start, std::size_t depth) {
    const SkillKind& self = skill_kind(kind);
    Block& out_block = out.emplace_back();
    // `depth` counts the block's children; the block itself is one level up.
    auto& block = out_block.kind.emplace<blk::SkillBlock>(kind, std::move(attrs),
                                                          optional_inlines(parser, text, depth - 1));
    PieceFrame content(parser.scratch());
    // The span covers the block's own lines only: lines of nested blocks
    // (their directive lines included) do not extend it.
    std::size_t end = start;
    while (!parser.at_end()) {
        const Line line = parser.current();
        auto trimmed = trim(line.text);
        if (starts_with(trimmed, "@/")) {
            // A closing line ends the block; only the block's own closer is consumed.
            if (self.container && closing_name(trimmed.substr(2)) == self.directive) {
                end = line.end();
                parser.advance();
            }
            break;
        }
        if (starts_with(trimmed, "@")) {
            if (!self.container) break;
            if (depth < kMaxNestingDepth) {
                auto d = read_directive_line(trimmed.substr(1));
                if (auto nested = is_skill_block_type(d.name)) {
                    parser.advance();
                    parse_skill_block(parser, block.children, *nested, std::move(d.attrs), d.text,
                                      line.offset, depth + 1);
                    continue;
                }
            }
            // Other directives, and skill directives in the deepest container, are text.
        }
        if (!trimmed.empty()) content.push_back(trimmed);
        end = line.end();
        parser.advance();
    }
    block.content = parser.inlines(content.view(), '\n', depth - 1);
    out_block.span = Span{start, end};
    return out_block;
}

void parse_directive(BlockParser& parser, Blocks& out) {
    const Line line = parser.current();
    parser.advance();
    auto d = read_directive_line(line.text.substr(1));
    if (auto kind = is_skill_block_type(d.name)) {
        parse_skill_block(parser, out, *kind, std::move(d.attrs), d.text, line.offset, parser.depth() + 1);
        return;
    }
    PieceFrame lines(parser.scratch());
    const std::size_t end = read_body(parser, lines, line.end());
    const Body body{lines.view(), end};
    if (d.name == "section") {
        Block& block = out.emplace_back();
        block.span = Span{line.offset, body.end};
        auto& section = block.kind.emplace<blk::Section>();
        section.attrs = std::move(d.attrs);
        section.title = parser.inlines(d.text);
        if (!body.lines.empty())
            section.children = parse_nested(body.lines, parser.depth() + 1, parser.scratch());
        return;
    }
    append_directive_block(parser, out, d, body, line);
}

}  // namespace wek::detail
