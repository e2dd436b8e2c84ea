// WEK source to document model, and the rewriting of version-1 source.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "wek/model.hpp"

namespace wek {

// One bound for every kind of nesting the grammar allows without limit: block
// quotes, skill containers, sections and list items inside each other, and
// strong, emphasis, footnote and link text inside each other. Deeper input is
// still parsed, degrading to text at the bound, so hostile input cannot
// exhaust the stack.
inline constexpr std::size_t kMaxNestingDepth = 256;

// Parses WEK source. The only failure is a legacy "@end" line.
std::expected<Document, std::vector<ParseError>> parse_wek(std::string_view source);

// Rewrites version-1 source ("@end" closers) into the current syntax.
std::string migrate_syntax(std::string_view source);

}  // namespace wek
