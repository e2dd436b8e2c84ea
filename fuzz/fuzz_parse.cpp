// WEK source: the parser, then everything that consumes its documents. A
// document whose JSON IR reads back must read back as the same tree, and the
// JSON IR written block by block as the parser reads is the whole tree's.
#include "fuzz_common.hpp"
#include "wek/json_reader.hpp"
#include "wek/parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = wek::parse_wek(fuzz::as_text(data, size));
    if (!doc) {
        fuzz::check(!doc.error().empty(), "a failed parse has an error");
        (void)wek::parse_errors_to_text(doc.error());
        return 0;
    }
    fuzz::consume_document(*doc);
    const std::string json = wek::write_json_ir(*doc);
    std::string streamed;
    fuzz::check(wek::append_wek_json_ir(streamed, fuzz::as_text(data, size)).has_value(), "parses block by block too");
    fuzz::check(streamed == json, "JSON IR written block by block is the whole tree's");
    if (auto back = wek::read_json_ir(json)) fuzz::check(*back == *doc, "JSON IR reads back as the same tree");
    return 0;
}
