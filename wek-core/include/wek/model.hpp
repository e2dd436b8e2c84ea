// The document model: plain values that own their children outright.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wek {

// String maps keep their keys in ascending byte order (std::string compares bytes).
using StringMap = std::map<std::string, std::string, std::less<>>;

struct Span {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    friend bool operator==(const Span&, const Span&) = default;
};

struct Attrs {
    std::optional<std::string> id;
    StringMap pairs;

    // "id" answers from `id` only; every other key from `pairs`.
    std::optional<std::string_view> get(std::string_view key) const;
    friend bool operator==(const Attrs&, const Attrs&) = default;
};

struct MediaMeta {
    std::optional<std::string> alt;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<double> duration;
    std::optional<std::string> mime;
    std::optional<std::string> poster;
    friend bool operator==(const MediaMeta&, const MediaMeta&) = default;
};

enum class CalloutType : std::uint8_t { Note, Warning, Info, Tip };

enum class SemanticBlockType : std::uint8_t {
    Claim, Evidence, Definition, Theorem, Assumption, Result, Conclusion,
    Requirement, Recommendation
};

enum class SkillBlockType : std::uint8_t {
    Skill, Step, Verify, Precondition, OutputContract, Decision, Tool, Fallback,
    RedFlag, Example, Scenario, ArtifactSkill, InputSchema, Template, Binding,
    Generate, Export
};

std::string_view name_of(CalloutType t);
std::string_view name_of(SemanticBlockType t);
std::string_view name_of(SkillBlockType t);

// ---- Inline content -------------------------------------------------------

struct Inline;
using Inlines = std::vector<Inline>;

namespace inl {
struct Text { std::string text; friend bool operator==(const Text&, const Text&) = default; };
struct Emphasis { Inlines content; friend bool operator==(const Emphasis&, const Emphasis&) = default; };
struct Strong { Inlines content; friend bool operator==(const Strong&, const Strong&) = default; };
struct InlineCode { std::string code; friend bool operator==(const InlineCode&, const InlineCode&) = default; };
struct Link { Inlines text; std::string url; friend bool operator==(const Link&, const Link&) = default; };
struct Image { std::string alt; std::string src; friend bool operator==(const Image&, const Image&) = default; };
struct Reference { std::string target; friend bool operator==(const Reference&, const Reference&) = default; };
struct Footnote { Inlines content; friend bool operator==(const Footnote&, const Footnote&) = default; };
struct SoftBreak { friend bool operator==(const SoftBreak&, const SoftBreak&) = default; };
struct HardBreak { friend bool operator==(const HardBreak&, const HardBreak&) = default; };
}  // namespace inl

// Alternative order is the variant order of the JSON IR.
using InlineValue = std::variant<inl::Text, inl::Emphasis, inl::Strong, inl::InlineCode,
                                 inl::Link, inl::Image, inl::Reference, inl::Footnote,
                                 inl::SoftBreak, inl::HardBreak>;

struct Inline {
    InlineValue value;
    Inline() = default;
    template <class T>
        requires std::is_constructible_v<InlineValue, T&&> &&
                 (!std::is_same_v<std::remove_cvref_t<T>, Inline>)
    Inline(T&& v) : value(std::forward<T>(v)) {}
    friend bool operator==(const Inline&, const Inline&) = default;
};

// ---- Blocks ---------------------------------------------------------------

struct Block;
using Blocks = std::vector<Block>;
using Cell = Inlines;
using Row = std::vector<Cell>;

struct ListItem {
    Inlines content;
    Blocks children;
    friend bool operator==(const ListItem&, const ListItem&) = default;
};

namespace blk {
struct Section { Attrs attrs; Inlines title; Blocks children; friend bool operator==(const Section&, const Section&) = default; };
struct Paragraph { Inlines content; friend bool operator==(const Paragraph&, const Paragraph&) = default; };
struct SemanticBlock {
    SemanticBlockType block_type = SemanticBlockType::Claim;
    Attrs attrs;
    std::optional<Inlines> title;
    Inlines content;
    friend bool operator==(const SemanticBlock&, const SemanticBlock&) = default;
};
struct Callout {
    CalloutType callout_type = CalloutType::Note;
    Attrs attrs;
    Inlines content;
    friend bool operator==(const Callout&, const Callout&) = default;
};
struct Table {
    Attrs attrs;
    std::optional<Inlines> caption;
    std::vector<Cell> headers;
    std::vector<Row> rows;
    friend bool operator==(const Table&, const Table&) = default;
};
// Figure, Audio and Video share their fields.
struct Media {
    Attrs attrs;
    std::optional<Inlines> caption;
    std::string src;
    MediaMeta meta;
    friend bool operator==(const Media&, const Media&) = default;
};
struct Figure : Media {};
struct Audio : Media {};
struct Video : Media {};
struct CodeBlock {
    std::optional<std::string> lang;
    Attrs attrs;
    std::string code;
    friend bool operator==(const CodeBlock&, const CodeBlock&) = default;
};
struct BlockQuote { Blocks content; friend bool operator==(const BlockQuote&, const BlockQuote&) = default; };
struct List { bool ordered = false; std::vector<ListItem> items; friend bool operator==(const List&, const List&) = default; };
struct SkillBlock {
    SkillBlockType skill_type = SkillBlockType::Skill;
    Attrs attrs;
    std::optional<Inlines> title;
    Inlines content;
    Blocks children;
    friend bool operator==(const SkillBlock&, const SkillBlock&) = default;
};
struct ThematicBreak { friend bool operator==(const ThematicBreak&, const ThematicBreak&) = default; };
}  // namespace blk

// Alternative order is the variant order of the JSON IR.
using BlockKind = std::variant<blk::Section, blk::Paragraph, blk::SemanticBlock, blk::Callout,
                               blk::Table, blk::Figure, blk::Audio, blk::Video, blk::CodeBlock,
                               blk::BlockQuote, blk::List, blk::SkillBlock, blk::ThematicBreak>;

struct Block {
    BlockKind kind;
    Span span;
    friend bool operator==(const Block&, const Block&) = default;
};

struct Document {
    StringMap metadata;
    Blocks blocks;
    friend bool operator==(const Document&, const Document&) = default;
};

struct ParseError {
    std::string message;
    Span span;
};

// Variant names as written in the JSON IR ("Section", "Text", ...).
std::string_view block_type_name(const BlockKind& kind);
std::string_view inline_type_name(const InlineValue& value);

}  // namespace wek
