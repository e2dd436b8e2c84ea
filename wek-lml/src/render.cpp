// LML renderer: one pass over the document into one growing buffer. Four
// modes share the bracket syntax ("[TAG attrs] ... [/TAG]"); the aggressive
// mode writes a terse line syntax with "@" words instead.
#include "wek/lml.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

#include "wek/flatten.hpp"
#include "wek/format.hpp"

namespace wek {
namespace {

// Explains the short tags; written first in the conservative and moderate modes.
constexpr std::string_view kLegend =
    "# Tags: SK=Skill ST=Step VER=Verify PRE=Precondition OC=OutputContract DEC=Decision "
    "TL=Tool FB=Fallback RF=RedFlag EX=Example CL=Claim EV=Evidence DEF=Definition "
    "THM=Theorem ASM=Assumption RES=Result CON=Conclusion REQ=Requirement "
    "REC=Recommendation N=Note W=Warning I=Info T=Tip\n";
// Pins the legend's byte length, so any edit to the tag list above must update this count or the
// build fails.
static_assert(kLegend.size() == 280);

// Tag tables, indexed by the enumeration value.
struct Tags {
    // The bracket tag written in the standard and skill-compact modes.
    std::string_view long_tag;
    // The bracket tag written in the conservative and moderate modes, where the legend line
    // explains it.
    std::string_view short_tag;
    std::string_view word;  // aggressive mode, "@" included
};

// Rows must follow the order of the block-type enumeration, because tags_of() uses the enumeration
// value as a plain array index.
constexpr std::array<Tags, 9> kSemanticTags = {{
    {"CLAIM", "CL", "@claim"},
    {"EVIDENCE", "EV", "@evidence"},
    {"DEFINITION", "DEF", "@definition"},
    {"THEOREM", "THM", "@theorem"},
    {"ASSUMPTION", "ASM", "@assumption"},
    {"RESULT", "RES", "@result"},
    {"CONCLUSION", "CON", "@conclusion"},
    {"REQUIREMENT", "REQ", "@requirement"},
    {"RECOMMENDATION", "REC", "@recommendation"},
}};

// Callouts keep their long tag in the aggressive mode.
constexpr std::array<Tags, 4> kCalloutTags = {{
    {"NOTE", "N", "NOTE"},
    {"WARNING", "W", "WARNING"},
    {"INFO", "I", "INFO"},
    {"TIP", "T", "TIP"},
}};

// Indexed by SkillBlockType. The last seven short tags have no entry in kLegend, so in the
// conservative and moderate modes they appear unexplained.
constexpr std::array<Tags, 17> kSkillTags = {{
    {"SKILL", "SK", "@skill"},
    {"STEP", "ST", "@step"},
    {"VERIFY", "VER", "@verify"},
    {"PRECONDITION", "PRE", "@pre"},
    {"OUTPUT_CONTRACT", "OC", "@output"},
    {"DECISION", "DEC", "@decision"},
    {"TOOL", "TL", "@tool"},
    {"FALLBACK", "FB", "@fallback"},
    {"RED_FLAG", "RF", "@redflag"},
    {"EXAMPLE", "EX", "@example"},
    {"SCENARIO", "SCN", "@scenario"},
    {"ARTIFACT_SKILL", "ART", "@artifact_skill"},
    {"INPUT_SCHEMA", "INP", "@input_schema"},
    {"TEMPLATE", "TPL", "@template"},
    {"BINDING", "BND", "@binding"},
    {"GENERATE", "GEN", "@generate"},
    {"EXPORT", "EXP", "@export"},
}};

template <std::size_t N, class Enum>
const Tags& tags_of(const std::array<Tags, N>& table, Enum e) {
    // Precondition: the enumeration value is below N. The value is used directly as the index,
    // with no lookup by name.
    return table[static_cast<std::size_t>(e)];
}

std::string_view skill_block_tag(SkillBlockType t) { return tags_of(kSkillTags, t).long_tag; }
std::string_view skill_block_tag_short(SkillBlockType t) { return tags_of(kSkillTags, t).short_tag; }

// Only the conservative and moderate modes take short tags; the aggressive mode never reaches the
// bracket writer.
bool uses_short_tags(LmlMode mode) { return mode == LmlMode::Conservative || mode == LmlMode::Moderate; }

std::string_view tag_for(const Tags& tags, LmlMode mode) {
    return uses_short_tags(mode) ? tags.short_tag : tags.long_tag;
}

// ---- numbers --------------------------------------------------------------

template <class Int>
void append_uint(std::string& out, Int v) {
    char buf[24];
    // 24 bytes hold the 20 digits of the largest 64-bit unsigned value. Only the bytes up to the
    // end pointer returned by to_chars are appended.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Shortest round-trip decimal in positional notation; whole values without a
// fractional part (90, not 90.0); non-finite values as "inf", "-inf", "NaN".
void append_number(std::string& out, double v) {
    // NaN and the infinities are handled first, so the digit routine only ever sees finite values.
    if (std::isnan(v)) return (void)out.append("NaN");
    if (std::isinf(v)) return (void)out.append(v < 0 ? "-inf" : "inf");
    append_positional(out, shortest_digits(v), false);
}

// ---- inline content -------------------------------------------------------

void emit_inlines_plain(std::string& out, const Inlines& xs) { append_flattened<kLmlText>(out, xs); }

// ---- attributes -----------------------------------------------------------

// Bare when non-empty and free of space, double quote and "]"; otherwise
// between double quotes, nothing escaped inside.
void append_attr_value(std::string& out, std::string_view value) {
    // Examples: main is written bare, while "two words", an empty value and "a]b" are each wrapped
    // in double quotes.
    bool bare = !value.empty() && value.find_first_of(" \"]") == std::string_view::npos;
    if (!bare) out.push_back('"');
    out.append(value);
    if (!bare) out.push_back('"');
}

void emit_attr_pair(std::string& out, std::string_view key, std::string_view value) {
    out.append(key);
    out.push_back('=');
    append_attr_value(out, value);
}

// The id always comes first, then the other pairs in their stored order. Each pair is preceded by
// one space, so the result can follow a tag name directly.
void emit_attrs(std::string& out, const Attrs& attrs) {
    if (attrs.id) {
        out.push_back(' ');
        emit_attr_pair(out, "id", *attrs.id);
    }
    for (const auto& [key, value] : attrs.pairs) {
        out.push_back(' ');
        emit_attr_pair(out, key, value);
    }
}

// Fields are written in the fixed order alt, width, height, duration, mime, poster, and absent
// ones are skipped. Width and height are bare integers, e.g. " width=640 height=480".
void emit_media_meta_attrs(std::string& out, const MediaMeta& meta) {
    if (meta.alt) {
        out.push_back(' ');
        emit_attr_pair(out, "alt", *meta.alt);
    }
    if (meta.width) {
        out.append(" width=");
        append_uint(out, *meta.width);
    }
    if (meta.height) {
        out.append(" height=");
        append_uint(out, *meta.height);
    }
    if (meta.duration) {
        // Only a positional number; never needs quotes.
        out.append(" duration=");
        append_number(out, *meta.duration);
    }
    if (meta.mime) {
        out.push_back(' ');
        emit_attr_pair(out, "mime", *meta.mime);
    }
    if (meta.poster) {
        out.push_back(' ');
        emit_attr_pair(out, "poster", *meta.poster);
    }
}

// Writes "(id=a, k=v)", with ", " between pairs and every value unquoted. Nothing is written when
// there is neither an id nor a pair.
void emit_attrs_aggressive(std::string& out, const Attrs& attrs) {
    if (!attrs.id && attrs.pairs.empty()) return;
    out.push_back('(');
    bool first = true;
    if (attrs.id) {
        out.append("id=");
        out.append(*attrs.id);
        first = false;
    }
    for (const auto& [key, value] : attrs.pairs) {
        if (!first) out.append(", ");
        first = false;
        out.append(key);
        out.push_back('=');
        out.append(value);
    }
    out.push_back(')');
}

// The mime type is not written in this mode.
void emit_media_meta_aggressive(std::string& out, const MediaMeta& meta) {
    // Each field starts with ", " because the caller has already written src, e.g. "src=a.png,
    // alt=cat, w=640".
    if (meta.alt) {
        out.append(", alt=");
        append_attr_value(out, *meta.alt);
    }
    if (meta.width) {
        out.append(", w=");
        append_uint(out, *meta.width);
    }
    if (meta.height) {
        out.append(", h=");
        append_uint(out, *meta.height);
    }
    if (meta.duration) {
        out.append(", dur=");
        append_number(out, *meta.duration);
    }
    if (meta.poster) {
        out.append(", poster=");
        append_attr_value(out, *meta.poster);
    }
}

// ---- shared pieces --------------------------------------------------------

void emit_table_line(std::string& out, const std::vector<Cell>& cells) {
    // Writes one row as "| a | b |", with each cell flattened to plain text between single spaces.
    out.push_back('|');
    for (const auto& cell : cells) {
        out.push_back(' ');
        emit_inlines_plain(out, cell);
        out.append(" |");
    }
    out.push_back('\n');
}

void emit_table_rows(std::string& out, const std::vector<Cell>& headers, const std::vector<Row>& rows) {
    emit_table_line(out, headers);
    out.push_back('|');
    // One " --- |" per header, so two headers give "| --- | --- |". Body rows are then written
    // with however many cells each one holds.
    for (std::size_t i = 0; i < headers.size(); ++i) out.append(" --- |");
    out.push_back('\n');
    for (const auto& row : rows) emit_table_line(out, row);
}

// The code as stored, ending with a line feed.
void emit_code_body(std::string& out, const std::string& code) {
    out.append(code);
    // "x" becomes "x\n" and an empty body becomes "\n", so the closing tag or fence always starts
    // its own line.
    if (code.empty() || code.back() != '\n') out.push_back('\n');
}

void emit_optional_text(std::string& out, std::string_view lead, const std::optional<Inlines>& text) {
    if (!text) return;
    out.append(lead);
    emit_inlines_plain(out, *text);
}

void emit_block_mode(std::string& out, const Block& block, std::size_t depth, LmlMode mode);
void emit_block_aggressive(std::string& out, const Block& block, std::size_t depth);

// Items numbered from 1 when ordered; one blank line after the list.
template <class EmitChild>
void emit_list_items(std::string& out, const blk::List& l, EmitChild&& emit_child) {
    // Every item is counted, so in an ordered list the third item is written as "3. ".
    std::size_t n = 0;
    for (const auto& item : l.items) {
        ++n;
        if (l.ordered) {
            append_uint(out, n);
            out.append(". ");
        } else {
            out.append("- ");
        }
        emit_inlines_plain(out, item.content);
        out.push_back('\n');
        // Child blocks follow their item's line, one level deeper, before the next item starts.
        for (const auto& child : item.children) emit_child(child);
    }
    out.push_back('\n');
}

// ---- bracket syntax -------------------------------------------------------

struct BracketWriter {
    std::string& out;
    // Nesting level of the block being written; children() passes depth + 1 to each child.
    std::size_t depth;
    LmlMode mode;

    void children(const Blocks& blocks) {
        for (const auto& b : blocks) emit_block_mode(out, b, depth + 1, mode);
    }

    // Unlike the other bracket blocks, the title is not optional: "] " and the title line are
    // always written, and the closer has no blank line after it.
    void operator()(const blk::Section& s) {
        out.append("[SECTION");
        emit_attrs(out, s.attrs);
        out.append("] ");
        emit_inlines_plain(out, s.title);
        out.push_back('\n');
        children(s.children);
        out.append("[/SECTION]\n");
    }
    void operator()(const blk::Paragraph& p) {
        emit_inlines_plain(out, p.content);
        out.append("\n\n");
    }
    // Same shape as a childless skill block: tag and attributes, optional title after a space,
    // content, then a blank line and no closer.
    void operator()(const blk::SemanticBlock& s) {
        out.push_back('[');
        out.append(tag_for(tags_of(kSemanticTags, s.block_type), mode));
        emit_attrs(out, s.attrs);
        out.push_back(']');
        emit_optional_text(out, " ", s.title);
        out.push_back('\n');
        emit_inlines_plain(out, s.content);
        out.append("\n\n");
    }
    // Callouts carry no attributes in this syntax; the tag and content share one line.
    void operator()(const blk::Callout& c) {
        out.push_back('[');
        out.append(tag_for(tags_of(kCalloutTags, c.callout_type), mode));
        out.append("] ");
        emit_inlines_plain(out, c.content);
        out.append("\n\n");
    }
    void operator()(const blk::Table& t) {
        out.append("[TABLE");
        emit_attrs(out, t.attrs);
        out.push_back(']');
        emit_optional_text(out, " ", t.caption);
        out.push_back('\n');
        emit_table_rows(out, t.headers, t.rows);
        out.append("[/TABLE]\n\n");
    }
    // src is always written, after the block's attributes and before the media fields, e.g.
    // "[FIGURE id=f1 src=a.png alt=cat] Caption".
    void media(std::string_view open, const blk::Media& m) {
        out.append(open);
        emit_attrs(out, m.attrs);
        out.push_back(' ');
        emit_attr_pair(out, "src", m.src);
        emit_media_meta_attrs(out, m.meta);
        out.push_back(']');
        emit_optional_text(out, " ", m.caption);
        out.append("\n\n");
    }
    void operator()(const blk::Figure& f) { media("[FIGURE", f); }
    void operator()(const blk::Audio& a) { media("[AUDIO", a); }
    void operator()(const blk::Video& v) { media("[VIDEO", v); }
    void operator()(const blk::CodeBlock& c) {
        out.append("[CODE");
        if (c.lang) {
            out.push_back(' ');
            emit_attr_pair(out, "lang", *c.lang);
        }
        out.append("]\n");
        emit_code_body(out, c.code);
        out.append("[/CODE]\n\n");
    }
    void operator()(const blk::BlockQuote& q) {
        out.append("[QUOTE]\n");
        children(q.content);
        out.append("[/QUOTE]\n\n");
    }
    void operator()(const blk::List& l) {
        emit_list_items(out, l, [this](const Block& b) { emit_block_mode(out, b, depth + 1, mode); });
    }
    void operator()(const blk::SkillBlock& s) {
        // In the skill-compact mode an Example block is dropped together with all its children;
        // every other bracket mode writes it.
        if (mode == LmlMode::SkillCompact && s.skill_type == SkillBlockType::Example) return;
        std::string_view tag = uses_short_tags(mode) ? skill_block_tag_short(s.skill_type)
                                                     : skill_block_tag(s.skill_type);
        out.push_back('[');
        out.append(tag);
        emit_attrs(out, s.attrs);
        out.push_back(']');
        emit_optional_text(out, " ", s.title);
        out.push_back('\n');
        // Empty content writes no line at all, so children follow the title line directly.
        if (!s.content.empty()) {
            emit_inlines_plain(out, s.content);
            out.push_back('\n');
        }
        children(s.children);
        // A childless skill keeps its closer except in the moderate mode.
        bool closer = !s.children.empty() ||
                      (s.skill_type == SkillBlockType::Skill && mode <= LmlMode::Conservative);
        // Relies on the mode order Standard < SkillCompact < Conservative. A childless block of
        // any other skill type, such as a step, gets no closer in any mode. For example, a
        // childless step in the standard mode ends after its content line and one blank line.
        if (closer) {
            out.append("[/");
            out.append(tag);
            out.append("]\n");
        }
        out.push_back('\n');
    }
    void operator()(const blk::ThematicBreak&) { out.append("---\n\n"); }
};

// ---- terse syntax ---------------------------------------------------------

struct TerseWriter {
    std::string& out;
    // Used only for section heading levels; children() passes depth + 1.
    std::size_t depth;

    void children(const Blocks& blocks) {
        for (const auto& b : blocks) emit_block_aggressive(out, b, depth + 1);
    }

    // A top-level section gets "#" and a section inside it "##". Depth grows inside any block with
    // children, so a section inside a quote is one level deeper as well. No closing marker is
    // written.
    void operator()(const blk::Section& s) {
        out.append(depth + 1, '#');
        out.push_back(' ');
        emit_inlines_plain(out, s.title);
        out.push_back('\n');
        children(s.children);
    }
    void operator()(const blk::Paragraph& p) {
        emit_inlines_plain(out, p.content);
        out.append("\n\n");
    }
    // Written as "@claim: Title — content"; the block's attributes are not written in this mode.
    void operator()(const blk::SemanticBlock& s) {
        out.append(tags_of(kSemanticTags, s.block_type).word);
        out.append(": ");
        if (s.title) {
            emit_inlines_plain(out, *s.title);
            out.append(" \u2014 ");
        }
        emit_inlines_plain(out, s.content);
        out.append("\n\n");
    }
    void operator()(const blk::Callout& c) {
        out.append("> [");
        out.append(tags_of(kCalloutTags, c.callout_type).word);
        out.append("] ");
        emit_inlines_plain(out, c.content);
        out.append("\n\n");
    }
    // Table attributes are dropped here; the rows use the same pipe lines as the bracket syntax.
    void operator()(const blk::Table& t) {
        out.append("@table:");
        emit_optional_text(out, " ", t.caption);
        out.push_back('\n');
        emit_table_rows(out, t.headers, t.rows);
        out.push_back('\n');
    }
    // Produces e.g. "@fig(src=a.png, alt=cat, w=640)", followed by ": Caption" when there is a
    // caption. src is written without quoting.
    void media(std::string_view open, const blk::Media& m) {
        out.append(open);
        out.append(m.src);
        emit_media_meta_aggressive(out, m.meta);
        emit_attrs_aggressive(out, m.attrs);
        out.push_back(')');
        emit_optional_text(out, ": ", m.caption);
        out.append("\n\n");
    }
    void operator()(const blk::Figure& f) { media("@fig(src=", f); }
    void operator()(const blk::Audio& a) { media("@audio(src=", a); }
    void operator()(const blk::Video& v) { media("@vid(src=", v); }
    void operator()(const blk::CodeBlock& c) {
        out.append("```");
        if (c.lang) out.append(*c.lang);
        out.push_back('\n');
        emit_code_body(out, c.code);
        out.append("```\n\n");
    }
    void operator()(const blk::BlockQuote& q) {
        // Paragraphs are written inline after "> ". Any other child is written by the terse writer
        // right after the prefix, so only its first line is marked.
        for (const auto& child : q.content) {
            out.append("> ");
            if (const auto* p = std::get_if<blk::Paragraph>(&child.kind)) {
                emit_inlines_plain(out, p->content);
                out.append("\n\n");
            } else {
                emit_block_aggressive(out, child, depth + 1);
            }
        }
    }
    void operator()(const blk::List& l) {
        emit_list_items(out, l, [this](const Block& b) { emit_block_aggressive(out, b, depth + 1); });
    }
    // With a title, e.g. "@step: Title content". Without a title: "@step: content" when there are
    // no children, "@step:" with the content on its own line when children follow, and bare
    // "@step" when there is neither content nor children. Attributes sit right after the word,
    // e.g. "@step(id=s1): Title".
    void operator()(const blk::SkillBlock& s) {
        out.append(tags_of(kSkillTags, s.skill_type).word);
        emit_attrs_aggressive(out, s.attrs);
        bool has_content = !s.content.empty();
        if (s.title) {
            out.append(": ");
            emit_inlines_plain(out, *s.title);
            if (has_content) {
                out.push_back(' ');
                emit_inlines_plain(out, s.content);
            }
        } else if (has_content || !s.children.empty()) {
            out.push_back(':');
            if (has_content) {
                out.push_back(s.children.empty() ? ' ' : '\n');
                emit_inlines_plain(out, s.content);
            }
        }
        out.push_back('\n');
        children(s.children);
    }
    void operator()(const blk::ThematicBreak&) { out.append("---\n\n"); }
};

void emit_block_aggressive(std::string& out, const Block& block, std::size_t depth) {
    std::visit(TerseWriter{out, depth}, block.kind);
}

void emit_block_mode(std::string& out, const Block& block, std::size_t depth, LmlMode mode) {
    // The mode is passed on to every child, so an aggressive document is written in terse syntax
    // at every level.
    if (mode == LmlMode::Aggressive) return emit_block_aggressive(out, block, depth);
    std::visit(BracketWriter{out, depth, mode}, block.kind);
}

void emit_metadata(std::string& out, const StringMap& metadata, LmlMode mode) {
    // Relies on the mode order. Moderate and aggressive write one "#key: value" line per entry,
    // with the value raw. The other modes write a single "[DOC ...]" opener whose values may be
    // quoted.
    if (mode >= LmlMode::Moderate) {
        for (const auto& [key, value] : metadata) {
            out.push_back('#');
            out.append(key);
            out.append(": ");
            out.append(value);
            out.push_back('\n');
        }
        return;
    }
    out.append("[DOC");
    for (const auto& [key, value] : metadata) {
        out.push_back(' ');
        emit_attr_pair(out, key, value);
    }
    out.append("]\n");
}

}  // namespace

std::string emit_lml_mode(const Document& doc, LmlMode mode) {
    std::string out;
    // Output order: the legend in the short-tag modes, then metadata, then blocks from depth 0.
    // Last comes "[/DOC]", written only by the modes whose metadata opened "[DOC".
    if (uses_short_tags(mode)) out.append(kLegend);
    emit_metadata(out, doc.metadata, mode);
    for (const auto& block : doc.blocks) emit_block_mode(out, block, 0, mode);
    if (mode <= LmlMode::Conservative) out.append("[/DOC]\n");
    return out;
}

// Fixed-mode wrappers over emit_lml_mode, one per LmlMode value.
std::string render_lml(const Document& doc) { return emit_lml_mode(doc, LmlMode::Standard); }
std::string render_lml_skill_compact(const Document& doc) { return emit_lml_mode(doc, LmlMode::SkillCompact); }
std::string render_lml_conservative(const Document& doc) { return emit_lml_mode(doc, LmlMode::Conservative); }
std::string render_lml_moderate(const Document& doc) { return emit_lml_mode(doc, LmlMode::Moderate); }
std::string render_lml_aggressive(const Document& doc) { return emit_lml_mode(doc, LmlMode::Aggressive); }

}  // namespace wek
