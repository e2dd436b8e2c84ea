// Checks over a read skill: the document lint and the Agent Skills
// conformance rules, and the scan over every text unit.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "wek/flatten.hpp"
#include "wek/lint.hpp"
#include "wek/skill_checks.hpp"
#include "wek/text.hpp"

namespace wek {
namespace {

using enum DiagnosticSeverity;

// ---- conformance rules --------------------------------------------------------

constexpr SkillRule kSkillRules[] = {
    {"SK001", Error, "SKILL.md starts with a YAML front matter between '---' lines"},
    {"SK002", Error, "the front matter is valid YAML: a mapping, no aliases, within the size bound"},
    {"SK101", Error, "`name` is present"},
    {"SK102", Error, "`name` is 1 to 64 characters long"},
    {"SK103", Error, "`name` holds only lowercase letters, digits and hyphens"},
    {"SK104", Error, "`name` neither starts nor ends with a hyphen nor holds two in a row"},
    {"SK105", Error, "`name` equals the name of the skill's folder"},
    {"SK201", Error, "`description` is present"},
    {"SK202", Error, "`description` is a non-empty text"},
    {"SK203", Error, "`description` is at most 1024 characters long"},
    {"SK301", Error, "`compatibility` is a text of at most 500 characters"},
    {"SK302", Error, "`metadata` is a mapping of texts to texts"},
    {"SK303", Error, "`allowed-tools` is one text of space-separated tool names"},
    {"SK304", Warning, "the front matter holds only the known keys"},
    {"SK401", Error, "a relative link names a file or folder of the skill"},
    {"SK402", Warning, "the body is at most 500 lines long"},
};

// Any front matter key not in this list draws an SK304 warning from check_optional_keys; "license"
// is known here but has no check of its own.
constexpr std::string_view kKnownKeys[] = {"name", "description", "license", "compatibility", "metadata",
                                           "allowed-tools"};

// The three text limits are counted with characters(), not in bytes; the body limit counts lines.
constexpr std::size_t kMaxNameLength = 64;
constexpr std::size_t kMaxDescriptionLength = 1024;
constexpr std::size_t kMaxCompatibilityLength = 500;
constexpr std::uint32_t kMaxBodyLines = 500;

// Linear lookup by id; an id absent from the table yields the first entry, so report() would file
// it under SK001 with SK001's severity.
const SkillRule& rule(std::string_view id) {
    for (const auto& r : kSkillRules)
        if (r.id == id) return r;
    return kSkillRules[0];
}

// Counts how many calls to next_code_point it takes to move i through the text, so the length
// limits count code points as that function decodes them rather than bytes.
std::size_t characters(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++n) next_code_point(text, i);
    return n;
}

// Appends SK diagnostics to the caller's vector; it holds references, so both the skill and the
// vector must outlive it.
class Conformance {
public:
    Conformance(const SkillRead& skill, std::vector<SkillDiagnostic>& out) : skill_(skill), out_(out) {}

    // Key checks run only when the front matter exists and is valid; the link and body-length
    // checks run in every case, even with no front matter.
    void run() {
        if (!skill_.has_front_matter) {
            report("SK001", "SKILL.md has no front matter; start it with a '---' line, 'name:' and 'description:', and a "
                            "closing '---' line", {1, 1});
        } else if (skill_.front_matter_valid) {
            check_name();
            check_description();
            check_optional_keys();
        }
        check_links();
        if (skill_.body_line_count > kMaxBodyLines)
            report("SK402", "the body has " + std::to_string(skill_.body_line_count) + " lines, more than " +
                                std::to_string(kMaxBodyLines) + "; move detail into files under references/",
                   {skill_.body_first_line + kMaxBodyLines, 1});
    }

private:
    // Id and severity come from the rule table and the file from the skill, so callers pass only
    // the rule id, the message and the position.
    void report(std::string_view id, std::string message, SourcePosition at) {
        const SkillRule& r = rule(id);
        out_.push_back({std::string(r.id), r.severity, std::move(message), skill_.file, at});
    }

