// WEK source to document model, and the rewriting of version-1 source.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "wek/model.hpp"

namespace wek {

// One bound for every kind of nesting the grammar allows without limit, counted
// over blocks and inlines together: block quotes, skill containers, sections,
// lists and list items, and strong, emphasis, footnote and link text, each one
// level. A level costs at most three levels of the JSON IR (a list and its item
// are two levels for five), and the deepest leaf a few more, so every document
// the readers build stays within the 127 levels the JSON reader takes (3 * 39 +
// 10 = 127 at most) and walks of the model stay shallow. Deeper input is still
// read, degrading to text at the bound.
inline constexpr std::size_t kMaxNestingDepth = 39;

// Parses WEK source. The only failure is a legacy "@end" line.
std::expected<Document, std::vector<ParseError>> parse_wek(std::string_view source);

// Rewrites version-1 source ("@end" closers) into the current syntax.
std::string migrate_syntax(std::string_view source);

}  // namespace wek
