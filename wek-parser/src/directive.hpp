// Directives ("@name[attrs]: text" and the lines that belong to them) and
// skill blocks.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "block.hpp"
#include "wek/model.hpp"

namespace wek::detail {

std::optional<SkillBlockType> is_skill_block_type(std::string_view name);

// Reads one skill block from the cursor, after its directive line, and
// appends it to `out`. `start` is the offset of the directive line; `depth`
// counts the containers that hold the block's own lines (itself included). A
// container at the nesting bound reads skill directive lines as content.
Block& parse_skill_block(BlockParser& parser, Blocks& out, SkillBlockType kind, Attrs&& attrs,
                         std::string_view text, std::size_t start, std::size_t depth);

}  // namespace wek::detail
