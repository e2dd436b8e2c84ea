// Walking a skill folder: every file with its size and SHA-256, under
// relative paths; whatever cannot be signed safely is refused.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <system_error>

#include "wek/manifest.hpp"

namespace wek {
namespace {

namespace fs = std::filesystem;

// Well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool is_utf8(std::string_view text) {
    // Lead bytes 0xC0, 0xC1 and 0xF5 to 0xFF fall through to the final else and are rejected.
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = s[i];
        std::size_t extra = 0;
        // low and high bound only the first continuation byte; later ones take the usual 0x80 to
        // 0xBF.
        unsigned char low = 0x80, high = 0xBF;
        if (b < 0x80) extra = 0;
        else if (b >= 0xC2 && b <= 0xDF) extra = 1;
        else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            // After 0xE0 the second byte must be at least 0xA0, which rules out overlong forms.
            // After 0xED it must be at most 0x9F, so "\xED\xA0\x80" (a surrogate) is rejected.
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one above 0x8F
            // would pass U+10FFFF.
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;
        } else return false;
        // A multi-byte sequence cut off by the end of the text returns false here. For a single
        // byte, n - i is at least 1, so this never fires.
        if (n - i <= extra) return extra == 0;
        for (std::size_t k = 1; k <= extra; ++k) {
            const unsigned char c = s[i + k];
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return false;
        }
        i += extra + 1;
    }
    return true;
}

// The high nibble comes first, so byte 0x3F gives "3f".
std::string hex(std::span<const unsigned char> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// Size and SHA-256 of the regular file at `path`, read in blocks; the reason
// when it cannot be read or is not a regular file once opened.
std::expected<FileDigest, std::string> digest_file(const fs::path& path) {
    // O_NONBLOCK keeps open from waiting on a named pipe, and O_NOCTTY keeps a terminal device
    // from becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::unexpected(std::string("cannot read: ") + std::strerror(errno));
    struct stat info {};
    // The type is checked on the opened descriptor, not on the earlier status, so whatever was
    // actually opened must be a regular file.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::unexpected(std::string("not a regular file"));
    }
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::array<unsigned char, 1 << 16> block{};
    FileDigest digest;
    std::uint64_t size = 0;
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        // An interrupted read is retried. Any other error refuses the file with the errno text,
        // which is saved before close can change it.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return std::unexpected(std::string("cannot read: ") + std::strerror(error));
        }
        if (n == 0) break;
        crypto_hash_sha256_update(&state, block.data(), static_cast<unsigned long long>(n));
        // The size is the count of bytes read, so it matches exactly the bytes hashed.
        size += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    std::array<unsigned char, crypto_hash_sha256_BYTES> out{};
    crypto_hash_sha256_final(&state, out.data());
    digest.sha256 = hex(out);
    digest.size = size;
    return digest;
}

// Whole path components are compared, so /a/b is inside /a but /a/bc is not inside /a/b; root
// itself also counts as inside. Both paths are canonical when this is called.
bool is_inside(const fs::path& root, const fs::path& target) {
    auto [r, t] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
    return r == root.end();
}

std::string_view kind_of(fs::file_type type) {
    switch (type) {
        case fs::file_type::fifo: return "special file (a named pipe)";
        case fs::file_type::socket: return "special file (a socket)";
        case fs::file_type::block: return "special file (a block device)";
        case fs::file_type::character: return "special file (a character device)";
        default: return "special file";
    }
}

// Walks the folder depth first and fills one listing. Refusals are recorded and never stop the
// walk. Call walk once, then finish.
class Walker {
public:
    explicit Walker(fs::path root) : root_(std::move(root)) {}

    void walk(const fs::path& dir, const std::string& prefix) {
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        // A folder that cannot be opened is refused under its relative path, which is "." for the
        // root.
        if (ec) return refuse(prefix, "cannot read the folder: " + ec.message());
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            visit(it->path(), prefix);
        }
        // An error while advancing is reported after the loop, against the same folder path.
        if (ec) refuse(prefix, "cannot read the folder: " + ec.message());
    }

    // Sorting uses std::string ordering, which compares bytes as unsigned char, so the result is
    // in UTF-8 byte order whatever order the folder entries came in.
    FolderListing finish() && {
        std::ranges::sort(listing_.files, {}, &FileDigest::path);
        std::ranges::sort(listing_.refused, {}, &RefusedPath::path);
        return std::move(listing_);
    }

