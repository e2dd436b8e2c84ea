// Attribute lists: the text between the brackets of "@name[...]".
#pragma once

#include <string_view>

#include "wek/model.hpp"

namespace wek::detail {

// "intro, lang=python, title='Hi'" -> id "intro" and two pairs. Never fails.
Attrs parse_attrs(std::string_view text);

}  // namespace wek::detail
