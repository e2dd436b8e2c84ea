// A skill folder: its SKILL.md and the files it bundles.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "wek/skill_reader.hpp"

namespace wek {
namespace {

namespace fs = std::filesystem;

// How much of an oversized file's start is checked for text.
constexpr std::size_t kSniffBytes = 8192;

// Hidden entries and node_modules are skipped, and a skipped folder is not entered.
bool skipped_name(const std::string& name) { return name.empty() || name[0] == '.' || name == "node_modules"; }

// Valid UTF-8 without NUL bytes; a sequence cut at `text`'s end counts as
// valid when `truncated` (the file goes on).
bool looks_like_text(std::string_view text, bool truncated) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0) return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // Leads F0-F4 take three continuation bytes, other leads from E0 up two, C2-DF one; 80-C1
        // are refused.
        std::size_t n = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : 99;
        if (n == 99) return false;
        // The sequence needs bytes i through i+n: a lead E2 at index 8 of 10 bytes gives 8+2 = 10,
        // past the end.
        if (i + n >= text.size()) return truncated;  // the sequence runs past the end
        for (std::size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

// Reads at most limit bytes and shrinks to what arrived, so a short file reads whole; only a
// failed open or a bad stream gives nullopt, not reaching the end.
std::optional<std::string> read_bytes(const fs::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data(limit, '\0');
    in.read(data.data(), static_cast<std::streamsize>(limit));
    data.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad()) return std::nullopt;
    return data;
}

// A shebang's interpreter ("#!/usr/bin/env python3" gives "python3"), else
// the file's extension without its dot.
std::string language_of(const fs::path& path, std::string_view text) {
    // Example: "#!/usr/bin/env python3 -u" leaves "env python3 -u" after the last '/', "python3
    // -u" without "env ", then "python3"; with no newline the find gives npos and the whole rest
    // is taken.
    if (text.starts_with("#!")) {
        std::string_view line = text.substr(2, text.find('\n') - 2);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        std::size_t last = line.rfind('/');
        std::string_view program = last == std::string_view::npos ? line : line.substr(last + 1);
        if (program.starts_with("env ")) program.remove_prefix(4);
        program = program.substr(0, program.find(' '));
        if (!program.empty()) return std::string(program);
    }
    std::string ext = path.extension().string();
    // The extension includes its dot, so ".py" gives "py" and no extension gives an empty string.
    return ext.empty() ? ext : ext.substr(1);
}

TextUnit file_unit(std::string relative, std::string text, std::string language) {
    TextUnit unit;
    unit.kind = UnitKind::BundledFile;
    unit.file = std::move(relative);
    unit.language = std::move(language);
    std::uint32_t line = 1;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' && i + 1 < text.size()) unit.starts.push_back({++line, 1});
    if (!text.empty() && text.back() == '\n') text.pop_back();
    unit.text = std::move(text);
    return unit;
}

// Compares whole path components, so root /a/b holds /a/b/x and /a/b itself but not /a/bc; target
// needs every component of root.
bool inside(const fs::path& root, const fs::path& target) {
    auto r = root.begin();
    auto t = target.begin();
    for (; r != root.end(); ++r, ++t)
        if (t == target.end() || *r != *t) return false;
    return true;
}

// Lists the bundled files of `root` into `skill`, with units for text ones.
void list_bundled(const fs::path& root, SkillRead& skill) {
    std::error_code ec;
    // Resolving symlinks in root lets inside() compare it with the canonical link targets.
    const fs::path real_root = fs::canonical(root, ec);
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    std::vector<std::pair<std::string, fs::path>> files;
    // An iteration error ends the walk silently, keeping what was collected.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        std::error_code kind_ec;
        if (skipped_name(name)) {
            if (it->is_directory(kind_ec)) it.disable_recursion_pending();
            continue;
        }
        const std::string relative = path.lexically_relative(root).generic_string();
        // The whole relative path must match, so only the top SKILL.md is left out; one in a
        // subfolder is bundled.
        if (relative == "SKILL.md") continue;
        // A link to a file inside the folder falls through and is read like a regular file.
        if (it->is_symlink(kind_ec)) {
            const fs::path target = fs::canonical(path, kind_ec);
            if (kind_ec || !inside(real_root, target)) {
                skill.bundled.push_back({relative, 0, false, false, "a symbolic link that leaves the skill folder; not followed"});
                continue;
            }
            if (fs::is_directory(target, kind_ec)) {
                skill.bundled.push_back({relative, 0, false, false, "a symbolic link to a folder; not followed"});
                continue;
            }
        }
        if (it->is_regular_file(kind_ec)) files.emplace_back(relative, path);
    }
    std::sort(files.begin(), files.end());
    std::size_t count = 0;
    for (const auto& [relative, path] : files) {
        BundledFile file{relative, 0, false, false, ""};
        std::error_code size_ec;
        file.size = fs::file_size(path, size_ec);
        // Files past the cap are still listed with their size but are not read.
        if (++count > kMaxBundledFiles) {
            file.note = "more than " + std::to_string(kMaxBundledFiles) + " files in the folder; not read";
        } else if (auto head = read_bytes(path, std::min<std::uint64_t>(file.size, kMaxBundledTextBytes) + 1); !head) {
            file.note = "could not be read";
        } else if (file.size > kMaxBundledTextBytes) {
            // An oversized file gets its text flag from its first kSniffBytes only, where a
            // sequence cut at that end still counts as text, and is never scanned.
            file.text = looks_like_text(std::string_view(*head).substr(0, kSniffBytes), true);
            file.note = "larger than " + std::to_string(kMaxBundledTextBytes / 1024) + " KiB; not scanned";
        } else if (!looks_like_text(*head, false)) {
            file.note = "binary; not scanned";
        } else {
            file.text = true;
            file.scanned = true;
            std::string language = language_of(path, *head);
            skill.units.push_back(file_unit(relative, std::move(*head), std::move(language)));
        }
        skill.bundled.push_back(std::move(file));
    }
    // Link entries were pushed during the walk, before every regular file; this merges them into
    // path order.
    std::stable_sort(skill.bundled.begin(), skill.bundled.end(),
                     [](const BundledFile& a, const BundledFile& b) { return a.path < b.path; });
}

