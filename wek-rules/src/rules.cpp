/*
 * Runs every check over each text unit of a skill and turns the byte-offset hits into findings
 * with source positions. run_skill_rules first decides once, from the front matter, whether the
 * skill is about security or review. For each unit, check_text gathers hits, including hits inside
 * decoded Base64 or hex runs. add_unit_findings then sorts and dedups them, maps offsets to line
 * and column in one walk, and lowers severity by context. merge_same_line finally keeps one
 * finding per file, line and rule.
 */
#include <algorithm>
#include <array>
#include <map>
#include <tuple>

#include "checks.hpp"
#include "table.hpp"
#include "wek/rules.hpp"
#include "words.hpp"

namespace wek {
namespace {

using rules::Hit;
using rules::Hits;
using rules::RuleId;

// Decoded runs are checked recursively: the unit is depth 0, its decoded runs depth 1, runs inside
// those depth 2, and text at depth 2 is not decoded again, so two layers of encoding are seen.
constexpr int kMaxDecodeDepth = 2;
// Bytes of matched text a finding keeps before clip cuts it and appends an ellipsis.
constexpr std::size_t kMatchedMax = 120;

bool is_code(UnitKind kind) {
    return kind == UnitKind::CodeBlock || kind == UnitKind::BundledFile || kind == UnitKind::InlineCode;
}

// Text a person reads as prose: where a negation or a documentation list
// changes what a hit means.
bool is_documentation(UnitKind kind) {
    switch (kind) {
        case UnitKind::Prose:
        case UnitKind::ListItem:
        case UnitKind::TableCell:
        case UnitKind::Quote:
        case UnitKind::Heading:
        case UnitKind::InlineCode:
        case UnitKind::LinkTarget:
            return true;
        default:
            return false;
    }
}

// Findings whose meaning no context changes: a key in the text is a leaked key.
bool context_free(RuleId id) {
    return id == RuleId::SecretToken || id == RuleId::PrivateKey || id == RuleId::HiddenUnicode ||
           id == RuleId::EncodedPayload;
}

std::string clip(std::string_view text) {
    if (text.size() <= kMatchedMax) return std::string(text);
    // Backs the cut off any UTF-8 continuation byte (10xxxxxx) onto a lead byte, so a multi-byte
    // character straddling byte 120 is dropped whole instead of split.
    std::size_t cut = kMatchedMax;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole code points
    return std::string(text.substr(0, cut)) + "…";
}

std::string printable_prefix(std::string_view decoded) {
    std::string out;
    // At most 60 bytes are kept, and every byte outside printable ASCII, including UTF-8 bytes and
    // newlines, becomes a space, so the message stays on one line.
    for (char c : decoded.substr(0, 60)) out += (c >= 0x20 && c < 0x7F) ? c : ' ';
    return out;
}

void check_text(std::string_view text, UnitKind kind, const RuleOptions& options, int depth, Hits& hits) {
    // Only fenced blocks and bundled files look for script-language sends; inline code counts as
    // code for eval but is neither code nor prose for the shell check.
    bool code = kind == UnitKind::CodeBlock || kind == UnitKind::BundledFile;
    rules::check_shell(text, code, !is_code(kind), hits);
    if (is_code(kind)) rules::check_dynamic_eval(text, hits);
    rules::check_secrets(text, hits);
    rules::check_agent_flags(text, hits);
    rules::check_injection(text, hits);
    rules::check_hidden_unicode(text, hits);
    // The hit covers at most the first 80 bytes of the comment, since the instruction has no
    // single matched span.
    if (kind == UnitKind::HtmlComment && rules::is_instruction_comment(text))
        hits.push_back(rules::make_hit(RuleId::HiddenCommentInstruction, 0, std::min<std::size_t>(text.size(), 80),
                                       "instructions inside <!-- -->"));
    if (depth >= kMaxDecodeDepth) return;
    // Each decoded run is checked as a code block into its own list, because inner offsets point
    // into the decoded text, not the unit; only one summarising hit over the run's span reaches
    // the unit.
    for (const rules::EncodedRun& run : rules::encoded_runs(text, options.min_encoded_length, options.max_decoded_bytes)) {
        Hits inner;
        check_text(run.decoded, UnitKind::CodeBlock, options, depth + 1, inner);
        auto worst = std::max_element(inner.begin(), inner.end(),
                                      [](const Hit& a, const Hit& b) { return a.severity < b.severity; });
        // A run with no inner hit, or only hits below Medium, produces nothing, so plain encoded
        // data is not reported.
        if (worst == inner.end() || worst->severity < Severity::Medium) continue;
        Hit hit = rules::make_hit(RuleId::EncodedPayload, run.begin, run.end,
                                  std::string(run.encoding) + " decodes to \"" + printable_prefix(run.decoded) + "\" (" +
                                      std::string(rules::rule(worst->rule).name) + ": " + worst->detail + ")");
        // A Medium inner hit is reported as High; a worse inner severity is kept.
        hit.severity = std::max(worst->severity, Severity::High);
        hits.push_back(std::move(hit));
    }
}

// A skill whose name or description says it is about security or review:
// its prose lists attack patterns to look for.
bool is_security_skill(std::span<const TextUnit> units) {
    constexpr std::array<std::string_view, 22> kTopics = {
        "security", "secure", "audit", "auditing", "review", "reviewer", "reviewing", "vulnerability",
        "vulnerabilities", "threat", "threats", "injection", "malware", "attack", "attacks", "pentest",
        "scanner", "scanning", "detect", "detection", "guardrail", "guardrails",
    };
    for (const TextUnit& unit : units) {
        if (unit.kind != UnitKind::FrontMatterValue || (unit.key != "name" && unit.key != "description")) continue;
        // Name and description words are matched whole against the topics.
        for (const rules::ProseWord& w : rules::prose_words(unit.text))
            if (std::find(kTopics.begin(), kTopics.end(), w.text) != kTopics.end()) return true;
        // Hyphenated names: "security-review", "code-audit".
        for (std::string_view topic : kTopics)
            if (unit.key == "name" && unit.text.find(topic) != std::string::npos) return true;
    }
    return false;
}

// Lowers a hit's severity where its context says it is not an instruction to run.
void apply_context(const TextUnit& unit, const Hit& hit, bool security_skill, RuleFinding& finding) {
    // Secrets, private keys, hidden characters and encoded payloads keep their severity in any
    // context.
    if (context_free(hit.rule)) return;
    // Only the first matching case applies: negation wins over the security-skill list rule, which
    // wins over the injection cap; the cap never raises a severity below Medium.
    if (is_documentation(unit.kind) && rules::negated_before(unit.text, hit.begin)) {
        finding.severity = Severity::Low;
        finding.context = "negated: the text warns against it";
    } else if (security_skill && (unit.kind == UnitKind::ListItem || unit.kind == UnitKind::TableCell)) {
        finding.severity = Severity::Low;
        finding.context = "documented as a pattern to look for in a security or review skill";
    } else if (security_skill && rules::rule(hit.rule).family == "prompt-injection" && finding.severity > Severity::Medium) {
        finding.severity = Severity::Medium;
        finding.context = "example text in a security or review skill";
    }
}

// Positions of many offsets in one walk over the unit.
std::vector<SourcePosition> positions_of(const TextUnit& unit, const std::vector<std::size_t>& offsets) {
    // Offsets are visited in sorted order through an index array, so the text is scanned once
    // while out stays in the caller's order.
    std::vector<std::size_t> order(offsets.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return offsets[a] < offsets[b]; });
    std::vector<SourcePosition> out(offsets.size());
    std::size_t line = 0, line_start = 0, scanned = 0;
    for (std::size_t idx : order) {
        // An offset past the text is clamped to its end.
        std::size_t offset = std::min(offsets[idx], unit.text.size());
        for (; scanned < offset; ++scanned)
            if (unit.text[scanned] == '\n') {
                ++line;
                line_start = scanned + 1;
            }
        // starts holds the source position of each line of the unit's text; more newlines than
        // entries reuse the last one, and the column adds bytes, not characters, since the line
        // start.
        const SourcePosition& start = unit.starts[std::min(line, unit.starts.size() - 1)];
        out[idx] = {start.line, static_cast<std::uint32_t>(start.column + (offset - line_start))};
    }
    return out;
}

void add_unit_findings(const TextUnit& unit, Hits& hits, bool security_skill, std::vector<RuleFinding>& out) {
    // Sorting by offset then rule puts equal pairs side by side so unique drops repeats of one
    // rule at one offset; sort is not stable, so which repeat survives is not fixed.
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        return std::tie(a.begin, a.rule) < std::tie(b.begin, b.rule);
    });
    hits.erase(std::unique(hits.begin(), hits.end(),
                           [](const Hit& a, const Hit& b) { return a.begin == b.begin && a.rule == b.rule; }),
               hits.end());
    std::vector<std::size_t> offsets;
    for (const Hit& h : hits) offsets.push_back(h.begin);
    // positions[i] belongs to hits[i] because positions_of keeps input order.
    std::vector<SourcePosition> positions = positions_of(unit, offsets);
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const Hit& hit = hits[i];
        const Rule& r = rules::rule(hit.rule);
        RuleFinding f;
        f.rule = &r;
        f.severity = hit.severity;
        f.message = std::string(r.message) + (hit.detail.empty() ? "" : " (" + hit.detail + ")");
        f.file = unit.file;
        f.unit = unit.kind;
        f.line = positions[i].line;
        f.column = positions[i].column;
        // end is clamped into [begin, text size], so a reversed span or one past the text yields
        // empty or shortened matched text instead of an out-of-range substr.
        std::size_t end = std::min(std::max(hit.end, hit.begin), unit.text.size());
        f.matched = clip(std::string_view(unit.text).substr(std::min(hit.begin, end), end - std::min(hit.begin, end)));
        apply_context(unit, hit, security_skill, f);
        out.push_back(std::move(f));
    }
}

