#include "importer.hpp"

namespace wek::html {

std::optional<std::string> cap_nesting(std::string_view, std::size_t) { return std::nullopt; }

}  // namespace wek::html
