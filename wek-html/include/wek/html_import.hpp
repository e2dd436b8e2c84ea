// HTML pages to document model: the generic element mapping, the read-back of
// pages written by render_html (class marks "wek-..."), and chrome stripping.
#pragma once

#include <cstddef>
#include <string_view>

#include "wek/model.hpp"

namespace wek {

struct HtmlImportResult {
    Document document;
    // True when the source carried no class mark (generic or readability mode).
    bool plain_source = true;
};

// Every text imports: the HTML5 parser repairs any markup. With
// `strip_chrome` only the main content of the page is converted.
HtmlImportResult import_html(std::string_view source, bool strip_chrome);

// Start tags nested deeper than this in the source are dropped before the
// page is parsed (their content stays, one level up). Real pages are a few
// dozen levels deep; the bound keeps the parser's tree building, which costs
// time in proportion to the depth for every tag, linear in the page size.
inline constexpr std::size_t kMaxHtmlSourceDepth = 2048;

}  // namespace wek
