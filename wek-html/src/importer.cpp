// HTML page to document model: gumbo parses the whole page in document mode,
// then one walk over its tree maps elements to blocks and inlines.
#include "wek/html_import.hpp"

#include <iterator>
#include <gumbo.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "importer.hpp"
#include "importer_dom.hpp"
#include "readability.hpp"
#include "selector.hpp"
#include "stack_room.hpp"
#include "wek/text.hpp"

namespace wek {
namespace {

using namespace html;

// ---- parsing -----------------------------------------------------------

// Gumbo allocates every node, string and vector through the options'
// allocator. An arena serves them all and is released in one piece: no call
// to gumbo_destroy_output, whose recursion over the tree could exhaust the
// stack, and no per-node free.
//
// Gumbo cannot handle a failed allocation, so the arena jumps back out of the
// parse to parse_in_arena, which reports it. The frames in between are
// gumbo's C frames and the arena's own, which hold nothing to destroy; every
// chunk is on the arena's list before anything can fail, so none is lost.
class Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() {
        while (last_) {
            Chunk* previous = last_->previous;
            std::free(last_);
            last_ = previous;
        }
    }

    void* allocate(std::size_t size) noexcept {
        if (size > kMaxAllocation) fail();
        size = (size + kAlign - 1) & ~(kAlign - 1);
        if (size > left_) grow(size);
        void* p = next_;
        next_ += size;
        left_ -= size;
        return p;
    }

    // Where allocate jumps when memory runs out; null outside a parse.
    std::jmp_buf* on_failure = nullptr;

private:
    static constexpr std::size_t kAlign = alignof(std::max_align_t);
    static constexpr std::size_t kMaxAllocation = PTRDIFF_MAX / 2;  // no overflow in the rounding below

    // Chunks form a list through a header at their start.
    struct alignas(std::max_align_t) Chunk {
        Chunk* previous;
    };

    void grow(std::size_t size) noexcept {
        const std::size_t chunk = std::max(size, next_chunk_);
        if (next_chunk_ < (std::size_t{8} << 20)) next_chunk_ *= 2;
        auto* memory = static_cast<Chunk*>(std::malloc(sizeof(Chunk) + chunk));
        if (!memory) fail();
        memory->previous = last_;
        last_ = memory;
        next_ = reinterpret_cast<std::byte*>(memory + 1);
        left_ = chunk;
    }

    [[noreturn]] void fail() noexcept { std::longjmp(*on_failure, 1); }

