// Reading SKILL.md: the byte-order mark and line ends, the front matter, the
// body, and the skill block that holds them.
#include <string>

#include "body.hpp"
#include "front_matter.hpp"
#include "lines.hpp"
#include "wek/flatten.hpp"
#include "wek/skill_reader.hpp"

namespace wek {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kUntitled = "Untitled Skill";

// The name of the folder holding `path` ("skills/pdf/SKILL.md" gives "pdf").
std::string folder_of(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    std::string_view folder = path.substr(0, slash);
    while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
    const std::size_t before = folder.rfind('/');
    folder = before == std::string_view::npos ? folder : folder.substr(before + 1);
    if (folder == "." || folder == "..") return {};
    return std::string(folder);
}

const YamlNode* front_matter_value(const SkillRead& skill, std::string_view key) {
    for (const auto& entry : skill.front_matter)
        if (entry.key == key) return &entry.value;
    return nullptr;
}

// Scalars of the front matter as attribute pairs: "name", "metadata.author".
void add_attribute_pairs(StringMap& pairs, const std::string& path, const YamlNode& node) {
    if (node.kind == YamlKind::Scalar) {
        pairs.insert_or_assign(path, node.text);
        return;
    }
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        if (node.kind == YamlKind::Mapping) {
            if (i % 2 == 0) continue;
            const YamlNode& key = node.children[i - 1];
            add_attribute_pairs(pairs, path + "." + (key.kind == YamlKind::Scalar ? key.text : "?"), node.children[i]);
        } else {
            add_attribute_pairs(pairs, path + "." + std::to_string(i), node.children[i]);
        }
    }
}

void build_source_map(SkillRead& skill, const reader::LineTable& lines) {
    std::size_t index = 0;
    for_each_block(skill.document.blocks, [&](const Block& block, std::size_t) {
        const auto first = lines.position(block.span.start).first;
        const auto last = lines.position(block.span.end > block.span.start ? block.span.end - 1 : block.span.start).first;
        skill.source_map.push_back({index++, variant_names<BlockKind>[block.kind.index()], first, last});
    });
}

}  // namespace

std::string_view name_of(DiagnosticSeverity severity) {
    switch (severity) {
        case DiagnosticSeverity::Error: return "error";
        case DiagnosticSeverity::Warning: return "warning";
        case DiagnosticSeverity::Info: return "info";
    }
    return "error";
}

SkillRead read_skill(std::string_view text, std::string_view path) {
    SkillRead skill;
    skill.file = std::string(path);
    skill.folder_name = folder_of(path);
    if (text.starts_with(kByteOrderMark)) {
        skill.byte_order_mark = true;
        text.remove_prefix(kByteOrderMark.size());
    }
    skill.crlf = text.find("\r\n") != std::string_view::npos;
    const reader::LineTable lines(text);
    skill.line_count = lines.count();

    const auto where = reader::find_front_matter(lines);
    skill.has_front_matter = where.present;
    if (where.present) skill.front_matter_valid = reader::read_front_matter(lines, where, skill);
    skill.body_first_line = where.present && where.closed ? where.body_first_line : 1;
    skill.body_line_count = skill.line_count >= skill.body_first_line ? skill.line_count - skill.body_first_line + 1 : 0;

    reader::Body body = reader::read_body(lines, skill.body_first_line, skill);

    blk::SkillBlock block;
    block.skill_type = SkillBlockType::Skill;
    // The front matter name when it is a text, then the title.
    std::string name(kUntitled);
    const YamlNode* name_node = front_matter_value(skill, "name");
    std::string title_text = body.title ? inlines_to_text(*body.title, FlattenMode::Plain) : std::string();
    if (name_node && name_node->kind == YamlKind::Scalar) name = name_node->text;
    else if (body.title) name = title_text;
    block.attrs.pairs.emplace("name", name);
    for (const auto& entry : skill.front_matter) add_attribute_pairs(block.attrs.pairs, entry.key, entry.value);
    block.title = body.title;
    block.children = std::move(body.blocks);
    skill.document.metadata.emplace("title", body.title ? title_text : name);
    if (const YamlNode* d = front_matter_value(skill, "description"); d && d->kind == YamlKind::Scalar)
        skill.document.metadata.emplace("description", d->text);
    skill.document.blocks.push_back(Block{std::move(block), Span{0, text.size()}});
    build_source_map(skill, lines);
    return skill;
}

}  // namespace wek
