// The document model: plain values that own their children outright.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace wek {

// One bound for every kind of nesting the model allows without limit, counted
// over blocks and inlines together: block quotes, skill containers, sections,
// lists and list items, and strong, emphasis, footnote and link text, each one
// level. A level costs at most three levels of the JSON IR (a list and its item
// are two levels for five), and the deepest leaf a few more, so every document
// the readers build stays within the 127 levels the JSON reader takes (3 * 39 +
// 10 = 127 at most) and walks of the model stay shallow. The parser and the
// importers keep deeper input, degrading it to text at the bound.
inline constexpr std::size_t kMaxNestingDepth = 39;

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

// Enumerator names in enumerator order, as written in the JSON IR.
inline constexpr std::array<std::string_view, 4> kCalloutTypeNames = {"Note", "Warning", "Info", "Tip"};
inline constexpr std::array<std::string_view, 9> kSemanticBlockTypeNames = {
    "Claim", "Evidence", "Definition", "Theorem", "Assumption",
    "Result", "Conclusion", "Requirement", "Recommendation"};

// The skill vocabulary, one row per kind in enumerator order: the model name
// (JSON IR), the directive name (WEK source, "@red_flag") and whether the kind
// is a container, which nests skill blocks and is closed by "@/name"; a leaf
// ends at the next directive line.
struct SkillKind {
    SkillBlockType type;
    std::string_view model_name;
    std::string_view directive;
    bool container;
};

inline constexpr std::array<SkillKind, 17> kSkillKinds = {{
    {SkillBlockType::Skill, "Skill", "skill", true},
    {SkillBlockType::Step, "Step", "step", false},
    {SkillBlockType::Verify, "Verify", "verify", false},
    {SkillBlockType::Precondition, "Precondition", "precondition", false},
    {SkillBlockType::OutputContract, "OutputContract", "output_contract", false},
    {SkillBlockType::Decision, "Decision", "decision", false},
    {SkillBlockType::Tool, "Tool", "tool", false},
    {SkillBlockType::Fallback, "Fallback", "fallback", false},
    {SkillBlockType::RedFlag, "RedFlag", "red_flag", false},
    {SkillBlockType::Example, "Example", "example", false},
    {SkillBlockType::Scenario, "Scenario", "scenario", true},
    {SkillBlockType::ArtifactSkill, "ArtifactSkill", "artifact_skill", true},
    {SkillBlockType::InputSchema, "InputSchema", "input_schema", false},
    {SkillBlockType::Template, "Template", "template", false},
    {SkillBlockType::Binding, "Binding", "binding", false},
    {SkillBlockType::Generate, "Generate", "generate", false},
    {SkillBlockType::Export, "Export", "export", false},
}};

static_assert([] {
    for (std::size_t i = 0; i < kSkillKinds.size(); ++i)
        if (static_cast<std::size_t>(kSkillKinds[i].type) != i) return false;
    return true;
}(), "kSkillKinds follows the enumerator order");

inline constexpr auto kSkillBlockTypeNames = [] {
    std::array<std::string_view, kSkillKinds.size()> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = kSkillKinds[i].model_name;
    return names;
}();

constexpr const SkillKind& skill_kind(SkillBlockType t) { return kSkillKinds[static_cast<std::size_t>(t)]; }

std::string_view name_of(CalloutType t);
std::string_view name_of(SemanticBlockType t);
std::string_view name_of(SkillBlockType t);

// ---- Inline content -------------------------------------------------------

struct Inline;
using Inlines = std::vector<Inline>;