    Chunk* last_ = nullptr;
    std::byte* next_ = nullptr;
    std::size_t left_ = 0;
    std::size_t next_chunk_ = std::size_t{64} << 10;
};

void* arena_allocate(void* arena, std::size_t size) { return static_cast<Arena*>(arena)->allocate(size); }
void arena_free(void*, void*) {}

// Gumbo's parse of `page` with every allocation in `arena`; null when memory
// ran out. Nothing here may need destroying when allocate jumps back.
GumboOutput* parse_in_arena(const std::string& page, Arena& arena) {
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &arena_allocate;
    options.deallocator = &arena_free;
    options.userdata = &arena;
    // By default gumbo copies its stack of open elements into every parse
    // error it records: quadratic on deeply nested pages. Record none.
    options.max_errors = 0;
    std::jmp_buf on_failure;
    if (setjmp(on_failure) != 0) {
        arena.on_failure = nullptr;
        return nullptr;
    }
    arena.on_failure = &on_failure;
    GumboOutput* output = gumbo_parse_with_options(&options, page.c_str(), page.size());
    arena.on_failure = nullptr;
    return output;
}

// The parsed page; its nodes live as long as this object.
class ParsedPage {
public:
    explicit ParsedPage(std::string_view source)
        : prepared_(prepare_source(source, kMaxHtmlSourceDepth)), output_(parse_in_arena(prepared_.text, arena_)) {
        if (!output_) throw std::bad_alloc();
    }
    const GumboNode* document() const { return output_->document; }
    const GumboNode* root() const { return output_->root; }
    const std::vector<std::string_view>& raw_texts() const { return prepared_.raw_texts; }

private:
    PreparedSource prepared_;
    Arena arena_;
    GumboOutput* output_ = nullptr;
};

// ---- small values --------------------------------------------------------

Block make_block(BlockKind kind) { return Block{std::move(kind), Span{0, 0}}; }

std::optional<std::string> attribute_text(const GumboNode* element, const char* name) {
    auto value = attribute(element, name);
    if (!value) return std::nullopt;
    return clean(*value);
}

std::string attribute_or_empty(const GumboNode* element, const char* name) {
    return attribute_text(element, name).value_or(std::string());
}

Attrs attrs_with_id(const GumboNode* element) { return Attrs{attribute_text(element, "id"), {}}; }

// An optional "+" and decimal digits only, at most 4294967295.
std::optional<std::uint32_t> parse_dimension(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string_view digits = *text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<Inlines> non_empty(Inlines inlines) {
    if (inlines.empty()) return std::nullopt;
    return inlines;
}

std::uint8_t heading_level(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_H1: return 1;
        case GUMBO_TAG_H2: return 2;
        case GUMBO_TAG_H3: return 3;
        case GUMBO_TAG_H4: return 4;
        case GUMBO_TAG_H5: return 5;
        default: return 6;
    }
}

// ---- class marks ---------------------------------------------------------

template <typename T>
struct Mark {
    std::string_view cls;
    T type;
};

constexpr std::array<Mark<SemanticBlockType>, 9> kSemanticMarks = {{
    {"wek-claim", SemanticBlockType::Claim},
    {"wek-evidence", SemanticBlockType::Evidence},
    {"wek-definition", SemanticBlockType::Definition},
    {"wek-theorem", SemanticBlockType::Theorem},
    {"wek-assumption", SemanticBlockType::Assumption},
    {"wek-result", SemanticBlockType::Result},
    {"wek-conclusion", SemanticBlockType::Conclusion},
    {"wek-requirement", SemanticBlockType::Requirement},
    {"wek-recommendation", SemanticBlockType::Recommendation},
}};

// The skill kinds a page reads back; the other six classes the renderer
// writes are plain containers here.
constexpr std::array<Mark<SkillBlockType>, 11> kSkillMarks = {{
    {"wek-skill", SkillBlockType::Skill},
    {"wek-step", SkillBlockType::Step},
    {"wek-verify", SkillBlockType::Verify},
    {"wek-precondition", SkillBlockType::Precondition},
    {"wek-output-contract", SkillBlockType::OutputContract},
    {"wek-decision", SkillBlockType::Decision},
    {"wek-tool", SkillBlockType::Tool},
    {"wek-fallback", SkillBlockType::Fallback},
    {"wek-red-flag", SkillBlockType::RedFlag},
    {"wek-example", SkillBlockType::Example},
    {"wek-scenario", SkillBlockType::Scenario},
}};

constexpr std::array<Mark<CalloutType>, 4> kCalloutMarks = {{
    {"wek-warning", CalloutType::Warning},
    {"wek-note", CalloutType::Note},
    {"wek-info", CalloutType::Info},
    {"wek-tip", CalloutType::Tip},
}};

// The mark of the first class (in byte order) found in `marks`.
template <typename T, std::size_t N>
std::optional<T> first_mark(const std::vector<std::string_view>& classes, const std::array<Mark<T>, N>& marks) {
    for (std::string_view cls : classes)
        for (const auto& mark : marks)
            if (mark.cls == cls) return mark.type;
    return std::nullopt;
}

constexpr std::string_view kDataPrefix = "data-wek-";

bool is_marked_source(std::string_view source) {
    return source.find("class=\"wek-") != std::string_view::npos ||
           source.find("class='wek-") != std::string_view::npos;
}

// ---- the walk ------------------------------------------------------------

// A heading waiting to be turned into a section.
struct Heading {
    std::uint8_t level = 1;
    Inlines title;
    std::optional<std::string> id;
};
using RawBlock = std::variant<Block, Heading>;
using RawBlocks = std::vector<RawBlock>;

// The walk recurses once per element level, so it stops descending at this
// depth: an element met there is read as its plain text (a paragraph where
// blocks are expected, a text inline in running text). The parsed tree is
// already bounded by kMaxHtmlSourceDepth; this bound keeps the C stack small.
// It counts elements, most of which (div, span, ...) add no level to the
// document, so it is looser than the document's own nesting bound, which
// clamp_nesting applies afterwards.
constexpr std::size_t kMaxWalkDepth = 256;

// Cells and rows are found among all descendants of a table, so a table
// nested in a cell shows its cells in the outer rows too, and deeply nested
// tables multiply their content. The walk counts the nodes it visits; past a
// budget in proportion to the page size, table queries stop at nested
// tables (whose content then stays in the cell that holds them).
constexpr std::size_t kWorkPerByte = 8;
constexpr std::size_t kWorkBase = std::size_t{1} << 16;

class Walker {
public:
    Walker(bool marked, std::size_t source_size, const std::vector<std::string_view>& raw_texts)
        : marked_(marked), budget_(kWorkPerByte * source_size + kWorkBase), raw_texts_(raw_texts) {}

