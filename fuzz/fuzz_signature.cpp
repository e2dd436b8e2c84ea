// Base64 and signatures over arbitrary bytes: strict decoding round-trips,
// verification and signing take any key and signature text without faults.
#include <array>

#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);

    std::array<unsigned char, 96> buffer{};
    if (auto length = wek::base64_decode(text, buffer); length && *length <= buffer.size()) {
        const std::string encoded = wek::base64_encode(std::span(buffer.data(), *length));
        fuzz::check(encoded == text, "strict Base64 decodes only canonical text");
    }
    (void)wek::base64_encode(std::span(data, size));

    // The input split in three: skill text, signature text, key text.
    const std::size_t a = size / 3, b = 2 * size / 3;
    wek::Block skill{wek::blk::SkillBlock{}, wek::Span{0, 0}};
    std::get<wek::blk::SkillBlock>(skill.kind).content.push_back(
        wek::Inline{wek::inl::Text{std::string(text.substr(0, a))}});
    const auto verified = wek::verify_skill(skill, text.substr(a, b - a), text.substr(b));
    const auto signature = wek::sign_skill(skill, text.substr(b));
    if (signature && verified) fuzz::check(signature->size() == 88, "a signature is 64 bytes");
    const std::string_view key = text.substr(b);
    if (!signature && key.size() >= 8)
        fuzz::check(signature.error().find(key) == std::string::npos, "an error message does not echo the key");
    return 0;
}
