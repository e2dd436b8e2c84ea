// Signed manifests of a whole skill folder: every file with its size and
// SHA-256, as an in-toto Statement (v1) in a DSSE envelope signed with Ed25519,
// using the key texts of the skill signatures.
//
//   envelope   {"payloadType": "application/vnd.in-toto+json",
//               "payload": Base64(statement), "signatures": [{"keyid", "sig"}]}
//   signed     PAE(payloadType, statement) as DSSE v1 defines it
//   statement  {"_type": "https://in-toto.io/Statement/v1",
//               "subject": [{"name": path, "digest": {"sha256": hex},
//                            "annotations": {"size": bytes}}, ...],
//               "predicateType": kSkillFolderPredicate,
//               "predicate": {"signer": {"keyid": id}, "signatureFile": name}}
//   key id     lower-case hex SHA-256 of the 32 raw public-key bytes
//
// Paths are relative to the folder, '/'-separated, as their names are on disk, sorted by
// their UTF-8 bytes. The signature file at the top of the folder is left out.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wek {

// Beside SKILL.md: visible (a reader sees the skill is signed), named after
// the file it vouches for, and ".json" so tools know how to read it.
inline constexpr std::string_view kSignatureFileName = "SKILL.sig.json";
inline constexpr std::string_view kStatementType = "https://in-toto.io/Statement/v1";
inline constexpr std::string_view kSkillFolderPredicate = "https://brightloom.dev/skill-folder/v1";
inline constexpr std::string_view kInTotoPayloadType = "application/vnd.in-toto+json";

struct FileDigest {
    std::string path;
    std::optional<std::uint64_t> size;  // always listed; optional in a statement read
    std::string sha256;                 // 64 lower-case hex digits

    bool operator==(const FileDigest&) const = default;
};

// A path that is not signed or checked, and why.
struct RefusedPath {
    std::string path;
    std::string reason;
};

struct FolderListing {
    std::vector<FileDigest> files;  // sorted by path
    std::vector<RefusedPath> refused;
};

// Every regular file under `root`, hashed. Symbolic links to a file inside the
// folder count as that file; links that leave the folder, links to folders,
// broken links, special files and names that are not UTF-8 are refused.
// Fails only when `root` itself is not a readable folder.
std::expected<FolderListing, std::string> list_folder(const std::filesystem::path& root);

// Lower-case hex SHA-256 of `bytes`.
std::string sha256_hex(std::span<const unsigned char> bytes);

// The key id of a Base64 public key.
std::expected<std::string, std::string> key_id_of(std::string_view public_key_b64);

// DSSE's pre-authentication encoding.
std::string pre_authentication_encoding(std::string_view payload_type, std::string_view payload);

// The statement text for `files` signed by `key_id`.
std::string write_statement(std::span<const FileDigest> files, std::string_view key_id);

// Lists, signs and wraps `root`; fails when a path is refused or the key is malformed.
std::expected<std::string, std::string> sign_folder(const std::filesystem::path& root,
                                                    std::string_view private_key_b64);

// ---- reading ----------------------------------------------------------------

struct EnvelopeSignature {
    std::string key_id;  // may be empty
    std::string sig_b64;
};

struct Envelope {
    std::string payload_type;
    std::string payload;  // decoded bytes
    std::vector<EnvelopeSignature> signatures;
};

std::expected<Envelope, std::string> read_envelope(std::string_view json);

struct Statement {
    std::vector<FileDigest> files;  // as listed; names checked by the verifier
    std::string signer_key_id;
};

std::expected<Statement, std::string> read_statement(std::string_view json);

// Whether `path` is a normalised relative path: non-empty UTF-8, '/'
// between non-empty segments, no "." or "..", no leading '/', no '\\' or NUL.
bool is_normalised_relative_path(std::string_view path);

// ---- verification -------------------------------------------------------------

struct FolderCheck {
    bool signature_valid = false;
    std::string key_id;  // the trusted key that signed it
    std::size_t signed_files = 0;
    std::vector<std::string> changed, added, removed;
    std::vector<RefusedPath> refused;

    bool matches() const {
        return signature_valid && changed.empty() && added.empty() && removed.empty() &&
               refused.empty();
    }
};

// Checks the envelope against the trusted keys, then every file of `root`
// against the signed statement. Fails for malformed envelopes or keys and for
// an unreadable folder; differences are results, not failures.
std::expected<FolderCheck, std::string> verify_folder(const std::filesystem::path& root,
                                                      std::string_view envelope_json,
                                                      std::span<const std::string> public_keys_b64);

// The check as JSON: {"signature_valid", "key_id", "signed_files", "changed",
// "added", "removed", "refused": [{"path", "reason"}]}.
std::string folder_check_json(const FolderCheck& check);

}  // namespace wek