    // Element mapping over the children of `element`.
    RawBlocks collect_raw_elements(const GumboNode* element) {
        Descent d(*this);
        RawBlocks out;
        if (at_bound()) {
            if (auto p = text_paragraph(element)) out.emplace_back(std::move(*p));
            return out;
        }
        for_each_child(element, [&](const GumboNode* child) {
            if (is_element(child)) map_child(child, out);
        });
        return out;
    }

    // The raw blocks of one child element, appended to `out`.
    void map_child(const GumboNode* child, RawBlocks& out) {
        const GumboTag tag = child->v.element.tag;
        switch (tag) {
            case GUMBO_TAG_P:
                if (auto content = parse_inlines(child); !content.empty())
                    out.emplace_back(make_block(blk::Paragraph{std::move(content)}));
                return;
            case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3:
            case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6:
                out.emplace_back(Heading{heading_level(tag), parse_inlines(child), attribute_text(child, "id")});
                return;
            case GUMBO_TAG_DIV:
                if (marked_) {
                    if (auto block = try_parse_wek_div(child, classes_of(child))) {
                        out.emplace_back(std::move(*block));
                        return;
                    }
                }
                append(out, collect_raw_elements(child));
                return;
            case GUMBO_TAG_NAV: case GUMBO_TAG_MAIN: case GUMBO_TAG_HEADER:
            case GUMBO_TAG_FOOTER: case GUMBO_TAG_ARTICLE:
                append(out, collect_raw_elements(child));
                return;
            case GUMBO_TAG_ASIDE:
                if (auto classes = classes_of(child); marked_ && has_class(classes, "wek-callout")) {
                    out.emplace_back(parse_wek_callout(child, classes));
                    return;
                }
                append(out, collect_raw_elements(child));
                return;
            default:
                if (auto block = parse_leaf_block(child)) out.emplace_back(std::move(*block));
                return;
        }
    }

    // Heading grouping: each heading takes the raw blocks up to the next
    // heading of its level or a shallower one.
    Blocks group_headings_into_sections(RawBlocks raw) {
        return group_headings_from_refs(raw, 0, raw.size());
    }

    Blocks parse_children(const GumboNode* element) {
        return group_headings_into_sections(collect_raw_elements(element));
    }

    // One element as the child of a section or a skill block: headings stay
    // flat, transparent containers group their own headings.
    Blocks parse_single_element(const GumboNode* element) {
        const GumboTag tag = element->v.element.tag;
        switch (tag) {
            case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3:
            case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6:
                return one(make_block(blk::Section{attrs_with_id(element), parse_inlines(element), {}}));
            case GUMBO_TAG_DIV:
                if (marked_) {
                    if (auto block = try_parse_wek_div(element, classes_of(element))) return one(std::move(*block));
                }
                return parse_children(element);
            case GUMBO_TAG_NAV: case GUMBO_TAG_MAIN: case GUMBO_TAG_HEADER:
            case GUMBO_TAG_FOOTER: case GUMBO_TAG_ARTICLE:
                return parse_children(element);
            case GUMBO_TAG_ASIDE:
                if (auto classes = classes_of(element); marked_ && has_class(classes, "wek-callout"))
                    return one(parse_wek_callout(element, classes));
                return parse_children(element);
            default:
                if (auto block = parse_leaf_block(element)) return one(std::move(*block));
                return {};
        }
    }

    // ---- blocks ----

    Block parse_section(const GumboNode* element) {
        Descent d(*this);
        blk::Section section{attrs_with_id(element), {}, {}};
        if (at_bound()) {
            if (auto p = text_paragraph(element)) section.children.push_back(std::move(*p));
            return make_block(std::move(section));
        }
        bool titled = false;
        for_each_child(element, [&](const GumboNode* child) {
            if (!is_element(child)) return;
            if (!titled && is_heading(child)) {
                section.title = parse_inlines(child);
                titled = true;
                return;
            }
            append(section.children, parse_single_element(child));
        });
        return make_block(std::move(section));
    }

