// Skill rules: the text as one unit of a kind chosen by the first byte (its
// low bits), inside a security skill when bit 4 is set. Checks that every
// finding lies inside the unit and that the findings write as JSON.
#include "fuzz_common.hpp"
#include "wek/rules.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view text = fuzz::as_text(data + 1, size - 1);
    std::vector<wek::TextUnit> units(2);
    units[0].kind = wek::UnitKind::FrontMatterValue;
    units[0].key = "name";
    units[0].text = (data[0] & 0x10) ? "security-review" : "notes";
    units[1].kind = static_cast<wek::UnitKind>((data[0] & 0x0F) % 12);
    units[1].file = "scripts/run.sh";
    units[1].text = std::string(text);
    std::uint32_t lines = 1;
    for (char c : text)
        if (c == '\n') units[1].starts.push_back({++lines, 1});
    auto findings = wek::run_skill_rules(units);
    for (const auto& f : findings) {
        if (f.file == "scripts/run.sh" && (f.line < 1 || f.line > lines)) fuzz::fail("finding outside the unit");
        if (f.rule == nullptr) fuzz::fail("finding without a rule");
    }
    (void)wek::rule_findings_to_json(findings);
    return 0;
}
