// A test-only module, `_brightloom_rules_probe`, that runs the skill rules over
// text units handed in from Python, until the skill reader's module carries
// them. Units are records separated by U+001E, fields by U+001F:
//   kind, key, file, language, first line, text
// Built with -DBRIGHTLOOM_FRAME_PROBE=ON; never part of a release.
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "frame.hpp"
#include "wek/rules.hpp"

namespace brightloom {
namespace {

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = s.find(sep, start);
        parts.push_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

wek::UnitKind kind_named(std::string_view name) {
    for (std::uint8_t k = 0; k <= static_cast<std::uint8_t>(wek::UnitKind::BundledFile); ++k)
        if (wek::name_of(static_cast<wek::UnitKind>(k)) == name) return static_cast<wek::UnitKind>(k);
    return wek::UnitKind::Prose;
}

std::expected<std::string, std::string> run(std::string_view records) {
    std::vector<wek::TextUnit> units;
    if (!records.empty())
        for (std::string_view record : split(records, '\x1e')) {
            auto f = split(record, '\x1f');
            if (f.size() != 6) return std::unexpected(std::string("a unit needs six fields"));
            wek::TextUnit u;
            u.kind = kind_named(f[0]);
            u.key = f[1];
            u.file = f[2];
            u.language = f[3];
            std::uint32_t line = 1;
            std::from_chars(f[4].data(), f[4].data() + f[4].size(), line);
            u.text = f[5];
            u.starts.assign(1, wek::SourcePosition{line, 1});
            for (char c : u.text)
                if (c == '\n') u.starts.push_back({++line, 1});
            units.push_back(std::move(u));
        }
    return wek::rule_findings_to_json(wek::run_skill_rules(units));
}

std::string rules() { return wek::skill_rules_to_json(); }

constexpr Function kFunctions[] = {
    function<run>("run", "run(records)\n--\n\nRun the skill rules over text unit records.", {"records"}),
    function<rules>("rules", "rules()\n--\n\nThe skill rule table.", {}),
};

auto g_methods = method_defs<kFunctions>();

PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT, "_brightloom_rules_probe", "Skill rules probe (tests only).", 0, nullptr, nullptr,
    nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace brightloom

PyMODINIT_FUNC PyInit__brightloom_rules_probe(void) {
    return brightloom::init_module(brightloom::g_definition, brightloom::g_methods);
}