    Block parse_pre(const GumboNode* element) {
        blk::CodeBlock code;
        if (const GumboNode* inner = query_first(Sel::Code, element)) {
            for (std::string_view cls : classes_of(inner)) {
                if (cls.size() > 8 && starts_with(cls, "language-")) {
                    code.lang = clean(cls.substr(9));
                    break;
                }
            }
            code.code = descendant_text(inner, raw_texts_, &work_);
        } else {
            code.code = descendant_text(element, raw_texts_, &work_);
        }
        return make_block(std::move(code));
    }

    Block parse_table(const GumboNode* element) {
        blk::Table table;
        table.attrs = attrs_with_id(element);
        if (const GumboNode* caption = query_first(Sel::Caption, element, table_query()))
            table.caption = non_empty(parse_inlines(caption));
        if (const GumboNode* thead = query_first(Sel::Thead, element, table_query()))
            if (const GumboNode* tr = query_first(Sel::Tr, thead, table_query()))
                for (const GumboNode* th : query_all(Sel::Th, tr, table_query()))
                    table.headers.push_back(parse_inlines(th));
        if (const GumboNode* tbody = query_first(Sel::Tbody, element, table_query())) {
            for (const GumboNode* tr : query_all(Sel::Tr, tbody, table_query())) table.rows.push_back(parse_row(tr));
        } else {
            for (const GumboNode* tr : query_all(Sel::Tr, element, table_query())) {
                if (tr->parent && is_tag(tr->parent, GUMBO_TAG_THEAD)) continue;
                if (Row row = parse_row(tr); !row.empty()) table.rows.push_back(std::move(row));
            }
        }
        return make_block(std::move(table));
    }

    Row parse_row(const GumboNode* tr) {
        Row row;
        for (const GumboNode* td : query_all(Sel::Td, tr, table_query())) row.push_back(parse_inlines(td));
        return row;
    }

    Block parse_figure(const GumboNode* element) {
        blk::Figure figure;
        figure.attrs = attrs_with_id(element);
        if (const GumboNode* img = query_first(Sel::Img, element)) {
            figure.src = attribute_or_empty(img, "src");
            figure.meta.alt = attribute_text(img, "alt");
            figure.meta.width = parse_dimension(attribute(img, "width"));
            figure.meta.height = parse_dimension(attribute(img, "height"));
        }
        if (const GumboNode* caption = query_first(Sel::Figcaption, element))
            figure.caption = non_empty(parse_inlines(caption));
        return make_block(std::move(figure));
    }

    Block parse_audio(const GumboNode* element) {
        blk::Audio audio;
        audio.attrs = attrs_with_id(element);
        audio.src = attribute_or_empty(element, "src");
        if (const GumboNode* source = query_first(Sel::Source, element)) {
            audio.meta.mime = attribute_text(source, "type");
            if (audio.src.empty()) audio.src = attribute_or_empty(source, "src");
        }
        audio.caption = first_paragraph_caption(element);
        return make_block(std::move(audio));
    }

    Block parse_video(const GumboNode* element) {
        blk::Video video;
        video.attrs = attrs_with_id(element);
        video.src = attribute_or_empty(element, "src");
        video.meta.width = parse_dimension(attribute(element, "width"));
        video.meta.height = parse_dimension(attribute(element, "height"));
        video.meta.poster = attribute_text(element, "poster");
        video.caption = first_paragraph_caption(element);
        return make_block(std::move(video));
    }

    std::vector<ListItem> parse_list_items(const GumboNode* list) {
        Descent d(*this);
        std::vector<ListItem> items;
        if (at_bound()) {
            std::string text = descendant_text(list, raw_texts_, &work_);
            if (!is_blank(text)) items.push_back(ListItem{{inl::Text{std::move(text)}}, {}});
            return items;
        }
        for_each_child(list, [&](const GumboNode* li) {
            if (!is_tag(li, GUMBO_TAG_LI)) return;
            ListItem item;
            for_each_child(li, [&](const GumboNode* node) {
                if (is_text(node)) {
                    if (!is_blank(text_of(node))) item.content.push_back(inl::Text{clean(text_of(node))});
                } else if (is_tag(node, GUMBO_TAG_UL) || is_tag(node, GUMBO_TAG_OL)) {
                    item.children.push_back(make_block(list_block(node)));
                } else if (is_element(node)) {
                    parse_inline_node(node, item.content);
                }
            });
            items.push_back(std::move(item));
        });
        return items;
    }