namespace inl {
struct Text { static constexpr std::string_view kName = "Text"; std::string text; friend bool operator==(const Text&, const Text&) = default; };
struct Emphasis { static constexpr std::string_view kName = "Emphasis"; Inlines content; friend bool operator==(const Emphasis&, const Emphasis&) = default; };
struct Strong { static constexpr std::string_view kName = "Strong"; Inlines content; friend bool operator==(const Strong&, const Strong&) = default; };
struct InlineCode { static constexpr std::string_view kName = "InlineCode"; std::string code; friend bool operator==(const InlineCode&, const InlineCode&) = default; };
struct Link { static constexpr std::string_view kName = "Link"; Inlines text; std::string url; friend bool operator==(const Link&, const Link&) = default; };
struct Image { static constexpr std::string_view kName = "Image"; std::string alt; std::string src; friend bool operator==(const Image&, const Image&) = default; };
struct Reference { static constexpr std::string_view kName = "Reference"; std::string target; friend bool operator==(const Reference&, const Reference&) = default; };
struct Footnote { static constexpr std::string_view kName = "Footnote"; Inlines content; friend bool operator==(const Footnote&, const Footnote&) = default; };
struct SoftBreak { static constexpr std::string_view kName = "SoftBreak"; friend bool operator==(const SoftBreak&, const SoftBreak&) = default; };
struct HardBreak { static constexpr std::string_view kName = "HardBreak"; friend bool operator==(const HardBreak&, const HardBreak&) = default; };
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
struct Section { static constexpr std::string_view kName = "Section"; Attrs attrs; Inlines title; Blocks children; friend bool operator==(const Section&, const Section&) = default; };
struct Paragraph { static constexpr std::string_view kName = "Paragraph"; Inlines content; friend bool operator==(const Paragraph&, const Paragraph&) = default; };
struct SemanticBlock {
    static constexpr std::string_view kName = "SemanticBlock";
    SemanticBlockType block_type = SemanticBlockType::Claim;
    Attrs attrs;
    std::optional<Inlines> title;
    Inlines content;
    friend bool operator==(const SemanticBlock&, const SemanticBlock&) = default;
};
struct Callout {
    static constexpr std::string_view kName = "Callout";
    CalloutType callout_type = CalloutType::Note;
    Attrs attrs;
    Inlines content;
    friend bool operator==(const Callout&, const Callout&) = default;
};
struct Table {
    static constexpr std::string_view kName = "Table";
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
struct Figure : Media { static constexpr std::string_view kName = "Figure"; };
struct Audio : Media { static constexpr std::string_view kName = "Audio"; };
struct Video : Media { static constexpr std::string_view kName = "Video"; };
struct CodeBlock {
    static constexpr std::string_view kName = "CodeBlock";
    std::optional<std::string> lang;
    Attrs attrs;
    std::string code;
    friend bool operator==(const CodeBlock&, const CodeBlock&) = default;
};
struct BlockQuote { static constexpr std::string_view kName = "BlockQuote"; Blocks content; friend bool operator==(const BlockQuote&, const BlockQuote&) = default; };
struct List { static constexpr std::string_view kName = "List"; bool ordered = false; std::vector<ListItem> items; friend bool operator==(const List&, const List&) = default; };
struct SkillBlock {
    static constexpr std::string_view kName = "SkillBlock";
    SkillBlockType skill_type = SkillBlockType::Skill;
    Attrs attrs;
    std::optional<Inlines> title;
    Inlines content;
    Blocks children;
    friend bool operator==(const SkillBlock&, const SkillBlock&) = default;
};
struct ThematicBreak { static constexpr std::string_view kName = "ThematicBreak"; friend bool operator==(const ThematicBreak&, const ThematicBreak&) = default; };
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

// The names of a variant's alternatives in alternative order, as written in
// the JSON IR: variant_names<BlockKind>[0] == "Section".
template <class Variant>
inline constexpr auto variant_names = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, sizeof...(I)>{std::variant_alternative_t<I, Variant>::kName...};
}(std::make_index_sequence<std::variant_size_v<Variant>>{});

// The index of alternative T in Variant: a case label that follows the variant's order.
template <class T, class Variant>
inline constexpr std::size_t alternative_index = []<std::size_t... I>(std::index_sequence<I...>) {
    std::size_t index = 0;
    ((std::is_same_v<T, std::variant_alternative_t<I, Variant>> ? (index = I, true) : false) || ...);
    return index;
}(std::make_index_sequence<std::variant_size_v<Variant>>{});

}  // namespace wek
