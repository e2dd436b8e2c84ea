// Locating the main content of a page and recognising page chrome.
#pragma once

#include <gumbo.h>

namespace wek::html {

struct ContentRoot {
    enum Kind { Found, BodyOnly, NotFound } kind = NotFound;
    const GumboNode* element = nullptr;  // the root when Found, the body when BodyOnly
};

// The first article, else the first main, else the first element with
// role="main", searched over the whole document; else the body, if any.
ContentRoot find_content_root(const GumboNode* document);

// nav, header, footer, and aside unless it is a "wek-callout".
bool is_chrome_element(const GumboNode* element);

}  // namespace wek::html
