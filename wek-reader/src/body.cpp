/*
 * Turns the Markdown body of SKILL.md, from a given file line to the end, into the document model
 * and records, in `skill.units`, each text unit an agent reads, with its file positions.
 * `parse_markdown` runs cmark-gfm one parse at a time. `BodyReader` then walks the top-level
 * nodes: headings open and close a stack of frames that become Sections or SkillBlocks, and every
 * other node goes through `block`. `InlineReader` converts inline nodes and collects the code
 * spans, HTML and link targets inside them. `inline_units` then places those in the host unit's
 * text. A host unit is always pushed before its inline units, so `units` follows document order.
 */
#include "body.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "wek/flatten.hpp"
#include "wek/skill.hpp"
#include "wek/text.hpp"

namespace wek::reader {
namespace {

// Only spaces and tabs are removed; other trailing characters stay.
std::string_view trim_right(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string_view type_string(cmark_node* node) { return cmark_node_get_type_string(node); }

// A node without a literal gives an empty view, so callers test emptiness instead of null.
std::string_view literal(cmark_node* node) {
    const char* text = cmark_node_get_literal(node);
    return text ? std::string_view(text) : std::string_view();
}

std::string_view url_of(cmark_node* node) {
    const char* url = cmark_node_get_url(node);
    return url ? std::string_view(url) : std::string_view();
}

// ---- the parser -------------------------------------------------------------

struct NodeFree {
    // Freeing the document root frees its whole subtree, so one NodePtr owns the parse result.
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct ParserFree {
    void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
using NodePtr = std::unique_ptr<cmark_node, NodeFree>;

// cmark-gfm switches the inline parser's special characters for its
// extensions (`~`, `|`, ...) in a table shared by the whole process, on and off
// around every inline parse: two parses at once would switch them under each
// other. Parses therefore take turns; the rest of reading runs in parallel.
std::mutex g_cmark_turn;

// CMARK_OPT_SOURCEPOS supplies the start and end lines and columns that every position below is
// built from. Extensions are registered once per process. Any named extension that cannot be found
// is skipped without notice. The returned document outlives the parser, which is freed when this
// function returns.
NodePtr parse_markdown(std::string_view text) {
    static std::once_flag registered;
    std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
    std::lock_guard turn(g_cmark_turn);
    std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(CMARK_OPT_SOURCEPOS));
    for (const char* name : {"table", "strikethrough", "autolink"})
        if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), ext);
    cmark_parser_feed(parser.get(), text.data(), text.size());
    return NodePtr(cmark_parser_finish(parser.get()));
}

// ---- inlines ----------------------------------------------------------------

// An inline that is a unit of its own, found later in its block's text.
struct InlineUnit {
    UnitKind kind;
    std::string text;
};

// Collects units into `found_` in preorder: a link's target comes before any code span inside its
// text. `inline_units` relies on this order when it searches the host text left to right.
class InlineReader {
public:
    explicit InlineReader(std::vector<InlineUnit>& found) : found_(found) {}

