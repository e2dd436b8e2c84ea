// WEK source to document model, and the rewriting of version-1 source.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "wek/model.hpp"

namespace wek {

// Parses WEK source. The only failure is a legacy "@end" line.
std::expected<Document, std::vector<ParseError>> parse_wek(std::string_view source);

// Rewrites version-1 source ("@end" closers) into the current syntax.
std::string migrate_syntax(std::string_view source);

}  // namespace wek
