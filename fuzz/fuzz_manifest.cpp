// Signature files of skill folders: the DSSE envelope and the in-toto
// statement inside it take any bytes without faults, and every name the
// reader accepts as a normalised path stays inside the folder.
#include <string>

#include "fuzz_common.hpp"
#include "wek/manifest.hpp"

namespace {

void check_names(const wek::Statement& statement) {
    for (const wek::FileDigest& file : statement.files) {
        if (!wek::is_normalised_relative_path(file.path)) continue;
        const std::string segments = "/" + file.path + "/";
        fuzz::check(!file.path.starts_with('/') && segments.find("/../") == std::string::npos,
                    "a normalised path is relative, without '..' segments");
        fuzz::check(file.sha256.size() == 64, "a read digest has 64 digits");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    if (auto envelope = wek::read_envelope(text)) {
        const std::string signed_text =
            wek::pre_authentication_encoding(envelope->payload_type, envelope->payload);
        fuzz::check(signed_text.size() > envelope->payload.size(), "PAE wraps the payload");
        if (auto statement = wek::read_statement(envelope->payload)) check_names(*statement);
    }
    if (auto statement = wek::read_statement(text)) {
        check_names(*statement);
        const std::string again = wek::write_statement(statement->files, statement->signer_key_id);
        auto reread = wek::read_statement(again);
        fuzz::check(reread.has_value() && reread->files == statement->files,
                    "a written statement reads back the same");
    }
    (void)wek::is_normalised_relative_path(text);
    return 0;
}