private:
    void visit(const fs::path& path, const std::string& prefix) {
        const std::string raw = path.filename().string();
        // A name that is not UTF-8 cannot go into the statement, so it is refused under the parent
        // path plus "?".
        if (!is_utf8(raw)) return refuse(prefix + (prefix.empty() ? "" : "/") + "?",
                                         "file name is not UTF-8");
        const std::string& name = raw;
        const std::string relative = prefix.empty() ? name : prefix + "/" + name;
        // Only a top-level signature file is skipped; one deeper, like "a/SKILL.sig.json", is
        // listed.
        if (relative == kSignatureFileName) return;
        // What verification would not accept back is refused now, not after signing.
        if (!is_normalised_relative_path(relative))
            return refuse(relative, "file name with a '\\' (a folder separator elsewhere)");

        std::error_code ec;
        // symlink_status does not follow links, so links reach follow instead of being treated as
        // their targets.
        const fs::file_status status = fs::symlink_status(path, ec);
        if (ec) return refuse(relative, "cannot read: " + ec.message());
        switch (status.type()) {
            case fs::file_type::directory: return walk(path, relative);
            case fs::file_type::regular: return add(path, relative);
            case fs::file_type::symlink: return follow(path, relative);
            default: return refuse(relative, std::string(kind_of(status.type())));
        }
    }

    void follow(const fs::path& link, const std::string& relative) {
        std::error_code ec;
        // canonical resolves every link in a chain, and fails for a broken one.
        const fs::path target = fs::canonical(link, ec);
        if (ec) return refuse(relative, "broken symbolic link");
        if (!is_inside(root_, target)) return refuse(relative, "symbolic link that leaves the folder");
        const fs::file_status status = fs::status(target, ec);
        if (ec) return refuse(relative, "cannot read: " + ec.message());
        if (status.type() == fs::file_type::directory)
            return refuse(relative, "symbolic link to a folder (not followed)");
        if (status.type() != fs::file_type::regular)
            return refuse(relative, std::string(kind_of(status.type())));
        // The target is hashed but listed under the link's own path. A link to "b" inside the
        // folder and "b" itself both appear, with the same digest.
        add(target, relative);
    }

    void add(const fs::path& path, const std::string& relative) {
        // Each relative path is listed at most once; a repeat is refused instead.
        if (!seen_.insert(relative).second)
            return refuse(relative, "two entries have this name");
        auto digest = digest_file(path);
        if (!digest) return refuse(relative, digest.error());
        digest->path = relative;
        listing_.files.push_back(std::move(*digest));
    }

    void refuse(std::string path, std::string reason) {
        // An empty path stands for the root and is shown as ".".
        listing_.refused.push_back({path.empty() ? std::string(".") : std::move(path), std::move(reason)});
    }

    fs::path root_;
    FolderListing listing_;
    std::set<std::string> seen_;
};

}  // namespace

std::string sha256_hex(std::span<const unsigned char> bytes) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> out{};
    crypto_hash_sha256(out.data(), bytes.data(), bytes.size());
    return hex(out);
}

bool is_normalised_relative_path(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.back() == '/') return false;
    if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos)
        return false;
    if (!is_utf8(path)) return false;
    // Leading and trailing '/' are already rejected, so an empty segment can only come from "//";
    // "a//b" fails at its second segment. After the last segment, start passes size and the loop
    // ends.
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        start = end + 1;
    }
    return true;
}

std::expected<FolderListing, std::string> list_folder(const std::filesystem::path& root) {
    // libsodium is initialised before any hashing.
    if (sodium_init() < 0) return std::unexpected(std::string("libsodium could not be initialised"));
    std::error_code ec;
    // The root is made canonical so that is_inside can compare it with canonical link targets.
    const fs::path canonical = fs::canonical(root, ec);
    if (ec) return std::unexpected(root.string() + ": " + ec.message());
    if (!fs::is_directory(canonical, ec)) return std::unexpected(root.string() + ": not a folder");
    Walker walker(canonical);
    walker.walk(canonical, "");
    return std::move(walker).finish();
}

}  // namespace wek
