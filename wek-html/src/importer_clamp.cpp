// The nesting bound on the imported tree. Renderers, the JSON writer and the
// analyses recurse once per level, so no container may sit deeper than the
// module's bound. Where the page nests deeper (heading sections inside block
// quotes inside sections ...), the content of the deepest allowed container
// is kept as its plain text: text kept, nesting flattened.
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "importer.hpp"

namespace wek::html {
namespace {

// ---- plain text of a subtree, without recursion ----

struct TextTask {
    // Exactly one pointer is set. run tests literal first, then inline_, and treats the rest as a
    // block. The pointers point into the tree being read, so that tree must not change while a
    // gatherer runs.
    const Block* block = nullptr;
    const Inline* inline_ = nullptr;
    const std::string* literal = nullptr;
};

// Collects the plain text of a subtree with an explicit stack, so a deep tree does not deepen the
// call stack. Clamp builds a fresh gatherer for each take.
class TextGatherer {
public:
    std::string take(const Blocks& blocks) {
        push(blocks);
        run();
        return std::move(out_);
    }
    std::string take(const Inlines& inlines) {
        push(inlines);
        run();
        return std::move(out_);
    }

private:
    // Tasks are pushed in reverse so that they pop in document order.
    void push(const Blocks& blocks) {
        for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) stack_.push_back({&*it, nullptr, nullptr});
    }
    void push(const Inlines& inlines) {
        for (auto it = inlines.rbegin(); it != inlines.rend(); ++it) stack_.push_back({nullptr, &*it, nullptr});
    }
    void push(const std::string& text) { stack_.push_back({nullptr, nullptr, &text}); }

    void run() {
        while (!stack_.empty()) {
            TextTask task = stack_.back();
            stack_.pop_back();
            if (task.literal) {
                out_ += *task.literal;
            } else if (task.inline_) {
                expand(*task.inline_);
            } else {
                // For example, two paragraphs "a" and "b" give "a\nb": there is no leading newline
                // at the start, and no doubled one after a break.
                if (!out_.empty() && out_.back() != '\n') out_ += '\n';  // blocks go on lines of their own
                expand(*task.block);
            }
        }
    }

    void expand(const Inline& node) {
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, inl::Text>) out_ += v.text;
                else if constexpr (std::is_same_v<T, inl::InlineCode>) out_ += v.code;
                else if constexpr (std::is_same_v<T, inl::Image>) out_ += v.alt;
                else if constexpr (std::is_same_v<T, inl::Reference>) out_ += v.target;
                else if constexpr (std::is_same_v<T, inl::Link>) push(v.text);
                else if constexpr (std::is_same_v<T, inl::SoftBreak> || std::is_same_v<T, inl::HardBreak>) out_ += '\n';
                else push(v.content);  // Emphasis, Strong, Footnote
            },
            node.value);
    }

    void expand(const Block& block) {
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                // The children are pushed before the title, so the title pops and is written
                // first.
                if constexpr (std::is_same_v<T, blk::Section>) {
                    push(v.children);
                    push(v.title);
                } else if constexpr (std::is_same_v<T, blk::Paragraph> || std::is_same_v<T, blk::Callout>) {
                    push(v.content);
                } else if constexpr (std::is_same_v<T, blk::SemanticBlock>) {
                    push(v.content);
                    if (v.title) push(*v.title);
                } else if constexpr (std::is_same_v<T, blk::SkillBlock>) {
                    push(v.children);
                    push(v.content);
                    if (v.title) push(*v.title);
                } else if constexpr (std::is_same_v<T, blk::Table>) {
                    // Rows and cells are pushed back to front, then the headers, then the caption.
                    // The output therefore reads caption, headers, rows. Cells are inline tasks,
                    // so adjacent cells run together with no separator: header cells "A" and "B"
                    // give "AB".
                    for (auto row = v.rows.rbegin(); row != v.rows.rend(); ++row)
                        for (auto cell = row->rbegin(); cell != row->rend(); ++cell) push(*cell);
                    for (auto cell = v.headers.rbegin(); cell != v.headers.rend(); ++cell) push(*cell);
                    if (v.caption) push(*v.caption);
                } else if constexpr (std::is_base_of_v<blk::Media, T>) {
                    if (v.caption) push(*v.caption);
                } else if constexpr (std::is_same_v<T, blk::CodeBlock>) {
                    push(v.code);
                } else if constexpr (std::is_same_v<T, blk::BlockQuote>) {
                    push(v.content);
                } else if constexpr (std::is_same_v<T, blk::List>) {
                    // For each item the children are pushed before the content, so an item's own
                    // text comes before its nested blocks.
                    for (auto item = v.items.rbegin(); item != v.items.rend(); ++item) {
                        push(item->children);
                        push(item->content);
                    }
                }
            },
            block.kind);
    }

    std::vector<TextTask> stack_;
    std::string out_;
};

// ---- the clamp ----

// A list of blocks or of inlines whose members sit at `level` (top-level
// blocks at level 1, their inlines at level 2, ...).
struct Work {
    // Exactly one of blocks and inlines is set. `level` applies to every member of that list.
    Blocks* blocks = nullptr;
    Inlines* inlines = nullptr;
    std::size_t level = 0;
};

