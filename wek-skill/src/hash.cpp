// The skill content hash: SHA-256 over a canonical text of the skill's content
// and its nested skill blocks, written "sha256:" plus 64 lower-case hex digits.
#include <sodium.h>

#include <array>

#include "wek/flatten.hpp"
#include "wek/skill.hpp"
#include "wek/text.hpp"

namespace wek {
namespace {

// A nested skill block: its type, its attributes but "hash" in key order, a
// line feed, its content, then each child after a line feed. Other blocks
// contribute nothing.
void normalize_child(std::string& out, const Block& block) {
    const auto* skill = std::get_if<blk::SkillBlock>(&block.kind);
    if (!skill) return;
    out += name_of(skill->skill_type);
    for (const auto& [key, value] : skill->attrs.pairs) {
        if (key == "hash") continue;
        out += ' ';
        out += key;
        out += '=';
        out += value;
    }
    out += '\n';
    append_flattened<kHashText>(out, skill->content);
    for (const auto& child : skill->children) {
        out += '\n';
        normalize_child(out, child);
    }
}

std::string canonical_text(const Block& block) {
    std::string out;
    const auto* skill = std::get_if<blk::SkillBlock>(&block.kind);
    if (!skill) return out;
    append_flattened<kHashText>(out, skill->content);
    for (const auto& child : skill->children) {
        out += '\n';
        normalize_child(out, child);
    }
    return out;
}

// CRLF pairs become line feeds (lone carriage returns stay), in place.
void normalize_line_ends(std::string& text) {
    std::size_t w = 0;
    for (std::size_t r = 0; r < text.size(); ++r) {
        if (text[r] == '\r' && r + 1 < text.size() && text[r + 1] == '\n') continue;
        text[w++] = text[r];
    }
    text.resize(w);
}

}  // namespace

std::expected<const Block*, std::string> select_skill(const Document& doc) {
    for (const auto& block : doc.blocks) {
        const auto* skill = std::get_if<blk::SkillBlock>(&block.kind);
        if (skill && skill->skill_type == SkillBlockType::Skill) return &block;
    }
    return std::unexpected(std::string(kNoSkillBlockMessage));
}

std::string compute_skill_hash(const Block& block) {
    std::string text = canonical_text(block);
    normalize_line_ends(text);
    std::string_view trimmed = trim(text);

    // libsodium's SHA-256 is a plain computation: it needs no sodium_init().
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(trimmed.data()),
                       trimmed.size());

    constexpr std::string_view kHex = "0123456789abcdef";
    std::string out = "sha256:";
    out.reserve(out.size() + 2 * digest.size());
    for (unsigned char b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

}  // namespace wek