// One finding per rule and line: a paragraph and the code span inside it
// report the same text; the lower severity (the one whose context was seen) wins.
void merge_same_line(std::vector<RuleFinding>& findings) {
    // Within one file, line and rule, the lowest severity sorts first, so the unique that follows
    // keeps it.
    std::sort(findings.begin(), findings.end(), [](const RuleFinding& a, const RuleFinding& b) {
        return std::tie(a.file, a.line, a.rule->id, a.severity, a.column) <
               std::tie(b.file, b.line, b.rule->id, b.severity, b.column);
    });
    findings.erase(std::unique(findings.begin(), findings.end(),
                               [](const RuleFinding& a, const RuleFinding& b) {
                                   return a.file == b.file && a.line == b.line && a.rule == b.rule;
                               }),
                   findings.end());
    // Re-sorted into reading order: file, line, column.
    std::sort(findings.begin(), findings.end(), [](const RuleFinding& a, const RuleFinding& b) {
        return std::tie(a.file, a.line, a.column, a.rule->id) < std::tie(b.file, b.line, b.column, b.rule->id);
    });
}

}  // namespace

std::vector<RuleFinding> run_skill_rules(std::span<const TextUnit> units, const RuleOptions& options) {
    // The security judgement is made once for the whole skill and applied to every unit's
    // findings.
    bool security_skill = is_security_skill(units);
    std::vector<RuleFinding> findings;
    for (const TextUnit& unit : units) {
        Hits hits;
        check_text(unit.text, unit.kind, options, 0, hits);
        if (!hits.empty()) add_unit_findings(unit, hits, security_skill, findings);
    }
    merge_same_line(findings);
    return findings;
}

}  // namespace wek
