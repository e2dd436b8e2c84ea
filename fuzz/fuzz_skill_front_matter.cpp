// The input as the YAML front matter of a SKILL.md: libyaml's events into
// nodes, positions and units, then the conformance rules over them.
#include <string>

#include "fuzz_common.hpp"
#include "wek/skill_checks.hpp"
#include "wek/skill_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text = "---\n";
    text.append(fuzz::as_text(data, size));
    text.append("\n---\n# Title\n");
    const wek::SkillRead skill = wek::read_skill(text, "skills/fuzz/SKILL.md");
    fuzz::check(skill.has_front_matter, "the front matter was not found");
    for (const auto& unit : skill.units) {
        for (const auto& start : unit.starts)
            fuzz::check(start.line >= 1 && start.line <= skill.line_count, "a unit outside the text");
    }
    for (const auto& entry : skill.front_matter)
        fuzz::check(entry.position.line >= 2 && entry.position.line <= skill.line_count, "a key outside the front matter");
    (void)wek::lint_skill(skill);
    (void)wek::scan_skill(skill);
    return 0;
}
