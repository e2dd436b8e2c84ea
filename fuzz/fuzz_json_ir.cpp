// JSON IR text: the reader, then everything that consumes its documents. What
// is read is written back, and that text reads again as the same tree.
#include "fuzz_common.hpp"
#include "wek/json_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = wek::read_json_ir(fuzz::as_text(data, size));
    if (!doc) return 0;
    fuzz::consume_document(*doc);
    const std::string written = wek::write_json_ir(*doc);
    auto again = wek::read_json_ir(written);
    fuzz::check(again.has_value(), "written JSON IR reads again");
    fuzz::check(*again == *doc, "written JSON IR reads again as the same tree");
    fuzz::check(wek::write_json_ir(*again) == written, "JSON IR writing is stable");
    return 0;
}
