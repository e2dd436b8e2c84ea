// The YAML front matter of SKILL.md: finding it, and reading it with libyaml's
// event parser into nodes with positions and text units.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "lines.hpp"
#include "wek/skill_reader.hpp"

namespace wek::reader {

struct FrontMatterLines {
    bool present = false;             // line 1 is "---"
    bool closed = false;              // a later "---" or "..." line ends it
    std::uint32_t first = 0;          // the first YAML line
    std::uint32_t last = 0;           // the last YAML line (first - 1 when empty)
    std::uint32_t body_first_line = 1;
};

FrontMatterLines find_front_matter(const LineTable& lines);

// Parses the YAML lines into `skill.front_matter`, adds a FrontMatterValue unit
// per scalar and a diagnostic for YAML that is invalid or out of bounds.
// Returns whether the front matter is a valid YAML mapping.
bool read_front_matter(const LineTable& lines, const FrontMatterLines& where, SkillRead& skill);

}  // namespace wek::reader
