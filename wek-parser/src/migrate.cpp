// Rewriting of version-1 source, where every skill directive was closed by a
// line "@end", into the current syntax, where only containers are closed (by
// "@/name") and leaf skill blocks end at the next directive line. Only "@end"
// lines change; every other byte is copied. The text is not parsed.

#include "migrate.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "wek/parser.hpp"
#include "wek/text.hpp"

namespace wek {
namespace detail {
namespace {

// What an "@end" line closes: a container's name, or a leaf (empty).
using OpenBlock = std::string_view;

// The directive name of a trim-started line "@name...": up to the first space,
// colon, "[" or other whitespace character.
std::string_view directive_name(std::string_view line) {
    std::size_t i = 1;
    while (i < line.size()) {
        const std::size_t at = i;
        const char32_t c = next_code_point(line, i);
        if (c == ':' || c == '[' || is_whitespace(c)) return line.substr(1, at - 1);
    }
    return line.substr(1);
}

// The skill block a directive line opens, if any.
std::optional<OpenBlock> opened_skill_block(std::string_view line) {
    const std::string_view rest = trim_start(line);
    if (rest.size() < 2 || rest[0] != '@' || rest[1] == '/') return std::nullopt;
    const std::string_view name = directive_name(rest);
    for (const SkillKind& s : kSkillKinds)
        if (s.directive == name) return s.container ? s.directive : OpenBlock{};
    return std::nullopt;
}

}  // namespace

std::string migrate_v1_to_v2(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::vector<OpenBlock> open;
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', start);
        const bool last = nl == std::string_view::npos;
        const std::string_view line = text.substr(start, last ? std::string_view::npos : nl - start);
        const bool has_line_feed = !last;

        if (trim(line) == "@end" && !open.empty()) {
            const OpenBlock closes = open.back();
            open.pop_back();
            if (!closes.empty()) {
                out += line.substr(0, line.size() - trim_start(line).size());
                out += "@/";
                out += closes;
                if (has_line_feed) out += '\n';
            }
            // A leaf's "@end" disappears together with its line feed.
        } else {
            if (auto opened = opened_skill_block(line)) open.push_back(*opened);
            out += line;
            if (has_line_feed) out += '\n';
        }

        if (last) break;
        start = nl + 1;
        if (start == text.size()) break;  // the empty piece after a final line feed is not a line
    }
    return out;
}

}  // namespace detail

std::string migrate_syntax(std::string_view source) { return detail::migrate_v1_to_v2(source); }

}  // namespace wek
