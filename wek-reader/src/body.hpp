// The Markdown body of SKILL.md, read with cmark-gfm (CommonMark with GFM
// tables, strikethrough and autolinks, source positions on) into blocks of the
// model and text units.
#pragma once

#include <cstdint>
#include <optional>

#include "lines.hpp"
#include "wek/model.hpp"
#include "wek/skill_reader.hpp"

namespace wek::reader {

struct Body {
    std::optional<Inlines> title;   // the first "# " heading before any "## "
    std::uint32_t title_line = 0;
    Blocks blocks;                  // lead blocks, then one block per "## " section
};

// Reads the lines from `first_line` on. Spans are byte ranges of `lines`.
// Appends the body's units to `skill.units`.
Body read_body(const LineTable& lines, std::uint32_t first_line, SkillRead& skill);

}  // namespace wek::reader
