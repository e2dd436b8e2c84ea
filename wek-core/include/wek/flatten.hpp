// Inline content flattened to one string. One walker serves every consumer;
// what differs between them (marks around emphasis and code, how links,
// images, references and footnotes come out, what a break becomes) is one row
// of the style table below, so the differences sit side by side.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "wek/model.hpp"

namespace wek {

enum class LinkForm : std::uint8_t {
    Text,          // the link text
    TextUrl,       // the link text, then the URL
    TextParenUrl,  // "text (url)"
    Markdown,      // "[text](url)"
};
enum class ImageForm : std::uint8_t { Drop, Alt, AltSrc, Markdown };        // AltSrc: alt then src; "![alt](src)"
enum class ReferenceForm : std::uint8_t { Drop, Target, AtTarget, Markdown };  // "@target"; "[target](#target)"
enum class FootnoteForm : std::uint8_t { Drop, Content, Markdown };           // "[^content]"

struct FlattenStyle {
    std::string_view emphasis;  // written before and after emphasised content
    std::string_view strong;
    std::string_view code;
    LinkForm link;
    ImageForm image;
    ReferenceForm reference;
    FootnoteForm footnote;
    std::string_view soft_break;
    std::string_view hard_break;
};

// clang-format off
//                                          emph  strong code  link                    image              reference                 footnote                soft  hard
// Readable text: markup, URLs, references and footnotes dropped.
inline constexpr FlattenStyle kPlainText    {"",   "",    "",   LinkForm::Text,         ImageForm::Alt,      ReferenceForm::Drop,     FootnoteForm::Drop,     " ",  " "};
// Inline markup in Markdown notation.
inline constexpr FlattenStyle kMarkdownText {"*",  "**",  "`",  LinkForm::Markdown,     ImageForm::Markdown, ReferenceForm::Markdown, FootnoteForm::Markdown, "\n", "  \n"};
// The lint's text of a term or claim: images dropped, footnotes kept.
inline constexpr FlattenStyle kLintText     {"",   "",    "",   LinkForm::Text,         ImageForm::Drop,     ReferenceForm::Drop,     FootnoteForm::Content,  " ",  " "};
// The skill hash's canonical text: every target and source kept as bare text.
inline constexpr FlattenStyle kHashText     {"",   "",    "",   LinkForm::TextUrl,      ImageForm::AltSrc,   ReferenceForm::Target,   FootnoteForm::Content,  " ",  "\n"};
// SKILL.md export: code, links and images stay Markdown.
inline constexpr FlattenStyle kExportText   {"",   "",    "`",  LinkForm::Markdown,     ImageForm::Markdown, ReferenceForm::Target,   FootnoteForm::Content,  " ",  "\n"};
// LML: the URL in parentheses, references as "@target".
inline constexpr FlattenStyle kLmlText      {"",   "",    "",   LinkForm::TextParenUrl, ImageForm::Markdown, ReferenceForm::AtTarget, FootnoteForm::Content,  " ",  "\n"};
// clang-format on

namespace detail {

template <const FlattenStyle& S>
struct Flattener {
    std::string& out;

    void all(const Inlines& xs) {
        for (const auto& x : xs) std::visit(*this, x.value);
    }
    void wrapped(std::string_view mark, const Inlines& xs) {
        out.append(mark);
        all(xs);
        out.append(mark);
    }
    void markdown_target(std::string_view open, std::string_view text, std::string_view middle,
                         std::string_view target) {
        out.append(open);
        out.append(text);
        out.append(middle);
        out.append(target);
        out.push_back(')');
    }

    void operator()(const inl::Text& t) { out.append(t.text); }
    void operator()(const inl::Emphasis& e) { wrapped(S.emphasis, e.content); }
    void operator()(const inl::Strong& s) { wrapped(S.strong, s.content); }
    void operator()(const inl::InlineCode& c) {
        out.append(S.code);
        out.append(c.code);
        out.append(S.code);
    }
    void operator()(const inl::Link& l) {
        if constexpr (S.link == LinkForm::Markdown) out.push_back('[');
        all(l.text);
        if constexpr (S.link == LinkForm::TextUrl) {
            out.append(l.url);
        } else if constexpr (S.link == LinkForm::TextParenUrl) {
            out.append(" (");
            out.append(l.url);
            out.push_back(')');
        } else if constexpr (S.link == LinkForm::Markdown) {
            out.append("](");
            out.append(l.url);
            out.push_back(')');
        }
    }
    void operator()(const inl::Image& i) {
        if constexpr (S.image == ImageForm::Alt) {
            out.append(i.alt);
        } else if constexpr (S.image == ImageForm::AltSrc) {
            out.append(i.alt);
            out.append(i.src);
        } else if constexpr (S.image == ImageForm::Markdown) {
            markdown_target("![", i.alt, "](", i.src);
        }
    }
    void operator()(const inl::Reference& r) {
        if constexpr (S.reference == ReferenceForm::Target) {
            out.append(r.target);
        } else if constexpr (S.reference == ReferenceForm::AtTarget) {
            out.push_back('@');
            out.append(r.target);
        } else if constexpr (S.reference == ReferenceForm::Markdown) {
            markdown_target("[", r.target, "](#", r.target);
        }
    }
    void operator()(const inl::Footnote& f) {
        if constexpr (S.footnote == FootnoteForm::Content) {
            all(f.content);
        } else if constexpr (S.footnote == FootnoteForm::Markdown) {
            out.append("[^");
            all(f.content);
            out.push_back(']');
        }
    }
    void operator()(const inl::SoftBreak&) { out.append(S.soft_break); }
    void operator()(const inl::HardBreak&) { out.append(S.hard_break); }
};

}  // namespace detail

// Appends `inlines` as text in the given style.
template <const FlattenStyle& S>
void append_flattened(std::string& out, const Inlines& inlines) {
    detail::Flattener<S>{out}.all(inlines);
}

template <const FlattenStyle& S>
std::string flattened(const Inlines& inlines) {
    std::string out;
    append_flattened<S>(out, inlines);
    return out;
}

enum class FlattenMode {
    Plain,     // kPlainText
    Markdown,  // kMarkdownText
};

std::string inlines_to_text(const Inlines& inlines, FlattenMode mode);
void append_inlines_text(std::string& out, const Inlines& inlines, FlattenMode mode);

}  // namespace wek
