/*
 * Finds the element that holds a parsed page's main content, falling back to the body, and
 * classifies page chrome elements.
 */
#include "readability.hpp"

#include "importer_dom.hpp"
#include "selector.hpp"

namespace wek::html {

ContentRoot find_content_root(const GumboNode* document) {
    // An article or main inside chrome still counts: the first match wins.
    for (Sel s : {Sel::Article, Sel::Main, Sel::RoleMain})
        if (const GumboNode* root = query_first(s, document)) return {ContentRoot::Found, root};
    if (const GumboNode* body = query_first(Sel::Body, document)) return {ContentRoot::BodyOnly, body};
    // With no body either, the result is NotFound with a null element.
    return {};
}

bool is_chrome_element(const GumboNode* element) {
    if (!is_element(element)) return false;
    switch (element->v.element.tag) {
        case GUMBO_TAG_NAV:
        case GUMBO_TAG_HEADER:
        case GUMBO_TAG_FOOTER:
            return true;
        case GUMBO_TAG_ASIDE:
            // The renderer writes callouts as aside elements with the class wek-callout, so those
            // stay content.
            return !has_class(classes_of(element), "wek-callout");
        default:
            return false;
    }
}

}  // namespace wek::html
