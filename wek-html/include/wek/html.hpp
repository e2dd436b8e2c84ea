// Document model to one self-contained HTML5 page.
#pragma once

#include <string>
#include <string_view>

#include "wek/model.hpp"

namespace wek {

// The whole page: doctype, head with title (and description when the document
// has a "summary"), then one element group per block. Cannot fail.
std::string render_html(const Document& document);

// Replaces ", &, < and > by their entities; every other byte is copied.
// The result is safe both as element content and in a double-quoted attribute.
std::string escape_html(std::string_view text);
void append_escaped_html(std::string& out, std::string_view text);

// True when a URL would run code or reach local files if a browser followed it:
// the schemes javascript:, vbscript:, file: and data: (raster image data
// excepted), ignoring ASCII case, tab/LF/CR anywhere and leading spaces and
// control characters. The page writes such URLs as empty attribute values.
bool is_dangerous_url(std::string_view url);

}  // namespace wek
