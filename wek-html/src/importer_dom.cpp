/*
 * Helpers that read the gumbo tree for the importer: attribute lookup, class lists, UTF-8 cleaning
 * and text extraction. classes_of returns its names sorted and without duplicates so that
 * has_class can bisect them. raw_text_of restores the content of a script or style element from
 * the index that prepare_source put in its kRawTextAttribute, cleaned as append_clean cleans text.
 * descendant_text walks a subtree with its own stack, taking text nodes through append_clean and
 * marked elements through raw_text_of.
 */
#include "importer_dom.hpp"

#include <algorithm>
#include <cstddef>

#include "wek/text.hpp"

namespace wek::html {

std::optional<std::string_view> attribute(const GumboNode* element, const char* name) {
    // Text and document nodes have no attribute list, so nothing is read from them.
    if (!is_element(element)) return std::nullopt;
    const GumboAttribute* attr = gumbo_get_attribute(&element->v.element.attributes, name);
    if (!attr) return std::nullopt;
    return std::string_view(attr->value);
}

namespace {
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
}  // namespace

// The views point into the attribute value held by the gumbo node, so they are valid only while
// the tree lives.
std::vector<std::string_view> classes_of(const GumboNode* element) {
    std::vector<std::string_view> out;
    auto value = attribute(element, "class");
    if (!value) return out;
    std::string_view v = *value;
    std::size_t i = 0;
    while (i < v.size()) {
        while (i < v.size() && is_ascii_space(v[i])) ++i;
        std::size_t start = i;
        while (i < v.size() && !is_ascii_space(v[i])) ++i;
        if (i > start) out.push_back(v.substr(start, i - start));
    }
    // For example, "b a  b" gives {"a", "b"}. The sorted order is what has_class's bisection
    // relies on.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// `classes` must be in ascending order, as classes_of returns it.
bool has_class(const std::vector<std::string_view>& classes, std::string_view name) {
    return std::binary_search(classes.begin(), classes.end(), name);
}

void append_clean(std::string& out, std::string_view text) {
    std::size_t run = 0;  // start of the bytes not yet copied
    std::size_t i = 0;
    // Well-formed bytes are not copied one by one: they stay in the run from `run` and go out in a
    // single append when a bad sequence or the end is reached.
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte != 0 && byte < 0x80) {
            ++i;
            continue;
        }
        std::size_t start = i;
        char32_t c = byte == 0 ? (++i, char32_t{0}) : next_code_point(text, i);
        if (c != 0 && c != U'\uFFFD') continue;  // well-formed: stays in the run
        // For example, "a\0b" becomes "a", U+FFFD, "b". The bytes from `start` to `i` are replaced
        // by a single U+FFFD.
        out.append(text.substr(run, start - run));
        append_utf8(out, U'\uFFFD');
        run = i;
    }
    out.append(text.substr(run));
}

std::string clean(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_clean(out, text);
    return out;
}

std::optional<std::string> raw_text_of(const GumboNode* element,
                                       const std::vector<std::string_view>& raw_texts) {
    if (!is_tag(element, GUMBO_TAG_SCRIPT) && !is_tag(element, GUMBO_TAG_STYLE)) return std::nullopt;
    auto index = attribute(element, kRawTextAttribute);
    if (!index) return std::nullopt;
    // The index is read as decimal. Any non-digit, or a value reaching raw_texts.size(), rejects
    // it. Checking after each digit keeps k below the size, so it cannot overflow. For example,
    // "12" with 5 texts is rejected at 12.
    std::size_t k = 0;
    for (char c : *index) {
        if (c < '0' || c > '9') return std::nullopt;
        k = k * 10 + static_cast<std::size_t>(c - '0');
        if (k >= raw_texts.size()) return std::nullopt;
    }
    // An empty value would leave k at 0, so it is rejected explicitly.
    if (index->empty()) return std::nullopt;
    // The parser turns CR LF and lone CR into LF before it reads anything.
    std::string_view raw = raw_texts[k];
    std::string out;
    out.reserve(raw.size());
    std::size_t start = 0;
    // Each CR becomes LF and swallows one LF right after it: "a\r\nb\rc" gives "a\nb\nc". Each
    // piece between CRs is cleaned on its own.
    for (std::size_t cr = raw.find('\r'); cr != std::string_view::npos; cr = raw.find('\r', start)) {
        append_clean(out, raw.substr(start, cr - start));
        out += '\n';
        start = cr + 1;
        if (start < raw.size() && raw[start] == '\n') ++start;
    }
    append_clean(out, raw.substr(start));
    return out;
}

std::string descendant_text(const GumboNode* node, const std::vector<std::string_view>& raw_texts,
                            std::size_t* visited) {
    std::string out;
    std::vector<const GumboNode*> stack{node};
    std::size_t count = 0;
    while (!stack.empty()) {
        const GumboNode* n = stack.back();
        stack.pop_back();
        // Every popped node counts, the start node included. A marked element counts as one, and
        // its children are not walked.
        ++count;
        if (is_text(n)) {
            append_clean(out, text_of(n));
            continue;
        }
        if (auto raw = raw_text_of(n, raw_texts)) {
            out += *raw;
            continue;
        }
        const GumboVector* children = children_of(n);
        if (!children) continue;
        // Children are pushed back to front so that they pop in document order.
        for (unsigned i = children->length; i-- > 0;) stack.push_back(child_at(*children, i));
    }
    if (visited) *visited += count;
    return out;
}

}  // namespace wek::html
