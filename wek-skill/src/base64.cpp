// Standard Base64 (RFC 4648 alphabet, "=" padding). Encoding always pads;
// decoding is strict: canonical padding only, no white space, no stray bits.
// The decoder's error texts are part of the interface.
#include <array>
#include <cstdint>

#include "wek/skill.hpp"

namespace wek {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned char kPad = '=';
constexpr unsigned char kInvalid = 0xFF;

constexpr std::array<unsigned char, 256> kDecodeTable = [] {
    std::array<unsigned char, 256> table{};
    table.fill(kInvalid);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
    return table;
}();

std::string invalid_symbol(unsigned char byte, std::size_t offset) {
    return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

std::string invalid_last_symbol(unsigned char byte, std::size_t offset) {
    return "Invalid last symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) +
           ".";
}

std::string invalid_length(std::size_t length) {
    return "Invalid input length: " + std::to_string(length);
}

unsigned char byte_at(std::string_view text, std::size_t i) {
    return static_cast<unsigned char>(text[i]);
}

// Collects decoded bytes; those past the caller's buffer are counted, never written.
struct Sink {
    std::span<unsigned char> out;
    std::size_t length = 0;

    void put(std::uint32_t byte) {
        if (length < out.size()) out[length] = static_cast<unsigned char>(byte);
        ++length;
    }
};

}  // namespace

std::string base64_encode(std::span<const unsigned char> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) |
                          bytes[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 0) return out;
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
    return out;
}

std::expected<std::size_t, std::string> base64_decode(std::string_view text,
                                                      std::span<unsigned char> out) {
    const std::size_t size = text.size();
    const std::size_t rem = size % 4;

    // A stray final byte (a trailing line break, say) is reported where it stands
    // rather than as a length problem.
    if (rem == 1) {
        unsigned char last = byte_at(text, size - 1);
        if (last != kPad && kDecodeTable[last] == kInvalid)
            return std::unexpected(invalid_symbol(last, size - 1));
    }

    // Every complete quad except the last one, which may carry padding; "="
    // inside these is an invalid symbol.
    std::size_t body = size - rem;
    if (rem == 0) body = body >= 4 ? body - 4 : 0;

    Sink sink{out};
    for (std::size_t q = 0; q < body; q += 4) {
        std::uint32_t n = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            unsigned char b = byte_at(text, q + k);
            unsigned char v = kDecodeTable[b];
            if (v == kInvalid) return std::unexpected(invalid_symbol(b, q + k));
            n = (n << 6) | v;
        }
        sink.put(n >> 16);
        sink.put(n >> 8);
        sink.put(n);
    }

    // The final group: up to four symbols, then only padding.
    std::array<unsigned char, 4> symbols{};
    std::size_t symbol_count = 0;
    std::size_t pad_count = 0;
    std::size_t first_pad = 0;
    unsigned char last_symbol = 0;
    for (std::size_t i = body; i < size; ++i) {
        unsigned char b = byte_at(text, i);
        if (b == kPad) {
            // Padding may only follow two or three symbols of a group.
            if (i - body < 2) return std::unexpected(invalid_symbol(b, i));
            if (pad_count == 0) first_pad = i;
            ++pad_count;
            continue;
        }
        if (pad_count > 0) return std::unexpected(invalid_symbol(kPad, first_pad));
        unsigned char v = kDecodeTable[b];
        if (v == kInvalid) return std::unexpected(invalid_symbol(b, i));
        last_symbol = b;
        symbols[symbol_count++] = v;
    }

    // One symbol alone cannot encode a byte.
    if (size > 0 && symbol_count < 2) return std::unexpected(invalid_length(body + symbol_count));
    if ((symbol_count + pad_count) % 4 != 0) return std::unexpected(std::string("Invalid padding"));

    std::uint32_t n = (std::uint32_t{symbols[0]} << 18) | (std::uint32_t{symbols[1]} << 12) |
                      (std::uint32_t{symbols[2]} << 6) | symbols[3];
    const std::size_t byte_count = symbol_count * 6 / 8;
    // Bits of the last symbol beyond the encoded bytes must be zero.
    const std::uint32_t unused_mask = 0xFFFFFFu >> (byte_count * 8);
    if (symbol_count > 0 && (n & unused_mask) != 0)
        return std::unexpected(invalid_last_symbol(last_symbol, body + symbol_count - 1));
    for (std::size_t k = 0; k < byte_count; ++k) sink.put(n >> (16 - 8 * k));
    return sink.length;
}

}  // namespace wek
