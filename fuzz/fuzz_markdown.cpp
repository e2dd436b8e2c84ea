// Markdown text: the importer, then everything that consumes its documents.
#include "fuzz_common.hpp"
#include "wek/markdown_import.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = wek::import_markdown(fuzz::as_text(data, size));
    fuzz::check(doc.has_value(), "Markdown import accepts any text");
    fuzz::consume_document(*doc);
    return 0;
}
