// Markdown renderer: one pass over the document into one growing buffer.
// Block quotes and the non-list children of list items are rendered into a
// buffer of their own first, because every line of theirs gets a prefix.
#include "wek/markdown.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

#include "wek/flatten.hpp"
#include "wek/text.hpp"

namespace wek {
namespace {

// Level-1 headings belong to the document title, so top-level blocks, and the contents of quotes
// and list items, begin at depth 2: a top-level section renders as "## ".
constexpr std::size_t kTopDepth = 2;

// label_of indexes this table by the numeric value of a semantic block's type, so the entries must
// keep the order of that enum.
constexpr std::array<std::string_view, 9> kSemanticLabels = {
    "Claim", "Evidence", "Definition", "Theorem", "Assumption",
    "Result", "Conclusion", "Requirement", "Recommendation",
};

// Indexed by a callout's type value through label_of, like the semantic labels.
constexpr std::array<std::string_view, 4> kCalloutLabels = {"Note", "Warning", "Info", "Tip"};

// Headings of skill blocks by type; a `Skill` block is headed by its name instead.
constexpr std::array<std::string_view, 17> kSkillLabels = {
    "Skill",         "Steps",      "Verification", "Prerequisites", "Expected Output",
    "Decision",      "Tools",      "Fallback",     "Anti-patterns", "Examples",
    "Scenario",      "Artifact Skill", "Input Schema", "Template", "Binding",
    "Generate",      "Export",
};

// Casts the enum straight to an index without a bounds check, so every value of `Enum` must be
// below N.
template <class Enum, std::size_t N>
std::string_view label_of(const std::array<std::string_view, N>& table, Enum e) {
    return table[static_cast<std::size_t>(e)];
}

void append_md(std::string& out, const Inlines& xs) {
    append_inlines_text(out, xs, FlattenMode::Markdown);
}

void append_heading_marks(std::string& out, std::size_t depth) { out.append(depth, '#'); }

// Makes the buffer end with a blank line (an empty buffer gets one too).
void separate(std::string& out) {
    // "a" gains "\n\n", "a\n" gains "\n", and "a\n\n" is left as it is, so a block always follows
    // exactly one blank line whatever its predecessor ended with.
    if (ends_with(out, "\n\n")) return;
    out.append(ends_with(out, "\n") ? "\n" : "\n\n");
}

// Calls `f` with each line of `text`: split at "\n", a carriage return before
// it dropped; a final line feed does not start another line.
template <class F>
void for_each_line(std::string_view text, F&& f) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) {
            f(text.substr(pos));
            return;
        }
        std::string_view line = text.substr(pos, nl - pos);
        // A CRLF source line comes out without its "\r", so prefixes added by callers never land
        // after a carriage return.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        f(line);
        pos = nl + 1;
    }
}

// Whole seconds, halves to even; non-finite values as "inf", "-inf", "NaN".
void append_whole_seconds(std::string& out, double seconds) {
    if (std::isnan(seconds)) return (void)out.append("NaN");
    if (std::isinf(seconds)) return (void)out.append(seconds < 0 ? "-inf" : "inf");
    // The default floating-point environment rounds to nearest, ties to even.
    double whole = std::nearbyint(seconds);
    // A finite double in fixed notation with no decimals has at most about 309 digits plus sign,
    // so 400 bytes always holds it.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, whole, std::chars_format::fixed, 0);
    out.append(buf, r.ptr);
}

void emit_block(std::string& out, const Block& block, std::size_t depth);
void emit_list(std::string& out, const std::vector<ListItem>& items, bool ordered, std::size_t indent);

// Each child, the first included, is preceded by a blank line, which puts one between a heading
// and its first child.
void emit_children(std::string& out, const Blocks& children, std::size_t depth) {
    for (const auto& child : children) {
        separate(out);
        emit_block(out, child, depth);
    }
}

void emit_table_line(std::string& out, const std::vector<Cell>& cells) {
    out.push_back('|');
    for (const auto& cell : cells) {
        out.push_back(' ');
        append_md(out, cell);
        out.append(" |");
    }
    out.push_back('\n');
}

// The delimiter row has one cell per header; body rows are written with however many cells they
// hold. Two headers give "| --- | --- |".
void emit_table(std::string& out, const blk::Table& t) {
    emit_table_line(out, t.headers);
    out.push_back('|');
    for (std::size_t i = 0; i < t.headers.size(); ++i) out.append(" --- |");
    out.push_back('\n');
    for (const auto& row : t.rows) emit_table_line(out, row);
}