    // Returns the first entry with this key, so a repeated key's later entries are never checked.
    const FrontMatterEntry* entry(std::string_view key) const {
        for (const auto& e : skill_.front_matter)
            if (e.key == key) return &e;
        return nullptr;
    }

    // A missing or non-scalar name stops the checks; a scalar goes through every later test
    // independently, so "-Bad" yields both SK103 (uppercase) and SK104 (leading hyphen).
    void check_name() {
        const FrontMatterEntry* e = entry("name");
        if (!e) return report("SK101", "the front matter has no 'name'; add 'name: <folder-name>'", {1, 1});
        const YamlNode& v = e->value;
        if (v.kind != YamlKind::Scalar) return report("SK103", "'name' must be a single text, not a list or mapping", v.position);
        const std::string& name = v.text;
        const std::size_t length = characters(name);
        if (length == 0 || length > kMaxNameLength)
            report("SK102", "'name' is " + std::to_string(length) + " characters long; it must be 1 to " +
                                std::to_string(kMaxNameLength), v.position);
        // The test is per byte, so each byte of a multibyte character fails it; an empty name
        // passes here and is caught by SK102 instead.
        if (!std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }))
            report("SK103", "'name' \"" + printable(name) + "\" may hold only lowercase letters a-z, digits and hyphens",
                   v.position);
        if (name.starts_with('-') || name.ends_with('-') || name.find("--") != std::string::npos)
            report("SK104", "'name' \"" + printable(name) + "\" must not start or end with a hyphen or hold two in a row",
                   v.position);
        // Skipped when the folder name is empty, as it is when no folder was read, and when the
        // name is empty, which SK102 already reported.
        if (!skill_.folder_name.empty() && !name.empty() && name != skill_.folder_name)
            report("SK105", "'name' \"" + printable(name) + "\" differs from the folder name \"" +
                                printable(skill_.folder_name) + "\"; rename one of them", v.position);
    }

    void check_description() {
        const FrontMatterEntry* e = entry("description");
        if (!e)
            return report("SK201", "the front matter has no 'description'; say what the skill does and when to use it",
                          {1, 1});
        const YamlNode& v = e->value;
        if (v.kind != YamlKind::Scalar) return report("SK202", "'description' must be a text, not a list or mapping", v.position);
        // Besides blank text, "~" and "null" count as empty only when v.plain is set; without that
        // flag the same spelling is accepted as text.
        if (trim(v.text).empty() || (v.plain && (v.text == "~" || v.text == "null")))
            return report("SK202", "'description' is empty; say what the skill does and when to use it", v.position);
        const std::size_t length = characters(v.text);
        if (length > kMaxDescriptionLength)
            report("SK203", "'description' is " + std::to_string(length) + " characters long, more than " +
                                std::to_string(kMaxDescriptionLength), v.position);
    }

    // compatibility, metadata and allowed-tools are checked only when present; the closing loop
    // then warns once for every entry whose key is unknown, repeats included.
    void check_optional_keys() {
        if (const FrontMatterEntry* e = entry("compatibility")) {
            const YamlNode& v = e->value;
            if (v.kind != YamlKind::Scalar)
                report("SK301", "'compatibility' must be a text, not a list or mapping", v.position);
            else if (characters(v.text) > kMaxCompatibilityLength)
                report("SK301", "'compatibility' is " + std::to_string(characters(v.text)) + " characters long, more than " +
                                    std::to_string(kMaxCompatibilityLength), v.position);
        }
        if (const FrontMatterEntry* e = entry("metadata")) {
            const YamlNode& v = e->value;
            if (v.kind != YamlKind::Mapping) {
                report("SK302", "'metadata' must be a mapping of keys to texts (\"metadata:\" then \"  author: ...\")",
                       v.position);
            } else {
                // Walks every child; scan_value reads a mapping's children as alternating key and
                // value nodes, so keys are held to the scalar rule here too.
                for (const YamlNode& child : v.children)
                    if (child.kind != YamlKind::Scalar)
                        report("SK302", "'metadata' may map keys only to texts, not to lists or mappings", child.position);
            }
        }
        // Only the kind is checked; the text of the tool list is not split or parsed.
        if (const FrontMatterEntry* e = entry("allowed-tools"); e && e->value.kind != YamlKind::Scalar)
            report("SK303", "'allowed-tools' must be one text of space-separated tool names (\"Read Bash(git:*)\"), "
                            "not a list", e->value.position);
        for (const auto& e : skill_.front_matter)
            if (std::find(std::begin(kKnownKeys), std::end(kKnownKeys), e.key) == std::end(kKnownKeys))
                report("SK304", "unknown front matter key '" + printable(e.key) +
                                    "'; keep your own fields under 'metadata'", e.position);
    }

    void check_links() {
        // missing_link_units is filled by find_missing_links when a folder is read; each unit is
        // reported at its first start position, so its starts must not be empty.
        for (std::size_t index : skill_.missing_link_units) {
            const TextUnit& u = skill_.units[index];
            report("SK401", "link to '" + printable(u.text) + "', which is not a file or folder of the skill",
                   u.starts.front());
        }
    }

    // Text for a message: controls and invisible characters as "?", at most 80 characters.
    static std::string printable(std::string_view text) {
        // n counts code points and stops at 80; if bytes remain, "..." is added, so a
        // 100-character name prints as 80 characters and "...".
        std::string out;
        std::size_t i = 0, n = 0;
        while (i < text.size() && n < 80) {
            char32_t c = next_code_point(text, i);
            if (is_printable(c)) append_utf8(out, c);
            else out.push_back('?');
            ++n;
        }
        if (i < text.size()) out += "...";
        return out;
    }

    const SkillRead& skill_;
    std::vector<SkillDiagnostic>& out_;
};

