// WEK source: the parser, then everything that consumes its documents. A
// document whose JSON IR reads back must read back as the same tree, and the
// JSON IR written block by block as the parser reads is the whole tree's.
#include "fuzz_common.hpp"
#include "wek/json_reader.hpp"
#include "wek/parser.hpp"

namespace {

// Writes each block as the parser hands it over.
class WrittenAsRead final : public wek::DocumentReceiver {
public:
    explicit WrittenAsRead(std::string& out, std::size_t source_size) : writer_(out, source_size) {}
    void metadata(wek::StringMap&& metadata) override { writer_.metadata(metadata); }
    void block(wek::Block&& block) override { writer_.block(block); }
    void finish() { writer_.finish(); }

private:
    wek::JsonIrDocumentWriter writer_;
};

}  // namespace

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
    WrittenAsRead receiver(streamed, size);
    fuzz::check(wek::parse_wek(fuzz::as_text(data, size), receiver).has_value(), "parses block by block too");
    receiver.finish();
    fuzz::check(streamed == json, "JSON IR written block by block is the whole tree's");
    if (auto back = wek::read_json_ir(json)) fuzz::check(*back == *doc, "JSON IR reads back as the same tree");
    return 0;
}
