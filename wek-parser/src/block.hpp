// The block parser: the line table, the cursor and the block readers, shared
// with the directive reader.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inline.hpp"
#include "wek/model.hpp"
#include "wek/parser.hpp"

namespace wek::detail {

// One line of the text: its bytes (no line feed) and the offset of its first byte.
struct Line {
    std::string_view text;
    std::size_t offset = 0;

    std::size_t end() const { return offset + text.size(); }
};

using Pieces = std::span<const std::string_view>;

// Working space shared by the parsers of one document, nested ones included.
// Nothing in the document points into it.
struct Scratch {
    std::string joined;  // lines joined for the inline parser
    InlineStack inlines;
    std::vector<std::string_view> pieces;  // see PieceFrame
};

// The line pieces one reader collects for its block. Readers that are open
// at once collect on the shared stack, each above the one that encloses it,
// so collecting allocates nothing once the stack has grown. A nested parse
// may push above the frame (moving the stack), so take `view()` afresh after one.
class PieceFrame {
public:
    explicit PieceFrame(Scratch& scratch) : stack_(scratch.pieces), base_(stack_.size()) {}
    PieceFrame(const PieceFrame&) = delete;
    PieceFrame& operator=(const PieceFrame&) = delete;
    ~PieceFrame() { stack_.resize(base_); }

    void push_back(std::string_view piece) { stack_.push_back(piece); }
    bool empty() const { return stack_.size() == base_; }
    Pieces view() const { return {stack_.data() + base_, stack_.size() - base_}; }

private:
    std::vector<std::string_view>& stack_;
    std::size_t base_;
};

class BlockParser {
public:
    // `depth` is the number of containers (block quotes, lists and list items,
    // sections, skill containers) that enclose `text`; the top-level source
    // has depth 0.
    BlockParser(std::string_view text, std::size_t depth, Scratch& scratch);
    // A nested document given by its lines (no line feeds inside), read as if
    // they were joined with line feeds; the line texts are not copied.
    BlockParser(Pieces lines, std::size_t depth, Scratch& scratch);

    // Reads the header and every block. Never fails.
    Document parse();
    // The same, handing the metadata and each block to `receiver` as read.
    void parse(DocumentReceiver& receiver);

    bool at_end() const { return cursor_ >= lines_.size(); }
    const Line& current() const { return lines_[cursor_]; }
    void advance() { ++cursor_; }
    std::size_t depth() const { return depth_; }
    Scratch& scratch() { return scratch_; }

    // The inlines of a block of this document; a block nested in another
    // block of it (a skill container's children) gives its own `depth`.
    Inlines inlines(std::string_view text) { return inlines(text, depth_); }
    Inlines inlines(std::string_view text, std::size_t depth) {
        return parse_inlines(text, scratch_.inlines, depth);
    }
    // The inlines of `lines` joined with `separator`.
    Inlines inlines(Pieces lines, char separator, std::size_t depth);
    Inlines inlines(Pieces lines, char separator) { return inlines(lines, separator, depth_); }

private:
    // Each reader appends the block it reads to `out`. Containers build their
    // block in place before parsing their body, so the frames on the nesting
    // path hold no block temporaries.
    void read_header(StringMap& metadata);
    // Skips blank lines and reads the next block (a dropped line appends
    // nothing); false at the end of the text.
    bool read_next(Blocks& out);
    void read_block(Blocks& out);
    void read_thematic_break(Blocks& out);
    void read_fenced_code(Blocks& out);
    void read_block_quote(Blocks& out);
    void read_unordered_list(Blocks& out);
    std::size_t count_unordered_items() const;
    void read_ordered_list(Blocks& out);
    void read_paragraph(Blocks& out);

    std::vector<Line> lines_;
    Scratch& scratch_;
    std::size_t cursor_ = 0;
    std::size_t depth_ = 0;
};

// Line tests shared by the block readers and the directive reader.
bool is_ordered_list_line(std::string_view line);
// "#key: value" with a non-empty key of key characters.
bool is_metadata_line(std::string_view line);

// Parses the body lines of a container as a nested document at `depth` and
// returns its blocks (the nested metadata is dropped). At the nesting bound
// the body is not block-parsed: it becomes one paragraph of its text, so
// hostile nesting cannot exhaust the stack.
Blocks parse_nested(Pieces lines, std::size_t depth, Scratch& scratch);

// Joins pieces with one separator byte into `out`, replacing its content.
void join_lines(Pieces pieces, char separator, std::string& out);
std::string join_lines(Pieces pieces, char separator);

// Reads the directive at the cursor (raw first character "@") and the lines
// that belong to it, and appends its block to `out`. Always consumes at least
// the directive line.
void parse_directive(BlockParser& parser, Blocks& out);

}  // namespace wek::detail
