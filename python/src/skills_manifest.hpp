// Pipelines of brightloom_skills over signed skill folders: sign a folder's
// manifest, verify it, name a key.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace brightloom {

std::expected<std::string, std::string> sign_folder(std::string_view folder, std::string_view private_key_b64);
std::expected<std::string, std::string> verify_folder(std::string_view folder, std::string_view envelope,
                                                      std::string_view public_keys);
std::expected<std::string, std::string> key_id(std::string_view public_key_b64);

}  // namespace brightloom
