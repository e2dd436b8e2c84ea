// The block parser: the line table, the cursor and the block readers, shared
// with the directive reader.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wek/model.hpp"

namespace wek::detail {

// One line of the text: its bytes (no line feed) and the offset of its first byte.
struct Line {
    std::string_view text;
    std::size_t offset = 0;

    std::size_t end() const { return offset + text.size(); }
};

class BlockParser {
public:
    // `depth` is the number of containers (block quotes, list items, sections,
    // skill containers) that enclose `text`; the top-level source has depth 0.
    explicit BlockParser(std::string_view text, std::size_t depth = 0);

    // Reads the header and every block. Never fails.
    Document parse();

    bool at_end() const { return cursor_ >= lines_.size(); }
    const Line& current() const { return lines_[cursor_]; }
    void advance() { ++cursor_; }
    std::size_t depth() const { return depth_; }

private:
    void read_header(StringMap& metadata);
    std::optional<Block> read_block();
    Block read_thematic_break();
    Block read_fenced_code();
    Block read_block_quote();
    Block read_unordered_list();
    Block read_ordered_list();
    std::optional<Block> read_paragraph();

    std::vector<Line> lines_;
    std::size_t cursor_ = 0;
    std::size_t depth_ = 0;
};

// Line tests shared by the block readers and the directive reader.
bool is_ordered_list_line(std::string_view line);
// "#key: value" with a non-empty key of key characters.
bool is_metadata_line(std::string_view line);

// Parses `body` as a nested document for a container whose body sits at
// `depth` and returns its blocks (the nested metadata is dropped). At the
// nesting bound the body is not block-parsed: it becomes one paragraph of its
// text, so hostile nesting cannot exhaust the stack.
Blocks parse_nested(std::string_view body, std::size_t depth);

// Joins pieces with one separator byte into one buffer.
std::string join_lines(const std::vector<std::string_view>& pieces, char separator);

// Reads the directive at the cursor (raw first character "@") and the lines
// that belong to it. Always consumes at least the directive line.
Block parse_directive(BlockParser& parser);

}  // namespace wek::detail
