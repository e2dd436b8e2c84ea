#include "inline.hpp"

namespace wek::detail {

// Placeholder until the full inline grammar lands: the text as one run.
Inlines parse_inlines(std::string_view text) {
    Inlines out;
    if (!text.empty()) out.emplace_back(inl::Text{std::string(text)});
    return out;
}

}  // namespace wek::detail