    Inlines read(cmark_node* parent) {
        Inlines out;
        for (cmark_node* n = cmark_node_first_child(parent); n; n = cmark_node_next(n)) append(out, n);
        return out;
    }

private:
    void append(Inlines& out, cmark_node* n) {
        switch (cmark_node_get_type(n)) {
            case CMARK_NODE_TEXT: out.emplace_back(inl::Text{std::string(literal(n))}); return;
            case CMARK_NODE_SOFTBREAK: out.emplace_back(inl::SoftBreak{}); return;
            case CMARK_NODE_LINEBREAK: out.emplace_back(inl::HardBreak{}); return;
            case CMARK_NODE_CODE:
                found_.push_back({UnitKind::InlineCode, std::string(literal(n))});
                out.emplace_back(inl::InlineCode{std::string(literal(n))});
                return;
            // A comment's unit is its inside; when the closing "-->" is missing, everything after
            // "<!--" is kept. In the model the raw HTML stays as plain text.
            case CMARK_NODE_HTML_INLINE: {
                std::string_view html = literal(n);
                if (starts_with(html, "<!--")) {
                    std::string_view inside = html.substr(4);
                    if (ends_with(inside, "-->")) inside.remove_suffix(3);
                    found_.push_back({UnitKind::HtmlComment, std::string(inside)});
                } else {
                    found_.push_back({UnitKind::Html, std::string(html)});
                }
                out.emplace_back(inl::Text{std::string(html)});
                return;
            }
            case CMARK_NODE_EMPH: out.emplace_back(inl::Emphasis{read(n)}); return;
            case CMARK_NODE_STRONG: out.emplace_back(inl::Strong{read(n)}); return;
            case CMARK_NODE_LINK:
                found_.push_back({UnitKind::LinkTarget, std::string(url_of(n))});
                out.emplace_back(inl::Link{read(n), std::string(url_of(n))});
                return;
            // The alt text is read with a throwaway list, so code or links inside an image's alt
            // text produce no units. The alt is kept only as flattened plain text.
            case CMARK_NODE_IMAGE: {
                found_.push_back({UnitKind::LinkTarget, std::string(url_of(n))});
                std::vector<InlineUnit> ignored;
                Inlines alt = InlineReader(ignored).read(n);
                out.emplace_back(inl::Image{inlines_to_text(alt, FlattenMode::Plain), std::string(url_of(n))});
                return;
            }
            // The wrapper node is dropped and its children are spliced into `out`. A childless
            // node that has a literal keeps that literal as text.
            default: {
                // Strikethrough and any other extension inline: its content, in place.
                Inlines inner = read(n);
                if (inner.empty() && !literal(n).empty()) inner.emplace_back(inl::Text{std::string(literal(n))});
                for (auto& x : inner) out.push_back(std::move(x));
                return;
            }
        }
    }

    // Refers to the caller's vector; a reader must not outlive it.
    std::vector<InlineUnit>& found_;
};

// ---- blocks -----------------------------------------------------------------

enum class Context : std::uint8_t { Top, Item, Quote };

// One open heading's section. The root frame (level 0) holds no block and appends to `root_`.
// `last_line` grows as children are appended and fixes the block's span when the frame closes.
struct Frame {
    int level = 0;  // 0: the skill itself
    Block block;    // a Section or a SkillBlock
    std::uint32_t last_line = 0;
};

// Precondition: the block holds a Section or a SkillBlock, which is all a non-root frame ever
// holds.
Blocks& children_of(Block& block) {
    if (auto* s = std::get_if<blk::Section>(&block.kind)) return s->children;
    return std::get<blk::SkillBlock>(block.kind).children;
}

class BodyReader {
public:
    // `first_line` is 1-based; with `offset_ = first_line - 1`, cmark's body line k is file line
    // `offset_ + k`.
    BodyReader(const LineTable& lines, std::uint32_t first_line, SkillRead& skill)
        : lines_(lines), offset_(first_line - 1), skill_(skill) {}

    // Only the text from the body's first line is parsed, so cmark positions are relative to it.
    // The root frame must be pushed before any heading or append.
    Body read() {
        const std::size_t begin = lines_.offset(offset_ + 1);
        NodePtr doc = parse_markdown(lines_.text().substr(begin));
        Body body;
        frames_.push_back(Frame{});
        for (cmark_node* n = cmark_node_first_child(doc.get()); n; n = cmark_node_next(n)) {
            if (cmark_node_get_type(n) == CMARK_NODE_HEADING && heading(n, body)) continue;
            if (auto b = block(n, Context::Top)) append(std::move(*b), last_line(n));
        }
        while (frames_.size() > 1) close_frame();
        body.blocks = std::move(children_of_root());
        return body;
    }

private:
    // ---- positions

