// WEK line grammar: the line table, the metadata header and the plain blocks
// (paragraphs, lists, block quotes, fenced code, thematic breaks). Lines that
// begin with "@" go to the directive reader.
#include "block.hpp"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "inline.hpp"
#include "wek/json.hpp"
#include "wek/parser.hpp"
#include "wek/text.hpp"

namespace wek {
namespace detail {
namespace {

constexpr std::string_view kLegacyMessage =
    "legacy v1 syntax (@end) is no longer supported; run 'wek migrate-syntax <path>' to convert to v2";

constexpr std::string_view kFence = "```";

bool all_of_char(std::string_view s, char c) {
    return std::all_of(s.begin(), s.end(), [c](char x) { return x == c; });
}

// "---" or longer, surrounded by whitespace at most.
bool is_thematic_break_line(std::string_view line) {
    auto t = trim(line);
    return t.size() >= 3 && all_of_char(t, '-');
}

// A run of three or more grave accents alone on the line.
bool is_closing_fence(std::string_view line) {
    return starts_with(trim_start(line), kFence) && all_of_char(trim(line), '`');
}

bool is_unordered_item_line(std::string_view line) {
    return line == "-" || starts_with(line, "- ");
}

// The quote text of a line inside a block quote: after "> ", or empty for ">".
std::optional<std::string_view> quote_text(std::string_view line) {
    if (line == ">") return std::string_view{};
    if (starts_with(line, "> ")) return line.substr(2);
    return std::nullopt;
}

// Tested on the raw line: an indented fence or "  ---" continues a paragraph.
bool stops_paragraph(std::string_view line) {
    if (is_blank(line)) return true;
    if (line.front() == '>' || line.front() == '@') return true;
    if (is_unordered_item_line(line)) return true;
    if (starts_with(line, kFence)) return true;
    if (starts_with(line, "---") && all_of_char(trim(line), '-')) return true;
    return is_ordered_list_line(line) || is_metadata_line(line);
}

struct MetadataEntry {
    std::string_view key;
    std::string_view value;
};

std::optional<MetadataEntry> split_metadata_line(std::string_view line) {
    if (line.empty() || line.front() != '#') return std::nullopt;
    auto rest = line.substr(1);
    auto colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto key = trim(rest.substr(0, colon));
    if (!is_key(key)) return std::nullopt;
    return MetadataEntry{key, trim(rest.substr(colon + 1))};
}

}  // namespace

// Leading digits, then ". " (digits hold no ". ", so it is the first of the line).
bool is_ordered_list_line(std::string_view line) {
    auto t = trim_start(line);
    std::size_t digits = 0;
    while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
    return digits > 0 && t.substr(digits).starts_with(". ");
}

bool is_metadata_line(std::string_view line) { return split_metadata_line(line).has_value(); }

void join_lines(Pieces pieces, char separator, std::string& out) {
    std::size_t size = pieces.empty() ? 0 : pieces.size() - 1;
    for (auto p : pieces) size += p.size();
    out.clear();
    out.reserve(size);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out.push_back(separator);
        out.append(pieces[i]);
    }
}

std::string join_lines(Pieces pieces, char separator) {
    std::string out;
    join_lines(pieces, separator, out);
    return out;
}

namespace {

// At the nesting bound a body is kept as the text of one paragraph. Kept out
// of line, like the leaf readers, so the frames on the nesting path stay small.
[[gnu::noinline]] Blocks body_as_paragraph(Pieces lines, std::size_t depth, Scratch& scratch) {
    auto& body = scratch.joined;
    join_lines(lines, '\n', body);
    Blocks blocks;
    if (!is_blank(body))
        blocks.push_back(Block{blk::Paragraph{parse_inlines(body, scratch.inlines, depth)}, Span{0, body.size()}});
    return blocks;
}

}  // namespace

Blocks parse_nested(Pieces lines, std::size_t depth, Scratch& scratch) {
    if (depth >= kMaxNestingDepth) return body_as_paragraph(lines, depth, scratch);
    return BlockParser(lines, depth, scratch).parse().blocks;
}

// ---- BlockParser ------------------------------------------------------------

BlockParser::BlockParser(std::string_view text, std::size_t depth, Scratch& scratch)
    : scratch_(scratch), depth_(depth) {
    // Lines end at line feeds; a final line feed does not open another line,
    // but an empty text is one empty line.
    // Most lines are longer than this guess; the pages of unused room are
    // never touched.
    lines_.reserve(text.size() / 16 + 1);
    const char* data = text.data();
    std::size_t pos = 0;  // start of the current line
    const auto end_line = [&](std::size_t nl) {
        lines_.push_back(Line{std::string_view(data + pos, nl - pos), pos});
        pos = nl + 1;
    };
    std::size_t scanned = 0;
#if defined(__SSE2__)
    // Line feeds are found sixteen bytes at a time.
    const __m128i feed = _mm_set1_epi8('\n');
    for (; text.size() - scanned >= 16; scanned += 16) {
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + scanned)), feed)));
        for (; mask != 0; mask &= mask - 1) end_line(scanned + static_cast<std::size_t>(__builtin_ctz(mask)));
    }
