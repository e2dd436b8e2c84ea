// Attribute lists: the text between the brackets of "@name[...]".
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "wek/model.hpp"

namespace wek::detail {

// "intro, lang=python, title='Hi'" -> id "intro" and two pairs, read into
// `attrs` (empty before). Never fails. A pair whose key is one of `taken` goes
// to the slot of the same index in `values` instead of the pairs (the last
// one, when the key repeats).
void parse_attrs(std::string_view text, Attrs& attrs, std::span<const std::string_view> taken = {},
                 std::optional<std::string>* values = nullptr);

}  // namespace wek::detail
