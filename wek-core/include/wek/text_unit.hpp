// A piece of text that an agent reads, with the place it came from: the unit
// that the skill checks run over. The skill reader cuts a skill (its front
// matter, its Markdown body, its bundled files) into units; the checks report
// positions inside a unit, which `position_in` turns back into a line and a
// column of the original file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wek {

enum class UnitKind : std::uint8_t {
    FrontMatterValue,  // a scalar value of the YAML front matter (`key` names it)
    Heading,           // the text of a heading
    Prose,             // a paragraph
    ListItem,          // the text of one list item
    TableCell,         // one cell of a table
    Quote,             // a paragraph inside a block quote
    InlineCode,        // a code span inside prose
    CodeBlock,         // a fenced or indented code block (`language` from its info string)
    HtmlComment,       // the inside of an HTML comment
    Html,              // other raw HTML
    LinkTarget,        // the destination of a link or image
    BundledFile,       // a whole text file of the skill folder (a script, a reference)
};

inline std::string_view name_of(UnitKind kind) {
    constexpr std::string_view kNames[] = {
        "front-matter", "heading", "prose", "list-item", "table-cell", "quote",
        "inline-code", "code-block", "html-comment", "html", "link-target", "bundled-file",
    };
    return kNames[static_cast<std::size_t>(kind)];
}

struct SourcePosition {
    std::uint32_t line = 1;    // 1-based
    std::uint32_t column = 1;  // 1-based, in bytes
};

struct TextUnit {
    UnitKind kind = UnitKind::Prose;
    std::string text;
    std::string file;      // path relative to the skill folder: "SKILL.md", "scripts/run.sh"
    std::string key;       // the front matter key of a FrontMatterValue
    std::string language;  // code block info word, or a bundled file's extension or interpreter
    std::string heading;   // the nearest heading above the unit, if any
    // Where each line of `text` starts in the file: starts[i] is the position of
    // the byte after the i-th line feed of `text` (starts[0]: its first byte).
    // Never empty.
    std::vector<SourcePosition> starts{SourcePosition{}};
};

// The file position of byte `offset` of `unit.text`.
inline SourcePosition position_in(const TextUnit& unit, std::size_t offset) {
    std::size_t line = 0;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset && i < unit.text.size(); ++i) {
        if (unit.text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    const SourcePosition& start = unit.starts[line < unit.starts.size() ? line : unit.starts.size() - 1];
    return {start.line, static_cast<std::uint32_t>(start.column + (offset - line_start))};
}

}  // namespace wek
