// Walking a skill folder: every file with its size and SHA-256, under
// normalised relative paths; whatever cannot be signed safely is refused.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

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

bool is_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

// The NFC form of UTF-8 text, or nothing when ICU cannot normalise it.
std::optional<std::string> to_nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status)) return std::nullopt;
    std::u16string utf16(text.size(), u'\0');
    std::int32_t length = 0;
    u_strFromUTF8(utf16.data(), static_cast<std::int32_t>(utf16.size()), &length, text.data(),
                  static_cast<std::int32_t>(text.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    utf16.resize(static_cast<std::size_t>(length));
    if (unorm2_isNormalized(nfc, utf16.data(), length, &status) && U_SUCCESS(status))
        return std::string(text);
    std::u16string normal(utf16.size() * 3 + 1, u'\0');
    const std::int32_t normal_length = unorm2_normalize(
        nfc, utf16.data(), length, normal.data(), static_cast<std::int32_t>(normal.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string out(static_cast<std::size_t>(normal_length) * 3, '\0');
    std::int32_t out_length = 0;
    u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &out_length, normal.data(),
                normal_length, &status);
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<std::size_t>(out_length));
    return out;
}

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
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::unexpected(std::string("cannot read: ") + std::strerror(errno));
    struct stat info {};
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
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return std::unexpected(std::string("cannot read: ") + std::strerror(error));
        }
        if (n == 0) break;
        crypto_hash_sha256_update(&state, block.data(), static_cast<unsigned long long>(n));
        size += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    std::array<unsigned char, crypto_hash_sha256_BYTES> out{};
    crypto_hash_sha256_final(&state, out.data());
    digest.sha256 = hex(out);
    digest.size = size;
    return digest;
}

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

class Walker {
public:
    explicit Walker(fs::path root) : root_(std::move(root)) {}

    void walk(const fs::path& dir, const std::string& prefix) {
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) return refuse(prefix, "cannot read the folder: " + ec.message());
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            visit(it->path(), prefix);
        }
        if (ec) refuse(prefix, "cannot read the folder: " + ec.message());
    }

    FolderListing finish() && {
        std::ranges::sort(listing_.files, {}, &FileDigest::path);
        std::ranges::sort(listing_.refused, {}, &RefusedPath::path);
        return std::move(listing_);
    }

private:
    void visit(const fs::path& path, const std::string& prefix) {
        const std::string raw = path.filename().string();
        if (!is_utf8(raw)) return refuse(prefix + (prefix.empty() ? "" : "/") + "?",
                                         "file name is not UTF-8");
        const std::string name = to_nfc(raw).value_or(raw);
        const std::string relative = prefix.empty() ? name : prefix + "/" + name;
        if (relative == kSignatureFileName) return;
        // What verification would not accept back is refused now, not after signing.
        if (!is_normalised_relative_path(relative))
            return refuse(relative, "file name with a '\\' (a folder separator elsewhere)");

        std::error_code ec;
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
        const fs::path target = fs::canonical(link, ec);
        if (ec) return refuse(relative, "broken symbolic link");
        if (!is_inside(root_, target)) return refuse(relative, "symbolic link that leaves the folder");
        const fs::file_status status = fs::status(target, ec);
        if (ec) return refuse(relative, "cannot read: " + ec.message());
        if (status.type() == fs::file_type::directory)
            return refuse(relative, "symbolic link to a folder (not followed)");
        if (status.type() != fs::file_type::regular)
            return refuse(relative, std::string(kind_of(status.type())));
        add(target, relative);
    }

    void add(const fs::path& path, const std::string& relative) {
        if (!seen_.insert(relative).second)
            return refuse(relative, "two files have this name once normalised to NFC");
        auto digest = digest_file(path);
        if (!digest) return refuse(relative, digest.error());
        digest->path = relative;
        listing_.files.push_back(std::move(*digest));
    }

    void refuse(std::string path, std::string reason) {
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
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        start = end + 1;
    }
    auto nfc = to_nfc(path);
    return nfc && *nfc == path;
}

std::expected<FolderListing, std::string> list_folder(const std::filesystem::path& root) {
    if (sodium_init() < 0) return std::unexpected(std::string("libsodium could not be initialised"));
    std::error_code ec;
    const fs::path canonical = fs::canonical(root, ec);
    if (ec) return std::unexpected(root.string() + ": " + ec.message());
    if (!fs::is_directory(canonical, ec)) return std::unexpected(root.string() + ": not a folder");
    Walker walker(canonical);
    walker.walk(canonical, "");
    return std::move(walker).finish();
}

}  // namespace wek
