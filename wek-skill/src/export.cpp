// SKILL.md writer: front matter, title, lead text, then one Markdown section
// per direct skill-block child, with all steps gathered under one "## Steps"
// list. Inline markup is reduced to text; links and images stay Markdown.
#include <array>
#include <charconv>
#include <optional>

#include "wek/flatten.hpp"
#include "wek/skill.hpp"

namespace wek {
namespace {

// Section headings by skill type, in SkillBlockType order. Steps are written
// as a numbered list instead.
constexpr std::array<std::string_view, 17> kHeadings = {
    "Skill",          "Steps",     "Verification", "Prerequisites", "Expected Output",
    "Options",        "Commands",  "Fallback",     "Anti-patterns", "Examples",
    "Scenario",       "Artifact Skill", "Input Schema", "Template",  "Binding",
    "Generate",       "Export",
};

std::string_view heading_of(SkillBlockType type) {
    return kHeadings[static_cast<std::size_t>(type)];
}

// An unsigned 32-bit decimal: an optional "+", then digits only.
std::optional<std::uint32_t> parse_order(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

void write_front_matter(std::string& out, const blk::SkillBlock& skill, std::string_view name,
                        const Block& block) {
    const auto description = skill.attrs.get("description");
    const auto version = skill.attrs.get("version");
    out += "---\nname: ";
    out += name;
    out += '\n';
    if (description && !description->empty()) {
        out += "description: ";
        out += *description;
        out += '\n';
    }
    out += "version: ";
    out += version ? *version : std::string_view("1");
    out += "\nhash: ";
    out += compute_skill_hash(block);
    out += "\n---\n\n";
}

}  // namespace

std::string export_skill_md(const Block& block) {
    std::string out;
    const auto* skill = std::get_if<blk::SkillBlock>(&block.kind);
    if (!skill || skill->skill_type != SkillBlockType::Skill) return out;

    const std::string_view name = skill->attrs.get("name").value_or("unnamed");
    write_front_matter(out, *skill, name, block);
    out += "# ";
    out += name;
    out += "\n\n";

    // Text pieces are appended straight to the output and checked for
    // emptiness afterwards, so nothing is copied twice.
    auto write_content_paragraph = [&](const Inlines& content) {
        const std::size_t mark = out.size();
        append_flattened<kExportText>(out, content);
        if (out.size() != mark) out += "\n\n";
    };
    write_content_paragraph(skill->content);

    std::uint32_t steps_seen = 0;
    for (const auto& child : skill->children) {
        const auto* sub = std::get_if<blk::SkillBlock>(&child.kind);
        if (!sub) continue;
        if (sub->skill_type == SkillBlockType::Step) {
            if (steps_seen == 0) out += "## Steps\n\n";
            ++steps_seen;
            const auto order = sub->attrs.get("order");
            const std::uint32_t number = order ? parse_order(*order).value_or(steps_seen) : steps_seen;
            out += std::to_string(number);
            out += ". ";
            append_flattened<kExportText>(out, sub->content);
            out += '\n';
        } else {
            out += "## ";
            out += heading_of(sub->skill_type);
            out += "\n\n";
            write_content_paragraph(sub->content);
        }
    }
    return out;
}

}  // namespace wek