#endif
    for (; scanned < text.size(); ++scanned)
        if (data[scanned] == '\n') end_line(scanned);
    if (pos < text.size() || text.empty()) lines_.push_back(Line{text.substr(pos), pos});
}

// Nested bodies keep views of the outer lines, so a container costs time in
// the number of its lines, not its bytes: deep quotes stay linear.
BlockParser::BlockParser(Pieces lines, std::size_t depth, Scratch& scratch)
    : scratch_(scratch), depth_(depth) {
    // As for the joined text: a final empty line after a line feed is no line.
    std::size_t count = lines.size();
    if (count >= 2 && lines.back().empty()) --count;
    lines_.reserve(count);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < count; ++i) {
        lines_.push_back(Line{lines[i], offset});
        offset += lines[i].size() + 1;
    }
    if (lines_.empty()) lines_.push_back(Line{});
}

Inlines BlockParser::inlines(Pieces lines, char separator, std::size_t depth) {
    join_lines(lines, separator, scratch_.joined);
    return inlines(scratch_.joined, depth);
}

Document BlockParser::parse() {
    Document doc;
    read_header(doc.metadata);
    while (read_next(doc.blocks)) {}
    return doc;
}

// Each block is handed over as soon as it is read, so the blocks of a large
// document never exist all at once.
void BlockParser::parse(DocumentReceiver& receiver) {
    StringMap metadata;
    read_header(metadata);
    receiver.metadata(std::move(metadata));
    Blocks pending;
    while (read_next(pending)) {
        for (Block& block : pending) {
            receiver.block(std::move(block));
            recycle(block, scratch_.inlines);
        }
        pending.clear();
    }
}

bool BlockParser::read_next(Blocks& out) {
    while (!at_end() && is_blank(current().text)) advance();
    if (at_end()) return false;
    read_block(out);
    return true;
}

// The header is read from the first line only; the first line that is not a
// metadata line ends it.
void BlockParser::read_header(StringMap& metadata) {
    while (!at_end()) {
        auto entry = split_metadata_line(current().text);
        if (!entry) break;
        metadata.insert_or_assign(std::string(entry->key), std::string(entry->value));
        advance();
    }
}

void BlockParser::read_block(Blocks& out) {
    auto line = current().text;
    if (is_thematic_break_line(line)) read_thematic_break(out);
    else if (starts_with(trim_start(line), kFence)) read_fenced_code(out);
    else if (line.front() == '>') read_block_quote(out);
    else if (line.front() == '@') parse_directive(*this, out);
    else if (is_unordered_item_line(line)) read_unordered_list(out);
    else if (is_ordered_list_line(line)) read_ordered_list(out);
    else read_paragraph(out);
}

void BlockParser::read_thematic_break(Blocks& out) {
    out.push_back(Block{blk::ThematicBreak{}, Span{current().offset, current().end()}});
    advance();
}

void BlockParser::read_fenced_code(Blocks& out) {
    const Line open = current();
    advance();
    auto info = trim_start(open.text);
    info.remove_prefix(std::min(info.find_first_not_of('`'), info.size()));
    info = trim(info);

    blk::CodeBlock code;
    if (!info.empty()) code.lang = std::string(info);
    PieceFrame lines(scratch_);
    std::size_t end = open.end();
    while (!at_end()) {
        const Line line = current();
        advance();
        end = line.end();
        if (is_closing_fence(line.text)) break;
        lines.push_back(line.text);
    }
    code.code = join_lines(lines.view(), '\n');
    out.push_back(Block{std::move(code), Span{open.offset, end}});
}

void BlockParser::read_block_quote(Blocks& out) {
    const Line first = current();
    PieceFrame texts(scratch_);
    std::size_t end = first.end();
    while (!at_end()) {
        auto text = quote_text(current().text);
        if (!text) break;
        texts.push_back(*text);
        end = current().end();
        advance();
    }
    if (texts.empty()) {
        // ">note" has no space after the marker: it is read as a one-line
        // quote of the rest of the line, so its text is kept.
        texts.push_back(first.text.substr(1));
        advance();
    }
    Block& block = out.emplace_back();
    block.span = Span{first.offset, end};
    block.kind.emplace<blk::BlockQuote>().content = parse_nested(texts.view(), depth_ + 1, scratch_);
}

// The number of items of the list at the cursor, each item line with the
// continuation lines after it, so that the items are allocated once.
std::size_t BlockParser::count_unordered_items() const {
    std::size_t count = 0;
    std::size_t i = cursor_;
    while (i < lines_.size() && is_unordered_item_line(lines_[i].text)) {
        ++count;
        if (lines_[i++].text == "-") continue;
        while (i < lines_.size() && starts_with(lines_[i].text, "  ") && !is_blank(lines_[i].text)) ++i;
    }
    return count;
}

