// Skill tooling: SKILL.md import and export, the skill content hash, and
// Ed25519 signatures over it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wek/model.hpp"

namespace wek {

// ---- Skill selection and content hash -------------------------------------

inline constexpr std::string_view kNoSkillBlockMessage = "No @skill block found";

// The first top-level SkillBlock of type Skill; nested blocks are not searched.
std::expected<const Block*, std::string> select_skill(const Document& doc);

// "sha256:" and 64 lower-case hexadecimal digits over the block's canonical
// text. Any block other than a SkillBlock has the empty canonical text.
std::string compute_skill_hash(const Block& block);

// ---- SKILL.md --------------------------------------------------------------

enum class MappingConfidence : std::uint8_t { High, Medium, Low };

std::string_view name_of(MappingConfidence c);

// A section heading that maps to a skill block kind.
struct HeadingRule {
    std::string_view heading;  // lower-cased
    SkillBlockType skill_type;
    MappingConfidence confidence;
};

// The recognised "## " headings, matched whole after trimming and lower-casing.
std::span<const HeadingRule> skill_heading_table();

// The rule for `heading`, or nullptr when it is not recognised.
const HeadingRule* find_heading_rule(std::string_view heading);

// One recognised section heading.
struct ImportMapping {
    std::string heading;
    SkillBlockType skill_type = SkillBlockType::Step;
    MappingConfidence confidence = MappingConfidence::High;
};

struct SkillImportResult {
    std::vector<ImportMapping> mappings;
    Block block;
};

// Reads SKILL.md text into one Skill block; accepts any text.
SkillImportResult import_skill_md(std::string_view text);

// SKILL.md text of a Skill block; the empty text for any other block.
std::string export_skill_md(const Block& block);

// ---- Signatures ------------------------------------------------------------

struct KeyPair {
    std::string private_key_b64;  // the 32-byte Ed25519 seed
    std::string public_key_b64;   // the 32-byte compressed public key
};

// A fresh key pair from the cryptographic random source.
std::expected<KeyPair, std::string> generate_keypair();

// Signs the hash text of `block`; the result is the 64-byte signature in Base64.
std::expected<std::string, std::string> sign_skill(const Block& block,
                                                   std::string_view private_key_b64);

// True when the signature verifies over the hash text of `block`; false for
// any well-formed signature that does not. Errors only for malformed inputs.
std::expected<bool, std::string> verify_skill(const Block& block, std::string_view signature_b64,
                                              std::string_view public_key_b64);

// Ed25519 over any message, with the key and signature texts above; the
// skill functions are these over the skill's hash text.
std::expected<std::string, std::string> sign_message(std::string_view message,
                                                     std::string_view private_key_b64);
std::expected<bool, std::string> verify_message(std::string_view message,
                                                std::string_view signature_b64,
                                                std::string_view public_key_b64);

// The raw 32 bytes of a Base64 public key, checked as verification checks it.
std::expected<std::array<unsigned char, 32>, std::string> decode_public_key(
    std::string_view public_key_b64);

// The Base64 public key that belongs to a Base64 private key.
std::expected<std::string, std::string> public_key_of(std::string_view private_key_b64);

// Whether 32 bytes decompress to a point of the Edwards curve (the
// y-coordinate reduced modulo p; low-order points and the identity included).
bool is_decompressible_point(std::span<const unsigned char, 32> bytes);

// ---- Base64 (standard alphabet, padded, strict) -----------------------------

std::string base64_encode(std::span<const unsigned char> bytes);

// Decodes `text`, writing at most out.size() bytes into `out` (bytes past it are
// checked but dropped), and returns the full decoded length or the decoder's
// error text.
std::expected<std::size_t, std::string> base64_decode(std::string_view text,
                                                      std::span<unsigned char> out);

}  // namespace wek
