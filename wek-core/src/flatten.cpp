// The run-time choice between the two general styles; the walker itself and
// the style table are in flatten.hpp.
#include "wek/flatten.hpp"

namespace wek {

void append_inlines_text(std::string& out, const Inlines& inlines, FlattenMode mode) {
    if (mode == FlattenMode::Markdown) append_flattened<kMarkdownText>(out, inlines);
    else append_flattened<kPlainText>(out, inlines);
}

std::string inlines_to_text(const Inlines& inlines, FlattenMode mode) {
    std::string out;
    append_inlines_text(out, inlines, mode);
    return out;
}

}  // namespace wek