void BlockParser::read_unordered_list(Blocks& out) {
    Block& block = out.emplace_back();
    block.span = Span{current().offset, current().offset};
    auto& list = block.kind.emplace<blk::List>();
    list.items.reserve(count_unordered_items());
    while (!at_end() && is_unordered_item_line(current().text)) {
        auto line = current().text;
        block.span.end = current().end();
        advance();
        ListItem& item = list.items.emplace_back();
        // A bare "-" is an empty item and takes no continuation lines.
        if (line == "-") continue;
        item.content = inlines(trim(line.substr(2)));
        // Continuation lines lose all their leading whitespace, so nested
        // lists flatten to one level per item body. The list and the item are
        // a level each.
        PieceFrame body(scratch_);
        while (!at_end() && starts_with(current().text, "  ") && !is_blank(current().text)) {
            body.push_back(trim_start(current().text));
            block.span.end = current().end();
            advance();
        }
        if (!body.empty()) item.children = parse_nested(body.view(), depth_ + 2, scratch_);
    }
}

void BlockParser::read_ordered_list(Blocks& out) {
    const std::size_t start = current().offset;
    std::size_t end = start;
    blk::List list{true, {}};
    std::size_t count = 0;
    while (cursor_ + count < lines_.size() && is_ordered_list_line(lines_[cursor_ + count].text)) ++count;
    list.items.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto line = current().text;
        end = current().end();
        advance();
        ListItem item;
        item.content = inlines(trim(line.substr(line.find(". ") + 2)));
        list.items.push_back(std::move(item));
    }
    out.push_back(Block{std::move(list), Span{start, end}});
}

void BlockParser::read_paragraph(Blocks& out) {
    const Line first = current();
    advance();
    // Only a metadata-form line can stop a paragraph before it starts; such a
    // line after the header is dropped.
    if (stops_paragraph(first.text)) return;
    PieceFrame lines(scratch_);
    lines.push_back(first.text);
    std::size_t end = first.end();
    while (!at_end() && !stops_paragraph(current().text)) {
        lines.push_back(current().text);
        end = current().end();
        advance();
    }
    out.push_back(Block{blk::Paragraph{inlines(lines.view(), ' ')}, Span{first.offset, end}});
}

}  // namespace detail

namespace detail {
namespace {

// Whether a line of the source, trimmed, is "@end". Only lines that hold
// "@end" are looked at, each once.
bool has_legacy_end_line(std::string_view source) {
    constexpr std::string_view kEnd = "@end";
    std::size_t pos = source.find(kEnd);
    while (pos != std::string_view::npos) {
        const std::size_t newline_before = source.rfind('\n', pos);
        const std::size_t begin = newline_before == std::string_view::npos ? 0 : newline_before + 1;
        const std::size_t end = std::min(source.find('\n', pos), source.size());
        if (trim(source.substr(begin, end - begin)) == kEnd) return true;
        if (end == source.size()) break;
        pos = source.find(kEnd, end + 1);
    }
    return false;
}

}  // namespace
}  // namespace detail

namespace {

// Version-1 documents closed blocks with "@end"; one anywhere rejects the text.
std::unexpected<std::vector<ParseError>> legacy_error() {
    return std::unexpected(std::vector<ParseError>{ParseError{std::string(detail::kLegacyMessage), Span{0, 0}}});
}

}  // namespace

std::expected<void, std::vector<ParseError>> parse_wek(std::string_view source, DocumentReceiver& receiver) {
    if (detail::has_legacy_end_line(source)) return legacy_error();
    detail::Scratch scratch;
    detail::BlockParser(source, 0, scratch).parse(receiver);
    return {};
}

std::expected<Document, std::vector<ParseError>> parse_wek(std::string_view source) {
    if (detail::has_legacy_end_line(source)) return legacy_error();
    detail::Scratch scratch;
    return detail::BlockParser(source, 0, scratch).parse();
}

namespace {

// Writes each block as the parser hands it over, and then drops it.
class JsonIrReceiver final : public DocumentReceiver {
public:
    explicit JsonIrReceiver(std::string& out) : stream_(out) {}
    void metadata(StringMap&& metadata) override { stream_.open_document(metadata); }
    void block(Block&& block) override { stream_.block(block); }
    void finish() { stream_.close_document(); }

private:
    JsonIrStream stream_;
};

}  // namespace

std::expected<void, std::vector<ParseError>> append_wek_json_ir(std::string& out, std::string_view source) {
    out.reserve(out.size() + expected_json_ir_size(source.size()));
    JsonIrReceiver receiver(out);
    if (auto parsed = parse_wek(source, receiver); !parsed) return parsed;
    receiver.finish();
    return {};
}

}  // namespace wek
