#include "wek/parser.hpp"
#include "wek/text.hpp"

namespace wek {

std::expected<Document, std::vector<ParseError>> parse_wek(std::string_view source) {
    std::size_t pos = 0;
    while (pos <= source.size()) {
        auto nl = source.find('\n', pos);
        auto line = source.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (trim(line) == "@end")
            return std::unexpected(std::vector<ParseError>{ParseError{
                "legacy v1 syntax (@end) is no longer supported; run 'wek migrate-syntax <path>' to convert to v2",
                {0, 0}}});
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return Document{};
}

}  // namespace wek
