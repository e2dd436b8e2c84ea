// Base64 and signatures over arbitrary bytes: strict decoding round-trips,
// verification and signing take any key and signature text without faults.
#include <array>
#include <cctype>

#include "fuzz_common.hpp"

namespace {

// Skips the digits at the front of `text`; false when there are none.
bool skip_number(std::string_view& text) {
    std::size_t n = 0;
    while (n < text.size() && std::isdigit(static_cast<unsigned char>(text[n]))) ++n;
    text.remove_prefix(n);
    return n > 0;
}

bool skip(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    return true;
}

// A private key error is one of the fixed texts, with numbers only: nothing
// of the key itself can be in it.
bool is_fixed_key_error(std::string_view message) {
    if (message == "Private key must be 32 bytes" || message == "libsodium could not be initialised")
        return true;
    if (!skip(message, "Invalid private key: ")) return false;
    if (message == "Invalid padding") return true;
    if (skip(message, "Invalid input length: ")) return skip_number(message) && message.empty();
    if (skip(message, "Invalid symbol ") || skip(message, "Invalid last symbol "))
        return skip_number(message) && skip(message, ", offset ") && skip_number(message) && message == ".";
    return false;
}

}  // namespace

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
    (void)verified;
    if (signature) fuzz::check(signature->size() == 88, "a signature is 64 bytes in Base64");
    if (!signature) fuzz::check(is_fixed_key_error(signature.error()), "a key error is a fixed text");
    return 0;
}
