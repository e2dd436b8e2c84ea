// The model's small out-of-line pieces: attribute look-up, enumerator names
// and the text form of parse errors.
#include "wek/format.hpp"
#include "wek/json.hpp"
#include "wek/model.hpp"

namespace wek {

// The "id" key is served only from the id member and never from pairs. A returned view points into
// this Attrs.
std::optional<std::string_view> Attrs::get(std::string_view key) const {
    if (key == "id") {
        if (id) return std::string_view(*id);
        return std::nullopt;
    }
    auto it = pairs.find(key);
    if (it == pairs.end()) return std::nullopt;
    return std::string_view(it->second);
}

// Both name tables are indexed by the enumerator's underlying value.
std::string_view name_of(CalloutType t) { return kCalloutTypeNames[static_cast<std::size_t>(t)]; }
std::string_view name_of(SemanticBlockType t) { return kSemanticBlockTypeNames[static_cast<std::size_t>(t)]; }
// The name comes from the skill_kind entry for the type.
std::string_view name_of(SkillBlockType t) { return skill_kind(t).model_name; }

// An empty list gives "[]"; one error spanning 3 to 7 gives "[ParseError { message: <quoted
// message>, span: Span { start: 3, end: 7 } }]".
std::string parse_errors_to_text(const std::vector<ParseError>& errors) {
    std::string out = "[";
    bool first = true;
    for (const auto& e : errors) {
        if (!first) out.append(", ");
        first = false;
        out.append("ParseError { message: ");
        append_debug_quoted(out, e.message, false);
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
