// Selector texts compiled into (tag, attribute, value) triples and matched by
// an iterative walk over the descendants of an element.
#include "selector.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "importer_dom.hpp"

namespace wek::html {
namespace {

// Each text's position must equal the Sel value that names it, because compiled() uses that value
// as the table index.
constexpr std::array<std::string_view, 17> kSelectorTexts = {
    "title", "meta[name=description]", "body", "p", "td", "th", "tr", "img", "code", "tbody",
    "thead", "source", "caption", "figcaption", "article", "main", "[role=\"main\"]",
};

// One compiled selector: a node matches when its tag passes and, if an attribute is named, that
// attribute is present with exactly this value.
struct Selector {
    GumboTag tag = GUMBO_TAG_LAST;  // GUMBO_TAG_LAST: any element
    std::string attribute;          // empty: no attribute test
    std::string value;
};

// name, name[attr=value], [attr=value]; the value may be quoted with ' or ".
// A text outside this grammar compiles to a selector that matches nothing.
Selector compile(std::string_view text) {
    Selector s;
    // For "meta[name=description]" the name is "meta", rest is "name=description]", eq is 4, and
    // the value up to the last "]" is "description". For "[role=\"main\"]" the name is empty, so
    // the tag stays GUMBO_TAG_LAST and any element may match.
    std::size_t bracket = text.find('[');
    std::string_view name = text.substr(0, bracket);
    if (!name.empty()) {
        // Gumbo gives GUMBO_TAG_UNKNOWN for names it does not know, and matches() rejects that
        // tag.
        s.tag = gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size()));
    }
    if (bracket == std::string_view::npos) return s;
    std::string_view rest = text.substr(bracket + 1);
    std::size_t eq = rest.find('=');
    std::size_t close = rest.rfind(']');
    if (eq == std::string_view::npos || close == std::string_view::npos || close < eq) {
        s.tag = GUMBO_TAG_UNKNOWN;
        return s;
    }
    std::string_view value = rest.substr(eq + 1, close - eq - 1);
    // Quotes are stripped only when both ends carry the same quote character, so a value such as
    // 'main stays as written.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    s.attribute = rest.substr(0, eq);
    s.value = value;
    return s;
}

const Selector& compiled(Sel which) {
    // Built on the first call. The function-local static is initialized once, even when several
    // threads reach it together.
    static const auto table = [] {
        std::array<Selector, kSelectorTexts.size()> out;
        for (std::size_t i = 0; i < kSelectorTexts.size(); ++i) out[i] = compile(kSelectorTexts[i]);
        return out;
    }();
    return table[static_cast<std::size_t>(which)];
}

bool matches(const Selector& s, const GumboNode* node) {
    if (!is_element(node)) return false;
    if (s.tag == GUMBO_TAG_UNKNOWN) return false;  // unknown names never match
    if (s.tag != GUMBO_TAG_LAST && node->v.element.tag != s.tag) return false;
    if (s.attribute.empty()) return true;
    auto value = attribute(node, s.attribute.c_str());
    return value && *value == s.value;
}

// Visits the descendants of `scope` in document order until fn returns false.
template <typename Fn>
void walk_descendants(const GumboNode* scope, const QueryOptions& options, Fn&& fn) {
    // Children are pushed last to first, so the first child is popped next. This gives a preorder
    // walk in document order without recursion.
    std::vector<const GumboNode*> stack;
    std::size_t visited = 0;
    auto push_children = [&](const GumboNode* node) {
        const GumboVector* children = children_of(node);
        if (!children) return;
        for (unsigned i = children->length; i-- > 0;) stack.push_back(child_at(*children, i));
    };
    push_children(scope);
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        ++visited;
        if (!fn(node)) break;
        // A table that is not entered is still passed to fn; only its descendants are skipped. The
        // scope's own children are always pushed, so a table given as scope is searched.
        if (options.enter_nested_tables || !is_tag(node, GUMBO_TAG_TABLE)) push_children(node);
    }
    if (options.visited) *options.visited += visited;
}

}  // namespace

const GumboNode* query_first(Sel which, const GumboNode* scope, QueryOptions options) {
    const Selector& s = compiled(which);
    const GumboNode* found = nullptr;
    walk_descendants(scope, options, [&](const GumboNode* node) {
        // The first match returns false, which ends the walk, so nodes after it are neither
        // visited nor counted.
        if (!matches(s, node)) return true;
        found = node;
        return false;
    });
    return found;
}

std::vector<const GumboNode*> query_all(Sel which, const GumboNode* scope, QueryOptions options) {
    const Selector& s = compiled(which);
    std::vector<const GumboNode*> found;
    walk_descendants(scope, options, [&](const GumboNode* node) {
        if (matches(s, node)) found.push_back(node);
        return true;
    });
    return found;
}

}  // namespace wek::html