// Walks the tree level by level with a stack of lists. Each list is rewritten, if it must be,
// before its own entry is pushed, and its members are visited only after that. So no stacked
// pointer refers into a vector that is resized later.
class Clamp {
public:
    explicit Clamp(std::size_t max_depth) : max_(max_depth) {}

    void run(Blocks& top) {
        // The top list is never flattened itself: only what sits below it is checked against the
        // bound.
        stack_.push_back({&top, nullptr, 1});
        while (!stack_.empty()) {
            Work work = stack_.back();
            stack_.pop_back();
            if (work.blocks) {
                for (Block& block : *work.blocks) visit(block, work.level);
            } else {
                for (Inline& node : *work.inlines) visit(node, work.level);
            }
        }
    }

private:
    // Child blocks one level down; at the last level that still leaves room
    // for a paragraph's text they become that one paragraph.
    void children(Blocks& blocks, std::size_t level) {
        if (blocks.empty()) return;
        // `level` is the level of these blocks, so their inlines sit at level + 1. With max_ = 4
        // and blocks at level 3, a list of paragraphs only is kept as it is. A list holding, say,
        // a BlockQuote is gathered into one Paragraph whose text sits at level 4. From level 4 on,
        // even paragraphs are gathered. If the gathered text is empty, the list is left empty.
        if (level + 1 >= max_) {
            bool deeper = false;
            for (const Block& b : blocks) deeper = deeper || !std::holds_alternative<blk::Paragraph>(b.kind);
            if (deeper || level + 1 > max_) {
                std::string text = TextGatherer().take(blocks);
                blocks.clear();
                if (!text.empty()) blocks.push_back(Block{blk::Paragraph{{inl::Text{std::move(text)}}}, Span{}});
            }
        }
        // Pushed after any rewrite, so the replacement paragraph is visited too.
        stack_.push_back({&blocks, nullptr, level});
    }

    // Empty lists are not pushed, since they have nothing to visit.
    void inlines(Inlines& list, std::size_t level) {
        if (!list.empty()) stack_.push_back({nullptr, &list, level});
    }

    void visit(Block& block, std::size_t level) {
        std::visit(
            [&](auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, blk::Section>) {
                    inlines(v.title, level + 1);
                    children(v.children, level + 1);
                } else if constexpr (std::is_same_v<T, blk::Paragraph> || std::is_same_v<T, blk::Callout>) {
                    inlines(v.content, level + 1);
                } else if constexpr (std::is_same_v<T, blk::SemanticBlock>) {
                    if (v.title) inlines(*v.title, level + 1);
                    inlines(v.content, level + 1);
                } else if constexpr (std::is_same_v<T, blk::SkillBlock>) {
                    if (v.title) inlines(*v.title, level + 1);
                    inlines(v.content, level + 1);
                    children(v.children, level + 1);
                } else if constexpr (std::is_same_v<T, blk::Table>) {
                    if (v.caption) inlines(*v.caption, level + 1);
                    for (Cell& cell : v.headers) inlines(cell, level + 1);
                    for (Row& row : v.rows)
                        for (Cell& cell : row) inlines(cell, level + 1);
                } else if constexpr (std::is_base_of_v<blk::Media, T>) {
                    if (v.caption) inlines(*v.caption, level + 1);
                } else if constexpr (std::is_same_v<T, blk::BlockQuote>) {
                    children(v.content, level + 1);
                } else if constexpr (std::is_same_v<T, blk::List>) {
                    // An item is a level of its own between the list and its blocks.
                    for (ListItem& item : v.items) {
                        inlines(item.content, level + 2);
                        children(item.children, level + 2);
                    }
                }
            },
            block.kind);
    }

    // Only Emphasis, Strong, Footnote and Link hold child inlines; every other inline is a leaf
    // and stops here.
    void visit(Inline& node, std::size_t level) {
        Inlines* content = std::visit(
            [](auto& v) -> Inlines* {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, inl::Emphasis> || std::is_same_v<T, inl::Strong> ||
                              std::is_same_v<T, inl::Footnote>)
                    return &v.content;
                else if constexpr (std::is_same_v<T, inl::Link>)
                    return &v.text;
                else
                    return nullptr;
            },
            node.value);
        if (!content || content->empty()) return;
        // Example: with max_ = 4, a Strong at level 4 would hold its content at level 5, so the
        // Strong itself becomes one Text of that content. The node's own fields are not kept, such
        // as a Link's target.
        if (level + 1 > max_) {
            node = Inline{inl::Text{TextGatherer().take(*content)}};
            return;
        }
        stack_.push_back({nullptr, content, level + 1});
    }

    std::size_t max_;
    std::vector<Work> stack_;
};

}  // namespace

// Each call uses a fresh Clamp, so no stack or state carries over between calls.
void clamp_nesting(Blocks& blocks, std::size_t max_depth) { Clamp(max_depth).run(blocks); }

}  // namespace wek::html