    std::uint32_t first_line(cmark_node* n) const {
        return offset_ + static_cast<std::uint32_t>(std::max(1, cmark_node_get_start_line(n)));
    }
    std::uint32_t last_line(cmark_node* n) const {
        // Never earlier than the first line, even if cmark reports an end line of 0.
        return std::max(first_line(n), offset_ + static_cast<std::uint32_t>(std::max(1, cmark_node_get_end_line(n))));
    }
    std::uint32_t first_column(cmark_node* n) const {
        // A byte column; it needs no offset because the body starts at the beginning of a line.
        return static_cast<std::uint32_t>(std::max(1, cmark_node_get_start_column(n)));
    }

    Span span_of(std::uint32_t first, std::uint32_t last) const {
        // From the first line's start to the end of the last line's text, as byte offsets in the
        // whole file.
        return {lines_.offset(first), lines_.offset(last) + lines_.line(last).size()};
    }
    Block make(BlockKind kind, cmark_node* n) const { return Block{std::move(kind), span_of(first_line(n), last_line(n))}; }

    // ---- units

    TextUnit unit(UnitKind kind) const {
        // Each unit records the text of the most recently read heading, at any depth.
        TextUnit u;
        u.kind = kind;
        u.file = skill_.file;
        u.heading = heading_;
        return u;
    }

    // The text of a paragraph-like node as written: its lines from its first
    // column, each later line without container markers and indentation.
    TextUnit slice_unit(UnitKind kind, cmark_node* n, std::uint32_t first, std::uint32_t last) const {
        // Example: a quoted paragraph at column 3 whose next line is "> bar". The first loop skips
        // '>' and ' ' until `from` reaches 2 (start_column - 1), and the line's unit starts at
        // column 3 with "bar".
        TextUnit u = unit(kind);
        const std::uint32_t start_column = first_column(n);
        const int end_column = cmark_node_get_end_column(n);
        for (std::uint32_t line = first; line <= last; ++line) {
            std::string_view text = lines_.line(line);
            std::size_t from = 0;
            if (line == first) {
                from = std::min<std::size_t>(start_column - 1, text.size());
            } else {
                while (from < text.size() && from + 1 < start_column &&
                       (text[from] == ' ' || text[from] == '\t' || text[from] == '>'))
                    ++from;
                while (from < text.size() && (text[from] == ' ' || text[from] == '\t')) ++from;
            }
            std::string_view part = text.substr(from);
            // The end-column cut applies only on the node's own last line, and the column counts
            // from the line's start, hence the subtraction. Example: end column 10 with `from` 2
            // keeps 8 bytes.
            if (line == last_line(n) && end_column > 0 && static_cast<std::size_t>(end_column) >= from)
                part = part.substr(0, std::min(part.size(), static_cast<std::size_t>(end_column) - from));
            part = trim_right(part);
            // Each later line is joined with '\n' and gets its own start, so `position_in` can map
            // any byte of the unit back to its file line and column.
            if (line != first) {
                u.text.push_back('\n');
                u.starts.push_back({line, static_cast<std::uint32_t>(from + 1)});
            } else {
                u.starts.front() = {line, static_cast<std::uint32_t>(from + 1)};
            }
            u.text.append(part);
        }
        return u;
    }

    // A unit for each inline found in `host`: at its place in the host's text
    // when it is there (searched in order), else where the body first has it.
    void inline_units(const TextUnit& host, const std::vector<InlineUnit>& found) {
        // Searching from just past the previous match makes repeated texts map to successive
        // occurrences. Empty texts make no unit.
        std::size_t from = 0;
        for (const auto& f : found) {
            if (f.text.empty()) continue;
            TextUnit u = unit(f.kind);
            std::size_t at = host.text.find(f.text, from);
            if (at != std::string::npos) {
                place(u, f.text, host, at);
                from = at + f.text.size();
            } else if (auto elsewhere = find_in_body(f.text)) {
                u.text = f.text;
                u.starts = lines_of(f.text, *elsewhere);
            } else {
                u.text = f.text;
                u.starts = {host.starts.front()};
            }
            skill_.units.push_back(std::move(u));
        }
    }

