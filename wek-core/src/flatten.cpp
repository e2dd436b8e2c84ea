#include "wek/flatten.hpp"

namespace wek {
namespace {

struct Flattener {
    std::string& out;
    FlattenMode mode;

    bool markdown() const { return mode == FlattenMode::Markdown; }

    void all(const Inlines& xs) {
        for (const auto& x : xs) std::visit(*this, x.value);
    }
    void wrapped(std::string_view mark, const Inlines& xs) {
        if (markdown()) out.append(mark);
        all(xs);
        if (markdown()) out.append(mark);
    }

    void operator()(const inl::Text& t) { out.append(t.text); }
    void operator()(const inl::Emphasis& e) { wrapped("*", e.content); }
    void operator()(const inl::Strong& s) { wrapped("**", s.content); }
    void operator()(const inl::InlineCode& c) {
        if (markdown()) out.push_back('`');
        out.append(c.code);
        if (markdown()) out.push_back('`');
    }
    void operator()(const inl::Link& l) {
        if (!markdown()) return all(l.text);
        out.push_back('[');
        all(l.text);
        out.append("](");
        out.append(l.url);
        out.push_back(')');
    }
    void operator()(const inl::Image& i) {
        if (!markdown()) return (void)out.append(i.alt);
        out.append("![");
        out.append(i.alt);
        out.append("](");
        out.append(i.src);
        out.push_back(')');
    }
    void operator()(const inl::Reference& r) {
        if (!markdown()) return;
        out.push_back('[');
        out.append(r.target);
        out.append("](#");
        out.append(r.target);
        out.push_back(')');
    }
    void operator()(const inl::Footnote& f) {
        if (!markdown()) return;
        out.append("[^");
        all(f.content);
        out.push_back(']');
    }
    void operator()(const inl::SoftBreak&) { out.append(markdown() ? "\n" : " "); }
    void operator()(const inl::HardBreak&) { out.append(markdown() ? "  \n" : " "); }
};

}  // namespace

void append_inlines_text(std::string& out, const Inlines& inlines, FlattenMode mode) {
    Flattener{out, mode}.all(inlines);
}

std::string inlines_to_text(const Inlines& inlines, FlattenMode mode) {
    std::string out;
    append_inlines_text(out, inlines, mode);
    return out;
}

}  // namespace wek
