// SKILL.md reader: optional front matter, a "# " title, lead text and "## "
// sections, each section mapped to a typed skill block by its heading or kept
// as a plain section. Line-based and tolerant: any text gives a skill block.
#include <optional>
#include <string>
#include <vector>

#include "wek/skill.hpp"
#include "wek/text.hpp"

namespace wek {
namespace {

// Keys are lower-case and are compared for exact equality with the trimmed, lower-cased heading,
// so "Expected Output" matches but "Expected output:" does not. The first matching row wins. The
// confidence is reported in the import mappings only. Step rows expand into one block per numbered
// item, and every other row gives one typed block.
constexpr HeadingRule kHeadingTable[] = {
    {"steps", SkillBlockType::Step, MappingConfidence::High},
    {"procedure", SkillBlockType::Step, MappingConfidence::High},
    {"checklist", SkillBlockType::Step, MappingConfidence::High},
    {"instructions", SkillBlockType::Step, MappingConfidence::High},
    {"verify", SkillBlockType::Verify, MappingConfidence::High},
    {"testing", SkillBlockType::Verify, MappingConfidence::High},
    {"verification", SkillBlockType::Verify, MappingConfidence::High},
    {"requirements", SkillBlockType::Precondition, MappingConfidence::High},
    {"prerequisites", SkillBlockType::Precondition, MappingConfidence::High},
    {"preconditions", SkillBlockType::Precondition, MappingConfidence::High},
    {"usage", SkillBlockType::Example, MappingConfidence::High},
    {"examples", SkillBlockType::Example, MappingConfidence::High},
    {"tools", SkillBlockType::Tool, MappingConfidence::Medium},
    {"commands", SkillBlockType::Tool, MappingConfidence::Medium},
    {"output", SkillBlockType::OutputContract, MappingConfidence::Medium},
    {"expected output", SkillBlockType::OutputContract, MappingConfidence::Medium},
    {"fallback", SkillBlockType::Fallback, MappingConfidence::Medium},
    {"recovery", SkillBlockType::Fallback, MappingConfidence::Medium},
    {"red flags", SkillBlockType::RedFlag, MappingConfidence::Medium},
    {"anti-patterns", SkillBlockType::RedFlag, MappingConfidence::Medium},
    {"common mistakes", SkillBlockType::RedFlag, MappingConfidence::Medium},
    {"choose", SkillBlockType::Decision, MappingConfidence::Low},
    {"options", SkillBlockType::Decision, MappingConfidence::Low},
    {"decision", SkillBlockType::Decision, MappingConfidence::Low},
};

// The skill name used when the front matter has no "name" key and the body has no "# " title.
constexpr std::string_view kUntitled = "Untitled Skill";

// One "## " section. The heading is the trimmed text after the marker, and the content is the
// section's raw lines trimmed as a whole at both ends.
struct MdSection {
    std::string heading;
    std::string content;
};

// The title is set only by the first "# " line that comes before any "## " line. The preamble
// holds every other line before the first section.
struct SkillMd {
    StringMap front_matter;
    std::optional<std::string> title;
    std::string preamble;
    std::vector<MdSection> sections;
};

// Calls `fn` with each line of `text`, split at line feeds, with a carriage
// return before the line feed removed.
template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
    // Calls fn at least once, even for empty text. A trailing line feed yields a final empty line,
    // so "a\r\nb\n" gives "a", "b" and "".
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // A carriage return is dropped only when a line feed follows, so a lone "\r" at the very
        // end of the text stays.
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        fn(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

// Only carriage returns and line feeds are skipped, not spaces. Input that is empty or made only
// of line breaks gives an empty view.
std::string_view skip_line_breaks(std::string_view s) {
    std::size_t i = s.find_first_not_of("\r\n");
    return i == std::string_view::npos ? std::string_view() : s.substr(i);
}

// Splits off the front matter: "---", then everything up to the first line
// feed followed by "---". Returns the body; without a closing fence the whole
// text is the body.
std::string_view split_front_matter(std::string_view text, StringMap& pairs) {
    // Leading whitespace is ignored only for the fence test. When there is no fence, the untouched
    // original text is returned.
    std::string_view rest = trim_start(text);
    if (!starts_with(rest, "---")) return text;
    rest.remove_prefix(3);
    // Any line feed followed by three dashes closes the block, so a line such as "----" also ends
    // the front matter.
    const std::size_t close = rest.find("\n---");
    if (close == std::string_view::npos) return text;

    for_each_line(skip_line_breaks(rest.substr(0, close)), [&](std::string_view line) {
        line = trim(line);
        const std::size_t colon = line.find(':');
        // Lines without a colon are skipped. Only the first colon splits, so "url: a:b" gives the
        // value "a:b".
        if (line.empty() || colon == std::string_view::npos) return;
        // Values are taken literally; a later key replaces an earlier one.
        pairs.insert_or_assign(std::string(trim(line.substr(0, colon))),
                               std::string(trim(line.substr(colon + 1))));
    });
    // Adding 4 skips the line feed and the three dashes. Line breaks right after the fence are
    // dropped, but any other characters on the fence line stay at the start of the body.
    return skip_line_breaks(rest.substr(close + 4));
}

SkillMd read_skill_md(std::string_view text) {
    SkillMd md;
    const std::string_view body = split_front_matter(text, md.front_matter);
    // Non-heading lines are appended wherever target points. The push_back below can reallocate
    // sections, so target is re-pointed right after each push_back and never refers to a moved
    // element.
    std::string* target = &md.preamble;
    for_each_line(body, [&](std::string_view line) {
        const std::string_view trimmed = trim(line);
        // The test is made on the trimmed line, so indented headings also start sections. "### "
        // lines do not match and stay in the content.
        if (starts_with(trimmed, "## ")) {
            md.sections.push_back({std::string(trim(trimmed.substr(3))), {}});
            target = &md.sections.back().content;
            return;
        }
        // A "# " line after the title or inside a section is kept as ordinary text.
        if (md.sections.empty() && !md.title && starts_with(trimmed, "# ")) {
            md.title = std::string(trim(trimmed.substr(2)));
            return;
        }
        // The untrimmed line is appended so indentation inside the content survives. Only the ends
        // are trimmed afterwards.
        target->append(line);
        target->push_back('\n');
    });
    md.preamble = std::string(trim(md.preamble));
    for (auto& section : md.sections) section.content = std::string(trim(section.content));
    return md;
}

Inlines text_inlines(std::string text) { return Inlines{Inline{inl::Text{std::move(text)}}}; }

// Every block built here gets the same zero span rather than a position in the SKILL.md text.
Block make_block(BlockKind kind) { return Block{std::move(kind), Span{0, 0}}; }

Block make_step(std::size_t order, std::string text) {
    blk::SkillBlock step;
    step.skill_type = SkillBlockType::Step;
    // The order is stored as a decimal string attribute, for example "3".
    step.attrs.pairs.emplace("order", std::to_string(order));
    step.content = text_inlines(std::move(text));
    return make_block(std::move(step));
}

// "12. text" gives "text"; the part before the first ". " must be ASCII digits.
std::optional<std::string_view> numbered_item(std::string_view line) {
    const std::size_t dot = line.find(". ");
    // "12. Run tests" gives "Run tests". ". x" is rejected because dot is 0. "1.5. x" is rejected
    // because the part before the first ". " is "1.5", which is not all digits.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    for (std::size_t i = 0; i < dot; ++i)
        if (line[i] < '0' || line[i] > '9') return std::nullopt;
    return line.substr(dot + 2);
}

// One step per numbered item, ordered from 1; with no item, one step holding
// the whole section.
void append_steps(Blocks& out, const MdSection& section) {
    std::size_t count = 0;
    for_each_line(section.content, [&](std::string_view line) {
        // The written numbers are discarded and the order comes from position, so items "3. a" and
        // "7. b" become orders 1 and 2. When any item exists, lines that are not items are
        // dropped.
        if (auto item = numbered_item(trim(line))) out.push_back(make_step(++count, std::string(*item)));
    });
    // This fallback applies even when the section is empty, which gives one step with empty text.
    if (count == 0) out.push_back(make_step(1, section.content));
}

// The bullet texts ("- " or "* ") joined by line feeds, or the whole content
// when there is no bullet.
Inlines list_or_text(const std::string& content) {
    // Empty content gives empty inlines, unlike append_steps, which still makes a step.
    if (content.empty()) return {};
    std::string bullets;
    bool any = false;
    for_each_line(content, [&](std::string_view line) {
        const std::string_view trimmed = trim(line);
        if (!starts_with(trimmed, "- ") && !starts_with(trimmed, "* ")) return;
        // Line feeds go only between items, never after the last one.
        if (any) bullets.push_back('\n');
        bullets.append(trimmed.substr(2));
        any = true;
    });
    // When bullets exist, the lines that are not bullets are dropped.
    return text_inlines(any ? std::move(bullets) : content);
}

Block make_typed_block(const HeadingRule& rule, const MdSection& section) {
    blk::SkillBlock block;
    block.skill_type = rule.skill_type;
    block.title = text_inlines(section.heading);
    block.content = list_or_text(section.content);
    return make_block(std::move(block));
}

// A section with empty content gets no paragraph child.
Block make_plain_section(const MdSection& section) {
    blk::Section plain;
    plain.title = text_inlines(section.heading);
    if (!section.content.empty())
        plain.children.push_back(make_block(blk::Paragraph{text_inlines(section.content)}));
    return make_block(std::move(plain));
}

}  // namespace

std::span<const HeadingRule> skill_heading_table() { return kHeadingTable; }

const HeadingRule* find_heading_rule(std::string_view heading) {
    // The heading is trimmed and lower-cased before a linear scan of the table, so " Red Flags "
    // matches "red flags".
    const std::string key = to_lower_full(trim(heading));
    for (const auto& rule : kHeadingTable)
        if (rule.heading == key) return &rule;
    return nullptr;
}

std::string_view name_of(MappingConfidence c) {
    switch (c) {
        case MappingConfidence::High: return "High";
        case MappingConfidence::Medium: return "Medium";
        case MappingConfidence::Low: return "Low";
    }
    // Reached only for a value outside the three enumerators, which also yields "High".
    return "High";
}

SkillImportResult import_skill_md(std::string_view text) {
    SkillMd md = read_skill_md(text);
    SkillImportResult result;

    blk::SkillBlock skill;
    skill.skill_type = SkillBlockType::Skill;
    // The front matter name wins, even when empty; then the title.
    std::string name = std::string(kUntitled);
    // The front matter key counts as present even when its value is empty, so an empty name
    // replaces the title.
    if (auto it = md.front_matter.find("name"); it != md.front_matter.end())
        name = it->second;
    else if (md.title)
        name = *md.title;
    skill.attrs.pairs.emplace("name", std::move(name));
    for (const auto& [key, value] : md.front_matter) skill.attrs.pairs.emplace(key, value);

    if (md.title) skill.title = text_inlines(*md.title);
    // The preamble becomes the skill's own content. When it is empty, the content keeps its
    // default.
    if (!md.preamble.empty()) skill.content = text_inlines(std::move(md.preamble));

    // Sections stay in file order. Unmapped headings become plain Section children and add no
    // mapping entry.
    for (const auto& section : md.sections) {
        const HeadingRule* rule = find_heading_rule(section.heading);
        if (!rule) {
            skill.children.push_back(make_plain_section(section));
            continue;
        }
        result.mappings.push_back({section.heading, rule->skill_type, rule->confidence});
        // Step sections add several sibling steps directly under the skill, with no grouping
        // block.
        if (rule->skill_type == SkillBlockType::Step)
            append_steps(skill.children, section);
        else
            skill.children.push_back(make_typed_block(*rule, section));
    }
    result.block = make_block(std::move(skill));
    return result;
}

}  // namespace wek