    // `text` found at byte `at` of `host`.
    static void place(TextUnit& u, const std::string& text, const TextUnit& host, std::size_t at) {
        // One start per line of `text`, each mapped through the host's starts, so a multi-line
        // inline keeps exact columns on every line.
        u.text = text;
        u.starts.clear();
        u.starts.push_back(position_in(host, at));
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n') u.starts.push_back(position_in(host, at + i + 1));
    }

    // The result is a byte offset into the whole file, not into the body.
    std::optional<std::size_t> find_in_body(std::string_view text) const {
        const std::size_t begin = lines_.offset(offset_ + 1);
        std::size_t at = lines_.text().find(text, begin);
        if (at == std::string_view::npos) return std::nullopt;
        return at;
    }

    // Starts of the lines of `text` that sits at byte `at` of the file.
    std::vector<SourcePosition> lines_of(std::string_view text, std::size_t at) const {
        std::vector<SourcePosition> starts;
        auto [line, column] = lines_.position(at);
        starts.push_back({line, column});
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n') starts.push_back({++line, 1});
        return starts;
    }

    // Literal lines (code, HTML): each line of the file from where the
    // literal's line is its tail, else from the node's column.
    TextUnit literal_unit(UnitKind kind, std::string_view text, std::uint32_t first, std::uint32_t fallback_column) {
        // The lines are assumed to be consecutive file lines starting at `first`. Example: file
        // line "    x = 1" with literal line "x = 1" gives column 5. An empty literal line gets
        // the column just past the end of its file line.
        TextUnit u = unit(kind);
        if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        u.text = std::string(text);
        u.starts.clear();
        std::uint32_t line = first;
        std::size_t start = 0;
        while (true) {
            std::size_t end = text.find('\n', start);
            std::string_view part = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
            std::string_view source = lines_.line(line);
            std::uint32_t column = fallback_column;
            if (ends_with(source, part)) column = static_cast<std::uint32_t>(source.size() - part.size() + 1);
            u.starts.push_back({line, column});
            if (end == std::string_view::npos) break;
            start = end + 1;
            ++line;
        }
        return u;
    }

    // ---- headings and sections

    // Handles a heading; false when it is an ordinary block after all.
    bool heading(cmark_node* n, Body& body) {
        // Every top-level heading first yields a Heading unit and updates `heading_`, so the
        // heading's own unit carries its text as its heading.
        const int level = cmark_node_get_heading_level(n);
        std::vector<InlineUnit> found;
        Inlines title = InlineReader(found).read(n);
        const std::string plain = inlines_to_text(title, FlattenMode::Plain);
        heading_ = plain;
        TextUnit u = heading_unit(n);
        skill_.units.push_back(u);
        inline_units(u, found);

        // The first level-1 heading becomes the title only while no title exists and no depth-1
        // section has opened. A "###" before any "##" does not prevent it.
        if (level == 1 && !body.title && !seen_section_) {
            body.title = std::move(title);
            body.title_line = first_line(n);
            return true;
        }
        // Example: "##" gives depth 1, "###" gives 2 and "####" gives 3. Every open frame at the
        // same depth or deeper closes, so a new "##" closes the previous one and all of its
        // subsections.
        const int depth = level <= 2 ? 1 : level - 1;  // "#" after the title counts as "##"
        while (frames_.size() > 1 && frames_.back().level >= depth) close_frame();
        Frame frame;
        frame.level = depth;
        frame.last_line = last_line(n);
        // Only depth-1 headings are matched against the heading rules; deeper headings always
        // become plain Sections.
        const HeadingRule* rule = depth == 1 ? find_heading_rule(plain) : nullptr;
        if (rule) {
            blk::SkillBlock typed;
            typed.skill_type = rule->skill_type;
            typed.title = std::move(title);
            // Until its frame closes, the block's span covers only the heading line or lines.
            frame.block = make(std::move(typed), n);
        } else {
            blk::Section section;
            section.title = std::move(title);
            frame.block = make(std::move(section), n);
        }
        seen_section_ = seen_section_ || depth == 1;
        frames_.push_back(std::move(frame));
        return true;
    }