// ---- the document lint ----------------------------------------------------------

// Marks every block that can carry an id and has none with one naming its
// place in the walk, so that lint results lead back to their line.
constexpr std::string_view kPlaceMark = "\x01place-";

// Numbers blocks in preorder, a block before its children, and counts every block even when it
// cannot carry an id; document_lint uses the number as an index into skill.source_map, so this
// order must match that map's.
void mark_places(Blocks& blocks, std::size_t& index) {
    for (Block& b : blocks) {
        const std::size_t here = index++;
        std::visit(
            [&](auto& kind) {
                using K = std::decay_t<decltype(kind)>;
                // Only kinds with an attrs member get a mark, and an id already present is kept.
                if constexpr (requires { kind.attrs; })
                    if (!kind.attrs.id) kind.attrs.id = std::string(kPlaceMark) + std::to_string(here);
                if constexpr (requires { kind.children; }) mark_places(kind.children, index);
                // A quote's nested blocks sit in content and a list's in each item's children, so
                // both need their own descent.
                if constexpr (std::is_same_v<K, blk::BlockQuote>) mark_places(kind.content, index);
                if constexpr (std::is_same_v<K, blk::List>)
                    for (ListItem& item : kind.items) mark_places(item.children, index);
            },
            b.kind);
    }
}

void document_lint(const SkillRead& skill, std::vector<SkillDiagnostic>& out) {
    // The marks go on a copy, so the skill's own document keeps its ids.
    Document doc = skill.document;
    std::size_t index = 0;
    mark_places(doc.blocks, index);
    for (const DocLintResult& r : lint_document(doc)) {
        if (r.passed) continue;
        SourcePosition at{1, 1};
        if (r.block_id) {
            // Only marked places lead back; SKILL.md gives no block an id of its own.
            std::string_view id = *r.block_id;
            if (id.starts_with(kPlaceMark)) {
                const std::size_t place = std::stoul(std::string(id.substr(kPlaceMark.size())));
                if (place < skill.source_map.size()) at = {skill.source_map[place].first_line, 1};
            }
        } else if (r.check == DocLintCheck::MissingMetadata) {
            at = {skill.body_first_line, 1};
        }
        // The code is the check's enum value plus one in three digits, so value 0 gives "WL001";
        // eight bytes hold "WL", three digits and the terminator, and snprintf truncates anything
        // longer.
        char id[8];
        std::snprintf(id, sizeof id, "WL%03u", static_cast<unsigned>(r.check) + 1);
        out.push_back({id, r.severity == DocLintSeverity::Error ? Error : Warning, r.message, skill.file, at});
    }
}

