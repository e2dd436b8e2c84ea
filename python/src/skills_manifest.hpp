// Signed skill folders in Python: the rows of brightloom_skills that sign a
// folder's manifest, verify it and name a key.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "frame.hpp"

namespace brightloom {

std::expected<std::string, std::string> sign_folder(std::string_view folder, std::string_view private_key_b64);
std::expected<std::string, std::string> verify_folder(std::string_view folder, std::string_view envelope,
                                                      std::string_view public_keys);
std::expected<std::string, std::string> key_id(std::string_view public_key_b64);

inline constexpr std::array kManifestFunctions = {
    function<sign_folder>("sign_folder",
                          "sign_folder(folder, private_key_b64)\n--\n\n"
                          "Sign every file of a skill folder. Returns the DSSE envelope (JSON) of an\n"
                          "in-toto Statement listing each file's path, size and SHA-256; write it to\n"
                          "SKILL.sig.json beside SKILL.md, which the manifest leaves out.",
                          {"folder", "private_key_b64"}),
    function<verify_folder>("verify_folder",
                            "verify_folder(folder, envelope, public_keys)\n--\n\n"
                            "Check a folder against its signed envelope. public_keys holds the trusted\n"
                            "Base64 public keys, one a line. Returns JSON: signature_valid, key_id,\n"
                            "signed_files, changed, added, removed and refused ({path, reason}).",
                            {"folder", "envelope", "public_keys"}),
    function<key_id>("key_id",
                     "key_id(public_key_b64)\n--\n\n"
                     "The key id of a public key: the hex SHA-256 of its 32 raw bytes.",
                     {"public_key_b64"}),
};

}  // namespace brightloom
