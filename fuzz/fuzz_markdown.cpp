// Markdown text: the importer, then everything that consumes its documents.
#include "fuzz_common.hpp"
#include "wek/json.hpp"
#include "wek/markdown_import.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    auto doc = wek::import_markdown(text);
    fuzz::check(doc.has_value(), "Markdown import accepts any text");
    // The IR written while reading is the IR of the document built whole.
    std::string streamed;
    fuzz::check(wek::append_markdown_json_ir(streamed, text).has_value(), "streamed import accepts any text");
    fuzz::check(streamed == wek::write_json_ir(*doc), "streamed import writes the IR of the built document");
    fuzz::consume_document(*doc);
    return 0;
}
