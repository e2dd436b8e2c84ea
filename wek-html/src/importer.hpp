// Pieces of the HTML importer shared between its source files.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "wek/model.hpp"

namespace wek::html {

// A copy of `source` in which start tags nested deeper than `bound` are
// dropped (and as many of their end tags), or nothing when the page stays
// within the bound. Linear in the size of the source.
std::optional<std::string> cap_nesting(std::string_view source, std::size_t bound);

// Flattens every container whose content would sit deeper than `max_depth`
// levels (blocks in blocks, inlines in blocks and in inlines) into plain text
// at the deepest allowed level.
void clamp_nesting(Blocks& blocks, std::size_t max_depth);

}  // namespace wek::html