// Children are joined by a single "\n" on top of the one each block ends with, which gives a blank
// line that becomes a bare ">" line. Trimming the end first keeps trailing ">" lines from
// appearing. Contents restart at depth 2 whatever the quote's own depth.
void emit_quote(std::string& out, const blk::BlockQuote& q) {
    std::string inner;
    for (std::size_t i = 0; i < q.content.size(); ++i) {
        if (i > 0) inner.push_back('\n');
        emit_block(inner, q.content[i], kTopDepth);
    }
    for_each_line(trim_end(inner), [&](std::string_view line) {
        if (line.empty()) return (void)out.append(">\n");
        out.append("> ");
        out.append(line);
        out.push_back('\n');
    });
}

// Renders as a plain link such as "[Talk (12s)](src)"; a duration of 12.5 rounds to even, giving
// "12s". Without a caption the fallback label is the link text.
void emit_media(std::string& out, const blk::Media& m, std::string_view fallback_label) {
    out.push_back('[');
    if (m.caption) append_md(out, *m.caption);
    else out.append(fallback_label);
    if (m.meta.duration) {
        out.append(" (");
        append_whole_seconds(out, *m.meta.duration);
        out.append("s)");
    }
    out.append("](");
    out.append(m.src);
    out.append(")\n");
}

void emit_figure(std::string& out, const blk::Figure& f) {
    out.append("![");
    // The alt text wins over the caption and is written as it stands; with neither, the brackets
    // stay empty.
    if (f.meta.alt) out.append(*f.meta.alt);
    else if (f.caption) append_md(out, *f.caption);
    out.append("](");
    out.append(f.src);
    out.append(")\n");
}

void emit_code(std::string& out, const blk::CodeBlock& c) {
    out.append("```");
    if (c.lang) out.append(*c.lang);
    out.push_back('\n');
    // Trailing whitespace of the code is trimmed so the closing fence follows the last code line
    // directly.
    out.append(trim_end(c.code));
    out.append("\n```\n");
}

bool is_step(const Block& b) {
    const auto* s = std::get_if<blk::SkillBlock>(&b.kind);
    return s && s->skill_type == SkillBlockType::Step;
}

// A `Skill` block: its name as heading, its steps gathered into one
// numbered list under "Steps", then its other children.
void emit_skill(std::string& out, const blk::SkillBlock& s, std::size_t depth) {
    append_heading_marks(out, depth);
    out.push_back(' ');
    if (s.title) append_md(out, *s.title);
    else if (auto name = s.attrs.get("name")) out.append(*name);
    else out.append("Skill");
    out.push_back('\n');
    if (!s.content.empty()) {
        out.push_back('\n');
        append_md(out, s.content);
        out.push_back('\n');
    }
    bool steps_started = false;
    // Steps are gathered from wherever they sit among the children and emitted first, one line
    // each with the "order" attribute (or "1") as number; only each step's content is written.
    for (const auto& child : s.children) {
        if (!is_step(child)) continue;
        if (!steps_started) {
            out.push_back('\n');
            append_heading_marks(out, depth + 1);
            out.append(" Steps\n\n");
            steps_started = true;
        }
        const auto& step = std::get<blk::SkillBlock>(child.kind);
        auto order = step.attrs.get("order");
        out.append(order ? *order : std::string_view("1"));
        out.append(". ");
        append_md(out, step.content);
        out.push_back('\n');
    }
    // The remaining children follow in their own order, one heading level below the skill.
    for (const auto& child : s.children) {
        if (is_step(child)) continue;
        separate(out);
        emit_block(out, child, depth + 1);
    }
}

void emit_skill_block(std::string& out, const blk::SkillBlock& s, std::size_t depth) {
    // Any type other than Skill is headed by its entry in kSkillLabels, indexed by skill_type.
    if (s.skill_type == SkillBlockType::Skill) return emit_skill(out, s, depth);
    append_heading_marks(out, depth);
    out.push_back(' ');
    out.append(label_of(kSkillLabels, s.skill_type));
    out.push_back('\n');
    if (!s.content.empty()) {
        out.push_back('\n');
        append_md(out, s.content);
        out.push_back('\n');
    }
    emit_children(out, s.children, depth + 1);
}

