// Writing and reading the statement and its DSSE envelope.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "wek/json.hpp"
#include "wek/manifest.hpp"
#include "wek/skill.hpp"

namespace wek {
namespace {

using Json = nlohmann::json;

// Envelopes beyond this are not signature files of any real skill folder.
constexpr std::size_t kMaxEnvelopeBytes = std::size_t{64} << 20;

// Views the text's chars as bytes without copying, so the span is valid only while `text` is.
std::span<const unsigned char> bytes_of(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Every 4 Base64 characters give at most 3 bytes, so the buffer is sized as (size / 4) * 3 plus 3
// spare bytes; 8 characters get 9 bytes of room, and the string is then cut to the length
// base64_decode reports. `what` names the field in the error text.
std::expected<std::string, std::string> decode_base64(std::string_view text, std::string_view what) {
    std::string out(text.size() / 4 * 3 + 3, '\0');
    auto length = base64_decode(text, std::span(reinterpret_cast<unsigned char*>(out.data()), out.size()));
    if (!length) return std::unexpected(std::string(what) + " is not Base64: " + length.error());
    out.resize(*length);
    return out;
}

std::expected<Json, std::string> parse_object(std::string_view text, std::string_view what) {
    // The size limit is checked before parsing and applies both to the envelope text and to the
    // decoded statement.
    if (text.size() > kMaxEnvelopeBytes) return std::unexpected(std::string(what) + " is too large");
    // With exceptions turned off, nlohmann returns a discarded value on a syntax error instead of
    // throwing, and that is tested next.
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::unexpected(std::string(what) + " is not valid JSON");
    if (!value.is_object()) return std::unexpected(std::string(what) + " is not a JSON object");
    return value;
}

// The string member `key` of `object`, or nothing when absent or not a string.
const std::string* string_member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// Upper-case digits are rejected, since digests are later compared as strings against the
// lower-case output of the hashing code.
bool is_sha256_hex(std::string_view text) {
    return text.size() == 64 &&
           std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::expected<FileDigest, std::string> read_subject(const Json& subject, std::size_t index) {
    // Subjects are numbered from 1 in messages.
    const std::string where = "statement subject " + std::to_string(index + 1);
    if (!subject.is_object()) return std::unexpected(where + " is not an object");
    const std::string* name = string_member(subject, "name");
    if (!name) return std::unexpected(where + " has no name");
    auto digest = subject.find("digest");
    const std::string* sha256 =
        digest != subject.end() && digest->is_object() ? string_member(*digest, "sha256") : nullptr;
    if (!sha256 || !is_sha256_hex(*sha256))
        return std::unexpected(where + " has no sha256 digest of 64 lower-case hex digits");
    FileDigest file{*name, std::nullopt, *sha256};
    // Size is optional. A missing annotations object, a missing size, or a size that is not a
    // non-negative integer (a negative or fractional number) leaves it empty, and an empty size is
    // not compared during verification.
    if (auto annotations = subject.find("annotations"); annotations != subject.end() && annotations->is_object()) {
        if (auto size = annotations->find("size"); size != annotations->end() && size->is_number_unsigned())
            file.size = size->get<std::uint64_t>();
    }
    return file;
}

}  // namespace

// Base64 decoding and the key's own checks are left to decode_public_key; the id is the digest of
// the decoded key bytes, not of the Base64 text.
std::expected<std::string, std::string> key_id_of(std::string_view public_key_b64) {
    auto key = decode_public_key(public_key_b64);
    if (!key) return std::unexpected(key.error());
    return sha256_hex(*key);
}

// The lengths are decimal byte counts, so payload type "ab" with payload "xyz" gives "DSSEv1 2 ab
// 3 xyz"; the lengths fix where the type ends and the payload begins.
std::string pre_authentication_encoding(std::string_view payload_type, std::string_view payload) {
    std::string out = "DSSEv1 ";
    out += std::to_string(payload_type.size());
    out += ' ';
    out += payload_type;
    out += ' ';
    out += std::to_string(payload.size());
    out += ' ';
    out += payload;
    return out;
}

// Subjects are written in the order of `files`, and list_folder supplies them sorted. An empty
// size leaves out the annotations object.
std::string write_statement(std::span<const FileDigest> files, std::string_view key_id) {
    std::string out;
    JsonWriter json(out);
    json.begin_object();
    json.field("_type", kStatementType);
    json.key("subject");
    json.begin_array();
    for (const FileDigest& file : files) {
        json.begin_object();
        json.field("name", file.path);
        json.key("digest");
        json.begin_object();
        json.field("sha256", file.sha256);
        json.end_object();
        if (file.size) {
            json.key("annotations");
            json.begin_object();
            json.field("size", *file.size);
            json.end_object();
        }
        json.end_object();
    }
    json.end_array();
    json.field("predicateType", kSkillFolderPredicate);
    json.key("predicate");
    json.begin_object();
    json.key("signer");
    json.begin_object();
    json.field("keyid", key_id);
    json.end_object();
    json.field("signatureFile", kSignatureFileName);
    json.end_object();
    json.end_object();
    // The trailing newline belongs to the statement bytes that are signed and Base64-encoded.
    out += '\n';
    return out;
}

std::expected<std::string, std::string> sign_folder(const std::filesystem::path& root,
                                                    std::string_view private_key_b64) {
    // The key id comes from the public key derived from the private key, so it names the key that
    // signs.
    auto public_key = public_key_of(private_key_b64);
    if (!public_key) return std::unexpected(public_key.error());
    auto key_id = key_id_of(*public_key);
    if (!key_id) return std::unexpected(key_id.error());
    auto listing = list_folder(root);
    if (!listing) return std::unexpected(listing.error());
    // One refused path stops signing. Every refused path and its reason go into the message, one
    // per line.
    if (!listing->refused.empty()) {
        std::string message = "cannot sign the folder:";
        for (const RefusedPath& refused : listing->refused)
            message += "\n  " + refused.path + ": " + refused.reason;
        return std::unexpected(message);
    }
    const std::string statement = write_statement(listing->files, *key_id);
    // The signature covers the PAE of the statement, not the Base64 text placed in the envelope;
    // verify_folder rebuilds the same PAE from the decoded payload.
    auto signature = sign_message(pre_authentication_encoding(kInTotoPayloadType, statement), private_key_b64);
    if (!signature) return std::unexpected(signature.error());

    std::string out;
    JsonWriter json(out);
    json.begin_object();
    json.field("payloadType", kInTotoPayloadType);
    json.field("payload", base64_encode(bytes_of(statement)));
    json.key("signatures");
    json.begin_array();
    json.begin_object();
    json.field("keyid", *key_id);
    json.field("sig", *signature);
    json.end_object();
    json.end_array();
    json.end_object();
    out += '\n';
    return out;
}

std::expected<Envelope, std::string> read_envelope(std::string_view text) {
    auto json = parse_object(text, "the signature file");
    if (!json) return std::unexpected(json.error());
    const std::string* payload_type = string_member(*json, "payloadType");
    const std::string* payload = string_member(*json, "payload");
    auto signatures = json->find("signatures");
    if (!payload_type || !payload || signatures == json->end() || !signatures->is_array())
        return std::unexpected(std::string(
            "the signature file is not a DSSE envelope (payloadType, payload and signatures)"));
    // The payload is decoded here, so Envelope holds the statement bytes exactly as they were
    // signed.
    Envelope envelope{*payload_type, {}, {}};
    auto decoded = decode_base64(*payload, "the envelope payload");
    if (!decoded) return std::unexpected(decoded.error());
    envelope.payload = std::move(*decoded);
    // An empty signatures array is accepted and yields no signatures, which verification reports
    // as an invalid signature rather than an error. One entry that is not an object or lacks "sig"
    // fails the whole read.
    for (const Json& signature : *signatures) {
        const std::string* sig = signature.is_object() ? string_member(signature, "sig") : nullptr;
        if (!sig) return std::unexpected(std::string("an envelope signature has no \"sig\" text"));
        const std::string* key_id = string_member(signature, "keyid");
        // A missing or non-string keyid becomes an empty key id.
        envelope.signatures.push_back({key_id ? *key_id : std::string(), *sig});
    }
    return envelope;
}

std::expected<Statement, std::string> read_statement(std::string_view text) {
    auto json = parse_object(text, "the signed statement");
    if (!json) return std::unexpected(json.error());
    const std::string* type = string_member(*json, "_type");
    // The statement type and then the predicate type must match exactly before any subject is
    // read.
    if (!type || *type != kStatementType)
        return std::unexpected("the signed statement is not an in-toto Statement (_type " +
                               std::string(kStatementType) + ")");
    const std::string* predicate_type = string_member(*json, "predicateType");
    if (!predicate_type || *predicate_type != kSkillFolderPredicate)
        return std::unexpected("the signed statement is not a skill folder manifest (predicateType " +
                               std::string(kSkillFolderPredicate) + ")");
    auto subjects = json->find("subject");
    if (subjects == json->end() || !subjects->is_array())
        return std::unexpected(std::string("the signed statement has no subject list"));
    Statement statement;
    // The first malformed subject fails the whole statement; the names themselves are not checked
    // here.
    for (std::size_t i = 0; i < subjects->size(); ++i) {
        auto file = read_subject((*subjects)[i], i);
        if (!file) return std::unexpected(file.error());
        statement.files.push_back(std::move(*file));
    }
    // The signer's keyid is optional; when it is absent or not a string, signer_key_id stays
    // empty.
    if (auto predicate = json->find("predicate"); predicate != json->end() && predicate->is_object()) {
        if (auto signer = predicate->find("signer"); signer != predicate->end() && signer->is_object())
            if (const std::string* key_id = string_member(*signer, "keyid")) statement.signer_key_id = *key_id;
    }
    return statement;
}

}  // namespace wek
