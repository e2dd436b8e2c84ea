// Skill rules: checks that read skill text the way an agent or a shell would
// (command lines split into pipelines and words, call boundaries in code,
// decoded Base64 and hex, token formats with their checksums, phrases as word
// sequences) and report each hit at its file, line and column.
//
// They run beside the document scan, over the text units a skill reader cuts
// from a SKILL.md and its bundled files. Nothing here reads a file or throws.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wek/scan.hpp"
#include "wek/text_unit.hpp"

namespace wek {

class JsonWriter;

// How often a hit of a rule is a real problem when nothing lowers it.
enum class Precision : std::uint8_t { Low, Medium, High };

std::string_view name_of(Precision precision);

struct Rule {
    std::string_view id;     // stable: "BL101"
    std::string_view name;   // "remote-code-pipe"
    std::string_view family; // "remote-execution", "secrets", ...
    Severity severity;       // before context lowers it
    Precision precision;
    std::string_view message;      // what was found and why it matters
    std::string_view remediation;  // what to do instead
    std::string_view owasp;        // OWASP Agentic Skills Top 10 category
    std::string_view cwe;          // "CWE-94", or empty
    std::string_view misses;       // what the rule does not catch
};

// Every rule, ordered by id.
std::span<const Rule> skill_rules();

struct RuleFinding {
    const Rule* rule = nullptr;
    Severity severity = Severity::Info;  // after context
    std::string message;                 // the rule's message with what this hit found
    std::string file;
    UnitKind unit = UnitKind::Prose;  // the kind of text it was found in
    std::uint32_t line = 1;
    std::uint32_t column = 1;
    std::string matched;  // the text that triggered it, shortened to 120 bytes
    std::string context;  // why the severity was lowered, or empty
};

struct RuleOptions {
    // Base64 and hex runs shorter than this are not decoded.
    std::size_t min_encoded_length = 32;
    // Bytes decoded from one run at most; a longer run is checked on its prefix.
    std::size_t max_decoded_bytes = 64 * 1024;
};

// Runs every rule over `units`; findings ordered by file, line, column, then id.
std::vector<RuleFinding> run_skill_rules(std::span<const TextUnit> units, const RuleOptions& options = {});

// The rule table and a run's findings as JSON (pretty, keys in byte order).
// A finding has the keys of the document scan's findings at file positions
// (column, file, line, message, owasp_ref, rule, severity, unit; `rule` is the
// id) plus context (null unless lowered), matched and name.
std::string skill_rules_to_json();
std::string rule_findings_to_json(std::span<const RuleFinding> findings);
void append_rule_finding(JsonWriter& w, const RuleFinding& finding);

}  // namespace wek
