// Verifying a signed folder: the envelope against the trusted keys first,
// then every file against the statement it signs.
#include <algorithm>
#include <map>

#include "wek/json.hpp"
#include "wek/manifest.hpp"
#include "wek/skill.hpp"

namespace wek {
namespace {

struct TrustedKey {
    std::string public_key_b64;
    std::string key_id;
};

std::expected<std::vector<TrustedKey>, std::string> trusted_keys(std::span<const std::string> keys) {
    // An empty key list is an error rather than a failed check, since no signature could ever be
    // valid.
    if (keys.empty()) return std::unexpected(std::string("no trusted public key given"));
    std::vector<TrustedKey> out;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto id = key_id_of(keys[i]);
        // Every key must decode. The first bad one fails the whole check, and keys are numbered
        // from 1 in the message.
        if (!id) return std::unexpected("trusted key " + std::to_string(i + 1) + ": " + id.error());
        out.push_back({keys[i], std::move(*id)});
    }
    return out;
}

// The id of the first trusted key with a valid signature over `signed_text`;
// empty when there is none. A signature's keyid is only a hint (DSSE leaves its
// format to the signer): the key it names is tried first, then every other.
std::expected<std::string, std::string> signing_key(const Envelope& envelope, std::string_view signed_text,
                                                    std::span<const TrustedKey> keys) {
    for (const EnvelopeSignature& signature : envelope.signatures) {
        // Each signature gets two passes: first the keys whose id equals the signature's keyid,
        // then the rest. A signature with an empty keyid is tried only in the second pass, against
        // every key.
        for (bool named : {true, false}) {
            for (const TrustedKey& key : keys) {
                if ((signature.key_id == key.key_id) != named) continue;
                auto valid = verify_message(signed_text, signature.sig_b64, key.public_key_b64);
                // A signature or key that cannot be checked at all aborts verification; a
                // signature that is merely invalid does not.
                if (!valid) return std::unexpected("an envelope signature: " + valid.error());
                // The first valid pair wins, and later signatures are not examined.
                if (*valid) return key.key_id;
            }
        }
    }
    return std::string();
}

// Signed names that no listing of a folder can produce are refused, so a
// statement cannot point outside the folder or name one file twice.
void refuse_bad_names(const Statement& statement, FolderCheck& check) {
    // The keys view the statement's own strings, so the statement must outlive this map.
    std::map<std::string_view, int> count;
    for (const FileDigest& file : statement.files) {
        if (!is_normalised_relative_path(file.path)) {
            // The test for leaving the folder is textual: a leading '/' or a ".." segment anywhere
            // in the path.
            const bool leaves = file.path.starts_with('/') || file.path == ".." ||
                                file.path.starts_with("../") || file.path.find("/../") != std::string::npos ||
                                file.path.ends_with("/..");
            check.refused.push_back({file.path, leaves ? "signed path leaves the folder"
                                                       : "signed path is not a normalised relative path"});
        } else if (++count[file.path] == 2) {
            check.refused.push_back({file.path, "signed twice in the statement"});
        }
    }
}

void compare(std::span<const FileDigest> signed_files, std::span<const FileDigest> present, FolderCheck& check) {
    std::map<std::string_view, const FileDigest*> expected;
    for (const FileDigest& file : signed_files)
        if (is_normalised_relative_path(file.path)) expected.emplace(file.path, &file);
    for (const FileDigest& file : present) {
        auto it = expected.find(file.path);
        if (it == expected.end()) {
            check.added.push_back(file.path);
            continue;
        }
        const FileDigest& signed_file = *it->second;
        // The size is compared only when the statement gave one; the listing always has a size.
        if (signed_file.sha256 != file.sha256 || (signed_file.size && signed_file.size != file.size))
            check.changed.push_back(file.path);
        // Erasing each match leaves only the signed paths that were not found on disk.
        expected.erase(it);
    }
    for (const auto& [path, file] : expected) {
        // A signed path that was already refused, such as a link that leaves the folder, is not
        // also reported as removed. This relies on check.refused being filled before compare runs.
        const bool refused = std::ranges::any_of(check.refused, [&](const RefusedPath& r) { return r.path == path; });
        if (!refused) check.removed.emplace_back(path);
    }
}

void write_names(JsonWriter& json, const char* key, const std::vector<std::string>& names) {
    json.key(key);
    json.begin_array();
    for (const std::string& name : names) json.string(name);
    json.end_array();
}

}  // namespace

std::expected<FolderCheck, std::string> verify_folder(const std::filesystem::path& root,
                                                      std::string_view envelope_json,
                                                      std::span<const std::string> public_keys_b64) {
    auto keys = trusted_keys(public_keys_b64);
    if (!keys) return std::unexpected(keys.error());
    auto envelope = read_envelope(envelope_json);
    if (!envelope) return std::unexpected(envelope.error());
    if (envelope->payload_type != kInTotoPayloadType)
        return std::unexpected("the envelope's payloadType is not " + std::string(kInTotoPayloadType));

    FolderCheck check;
    // The signature is checked over the PAE rebuilt from the decoded payload, so the statement is
    // not parsed until it is known to be signed.
    auto key_id = signing_key(*envelope, pre_authentication_encoding(envelope->payload_type, envelope->payload), *keys);
    if (!key_id) return std::unexpected(key_id.error());
    if (key_id->empty()) return check;  // nothing unsigned is trusted, so nothing more is read
    check.signature_valid = true;
    check.key_id = std::move(*key_id);

    auto statement = read_statement(envelope->payload);
    if (!statement) return std::unexpected(statement.error());
    // Counts every subject, including ones refused for bad or repeated names.
    check.signed_files = statement->files.size();
    auto listing = list_folder(root);
    if (!listing) return std::unexpected(listing.error());

    refuse_bad_names(*statement, check);
    // Refusals from the statement and from the folder are merged into one list, which is sorted by
    // path below.
    check.refused.insert(check.refused.end(), listing->refused.begin(), listing->refused.end());
    compare(statement->files, listing->files, check);
    std::ranges::sort(check.changed);
    std::ranges::sort(check.added);
    std::ranges::sort(check.removed);
    std::ranges::sort(check.refused, {}, &RefusedPath::path);
    return check;
}

std::string folder_check_json(const FolderCheck& check) {
    std::string out;
    JsonWriter json(out);
    json.begin_object();
    json.field("signature_valid", check.signature_valid);
    json.field("key_id", check.key_id);
    json.field("signed_files", check.signed_files);
    write_names(json, "changed", check.changed);
    write_names(json, "added", check.added);
    write_names(json, "removed", check.removed);
    json.key("refused");
    json.begin_array();
    for (const RefusedPath& refused : check.refused) {
        json.begin_object();
        json.field("path", refused.path);
        json.field("reason", refused.reason);
        json.end_object();
    }
    json.end_array();
    json.end_object();
    // Unlike the output of sign_folder, no trailing newline is added.
    return out;
}

}  // namespace wek
