#include <array>

#include "wek/json.hpp"
#include "wek/model.hpp"
#include "wek/text.hpp"

namespace wek {

std::optional<std::string_view> Attrs::get(std::string_view key) const {
    if (key == "id") {
        if (id) return std::string_view(*id);
        return std::nullopt;
    }
    auto it = pairs.find(key);
    if (it == pairs.end()) return std::nullopt;
    return std::string_view(it->second);
}

namespace {
constexpr std::array<std::string_view, 4> kCalloutNames = {"Note", "Warning", "Info", "Tip"};
constexpr std::array<std::string_view, 9> kSemanticNames = {
    "Claim", "Evidence", "Definition", "Theorem", "Assumption",
    "Result", "Conclusion", "Requirement", "Recommendation"};
constexpr std::array<std::string_view, 17> kSkillNames = {
    "Skill", "Step", "Verify", "Precondition", "OutputContract", "Decision",
    "Tool", "Fallback", "RedFlag", "Example", "Scenario", "ArtifactSkill",
    "InputSchema", "Template", "Binding", "Generate", "Export"};
constexpr std::array<std::string_view, 13> kBlockNames = {
    "Section", "Paragraph", "SemanticBlock", "Callout", "Table", "Figure", "Audio",
    "Video", "CodeBlock", "BlockQuote", "List", "SkillBlock", "ThematicBreak"};
constexpr std::array<std::string_view, 10> kInlineNames = {
    "Text", "Emphasis", "Strong", "InlineCode", "Link", "Image", "Reference",
    "Footnote", "SoftBreak", "HardBreak"};
}  // namespace

std::string_view name_of(CalloutType t) { return kCalloutNames[static_cast<std::size_t>(t)]; }
std::string_view name_of(SemanticBlockType t) { return kSemanticNames[static_cast<std::size_t>(t)]; }
std::string_view name_of(SkillBlockType t) { return kSkillNames[static_cast<std::size_t>(t)]; }
std::string_view block_type_name(const BlockKind& kind) { return kBlockNames[kind.index()]; }
std::string_view inline_type_name(const InlineValue& value) { return kInlineNames[value.index()]; }

namespace {

void append_debug_quoted(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t start = i;
        const char32_t c = next_code_point(s, i);
        switch (c) {
            case '"': out.append("\\\""); continue;
            case '\\': out.append("\\\\"); continue;
            case '\t': out.append("\\t"); continue;
            case '\r': out.append("\\r"); continue;
            case '\n': out.append("\\n"); continue;
            case 0: out.append("\\0"); continue;
            default: break;
        }
        // Ill-formed bytes cannot occur in messages; a stray byte shows as U+FFFD.
        if (is_printable(c)) {
            if (c == 0xFFFD && i - start == 1) out.append("\xEF\xBF\xBD");
            else out.append(s.substr(start, i - start));
            continue;
        }
        out.append("\\u{");
        char buf[8];
        int len = 0;
        auto v = static_cast<std::uint32_t>(c);
        do {
            buf[len++] = kHex[v & 15];
            v >>= 4;
        } while (v);
        while (len) out.push_back(buf[--len]);
        out.push_back('}');
    }
    out.push_back('"');
}

}  // namespace

std::string parse_errors_to_text(const std::vector<ParseError>& errors) {
    std::string out = "[";
    bool first = true;
    for (const auto& e : errors) {
        if (!first) out.append(", ");
        first = false;
        out.append("ParseError { message: ");
        append_debug_quoted(out, e.message);
        out.append(", span: Span { start: ");
        out.append(std::to_string(e.span.start));
        out.append(", end: ");
        out.append(std::to_string(e.span.end));
        out.append(" } }");
    }
    out.push_back(']');
    return out;
}

}  // namespace wek
