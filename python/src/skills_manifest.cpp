// Pipelines of the signed-folder functions. Hashing a folder reads every file,
// so the interpreter lock is released while it runs.
#include "skills_manifest.hpp"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "wek/manifest.hpp"
#include "without_lock.hpp"

namespace brightloom {
namespace {

// Splits the key text into lines, trims trailing CR, space and tab and leading space and tab, and
// keeps each line that is neither empty nor starts with '#'; "k1\r\n  # note\n\nk2" gives ["k1",
// "k2"].
std::vector<std::string> key_lines(std::string_view text) {
    std::vector<std::string> keys;
    while (!text.empty()) {
        // find gives npos when no newline is left, so the minimum makes the last, unterminated
        // line run to the end of the text.
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        // end + 1 also drops the newline; the minimum keeps the removal in range when the line had
        // none (end == size).
        text.remove_prefix(std::min(end + 1, text.size()));
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        // Each kept line is copied into its own string, so the keys outlive the caller's text.
        if (!line.empty() && !line.starts_with('#')) keys.emplace_back(line);
    }
    return keys;
}

}  // namespace

// The folder path and key are turned into owned strings before the lock is released, and the whole
// signing, which reads every file, runs without it.
std::expected<std::string, std::string> sign_folder(std::string_view folder, std::string_view private_key_b64) {
    const std::filesystem::path root{std::string(folder)};
    const std::string key(private_key_b64);
    WithoutLock unlocked;
    return wek::sign_folder(root, key);
}

std::expected<std::string, std::string> verify_folder(std::string_view folder, std::string_view envelope,
                                                      std::string_view public_keys) {
    const std::filesystem::path root{std::string(folder)};
    const std::string envelope_text(envelope);
    // The keys are parsed while the lock is still held; only the folder check runs without it.
    const std::vector<std::string> keys = key_lines(public_keys);
    WithoutLock unlocked;
    auto check = wek::verify_folder(root, envelope_text, keys);
    // A failed check passes its message through unchanged; a finished one is written out as JSON.
    if (!check) return std::unexpected(check.error());
    return wek::folder_check_json(*check);
}

// Runs with the lock held, since it reads no files.
std::expected<std::string, std::string> key_id(std::string_view public_key_b64) {
    return wek::key_id_of(public_key_b64);
}

}  // namespace brightloom