// A link target that names a file of the skill: no scheme, no leading "/" or
// "#"; its path part without query and fragment, percent-decoded.
std::optional<std::string> relative_target(std::string_view url) {
    // A colon before the first slash marks a scheme such as "https:"; a colon after a slash stays
    // in the path.
    if (url.empty() || url[0] == '#' || url[0] == '/' || url[0] == '\\') return std::nullopt;
    const std::size_t colon = url.find(':');
    const std::size_t slash = url.find('/');
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) return std::nullopt;
    // Cuts at the earlier of '#' and '?', whichever comes first.
    url = url.substr(0, std::min(url.find('#'), url.find('?')));
    std::string out;
    for (std::size_t i = 0; i < url.size(); ++i) {
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        // Only a '%' with two hex digits after it decodes, so "My%20Guide.md" gives "My Guide.md"
        // and a malformed escape stays as written.
        if (url[i] == '%' && i + 2 < url.size() && hex(url[i + 1]) >= 0 && hex(url[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(url[i + 1]) * 16 + hex(url[i + 2])));
            i += 2;
        } else {
            out.push_back(url[i]);
        }
    }
    // A target that is empty once query and fragment go, like "?x", is not checked.
    if (out.empty()) return std::nullopt;
    return out;
}

void find_missing_links(const fs::path& root, SkillRead& skill) {
    for (std::size_t i = 0; i < skill.units.size(); ++i) {
        const TextUnit& unit = skill.units[i];
        if (unit.kind != UnitKind::LinkTarget) continue;
        auto target = relative_target(unit.text);
        std::error_code ec;
        // With an error code given, exists returns false on error, so a target that cannot be
        // checked counts as missing.
        if (target && !fs::exists(root / fs::path(*target), ec)) skill.missing_link_units.push_back(i);
    }
}

}  // namespace

// Reads SKILL.md whole, parses it, names the folder, then checks links before listing bundled
// files, so missing_link_units indexes only units that later appends do not move.
std::expected<SkillRead, std::string> read_skill_folder(std::string_view folder) {
    const fs::path root{std::string(folder)};
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        return std::unexpected("'" + std::string(folder) + "' is not a folder");
    const fs::path skill_md = root / "SKILL.md";
    if (!fs::is_regular_file(skill_md, ec))
        return std::unexpected("'" + std::string(folder) + "' holds no SKILL.md; a skill folder has one at its top");
    const auto size = fs::file_size(skill_md, ec);
    auto text = ec ? std::nullopt : read_bytes(skill_md, size);
    if (!text) return std::unexpected("could not read '" + skill_md.string() + "'");
    SkillRead skill = read_skill(*text, "SKILL.md");
    fs::path absolute = fs::absolute(root, ec);
    std::string name = absolute.lexically_normal().filename().string();
    // A path ending in a slash normalizes to an empty file name, so "skills/pdf/" takes "pdf" from
    // its parent path.
    if (name.empty()) name = absolute.lexically_normal().parent_path().filename().string();
    skill.folder_name = name;
    skill.folder_read = true;
    find_missing_links(root, skill);
    list_bundled(root, skill);
    return skill;
}

}  // namespace wek
