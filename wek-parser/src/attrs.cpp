#include "attrs.hpp"

#include "wek/text.hpp"

namespace wek::detail {
namespace {

bool is_quote(char c) { return c == '\'' || c == '"'; }

// Strips one matching quote from each end. A lone quote character has no
// inside and stays as it is.
std::string_view unquote(std::string_view value) {
    if (value.size() >= 2 && is_quote(value.front()) && value.front() == value.back())
        return value.substr(1, value.size() - 2);
    return value;
}

std::size_t taken_slot(std::span<const std::string_view> taken, std::string_view key) {
    std::size_t i = 0;
    while (i < taken.size() && taken[i] != key) ++i;
    return i;
}

}  // namespace

void parse_attrs(std::string_view text, Attrs& attrs, std::span<const std::string_view> taken,
                 std::optional<std::string>* values) {
    text = trim(text);
    if (text.empty()) return;

    bool first = true;
    while (true) {
        auto comma = text.find(',');
        auto part = trim(text.substr(0, comma));
        if (auto eq = part.find('='); eq != std::string_view::npos) {
            auto key = trim(part.substr(0, eq));
            auto value = std::string(unquote(trim(part.substr(eq + 1))));
            if (key == "id") {
                attrs.id = std::move(value);
            } else if (auto slot = taken_slot(taken, key); slot < taken.size()) {
                values[slot] = std::move(value);
            } else {
                attrs.pairs.insert_or_assign(std::string(key), std::move(value));
            }
        } else if (first) {
            // A bare first part is the identifier; bare parts later on mean nothing.
            attrs.id = std::string(unquote(part));
        }
        first = false;
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
}

}  // namespace wek::detail
