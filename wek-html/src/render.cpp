// The HTML page: one pass over the tree, appending to one growing buffer.
// Block elements carry "wek-" class marks so that the HTML importer can read
// a page written here back into the same blocks.
#include "wek/html.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <variant>

namespace wek {
namespace {

// ---- Class words ------------------------------------------------------------

// Indexed by the enumeration value; the order follows the declarations.
constexpr std::array<std::string_view, 9> kSemanticClasses = {
    "wek-claim",      "wek-evidence",    "wek-definition",
    "wek-theorem",    "wek-assumption",  "wek-result",
    "wek-conclusion", "wek-requirement", "wek-recommendation",
};

// Each entry holds two class words; the shared wek-callout word is what the readability check
// looks for to keep an aside out of page chrome.
constexpr std::array<std::string_view, 4> kCalloutClasses = {
    "wek-callout wek-note",
    "wek-callout wek-warning",
    "wek-callout wek-info",
    "wek-callout wek-tip",
};

// Indexed by the skill type value, like the semantic table; entry 0 also serves as the fallback
// for out-of-range values.
constexpr std::array<std::string_view, 17> kSkillClasses = {
    "wek-skill",         "wek-step",       "wek-verify",         "wek-precondition",
    "wek-output-contract", "wek-decision", "wek-tool",           "wek-fallback",
    "wek-red-flag",      "wek-example",    "wek-scenario",       "wek-artifact-skill",
    "wek-input-schema",  "wek-template",   "wek-binding",        "wek-generate",
    "wek-export",
};

// Looks up the class string for an enumerator by its underlying value. A value past the end of the
// table yields the first entry instead of reading out of bounds, so an enumerator of 20 against
// the 17 skill classes gives wek-skill.
template <std::size_t N, class E>
std::string_view class_of(const std::array<std::string_view, N>& table, E value) {
    const auto i = static_cast<std::size_t>(value);
    return i < N ? table[i] : table[0];
}

// ---- URL screening ------------------------------------------------------------

constexpr std::array<std::string_view, 4> kDangerousSchemes = {
    "javascript:", "vbscript:", "file:", "data:"};

// Raster images cannot carry script, so these data URLs stay.
constexpr std::array<std::string_view, 4> kSafeDataPrefixes = {
    "data:image/png", "data:image/gif", "data:image/jpeg", "data:image/webp"};

// SchemeHead keeps only this many bytes, which is enough to compare against every prefix in both
// tables above.
constexpr std::size_t kLongestPrefix = 15;  // "data:image/jpeg"

// Bytes from NUL through space, plus DEL, are skipped only before the scheme; bytes above 0x7F are
// unsigned here and never count as junk.
bool is_leading_junk(unsigned char c) { return c <= 0x20 || c == 0x7F; }
// Unlike leading junk, these three are dropped at any position, so java<TAB>script: still reads as
// javascript:.
bool is_ignored_in_url(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// The first bytes of a URL as a browser reads its scheme: leading spaces and
// control characters skipped, tab, LF and CR dropped anywhere, ASCII lower-cased.
struct SchemeHead {
    std::array<char, kLongestPrefix> bytes{};
    std::size_t size = 0;

    explicit SchemeHead(std::string_view url) {
        std::size_t i = 0;
        while (i < url.size() && is_leading_junk(static_cast<unsigned char>(url[i]))) ++i;
        // Stops once 15 kept bytes are collected, so a long URL costs no more than its head;
        // dropped tab, LF and CR bytes do not count toward the limit.
        for (; i < url.size() && size < bytes.size(); ++i) {
            char c = url[i];
            if (is_ignored_in_url(c)) continue;
            // Only ASCII letters are folded; other bytes are kept as they are.
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            bytes[size++] = c;
        }
    }
    // Compares against the normalised head only, so a prefix longer than kLongestPrefix could
    // never match.
    bool starts_with(std::string_view prefix) const {
        return std::string_view(bytes.data(), size).starts_with(prefix);
    }
};

// ---- Small writers ---------------------------------------------------------------

void append_uint(std::string& out, std::uint64_t value) {
    // to_chars writes no terminator; end marks where the digits stop, and that range is what gets
    // appended.
    std::array<char, 24> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    (void)ec;  // 24 bytes hold any 64-bit value
    out.append(buf.data(), end);
}

// ` name="value"` with the value escaped.
void append_attr(std::string& out, std::string_view name, std::string_view value) {
    out.push_back(' ');
    out.append(name);
    out.append("=\"");
    append_escaped_html(out, value);
    out.push_back('"');
}

// A URL attribute; a URL that could run script or reach local files is
// written as an empty value.
void append_url_attr(std::string& out, std::string_view name, std::string_view url) {
    // Only the value is blanked; the attribute name is still written, giving for example href="".
    append_attr(out, name, is_dangerous_url(url) ? std::string_view{} : url);
}

void append_id_attr(std::string& out, const Attrs& attrs) {
    if (attrs.id) append_attr(out, "id", *attrs.id);
}

// "<tag>" or "<tag id=\"…\">".
void open_with_id(std::string& out, std::string_view tag, const Attrs& attrs) {
    out.push_back('<');
    out.append(tag);
    append_id_attr(out, attrs);
    out.push_back('>');
}

// "<div class=\"…\">" or "<div class=\"…\" id=\"…\">".
void open_marked_div(std::string& out, std::string_view cls, const Attrs& attrs) {
    out.append("<div class=\"");
    out.append(cls);
    out.push_back('"');
    append_id_attr(out, attrs);
    out.push_back('>');
}

// ---- Inlines ------------------------------------------------------------------

void emit_inlines(std::string& out, const Inlines& inlines);

// Visitor over the inline variant; nested inline content recurses back through emit_inlines,
// writing into the same buffer.
struct InlineEmitter {
    std::string& out;

    void wrapped(std::string_view open, const Inlines& content, std::string_view close) {
        out.append(open);
        emit_inlines(out, content);
        out.append(close);
    }

    void operator()(const inl::Text& t) { append_escaped_html(out, t.text); }
    void operator()(const inl::Emphasis& e) { wrapped("<em>", e.content, "</em>"); }
    void operator()(const inl::Strong& s) { wrapped("<strong>", s.content, "</strong>"); }
    void operator()(const inl::InlineCode& c) {
        out.append("<code>");
        append_escaped_html(out, c.code);
        out.append("</code>");
    }
    void operator()(const inl::Link& l) {
        out.append("<a");
        append_url_attr(out, "href", l.url);
        out.push_back('>');
        emit_inlines(out, l.text);
        out.append("</a>");
    }
    void operator()(const inl::Image& i) {
        out.append("<img");
        append_url_attr(out, "src", i.src);
        append_attr(out, "alt", i.alt);
        out.push_back('>');
    }
    // The target string serves both as the in-page fragment after # and as the visible link text,
    // escaped each time.
    void operator()(const inl::Reference& r) {
        out.append("<a class=\"wek-ref\" href=\"#");
        append_escaped_html(out, r.target);
        out.append("\">");
        append_escaped_html(out, r.target);
        out.append("</a>");
    }
    void operator()(const inl::Footnote& f) {
        wrapped("<sup class=\"wek-footnote\">", f.content, "</sup>");
    }
    // A soft break becomes a plain newline, which HTML renders as white space rather than a line
    // break.
    void operator()(const inl::SoftBreak&) { out.push_back('\n'); }
    void operator()(const inl::HardBreak&) { out.append("<br>\n"); }
};

void emit_inlines(std::string& out, const Inlines& inlines) {
    // A fresh emitter per inline costs only a reference copy; all of them append to the same out.
    for (const auto& x : inlines) std::visit(InlineEmitter{out}, x.value);
}

// `open`, the inlines, `close`.
void emit_wrapped(std::string& out, std::string_view open, const Inlines& inlines,
                  std::string_view close) {
    out.append(open);
    emit_inlines(out, inlines);
    out.append(close);
}

// ---- Blocks ---------------------------------------------------------------------

constexpr std::uint8_t kTopLevelDepth = 2;
// The largest value depth can hold; section nesting stops increasing depth here.
constexpr std::uint8_t kMaxDepth = 255;
// Heading levels stop at h6, the deepest heading element HTML has.
constexpr std::uint8_t kDeepestHeading = 6;

void emit_block(std::string& out, const Block& block, std::uint8_t depth);

void emit_blocks(std::string& out, const Blocks& blocks, std::uint8_t depth) {
    for (const auto& b : blocks) emit_block(out, b, depth);
}

struct BlockEmitter {
    std::string& out;
    std::uint8_t depth;

    void operator()(const blk::Section& s) {
        // The heading level follows nesting depth but is clamped: a top-level section at depth 2
        // gets h2, and one nested five levels further, at depth 7, still gets h6.
        const auto level = std::min(depth, kDeepestHeading);
        open_with_id(out, "section", s.attrs);
        out.append("<h");
        append_uint(out, level);
        out.push_back('>');
        emit_inlines(out, s.title);
        out.append("</h");
        append_uint(out, level);
        out.push_back('>');
        // Saturating increment: at 255 the depth stays 255 rather than wrapping to 0, which would
        // produce an h0 heading further down.
        const auto inner = depth == kMaxDepth ? kMaxDepth : static_cast<std::uint8_t>(depth + 1);
        emit_blocks(out, s.children, inner);
        out.append("</section>\n");
    }

    void operator()(const blk::Paragraph& p) { emit_wrapped(out, "<p>", p.content, "</p>\n"); }

    // The title, when present, is a strong element inside the marked div and sits before the
    // single content paragraph.
    void operator()(const blk::SemanticBlock& s) {
        open_marked_div(out, class_of(kSemanticClasses, s.block_type), s.attrs);
        if (s.title) emit_wrapped(out, "<strong>", *s.title, "</strong>");
        emit_wrapped(out, "<p>", s.content, "</p>");
        out.append("</div>\n");
    }

    // Callouts take no id attribute; the class pair alone marks them.
    void operator()(const blk::Callout& c) {
        out.append("<aside class=\"");
        out.append(class_of(kCalloutClasses, c.callout_type));
        out.append("\">");
        emit_wrapped(out, "<p>", c.content, "</p>");
        out.append("</aside>\n");
    }

    void operator()(const blk::Table& t) {
        open_with_id(out, "table", t.attrs);
        if (t.caption) emit_wrapped(out, "<caption>", *t.caption, "</caption>");
        if (!t.headers.empty()) {
            out.append("<thead><tr>");
            for (const auto& cell : t.headers) emit_wrapped(out, "<th>", cell, "</th>");
            out.append("</tr></thead>");
        }
        if (!t.rows.empty()) {
            out.append("<tbody>");
            for (const auto& row : t.rows) {
                out.append("<tr>");
                for (const auto& cell : row) emit_wrapped(out, "<td>", cell, "</td>");
                out.append("</tr>");
            }
            out.append("</tbody>");
        }
        out.append("</table>\n");
    }

    void operator()(const blk::Figure& f) {
        open_with_id(out, "figure", f.attrs);
        out.append("<img");
        append_url_attr(out, "src", f.src);
        append_attr(out, "alt", f.meta.alt.value_or(""));
        // Width and height are written as bare decimal numbers, so they need no escaping.
        if (f.meta.width) append_number_attr("width", *f.meta.width);
        if (f.meta.height) append_number_attr("height", *f.meta.height);
        out.push_back('>');
        if (f.caption) emit_wrapped(out, "<figcaption>", *f.caption, "</figcaption>");
        out.append("</figure>\n");
    }

    // With a media type the source moves into a <source> child.
    void operator()(const blk::Audio& a) {
        out.append("<audio controls");
        // Without a media type the source goes straight on the audio element; with one it is
        // written only on the source child, together with its type.
        if (!a.meta.mime) append_url_attr(out, "src", a.src);
        append_id_attr(out, a.attrs);
        out.push_back('>');
        if (a.meta.mime) {
            out.append("<source");
            append_url_attr(out, "src", a.src);
            append_attr(out, "type", *a.meta.mime);
            out.push_back('>');
        }
        if (a.caption) emit_wrapped(out, "<p>", *a.caption, "</p>");
        out.append("</audio>\n");
    }

    void operator()(const blk::Video& v) {
        out.append("<video controls");
        // Video has no source child; src always goes on the element itself and is screened like
        // the poster.
        append_url_attr(out, "src", v.src);
        append_id_attr(out, v.attrs);
        if (v.meta.width) append_number_attr("width", *v.meta.width);
        if (v.meta.height) append_number_attr("height", *v.meta.height);
        if (v.meta.poster) append_url_attr(out, "poster", *v.meta.poster);
        out.push_back('>');
        if (v.caption) emit_wrapped(out, "<p>", *v.caption, "</p>");
        out.append("</video>\n");
    }

    void operator()(const blk::CodeBlock& c) {
        out.append("<pre><code");
        // The language label is escaped because it sits inside an attribute value, producing for
        // example class="language-cpp".
        if (c.lang) {
            out.append(" class=\"language-");
            append_escaped_html(out, *c.lang);
            out.push_back('"');
        }
        out.push_back('>');
        append_escaped_html(out, c.code);
        out.append("</code></pre>\n");
    }

    void operator()(const blk::BlockQuote& q) {
        out.append("<blockquote>\n");
        // Quoted blocks keep the surrounding depth, so a section inside a quote gets the same
        // heading level as one beside it.
        emit_blocks(out, q.content, depth);
        out.append("</blockquote>\n");
    }

    void operator()(const blk::List& l) {
        out.append(l.ordered ? "<ol>" : "<ul>");
        for (const auto& item : l.items) {
            out.append("<li>");
            emit_inlines(out, item.content);
            // Item inlines come first, then nested blocks, all inside one li; nested blocks keep
            // the list's depth.
            emit_blocks(out, item.children, depth);
            out.append("</li>");
        }
        out.append(l.ordered ? "</ol>\n" : "</ul>\n");
    }

    // Skill titles are always <h3>, whatever the depth.
    void operator()(const blk::SkillBlock& s) {
        open_marked_div(out, class_of(kSkillClasses, s.skill_type), s.attrs);
        if (s.title) emit_wrapped(out, "<h3>", *s.title, "</h3>");
        if (!s.content.empty()) emit_wrapped(out, "<p>", s.content, "</p>");
        // Children keep the skill block's depth, since the block's own title level does not follow
        // depth.
        emit_blocks(out, s.children, depth);
        out.append("</div>\n");
    }

    void operator()(const blk::ThematicBreak&) { out.append("<hr>\n"); }

private:
    // Shares the attribute layout of append_attr but writes digits directly, without escaping.
    void append_number_attr(std::string_view name, std::uint32_t value) {
        out.push_back(' ');
        out.append(name);
        out.append("=\"");
        append_uint(out, value);
        out.push_back('"');
    }
};

void emit_block(std::string& out, const Block& block, std::uint8_t depth) {
    std::visit(BlockEmitter{out, depth}, block.kind);
}

void append_head_line(std::string& out, std::string_view open, const StringMap& metadata,
                      std::string_view key, std::string_view close) {
    out.append(open);
    // A missing key still writes the open and close text with nothing between, so the page always
    // has a title element, possibly empty.
    if (auto it = metadata.find(key); it != metadata.end()) append_escaped_html(out, it->second);
    out.append(close);
}

std::string emit_html(const Document& document) {
    std::string out;
    out.append("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"utf-8\">\n");
    append_head_line(out, "  <title>", document.metadata, "title", "</title>\n");
    // The description meta tag appears only when a summary exists, unlike the title.
    if (document.metadata.contains("summary")) {
        append_head_line(out, "  <meta name=\"description\" content=\"", document.metadata,
                         "summary", "\">\n");
    }
    out.append("</head>\n<body>\n");
    // Top-level sections start at depth 2, so their headings are h2.
    emit_blocks(out, document.blocks, kTopLevelDepth);
    out.append("</body>\n</html>\n");
    return out;
}

}  // namespace

void append_escaped_html(std::string& out, std::string_view text) {
    // Copies unescaped runs in one append each instead of byte by byte; for example, a<b appends
    // a, then &lt;, then b after the loop.
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string_view entity;
        switch (text[i]) {
            case '"': entity = "&quot;"; break;
            case '&': entity = "&amp;"; break;
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            // Any other byte, including a single quote, is left in the pending run.
            default: continue;
        }
        out.append(text.substr(run, i - run));
        out.append(entity);
        run = i + 1;
    }
    // Flushes whatever follows the last escaped byte, or the whole text when nothing needed
    // escaping.
    out.append(text.substr(run));
}

std::string escape_html(std::string_view text) {
    std::string out;
    // Reserves the input size; each entity adds bytes, so escaped text can still grow beyond it.
    out.reserve(text.size());
    append_escaped_html(out, text);
    return out;
}

// A URL counts as dangerous when its normalised head starts with any listed scheme, except that
// data URLs with a listed raster image type pass. So data:image/png;base64,... is allowed,
// data:text/html,... is not, and " JavaScript:x" is rejected after the space is skipped and the
// letters are lower-cased.
bool is_dangerous_url(std::string_view url) {
    const SchemeHead head(url);
    const bool dangerous = std::ranges::any_of(
        kDangerousSchemes, [&](std::string_view s) { return head.starts_with(s); });
    // Non-data schemes settle the answer here; only data URLs go on to the image-type check.
    if (!dangerous || !head.starts_with("data:")) return dangerous;
    return std::ranges::none_of(kSafeDataPrefixes,
                                [&](std::string_view s) { return head.starts_with(s); });
}

// Public entry point; the whole page is built in one buffer and returned.
std::string render_html(const Document& document) { return emit_html(document); }

}  // namespace wek