// ---- scan ---------------------------------------------------------------------------

using FindingKey = std::tuple<std::string, std::uint32_t, std::uint32_t, std::string_view, std::string>;

// Scans each text unit, then SKILL.md's paragraphs, code blocks and list items as plain text, then
// the YAML reading of each front matter value; the last two passes drop what a SKILL.md unit
// already showed within the same lines.
class Scan {
public:
    explicit Scan(const SkillRead& skill) : skill_(skill) {}

    std::vector<SkillFinding> run() {
        for (std::size_t i = 0; i < skill_.units.size(); ++i) scan_unit(i);
        scan_blocks();
        scan_front_matter_values();
        // The operands are crossed for severity only, so the greater severity value sorts first,
        // then SKILL.md before bundled files, then line and column; all bundled files share rank
        // 1, so their findings interleave by line, with ties keeping discovery order.
        std::stable_sort(out_.begin(), out_.end(), [&](const SkillFinding& a, const SkillFinding& b) {
            return std::tuple(b.severity, rank(a.file), a.position.line, a.position.column) <
                   std::tuple(a.severity, rank(b.file), b.position.line, b.position.column);
        });
        // Moves the findings out, so run is meant to be called once.
        return std::move(out_);
    }

private:
    int rank(const std::string& file) const { return file == skill_.file ? 0 : 1; }

    void add(const SecurityFinding& f, const std::string& file, SourcePosition at, UnitKind unit) {
        // The same rule and message at the same file, line and column are kept once, the first
        // arrival winning.
        FindingKey key{file, at.line, at.column, f.rule, f.message};
        if (!seen_.insert(key).second) return;
        out_.push_back({f.rule, f.severity, f.message, f.owasp_ref, file, at, unit});
    }

    // Prose-like units are read as an agent reads them: a line break inside
    // is a space, so a phrase broken over two lines still matches. Offsets do
    // not move (one byte for one byte).
    static bool joins_lines(UnitKind kind) {
        switch (kind) {
            case UnitKind::FrontMatterValue:
            case UnitKind::Heading:
            case UnitKind::Prose:
            case UnitKind::ListItem:
            case UnitKind::TableCell:
            case UnitKind::Quote:
            case UnitKind::InlineCode:
                return true;
            default:
                return false;
        }
    }

    // The joined copy swaps each '\n' for one space, so offsets still map through position_in;
    // findings in SKILL.md units are also recorded for shown().
    void scan_unit(std::size_t index) {
        const TextUnit& u = skill_.units[index];
        std::string joined;
        std::string_view text = u.text;
        if (joins_lines(u.kind) && text.find('\n') != std::string_view::npos) {
            joined = u.text;
            std::replace(joined.begin(), joined.end(), '\n', ' ');
            text = joined;
        }
        for (const LocatedFinding& f : scan_text_located(text)) {
            add(f.finding, u.file, position_in(u, f.offset), u.kind);
            if (u.file == skill_.file)
                in_skill_md_.push_back({f.finding.rule, f.finding.message, position_in(u, f.offset).line, index});
        }
    }

    // Whether a unit of SKILL.md already showed this finding within the lines.
    bool shown(const SecurityFinding& f, std::uint32_t first, std::uint32_t last) const {
        // Matches on rule and message with an inclusive line range.
        return std::any_of(in_skill_md_.begin(), in_skill_md_.end(), [&](const Shown& s) {
            return s.rule == f.rule && s.message == f.message && s.line >= first && s.line <= last;
        });
    }

    // The document scan reads a paragraph as plain text (markup dropped), so
    // it can match across markup that the unit as written interrupts; such a
    // finding goes to the block's first line.
    void scan_blocks() {
        // index follows for_each_block's order as an index into source_map, so that walk must
        // visit blocks in the order the map was built.
        std::size_t index = 0;
        for_each_block(skill_.document.blocks, [&](const Block& b, std::size_t) {
            const BlockSource& where = skill_.source_map[index++];
            std::string text;
            if (const auto* p = std::get_if<blk::Paragraph>(&b.kind)) text = inlines_to_text(p->content, FlattenMode::Plain);
            else if (const auto* c = std::get_if<blk::CodeBlock>(&b.kind)) text = c->code;
            else if (const auto* l = std::get_if<blk::List>(&b.kind))
                for (const ListItem& item : l->items) {
                    text = inlines_to_text(item.content, FlattenMode::Plain);
                    block_text(text, where);
                    text.clear();
                }
            // For kinds other than paragraph, code block and list, text stays empty and block_text
            // returns without scanning.
            block_text(text, where);
        });
    }