    TextUnit heading_unit(cmark_node* n) {
        const std::uint32_t first = first_line(n);
        std::uint32_t last = last_line(n);
        std::string_view line = lines_.line(first);
        std::size_t from = first_column(n) - 1;
        // Example: "## Setup ##" gives "Setup", but "## C#" keeps "C#". A closing run of '#' is
        // removed only after a space or tab, or when the text is nothing but '#'.
        if (from < line.size() && line[from] == '#') {
            // ATX: markers, then the text, then optional closing markers.
            while (from < line.size() && line[from] == '#') ++from;
            while (from < line.size() && (line[from] == ' ' || line[from] == '\t')) ++from;
            std::string_view text = trim_right(line.substr(from));
            std::size_t hashes = text.size();
            while (hashes > 0 && text[hashes - 1] == '#') --hashes;
            if (hashes == 0 || text[hashes - 1] == ' ' || text[hashes - 1] == '\t') text = trim_right(text.substr(0, hashes));
            TextUnit u = unit(UnitKind::Heading);
            u.text = std::string(text);
            u.starts.front() = {first, static_cast<std::uint32_t>(from + 1)};
            return u;
        }
        // Setext: every line but the underline.
        if (last > first) --last;
        TextUnit u = slice_unit(UnitKind::Heading, n, first, last);
        return u;
    }

    // Appending always extends the receiving frame's `last_line`, so spans widen up the stack as
    // frames close.
    void append(Block b, std::uint32_t last) {
        Frame& top = frames_.back();
        if (top.level > 0) children_of(top.block).push_back(std::move(b));
        else root_.push_back(std::move(b));
        top.last_line = std::max(top.last_line, last);
    }

    void close_frame() {
        Frame frame = std::move(frames_.back());
        frames_.pop_back();
        // The first line is recovered from the span start that `make` set at the heading, and the
        // span is then widened to the frame's last line.
        auto [first, unused] = lines_.position(frame.block.span.start);
        (void)unused;
        frame.block.span = span_of(first, frame.last_line);
        append(std::move(frame.block), frame.last_line);
    }

    Blocks& children_of_root() { return root_; }

    // ---- block conversion

    std::optional<Block> block(cmark_node* n, Context context) {
        switch (cmark_node_get_type(n)) {
            case CMARK_NODE_PARAGRAPH: return paragraph(n, context);
            // Headings inside quotes or list items open no frame. They become empty Sections in
            // place, but still update `heading_` for the units that follow.
            case CMARK_NODE_HEADING: {
                // A heading inside a container: a section of its own, kept in place.
                std::vector<InlineUnit> found;
                Inlines title = InlineReader(found).read(n);
                heading_ = inlines_to_text(title, FlattenMode::Plain);
                TextUnit u = heading_unit(n);
                skill_.units.push_back(u);
                inline_units(u, found);
                blk::Section section;
                section.title = std::move(title);
                return make(std::move(section), n);
            }
            case CMARK_NODE_CODE_BLOCK: return code_block(n);
            case CMARK_NODE_HTML_BLOCK: return html_block(n);
            case CMARK_NODE_BLOCK_QUOTE: {
                blk::BlockQuote quote;
                for (cmark_node* c = cmark_node_first_child(n); c; c = cmark_node_next(c))
                    if (auto b = block(c, Context::Quote)) quote.content.push_back(std::move(*b));
                return make(std::move(quote), n);
            }
            case CMARK_NODE_LIST: return list(n);
            case CMARK_NODE_THEMATIC_BREAK: return make(blk::ThematicBreak{}, n);
            default: break;
        }
        // The table node comes from an extension and has no fixed node type, so it is recognised
        // by its type name.
        if (type_string(n) == "table") return table(n);
        // Anything else (footnote definitions, extension blocks): its text as a paragraph.
        TextUnit u = slice_unit(UnitKind::Prose, n, first_line(n), last_line(n));
        blk::Paragraph p{Inlines{inl::Text{u.text}}};
        skill_.units.push_back(std::move(u));
        return make(std::move(p), n);
    }