    // ---- inlines ----

    Inlines parse_inlines(const GumboNode* element) {
        Inlines out;
        append_inlines(element, out);
        return out;
    }

    void parse_inline_node(const GumboNode* node, Inlines& out) {
        ++work_;
        if (is_text(node)) {
            if (!text_of(node).empty()) out.push_back(inl::Text{clean(text_of(node))});
            return;
        }
        if (!is_element(node)) return;
        switch (node->v.element.tag) {
            case GUMBO_TAG_A: {
                std::string href = attribute_or_empty(node, "href");
                if (marked_ && has_class(classes_of(node), "wek-ref")) {
                    if (!href.empty() && href.front() == '#') href.erase(0, 1);
                    out.push_back(inl::Reference{std::move(href)});
                } else {
                    out.push_back(inl::Link{parse_inlines(node), std::move(href)});
                }
                return;
            }
            case GUMBO_TAG_B: case GUMBO_TAG_STRONG:
                out.push_back(inl::Strong{parse_inlines(node)});
                return;
            case GUMBO_TAG_I: case GUMBO_TAG_EM:
                out.push_back(inl::Emphasis{parse_inlines(node)});
                return;
            case GUMBO_TAG_CODE:
                out.push_back(inl::InlineCode{descendant_text(node, raw_texts_, &work_)});
                return;
            case GUMBO_TAG_BR:
                out.push_back(inl::HardBreak{});
                return;
            case GUMBO_TAG_IMG:
                out.push_back(inl::Image{attribute_or_empty(node, "alt"), attribute_or_empty(node, "src")});
                return;
            case GUMBO_TAG_SUP:
                if (marked_ && has_class(classes_of(node), "wek-footnote")) {
                    out.push_back(inl::Footnote{parse_inlines(node)});
                    return;
                }
                append_inlines(node, out);
                return;
            default:
                append_inlines(node, out);  // transparent
                return;
        }
    }

    // ---- marked elements ----

    std::optional<Block> try_parse_wek_div(const GumboNode* div, const std::vector<std::string_view>& classes) {
        Descent d(*this);
        if (at_bound()) return std::nullopt;  // read as a plain container, which keeps the text
        if (auto type = first_mark(classes, kSemanticMarks)) return parse_semantic_block(div, *type);
        if (auto type = first_mark(classes, kSkillMarks)) return parse_skill_block(div, *type);
        return std::nullopt;
    }

    Block parse_wek_callout(const GumboNode* aside, const std::vector<std::string_view>& classes) {
        blk::Callout callout;
        callout.callout_type = first_mark(classes, kCalloutMarks).value_or(CalloutType::Note);
        callout.attrs = attrs_with_id(aside);
        if (const GumboNode* p = first_child_element(aside, GUMBO_TAG_P)) callout.content = parse_inlines(p);
        return make_block(std::move(callout));
    }

private:
    // Counts the depth of the walk while a recursive step runs.
    class Descent {
    public:
        explicit Descent(Walker& w) : w_(w) { ++w_.depth_; }
        ~Descent() { --w_.depth_; }
        Descent(const Descent&) = delete;
        Descent& operator=(const Descent&) = delete;

    private:
        Walker& w_;
    };

    bool at_bound() const { return depth_ >= kMaxWalkDepth; }

    QueryOptions table_query() { return QueryOptions{work_ < budget_, &work_}; }

    static Blocks one(Block block) {
        Blocks out;
        out.push_back(std::move(block));
        return out;
    }

    template <typename T>
    static void append(std::vector<T>& out, std::vector<T> more) {
        if (out.empty()) {
            out = std::move(more);
            return;
        }
        // insert grows the capacity geometrically; an exact reserve per call
        // would copy everything gathered so far on every call.
        out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }

    static void append(RawBlocks& out, Blocks more) {
        for (auto& block : more) out.emplace_back(std::move(block));
    }

    // The plain text of an element as one paragraph, when it has any.
    std::optional<Block> text_paragraph(const GumboNode* element) {
        std::string text = descendant_text(element, raw_texts_, &work_);
        if (is_blank(text)) return std::nullopt;
        return make_block(blk::Paragraph{{inl::Text{std::move(text)}}});
    }

