// Markdown output of a document.
#pragma once

#include <string>

#include "wek/model.hpp"

namespace wek {

// CommonMark text of the document: the title as "# " heading, blocks separated
// by blank lines, WEK-specific blocks under fixed labels. Cannot fail.
std::string render_markdown(const Document& doc);

}  // namespace wek