    // The unit kind depends only on the context: list-item paragraphs, including later ones, are
    // ListItem, and quoted paragraphs are Quote.
    Block paragraph(cmark_node* n, Context context) {
        std::vector<InlineUnit> found;
        Inlines content = InlineReader(found).read(n);
        const UnitKind kind = context == Context::Item    ? UnitKind::ListItem
                              : context == Context::Quote ? UnitKind::Quote
                                                          : UnitKind::Prose;
        TextUnit u = slice_unit(kind, n, first_line(n), last_line(n));
        skill_.units.push_back(u);
        inline_units(u, found);
        return make(blk::Paragraph{std::move(content)}, n);
    }

    Block code_block(cmark_node* n) {
        int fence_length = 0, fence_offset = 0;
        char fence_char = 0;
        const bool fenced = cmark_node_get_fenced(n, &fence_length, &fence_offset, &fence_char) != 0;
        std::string_view info = cmark_node_get_fence_info(n) ? cmark_node_get_fence_info(n) : "";
        std::string_view language = trim(info);
        // The language is the info string's first word, cut at a space, tab or '{'. Example:
        // "python {linenos}" gives "python".
        language = language.substr(0, std::min(language.find_first_of(" \t{"), language.size()));
        std::string_view code = literal(n);
        // A fenced block's content starts on the line after the opening fence; an indented block's
        // content starts on its own first line.
        TextUnit u = literal_unit(UnitKind::CodeBlock, code, first_line(n) + (fenced ? 1 : 0), first_column(n));
        u.language = std::string(language);
        // An empty code block makes no unit, but the block itself is still kept.
        if (!u.text.empty()) skill_.units.push_back(std::move(u));
        blk::CodeBlock block;
        if (!language.empty()) block.lang = std::string(language);
        block.code = std::string(code);
        if (!block.code.empty() && block.code.back() == '\n') block.code.pop_back();
        return make(std::move(block), n);
    }

    Block html_block(cmark_node* n) {
        std::string_view html = literal(n);
        std::string_view trimmed = trim(html);
        TextUnit u = literal_unit(UnitKind::Html, html, first_line(n), first_column(n));
        // A block starting with a comment is reported only as an HtmlComment unit, placed through
        // the Html unit's line starts. When "-->" is missing, everything after "<!--" is kept.
        if (starts_with(trimmed, "<!--")) {
            // The inside of the comment: after "<!--", before "-->".
            std::size_t open = u.text.find("<!--");
            std::size_t close = u.text.find("-->", open + 4);
            std::string inside = u.text.substr(open + 4, close == std::string::npos ? std::string::npos : close - open - 4);
            TextUnit c = unit(UnitKind::HtmlComment);
            place(c, inside, u, open + 4);
            u = std::move(c);
        }
        skill_.units.push_back(std::move(u));
        // Raw HTML is stored in the model as a code block with language "html".
        blk::CodeBlock block;
        block.lang = "html";
        block.code = std::string(html);
        if (!block.code.empty() && block.code.back() == '\n') block.code.pop_back();
        return make(std::move(block), n);
    }

    Block list(cmark_node* n) {
        blk::List out;
        out.ordered = cmark_node_get_list_type(n) == CMARK_ORDERED_LIST;
        for (cmark_node* item = cmark_node_first_child(n); item; item = cmark_node_next(item)) {
            ListItem li;
            cmark_node* c = cmark_node_first_child(item);
            // An item's leading paragraph becomes its inline content; every later child,
            // paragraphs included, becomes a child block.
            if (c && cmark_node_get_type(c) == CMARK_NODE_PARAGRAPH) {
                Block p = paragraph(c, Context::Item);
                li.content = std::move(std::get<blk::Paragraph>(p.kind).content);
                c = cmark_node_next(c);
            }
            for (; c; c = cmark_node_next(c))
                if (auto b = block(c, Context::Item)) li.children.push_back(std::move(*b));
            out.items.push_back(std::move(li));
        }
        return make(std::move(out), n);
    }

