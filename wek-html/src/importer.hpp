// Pieces of the HTML importer shared between its source files.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wek/model.hpp"

namespace wek::html {

// The page as the parser gets it: a copy of the source in which start tags
// nested deeper than `bound` are dropped (and as many of their end tags),
// and the content of every script and style element is cut out: the parser
// would read it character by character, often half the bytes of a real page,
// only for the importer to take it back as one text. The element keeps its
// place and carries the attribute kRawTextAttribute with the index of its
// content in `raw_texts` (views into the source). Linear in the size of the
// source.
struct PreparedSource {
    std::string text;
    std::vector<std::string_view> raw_texts;
};
PreparedSource prepare_source(std::string_view source, std::size_t bound);

// Flattens every container whose content would sit deeper than `max_depth`
// levels (blocks in blocks, inlines in blocks and in inlines) into plain text
// at the deepest allowed level.
void clamp_nesting(Blocks& blocks, std::size_t max_depth);

}  // namespace wek::html
