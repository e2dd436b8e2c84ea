// The inline parser: running text to inline content. Cannot fail.
#pragma once

#include <string_view>

#include "wek/model.hpp"

namespace wek::detail {

Inlines parse_inlines(std::string_view text);

}  // namespace wek::detail
