// Checks over a read skill, each result at a file, line and column.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wek/scan.hpp"
#include "wek/skill_reader.hpp"

namespace wek {

// The document lint's ten structural checks over the read skill, then the
// Agent Skills conformance rules; failures only, ordered by file, line, column.
//
// Rule ids: the document lint's checks are "WL" and their number in check
// order ("WL001" claims without evidence ... "WL010" undefined terms); the
// conformance rules are "SK" numbers, listed in `skill_rule_table`.
std::vector<SkillDiagnostic> lint_skill(const SkillRead& skill);

struct SkillRule {
    std::string_view id;
    DiagnosticSeverity severity;
    std::string_view summary;
};

// Every conformance rule, in id order.
std::span<const SkillRule> skill_rule_table();

struct SkillFinding {
    std::string_view rule;  // the scan's rule family ("prompt-injection", ...)
    Severity severity = Severity::Info;
    std::string message;
    std::optional<std::string_view> owasp_ref;
    std::string file;
    SourcePosition position{};
    UnitKind unit = UnitKind::Prose;  // the kind of text it was found in
};

// The document scan's rules over every text unit of the skill (front matter
// values, headings, prose, list items, table cells, quotes, code, HTML, link
// targets, bundled text files), plus whatever the document scan finds in a
// block that no unit of it shows. Each finding once per file, line, column,
// rule and message; ordered by severity (highest first), then file and line.
std::vector<SkillFinding> scan_skill(const SkillRead& skill);

}  // namespace wek
