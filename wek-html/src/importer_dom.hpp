// Small helpers over the gumbo tree shared by the importer, the selector
// matcher and the content-root search.
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wek::html {

// Elements are plain elements and <template> (whose content gumbo keeps as
// its children).
inline bool is_element(const GumboNode* node) {
    return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

// Text, whitespace-only text and CDATA are all text.
inline bool is_text(const GumboNode* node) {
    return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
           node->type == GUMBO_NODE_CDATA;
}

inline bool is_tag(const GumboNode* node, GumboTag tag) {
    return is_element(node) && node->v.element.tag == tag;
}

inline bool is_heading(const GumboNode* node) {
    if (!is_element(node)) return false;
    GumboTag t = node->v.element.tag;
    return t == GUMBO_TAG_H1 || t == GUMBO_TAG_H2 || t == GUMBO_TAG_H3 || t == GUMBO_TAG_H4 ||
           t == GUMBO_TAG_H5 || t == GUMBO_TAG_H6;
}

// Child nodes of an element or of the document node; none for text.
inline const GumboVector* children_of(const GumboNode* node) {
    if (is_element(node)) return &node->v.element.children;
    if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
    return nullptr;
}

inline const GumboNode* child_at(const GumboVector& children, unsigned i) {
    return static_cast<const GumboNode*>(children.data[i]);
}

// Calls fn(child) for every child node in document order.
template <typename Fn>
void for_each_child(const GumboNode* node, Fn&& fn) {
    const GumboVector* children = children_of(node);
    if (!children) return;
    for (unsigned i = 0; i < children->length; ++i) fn(child_at(*children, i));
}

inline std::string_view text_of(const GumboNode* node) { return node->v.text.text; }

// The raw value of an attribute (names arrive lower-cased from the parser).
std::optional<std::string_view> attribute(const GumboNode* element, const char* name);

// The element's class names: split at ASCII white space, duplicates removed,
// in ascending byte order.
std::vector<std::string_view> classes_of(const GumboNode* element);
bool has_class(const std::vector<std::string_view>& classes, std::string_view name);

// Appends `text` as valid UTF-8: ill-formed sequences and NUL become U+FFFD.
void append_clean(std::string& out, std::string_view text);
std::string clean(std::string_view text);

// Marks a script or style element whose content was cut out of the page
// before parsing; the value is the index of the content.
inline constexpr const char* kRawTextAttribute = "data-brightloom-raw";

// The cut-out content of a marked element, as the parser would have read it
// (line breaks normalised, NUL and ill-formed UTF-8 replaced); nothing for
// other elements.
std::optional<std::string> raw_text_of(const GumboNode* element, const std::vector<std::string_view>& raw_texts);

// All descendant text of a node, concatenated in document order, markup
// dropped; marked elements give their cut-out content. Iterative: any depth.
// Adds the nodes visited to `*visited`.
std::string descendant_text(const GumboNode* node, const std::vector<std::string_view>& raw_texts,
                            std::size_t* visited = nullptr);

}  // namespace wek::html
