// The inline parser: running text to inline content. Cannot fail.
#pragma once

#include <string_view>

#include "wek/model.hpp"

namespace wek::detail {

// Working space of the inline parser. Parses that share one build every
// result at its final size in a single allocation: the inlines of all open
// levels wait on one stack, and each level moves its own out when it ends.
struct InlineStack {
    Inlines items;
};

// `depth` is the number of containers (blocks and inlines) that enclose the
// text; it counts toward the nesting bound.
Inlines parse_inlines(std::string_view text, InlineStack& stack, std::size_t depth);
Inlines parse_inlines(std::string_view text);

}  // namespace wek::detail
