// Inline content flattened to one string.
#pragma once

#include <string>

#include "wek/model.hpp"

namespace wek {

enum class FlattenMode {
    Plain,     // readable text only: markup, URLs, references and footnotes dropped
    Markdown,  // inline markup written in Markdown notation
};

std::string inlines_to_text(const Inlines& inlines, FlattenMode mode);
void append_inlines_text(std::string& out, const Inlines& inlines, FlattenMode mode);

}  // namespace wek
