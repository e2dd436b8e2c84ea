// Version-1 source rewriting. Text without "@end" lines is left as it is, so
// a second run over output that has none changes nothing.
#include "fuzz_common.hpp"
#include "wek/parser.hpp"
#include "wek/text.hpp"

namespace {

bool has_end_line(std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        if (wek::trim(text.substr(start, nl - start)) == "@end") return true;
        start = nl + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view source = fuzz::as_text(data, size);
    const std::string once = wek::migrate_syntax(source);
    if (!has_end_line(source)) fuzz::check(once == source, "text without @end lines is unchanged");
    if (!has_end_line(once)) fuzz::check(wek::migrate_syntax(once) == once, "migration is idempotent");
    return 0;
}
