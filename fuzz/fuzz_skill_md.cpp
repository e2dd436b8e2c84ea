// SKILL.md text: the importer, then the skill tools and the renderers over
// a document holding the imported block.
#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto imported = wek::import_skill_md(fuzz::as_text(data, size));
    (void)wek::write_json_ir(imported.block);
    wek::Document doc;
    doc.blocks.push_back(std::move(imported.block));
    fuzz::consume_document(doc);
    return 0;
}
