// SKILL.md text through the skill reader (libyaml front matter, cmark-gfm
// body), then its checks; every unit and result must lie inside the text.
#include "fuzz_common.hpp"
#include "wek/skill_checks.hpp"
#include "wek/skill_reader.hpp"

namespace {

// Lines and columns count from 1. The upper bound is line_count + 1, so a position one line past
// the counted lines still passes.
void check_inside(const wek::SkillRead& skill, wek::SourcePosition at, const char* what) {
    fuzz::check(at.line >= 1 && at.column >= 1 && at.line <= skill.line_count + 1, what);
}

void read_and_check(std::string_view text) {
    const wek::SkillRead skill = wek::read_skill(text, "skills/fuzz/SKILL.md");
    for (const auto& unit : skill.units) {
        fuzz::check(!unit.starts.empty(), "a unit without starts");
        // The line count is the number of newlines plus one, so text "a\nb" has 2 lines and needs
        // exactly 2 starts.
        std::size_t lines = 1;
        for (char c : unit.text) lines += c == '\n';
        fuzz::check(lines == unit.starts.size(), "one start per line of a unit");
        for (const auto& start : unit.starts) check_inside(skill, start, "a unit outside the text");
    }
    for (const auto& source : skill.source_map)
        fuzz::check(source.first_line <= source.last_line, "a block that ends before it starts");
    // Every lint diagnostic and scan finding must point inside the text under the same bound as
    // the units.
    for (const auto& d : wek::lint_skill(skill)) check_inside(skill, d.position, "a diagnostic outside the text");
    for (const auto& f : wek::scan_skill(skill)) check_inside(skill, f.position, "a finding outside the text");
    // The document the reader built then goes through every renderer and analysis.
    fuzz::consume_document(skill.document);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    read_and_check(fuzz::as_text(data, size));
    return 0;
}