    static const GumboNode* first_child_element(const GumboNode* element, GumboTag tag) {
        const GumboNode* found = nullptr;
        for_each_child(element, [&](const GumboNode* child) {
            if (!found && is_tag(child, tag)) found = child;
        });
        return found;
    }

    std::optional<Inlines> first_paragraph_caption(const GumboNode* element) {
        if (const GumboNode* p = query_first(Sel::P, element)) return non_empty(parse_inlines(p));
        return std::nullopt;
    }

    blk::List list_block(const GumboNode* list) {
        return blk::List{is_tag(list, GUMBO_TAG_OL), parse_list_items(list)};
    }

    // The blocks that the element mapping and parse_single_element share:
    // everything except headings and the transparent containers.
    std::optional<Block> parse_leaf_block(const GumboNode* element) {
        switch (element->v.element.tag) {
            case GUMBO_TAG_UL: case GUMBO_TAG_OL: return make_block(list_block(element));
            case GUMBO_TAG_HR: return make_block(blk::ThematicBreak{});
            case GUMBO_TAG_PRE: return parse_pre(element);
            case GUMBO_TAG_TABLE: return parse_table(element);
            case GUMBO_TAG_FIGURE: return parse_figure(element);
            case GUMBO_TAG_AUDIO: return parse_audio(element);
            case GUMBO_TAG_VIDEO: return parse_video(element);
            case GUMBO_TAG_SECTION: return parse_section(element);
            case GUMBO_TAG_BLOCKQUOTE: return make_block(blk::BlockQuote{parse_children(element)});
            default:
                // p, and every element the mapping does not list: its inline content.
                if (auto content = parse_inlines(element); !content.empty())
                    return make_block(blk::Paragraph{std::move(content)});
                return std::nullopt;
        }
    }

    void append_inlines(const GumboNode* element, Inlines& out) {
        if (auto raw = raw_text_of(element, raw_texts_)) {  // a script or style
            if (!raw->empty()) out.push_back(inl::Text{std::move(*raw)});
            return;
        }
        Descent d(*this);
        if (at_bound()) {
            std::string text = descendant_text(element, raw_texts_, &work_);
            if (!text.empty()) out.push_back(inl::Text{std::move(text)});
            return;
        }
        for_each_child(element, [&](const GumboNode* child) { parse_inline_node(child, out); });
    }

    Blocks group_headings_from_refs(RawBlocks& raw, std::size_t begin, std::size_t end) {
        Blocks out;
        std::size_t i = begin;
        while (i < end) {
            if (auto* block = std::get_if<Block>(&raw[i])) {
                out.push_back(std::move(*block));
                ++i;
                continue;
            }
            auto& heading = std::get<Heading>(raw[i]);
            std::size_t stop = i + 1;
            while (stop < end) {
                const auto* next = std::get_if<Heading>(&raw[stop]);
                if (next && next->level <= heading.level) break;
                ++stop;
            }
            // Nested calls only see deeper headings: at most six levels.
            Blocks children = group_headings_from_refs(raw, i + 1, stop);
            out.push_back(make_block(blk::Section{Attrs{std::move(heading.id), {}}, std::move(heading.title),
                                                  std::move(children)}));
            i = stop;
        }
        return out;
    }

    Block parse_semantic_block(const GumboNode* div, SemanticBlockType type) {
        blk::SemanticBlock block;
        block.block_type = type;
        block.attrs = attrs_with_id(div);
        for_each_child(div, [&](const GumboNode* child) {
            if (!block.title && is_tag(child, GUMBO_TAG_STRONG)) {
                block.title = parse_inlines(child);
            } else if (is_tag(child, GUMBO_TAG_P)) {
                block.content = parse_inlines(child);  // the last paragraph wins
            }
        });
        return make_block(std::move(block));
    }