    // Cells of one table row as written: text and column, split at pipes
    // that no backslash escapes.
    // (cmark-gfm's table column is not the row's when the table interrupts a
    // paragraph, so the row is read from its line's start, past quote markers.)
    std::vector<std::pair<std::string_view, std::uint32_t>> row_cells(std::uint32_t line) const {
        std::string_view text = lines_.line(line);
        std::size_t i = 0;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '>')) ++i;
        if (i < text.size() && text[i] == '|') ++i;
        std::vector<std::pair<std::string_view, std::uint32_t>> cells;
        std::size_t start = i;
        auto close = [&](std::size_t end) {
            std::size_t a = start, b = end;
            while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
            while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
            cells.emplace_back(text.substr(a, b - a), static_cast<std::uint32_t>(a + 1));
        };
        for (; i < text.size(); ++i) {
            // A backslash skips the byte after it, so "\|" stays inside its cell.
            if (text[i] == '\\') {
                ++i;
            } else if (text[i] == '|') {
                close(i);
                start = i + 1;
            }
        }
        if (!trim_right(text.substr(std::min(start, text.size()))).empty()) close(text.size());
        return cells;
    }

    // A table's rows are consecutive lines: the header, the delimiter row, then
    // one line per row up to the table's last line. (When a table interrupts a
    // paragraph, cmark-gfm gives its header row the paragraph's line.)
    Block table(cmark_node* n) {
        blk::Table out;
        std::uint32_t rows = 0;
        for (cmark_node* row = cmark_node_first_child(n); row; row = cmark_node_next(row)) ++rows;
        const std::uint32_t last = last_line(n);
        const std::uint32_t header_line = last >= rows + first_line(n) ? last - rows : first_line(n);
        std::uint32_t next_line = header_line;
        for (cmark_node* row = cmark_node_first_child(n); row; row = cmark_node_next(row)) {
            const bool header = type_string(row) == "table_header" || cmark_gfm_extensions_get_table_row_is_header(row);
            const std::uint32_t line = next_line;
            // After the header the delimiter row is skipped.
            next_line += header ? 2 : 1;
            auto written = row_cells(line);
            Row cells;
            std::size_t index = 0;
            for (cmark_node* cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell), ++index) {
                std::vector<InlineUnit> found;
                cells.push_back(InlineReader(found).read(cell));
                TextUnit u = unit(UnitKind::TableCell);
                // A cell's unit uses the text as written when the line split found that cell.
                // Otherwise it uses the cell's flattened inlines at the table's column.
                if (index < written.size()) {
                    u.text = std::string(written[index].first);
                    u.starts.front() = {line, written[index].second};
                } else {
                    u.text = inlines_to_text(cells.back(), FlattenMode::Plain);
                    u.starts.front() = {line, first_column(n)};
                }
                // Empty cells produce no unit and therefore no inline units either.
                if (!u.text.empty()) {
                    skill_.units.push_back(u);
                    inline_units(u, found);
                }
            }
            if (header) out.headers = std::move(cells);
            else out.rows.push_back(std::move(cells));
        }
        return make(std::move(out), n);
    }

    const LineTable& lines_;
    // The lines table must outlive the reader; `frames_[0]` is always the root frame while `read`
    // runs.
    std::uint32_t offset_;  // file line of the body's line 0
    SkillRead& skill_;
    std::string heading_;
    bool seen_section_ = false;
    std::vector<Frame> frames_;
    Blocks root_;
};

}  // namespace

// A fresh reader for each call, because the frame stack and heading state are single-use.
Body read_body(const LineTable& lines, std::uint32_t first_line, SkillRead& skill) {
    return BodyReader(lines, first_line, skill).read();
}

}  // namespace wek::reader
