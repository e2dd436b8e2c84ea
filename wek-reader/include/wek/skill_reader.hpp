// The skill reader: an Agent Skill as it lives in a repository (a folder with
// a SKILL.md of YAML front matter and Markdown, and the files it bundles) read
// into the document model, with a source map back to the lines of SKILL.md,
// the text units an agent reads, and checks that report exact locations.
//
// Nothing here throws for any input; problems of the input are diagnostics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "wek/model.hpp"
#include "wek/text_unit.hpp"

namespace wek {

// ---- bounds -----------------------------------------------------------------

inline constexpr std::size_t kMaxFrontMatterBytes = 64 * 1024;  // larger: a diagnostic, not parsed
inline constexpr std::size_t kMaxYamlDepth = 32;                // deeper nesting: a diagnostic
inline constexpr std::size_t kMaxBundledTextBytes = 1024 * 1024;  // larger files: listed, not scanned
inline constexpr std::size_t kMaxBundledFiles = 10000;           // more: the rest listed as not read

// ---- front matter ---------------------------------------------------------

enum class YamlKind : std::uint8_t { Scalar, Sequence, Mapping };

// A node of the front matter. A mapping's children alternate key, value.
struct YamlNode {
    YamlKind kind = YamlKind::Scalar;
    std::string text;           // a scalar's value after YAML processing
    bool plain = true;          // a scalar written without quotes or block indicator
    SourcePosition position{};  // in SKILL.md: where the node starts
    std::vector<YamlNode> children;
};

struct FrontMatterEntry {
    std::string key;
    SourcePosition position{};  // of the key
    YamlNode value;
};

// ---- diagnostics ----------------------------------------------------------

enum class DiagnosticSeverity : std::uint8_t { Error, Warning, Info };

std::string_view name_of(DiagnosticSeverity severity);

struct SkillDiagnostic {
    std::string rule;     // a stable id: "SK101", "WL005", ... (see docs/skills-api.md)
    DiagnosticSeverity severity = DiagnosticSeverity::Error;
    std::string message;
    std::string file;     // relative to the skill folder
    SourcePosition position{};
};

// ---- the read skill ---------------------------------------------------------

// A block's place in SKILL.md: `index` counts blocks in a depth-first walk of
// the document (a block before its children, children in order), the same
// walk `for_each_block` makes.
struct BlockSource {
    std::size_t index = 0;
    std::string_view type;  // the block's variant name ("Paragraph", "SkillBlock", ...)
    std::uint32_t first_line = 0;
    std::uint32_t last_line = 0;
};

struct BundledFile {
    std::string path;  // relative, with "/" separators
    std::uint64_t size = 0;
    bool text = false;     // valid UTF-8 without NUL bytes
    bool scanned = false;  // text and within kMaxBundledTextBytes
    std::string note;      // why it was not scanned
};

struct SkillRead {
    std::string file = "SKILL.md";  // the path the caller gave, as given
    std::string folder_name;        // the folder holding SKILL.md; empty when unknown
    bool byte_order_mark = false;
    bool crlf = false;
    bool has_front_matter = false;
    bool front_matter_valid = false;
    std::uint32_t body_first_line = 1;
    std::uint32_t body_line_count = 0;
    std::uint32_t line_count = 0;
    std::vector<FrontMatterEntry> front_matter;  // top-level keys in written order
    // One top-level Skill block: the front matter as its attributes, the "# "
    // title, lead blocks, then one block per "## " section (a skill block kind
    // for a recognised heading, a Section otherwise) holding everything under it.
    Document document;
    std::vector<BlockSource> source_map;  // one entry per block, in walk order
    // The text units of the skill, in file order (SKILL.md, then bundled files):
    //   FrontMatterValue  every scalar of the front matter, nested ones too
    //                     (`key` is the path: "name", "metadata.author",
    //                     "allowed-tools.0"); the text is the value as written
    //                     (inside quotes; a block scalar's lines without their
    //                     indentation)
    //   Heading           a heading's text without its markers
    //   Prose / ListItem / Quote
    //                     a paragraph as written, each line without the
    //                     container markers and indentation before it; a list
    //                     item's paragraphs are ListItem, a quote's are Quote
    //   TableCell         one cell's text as written
    //   InlineCode        a code span's content
    //   CodeBlock         a code block's content (`language`: the info word)
    //   HtmlComment       the inside of an HTML comment; Html: other raw HTML
    //   LinkTarget        the destination of a link, image or autolink
    //   BundledFile       a bundled text file (`language`: its extension)
    // Every unit's `starts` are exact, so `position_in` gives the line and the
    // byte column in its file. Columns do not count a byte-order mark.
    std::vector<TextUnit> units;
    bool folder_read = false;           // the bundled files were listed
    std::vector<BundledFile> bundled;   // filled by `read_skill_folder`
    std::vector<std::size_t> missing_link_units;  // LinkTarget units naming no file of the folder
    std::vector<SkillDiagnostic> diagnostics;  // what reading found wrong (invalid YAML, ...)
};

// Reads SKILL.md text. `path` names it in units and diagnostics; its parent
// folder's name (when `path` has one) is the folder name the `name` key must
// equal. Accepts any bytes.
SkillRead read_skill(std::string_view text, std::string_view path = "SKILL.md");

// Reads `folder`/SKILL.md and lists the folder's bundled files: every regular
// file except SKILL.md, skipping `.git`, `node_modules` and hidden entries;
// symbolic links are followed only when they stay inside the folder. Text
// files within the size bound become BundledFile units. A missing or unreadable
// SKILL.md is an error message.
std::expected<SkillRead, std::string> read_skill_folder(std::string_view folder);

// Calls `fn(block, depth)` for every block in the source map's walk order.
template <class Fn>
void for_each_block(const Blocks& blocks, Fn&& fn, std::size_t depth = 0) {
    for (const Block& block : blocks) {
        fn(block, depth);
        std::visit(
            [&](const auto& kind) {
                using K = std::decay_t<decltype(kind)>;
                if constexpr (requires { kind.children; }) for_each_block(kind.children, fn, depth + 1);
                if constexpr (std::is_same_v<K, blk::BlockQuote>) for_each_block(kind.content, fn, depth + 1);
                if constexpr (std::is_same_v<K, blk::List>)
                    for (const ListItem& item : kind.items) for_each_block(item.children, fn, depth + 1);
            },
            block.kind);
    }
}

}  // namespace wek