    Block parse_skill_block(const GumboNode* div, SkillBlockType type) {
        blk::SkillBlock block;
        block.skill_type = type;
        block.attrs = attrs_with_id(div);
        const GumboVector& attributes = div->v.element.attributes;
        for (unsigned i = 0; i < attributes.length; ++i) {
            const auto* attr = static_cast<const GumboAttribute*>(attributes.data[i]);
            std::string_view name = attr->name;
            if (starts_with(name, kDataPrefix))
                block.attrs.pairs.insert_or_assign(clean(name.substr(kDataPrefix.size())), clean(attr->value));
        }
        for_each_child(div, [&](const GumboNode* child) {
            if (!is_element(child)) return;
            switch (child->v.element.tag) {
                case GUMBO_TAG_P:
                    if (block.content.empty()) {
                        block.content = parse_inlines(child);
                        return;
                    }
                    break;
                case GUMBO_TAG_H3:
                    if (!block.title) {
                        block.title = parse_inlines(child);
                        return;
                    }
                    break;
                case GUMBO_TAG_DIV:
                    if (auto inner = try_parse_wek_div(child, classes_of(child))) {
                        block.children.push_back(std::move(*inner));
                    } else {
                        append(block.children, parse_children(child));
                    }
                    return;
                case GUMBO_TAG_ASIDE:
                    if (auto classes = classes_of(child); has_class(classes, "wek-callout")) {
                        block.children.push_back(parse_wek_callout(child, classes));
                    } else {
                        append(block.children, parse_children(child));
                    }
                    return;
                default:
                    break;
            }
            append(block.children, parse_single_element(child));
        });
        return make_block(std::move(block));
    }

    bool marked_;
    std::size_t depth_ = 0;
    std::size_t work_ = 0;
    std::size_t budget_;
    const std::vector<std::string_view>& raw_texts_;
};

// ---- the pipeline ----------------------------------------------------------

void read_metadata(const ParsedPage& page, StringMap& metadata) {
    const GumboNode* document = page.document();
    if (const GumboNode* title = query_first(Sel::Title, document)) {
        std::string text = descendant_text(title, page.raw_texts());
        if (auto trimmed = trim(text); !trimmed.empty()) metadata["title"] = std::string(trimmed);
    }
    if (const GumboNode* meta = query_first(Sel::MetaDescription, document)) {
        if (auto content = attribute(meta, "content")) {
            std::string text = clean(*content);
            if (auto trimmed = trim(text); !trimmed.empty()) metadata["summary"] = std::string(trimmed);
        }
    }
}

Blocks convert_whole_page(Walker& walker, const ParsedPage& page) {
    const GumboNode* body = query_first(Sel::Body, page.document());
    return walker.parse_children(body ? body : page.root());
}

// Only the main content: the content root, or the body without the chrome
// that stands directly in it.
Blocks convert_main_content(Walker& walker, const ParsedPage& page) {
    ContentRoot root = find_content_root(page.document());
    switch (root.kind) {
        case ContentRoot::Found:
            return walker.parse_children(root.element);
        case ContentRoot::BodyOnly: {
            RawBlocks raw;
            for_each_child(root.element, [&](const GumboNode* child) {
                if (is_element(child) && !is_chrome_element(child)) walker.map_child(child, raw);
            });
            return walker.group_headings_into_sections(std::move(raw));
        }
        case ContentRoot::NotFound:
            break;
    }
    return walker.parse_children(page.root());
}

HtmlImportResult import_page(std::string_view source, bool strip_chrome) {
    const bool marked = is_marked_source(source);
    ParsedPage page(source);
    HtmlImportResult result;
    Document& doc = result.document;
    read_metadata(page, doc.metadata);
    Walker walker(marked, source.size(), page.raw_texts());
    doc.blocks = strip_chrome ? convert_main_content(walker, page) : convert_whole_page(walker, page);
    // Heading grouping adds section levels that the walk does not see.
    clamp_nesting(doc.blocks, kMaxNestingDepth);
    doc.metadata["_wek_source_format"] = "html";
    doc.metadata["_wek_import_mode"] = marked ? "wek-roundtrip" : strip_chrome ? "readability" : "generic";
    result.plain_source = !marked;
    return result;
}

}  // namespace

// The stack the import needs: the walk takes over 1 KiB per level of its
// recursion (256 levels overflow a 256 KiB thread stack; instrumented builds
// take more), the rest is small and flat.
constexpr std::size_t kImportStackNeed = (std::size_t{256} << 10) + kMaxWalkDepth * (std::size_t{4} << 10);

HtmlImportResult import_html(std::string_view source, bool strip_chrome) {
    return with_stack_room(kImportStackNeed, [&] { return import_page(source, strip_chrome); });
}

}  // namespace wek