// Visitor over the block variant; `depth` is the number of "#" marks used by sections and skill
// blocks, and lists ignore it, always starting at indent 0.
struct BlockWriter {
    std::string& out;
    std::size_t depth;

    void operator()(const blk::Section& s) {
        append_heading_marks(out, depth);
        out.push_back(' ');
        append_md(out, s.title);
        out.push_back('\n');
        // Children render one level deeper, so a section under a top-level "## T" gets "### ".
        emit_children(out, s.children, depth + 1);
    }
    void operator()(const blk::Paragraph& p) {
        append_md(out, p.content);
        out.push_back('\n');
    }
    void operator()(const blk::SemanticBlock& s) {
        out.append("**");
        out.append(label_of(kSemanticLabels, s.block_type));
        out.append(":**");
        if (s.title) {
            out.push_back(' ');
            append_md(out, *s.title);
        }
        out.append("\n\n");
        append_md(out, s.content);
        out.push_back('\n');
    }
    // The whole callout is one line starting with "> **Label:** ", followed by its inlines.
    void operator()(const blk::Callout& c) {
        out.append("> **");
        out.append(label_of(kCalloutLabels, c.callout_type));
        out.append(":** ");
        append_md(out, c.content);
        out.push_back('\n');
    }
    void operator()(const blk::Table& t) { emit_table(out, t); }
    void operator()(const blk::Figure& f) { emit_figure(out, f); }
    void operator()(const blk::Audio& a) { emit_media(out, a, "Audio"); }
    void operator()(const blk::Video& v) { emit_media(out, v, "Video"); }
    void operator()(const blk::CodeBlock& c) { emit_code(out, c); }
    void operator()(const blk::BlockQuote& q) { emit_quote(out, q); }
    void operator()(const blk::List& l) { emit_list(out, l.items, l.ordered, 0); }
    void operator()(const blk::SkillBlock& s) { emit_skill_block(out, s, depth); }
    void operator()(const blk::ThematicBreak&) { out.append("---\n"); }
};

void emit_block(std::string& out, const Block& block, std::size_t depth) {
    std::visit(BlockWriter{out, depth}, block.kind);
}

// Ordered items are numbered by position from 1. A nested list is emitted directly at indent + 2;
// any other child is rendered at depth 2 into child_text, which is reused between children, and
// each of its lines is shifted by indent + 2 spaces. At indent 0, an item "a" with a paragraph "p"
// gives "- a\n  p\n".
void emit_list(std::string& out, const std::vector<ListItem>& items, bool ordered, std::size_t indent) {
    std::string child_text;
    std::size_t n = 0;
    for (const auto& item : items) {
        ++n;
        out.append(indent, ' ');
        if (ordered) {
            out.append(std::to_string(n));
            out.append(". ");
        } else {
            out.append("- ");
        }
        append_md(out, item.content);
        out.push_back('\n');
        for (const auto& child : item.children) {
            if (const auto* sub = std::get_if<blk::List>(&child.kind)) {
                emit_list(out, sub->items, sub->ordered, indent + 2);
                continue;
            }
            child_text.clear();
            emit_block(child_text, child, kTopDepth);
            for_each_line(child_text, [&](std::string_view line) {
                out.append(indent + 2, ' ');
                out.append(line);
                out.push_back('\n');
            });
        }
    }
}

std::string emit_markdown(const Document& doc) {
    std::string out;
    bool titled = false;
    // The title is trimmed and written as the only level-1 heading; the first block is still
    // separated from it by a blank line.
    if (auto it = doc.metadata.find("title"); it != doc.metadata.end()) {
        out.append("# ");
        out.append(trim(it->second));
        out.push_back('\n');
        titled = true;
    }
    for (std::size_t i = 0; i < doc.blocks.size(); ++i) {
        if (i > 0 || titled) separate(out);
        emit_block(out, doc.blocks[i], kTopDepth);
    }
    // A document with no title and no blocks renders as the empty string, not a lone newline.
    if (out.empty()) return out;
    // Whatever the last block left behind, the text ends with exactly one "\n".
    out.resize(trim_end(out).size());
    out.push_back('\n');
    return out;
}

}  // namespace

std::string render_markdown(const Document& doc) { return emit_markdown(doc); }

}  // namespace wek
