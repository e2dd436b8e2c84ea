// LML: the compact, tagged plain-text output of a document, in five modes.
#pragma once

#include <cstdint>
#include <string>

#include "wek/model.hpp"

namespace wek {

// Ordered from the most explicit to the most compact; rules apply to ranges.
enum class LmlMode : std::uint8_t {
    Standard,      // long bracket tags
    SkillCompact,  // long bracket tags, Example skill blocks left out
    Conservative,  // legend line, short bracket tags
    Moderate,      // legend line, short tags, "#key: value" metadata, fewer closers
    Aggressive,    // terse line syntax with "@" words
};

std::string emit_lml_mode(const Document& doc, LmlMode mode);

std::string render_lml(const Document& doc);
std::string render_lml_skill_compact(const Document& doc);
std::string render_lml_conservative(const Document& doc);
std::string render_lml_moderate(const Document& doc);
std::string render_lml_aggressive(const Document& doc);

}  // namespace wek
