// HTML text: the importer with and without chrome stripping, then everything
// that consumes its documents.
#include "fuzz_common.hpp"
#include "wek/html_import.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view source = fuzz::as_text(data, size);
    for (bool strip_chrome : {false, true}) {
        const wek::HtmlImportResult imported = wek::import_html(source, strip_chrome);
        fuzz::consume_document(imported.document);
    }
    return 0;
}
