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

Inlines parse_inlines(std::string_view text, InlineStack& stack);
Inlines parse_inlines(std::string_view text);

}  // namespace wek::detail