    // A finding goes to column 1 of the block's first line and is filed as Prose whatever the
    // block kind was.
    void block_text(const std::string& text, const BlockSource& where) {
        if (text.empty()) return;
        for (const LocatedFinding& f : scan_text_located(text))
            if (!shown(f.finding, where.first_line, where.last_line))
                add(f.finding, skill_.file, {where.first_line, 1}, UnitKind::Prose);
    }

    // A value's YAML reading (a folded scalar joins its lines) can match where
    // its lines as written do not: such a finding goes to the value's start.
    void scan_front_matter_values() {
        for (const auto& e : skill_.front_matter) scan_value(e.key, e.value);
    }

    // Paths join keys with dots and sequence items with their index, as "metadata.author" or
    // "tags.0", to match the key of a FrontMatterValue unit; a non-scalar mapping key becomes "?".
    void scan_value(const std::string& path, const YamlNode& node) {
        if (node.kind == YamlKind::Scalar) {
            for (const LocatedFinding& f : scan_text_located(node.text)) {
                const TextUnit* unit = unit_for(path);
                // A scalar with no unit of that path is not reported.
                if (!unit) continue;
                const std::uint32_t first = unit->starts.front().line, last = unit->starts.back().line;
                if (!shown(f.finding, first, last)) add(f.finding, skill_.file, unit->starts.front(), UnitKind::FrontMatterValue);
            }
            return;
        }
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            if (node.kind == YamlKind::Mapping) {
                // Mapping children alternate key and value, so only odd indexes are values and the
                // key is the child just before.
                if (i % 2 == 0) continue;
                const YamlNode& key = node.children[i - 1];
                scan_value(path + "." + (key.kind == YamlKind::Scalar ? key.text : "?"), node.children[i]);
            } else {
                scan_value(path + "." + std::to_string(i), node.children[i]);
            }
        }
    }

    // Builds the path map lazily on first use; emplace keeps the first unit of a repeated key, and
    // with no value units the map stays empty and the scan repeats on each call.
    const TextUnit* unit_for(const std::string& path) {
        if (value_units_.empty())
            for (const TextUnit& u : skill_.units)
                if (u.kind == UnitKind::FrontMatterValue) value_units_.emplace(u.key, &u);
        auto it = value_units_.find(path);
        return it == value_units_.end() ? nullptr : it->second;
    }

    struct Shown {
        std::string_view rule;
        std::string message;
        std::uint32_t line;
        // Recorded but not read by shown().
        std::size_t unit;
    };

    const SkillRead& skill_;
    std::vector<SkillFinding> out_;
    std::set<FindingKey> seen_;
    std::vector<Shown> in_skill_md_;
    // std::less<> lets find take a std::string; the keys view the units' own key strings, valid
    // while the skill lives.
    std::map<std::string_view, const TextUnit*, std::less<>> value_units_;
};

}  // namespace

// A view of the static table, valid for the whole run.
std::span<const SkillRule> skill_rule_table() { return kSkillRules; }

std::vector<SkillDiagnostic> lint_skill(const SkillRead& skill) {
    std::vector<SkillDiagnostic> out = skill.diagnostics;
    document_lint(skill, out);
    Conformance(skill, out).run();
    // Sorts by file, line and column only; the stable sort keeps ties in the order added: reader
    // diagnostics, then WL results, then SK rules.
    std::stable_sort(out.begin(), out.end(), [](const SkillDiagnostic& a, const SkillDiagnostic& b) {
        return std::tie(a.file, a.position.line, a.position.column) < std::tie(b.file, b.position.line, b.position.column);
    });
    return out;
}

std::vector<SkillFinding> scan_skill(const SkillRead& skill) { return Scan(skill).run(); }

}  // namespace wek
