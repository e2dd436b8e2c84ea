// Ed25519 key pairs, signatures and verification over the skill hash text,
// through libsodium. Seeds and expanded secret keys live only in fixed-size
// buffers that are wiped when they go out of scope, on every path.
#include <sodium.h>

#include <array>
#include <cstdint>

#include "wek/skill.hpp"

namespace wek {
namespace {

constexpr std::size_t kSeedBytes = crypto_sign_ed25519_SEEDBYTES;
constexpr std::size_t kPublicKeyBytes = crypto_sign_ed25519_PUBLICKEYBYTES;
constexpr std::size_t kSecretKeyBytes = crypto_sign_ed25519_SECRETKEYBYTES;
constexpr std::size_t kSignatureBytes = crypto_sign_ed25519_BYTES;
static_assert(kSeedBytes == 32 && kPublicKeyBytes == 32 && kSignatureBytes == 64);

// A fixed-size buffer for key material, wiped on destruction.
template <std::size_t N>
struct SecretBytes {
    std::array<unsigned char, N> bytes{};

    SecretBytes() = default;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { sodium_memzero(bytes.data(), bytes.size()); }
};

bool sodium_ready() { return sodium_init() >= 0; }

constexpr std::string_view kSodiumUnavailable = "libsodium could not be initialised";

// ---- Point decompression ----------------------------------------------------
//
// libsodium's verification folds every failure into one result, and its point
// checks also reject the identity and other low-order points, which are valid
// encodings. So whether 32 bytes decode to a curve point is checked here on its
// own: with y taken modulo p, the point exists when (y^2 - 1) / (d y^2 + 1) is
// a square, that is when (y^2 - 1)(d y^2 + 1) is zero or a quadratic residue.

// An element of GF(2^255 - 19) in radix 2^51: five limbs, least significant
// first, each kept below 2^52 between operations.
using Fe = std::array<std::uint64_t, 5>;
__extension__ using Wide = unsigned __int128;

constexpr std::uint64_t kLimbMask = (std::uint64_t{1} << 51) - 1;

// d = -121665 / 121666, the curve constant, little-endian.
constexpr std::array<unsigned char, 32> kCurveD = {
    0xa3, 0x78, 0x59, 0x13, 0xca, 0x4d, 0xeb, 0x75, 0xab, 0xd8, 0x41, 0x41, 0x4d, 0x0a, 0x70, 0x00,
    0x98, 0xe8, 0x79, 0x77, 0x79, 0x40, 0xc7, 0x8c, 0x73, 0xfe, 0x6f, 0x2b, 0xee, 0x6c, 0x03, 0x52};

std::uint64_t load_le64(std::span<const unsigned char, 32> s, std::size_t at) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v |= std::uint64_t{s[at + i]} << (8 * i);
    return v;
}

// The top bit (the sign of x) is not part of the number; values from p up to
// 2^255 - 1 are accepted and reduce like any other.
Fe fe_from_bytes(std::span<const unsigned char, 32> s) {
    return {load_le64(s, 0) & kLimbMask, (load_le64(s, 6) >> 3) & kLimbMask,
            (load_le64(s, 12) >> 6) & kLimbMask, (load_le64(s, 19) >> 1) & kLimbMask,
            (load_le64(s, 24) >> 12) & kLimbMask};
}

constexpr Fe kOne = {1, 0, 0, 0, 0};

// Limbs back to 51 bits; the carry out of the top limb wraps around as
// 2^255 = 19 (mod p).
Fe fe_carry(std::array<Wide, 5> t) {
    for (std::size_t i = 0; i < 4; ++i) {
        t[i + 1] += t[i] >> 51;
        t[i] &= kLimbMask;
    }
    t[0] += 19 * (t[4] >> 51);
    t[4] &= kLimbMask;
    t[1] += t[0] >> 51;
    t[0] &= kLimbMask;
    return {static_cast<std::uint64_t>(t[0]), static_cast<std::uint64_t>(t[1]),
            static_cast<std::uint64_t>(t[2]), static_cast<std::uint64_t>(t[3]),
            static_cast<std::uint64_t>(t[4])};
}

Fe fe_add(const Fe& a, const Fe& b) {
    return fe_carry({Wide{a[0]} + b[0], Wide{a[1]} + b[1], Wide{a[2]} + b[2], Wide{a[3]} + b[3],
                     Wide{a[4]} + b[4]});
}

// a - b computed as a + 2p - b, so no limb goes negative.
Fe fe_sub(const Fe& a, const Fe& b) {
    constexpr std::uint64_t kTwoP0 = 0xfffffffffffdaULL;
    constexpr std::uint64_t kTwoPi = 0xffffffffffffeULL;
    return fe_carry({Wide{a[0]} + kTwoP0 - b[0], Wide{a[1]} + kTwoPi - b[1],
                     Wide{a[2]} + kTwoPi - b[2], Wide{a[3]} + kTwoPi - b[3],
                     Wide{a[4]} + kTwoPi - b[4]});
}

Fe fe_mul(const Fe& a, const Fe& b) {
    const std::uint64_t b1 = 19 * b[1], b2 = 19 * b[2], b3 = 19 * b[3], b4 = 19 * b[4];
    auto m = [](std::uint64_t x, std::uint64_t y) { return Wide{x} * y; };
    return fe_carry({
        m(a[0], b[0]) + m(a[1], b4) + m(a[2], b3) + m(a[3], b2) + m(a[4], b1),
        m(a[0], b[1]) + m(a[1], b[0]) + m(a[2], b4) + m(a[3], b3) + m(a[4], b2),
        m(a[0], b[2]) + m(a[1], b[1]) + m(a[2], b[0]) + m(a[3], b4) + m(a[4], b3),
        m(a[0], b[3]) + m(a[1], b[2]) + m(a[2], b[1]) + m(a[3], b[0]) + m(a[4], b4),
        m(a[0], b[4]) + m(a[1], b[3]) + m(a[2], b[2]) + m(a[3], b[1]) + m(a[4], b[0]),
    });
}

Fe fe_square_n(Fe a, int n) {
    for (int i = 0; i < n; ++i) a = fe_mul(a, a);
    return a;
}

// The fully reduced value, limb by limb (each below 2^51, the whole below p).
Fe fe_reduce(Fe h) {
    // Three carry passes leave every limb below 2^51, so h < 2^255.
    for (int pass = 0; pass < 3; ++pass) {
        for (std::size_t i = 0; i < 4; ++i) {
            h[i + 1] += h[i] >> 51;
            h[i] &= kLimbMask;
        }
        h[0] += 19 * (h[4] >> 51);
        h[4] &= kLimbMask;
    }
    // q = 1 exactly when h >= p, read from the carry out of h + 19; then
    // subtract p as "add 19, drop 2^255".
    std::uint64_t q = (h[0] + 19) >> 51;
    for (std::size_t i = 1; i < 5; ++i) q = (h[i] + q) >> 51;
    h[0] += 19 * q;
    for (std::size_t i = 0; i < 4; ++i) {
        h[i + 1] += h[i] >> 51;
        h[i] &= kLimbMask;
    }
    h[4] &= kLimbMask;
    return h;
}

// z^((p - 1) / 2) = z^(2^254 - 10): 1 for a non-zero square, p - 1 for a
// non-square, 0 for zero. The chain first builds z^(2^250 - 1).
Fe fe_legendre(const Fe& z) {
    const Fe z2 = fe_mul(z, z);
    const Fe z9 = fe_mul(z, fe_square_n(z2, 2));
    const Fe z11 = fe_mul(z2, z9);
    const Fe e5 = fe_mul(z9, fe_mul(z11, z11));           // 2^5 - 1
    const Fe e10 = fe_mul(fe_square_n(e5, 5), e5);        // 2^10 - 1
    const Fe e20 = fe_mul(fe_square_n(e10, 10), e10);     // 2^20 - 1
    const Fe e40 = fe_mul(fe_square_n(e20, 20), e20);     // 2^40 - 1
    const Fe e50 = fe_mul(fe_square_n(e40, 10), e10);     // 2^50 - 1
    const Fe e100 = fe_mul(fe_square_n(e50, 50), e50);    // 2^100 - 1
    const Fe e200 = fe_mul(fe_square_n(e100, 100), e100); // 2^200 - 1
    const Fe e250 = fe_mul(fe_square_n(e200, 50), e50);   // 2^250 - 1
    // (2^250 - 1) * 16 = 2^254 - 16; times z^6 gives 2^254 - 10.
    const Fe z6 = fe_mul(z2, fe_mul(z2, z2));
    return fe_mul(fe_square_n(e250, 4), z6);
}

}  // namespace

bool is_decompressible_point(std::span<const unsigned char, 32> bytes) {
    const Fe y = fe_from_bytes(bytes);
    const Fe yy = fe_mul(y, y);
    const Fe u = fe_sub(yy, kOne);
    const Fe v = fe_add(fe_mul(fe_from_bytes(kCurveD), yy), kOne);
    const Fe symbol = fe_reduce(fe_legendre(fe_mul(u, v)));
    return symbol == Fe{} || symbol == kOne;
}

std::expected<KeyPair, std::string> generate_keypair() {
    if (!sodium_ready()) return std::unexpected(std::string(kSodiumUnavailable));
    SecretBytes<kSeedBytes> seed;
    SecretBytes<kSecretKeyBytes> secret;
    std::array<unsigned char, kPublicKeyBytes> public_key{};
    randombytes_buf(seed.bytes.data(), seed.bytes.size());
    if (crypto_sign_ed25519_seed_keypair(public_key.data(), secret.bytes.data(),
                                         seed.bytes.data()) != 0)
        return std::unexpected(std::string("Ed25519 key derivation failed"));
    KeyPair pair;
    pair.private_key_b64 = base64_encode(seed.bytes);
    pair.public_key_b64 = base64_encode(public_key);
    return pair;
}

namespace {

// The seed of a Base64 private key, expanded into the signing key and its public key.
struct SigningKey {
    SecretBytes<kSecretKeyBytes> secret;
    std::array<unsigned char, kPublicKeyBytes> public_key{};
};

std::expected<void, std::string> load_signing_key(std::string_view private_key_b64, SigningKey& key) {
    if (!sodium_ready()) return std::unexpected(std::string(kSodiumUnavailable));
    SecretBytes<kSeedBytes> seed;
    auto length = base64_decode(private_key_b64, seed.bytes);
    if (!length) return std::unexpected("Invalid private key: " + length.error());
    if (*length != kSeedBytes) return std::unexpected(std::string("Private key must be 32 bytes"));
    if (crypto_sign_ed25519_seed_keypair(key.public_key.data(), key.secret.bytes.data(),
                                         seed.bytes.data()) != 0)
        return std::unexpected(std::string("Ed25519 key derivation failed"));
    return {};
}

const unsigned char* bytes_of(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::expected<std::string, std::string> sign_message(std::string_view message,
                                                     std::string_view private_key_b64) {
    SigningKey key;
    if (auto loaded = load_signing_key(private_key_b64, key); !loaded)
        return std::unexpected(loaded.error());
    std::array<unsigned char, kSignatureBytes> signature{};
    if (crypto_sign_ed25519_detached(signature.data(), nullptr, bytes_of(message), message.size(),
                                     key.secret.bytes.data()) != 0)
        return std::unexpected(std::string("Ed25519 signing failed"));
    return base64_encode(signature);
}

std::expected<std::string, std::string> public_key_of(std::string_view private_key_b64) {
    SigningKey key;
    if (auto loaded = load_signing_key(private_key_b64, key); !loaded)
        return std::unexpected(loaded.error());
    return base64_encode(key.public_key);
}

std::expected<std::array<unsigned char, 32>, std::string> decode_public_key(
    std::string_view public_key_b64) {
    std::array<unsigned char, kPublicKeyBytes> public_key{};
    auto key_length = base64_decode(public_key_b64, public_key);
    if (!key_length) return std::unexpected("Invalid public key: " + key_length.error());
    if (*key_length != kPublicKeyBytes)
        return std::unexpected(std::string("Public key must be 32 bytes"));
    if (!is_decompressible_point(public_key))
        return std::unexpected(
            std::string("Invalid public key: signature error: Cannot decompress Edwards point"));
    return public_key;
}

std::expected<bool, std::string> verify_message(std::string_view message,
                                                std::string_view signature_b64,
                                                std::string_view public_key_b64) {
    std::array<unsigned char, kSignatureBytes> signature{};
    auto signature_length = base64_decode(signature_b64, signature);
    if (!signature_length) return std::unexpected("Invalid signature: " + signature_length.error());
    if (*signature_length != kSignatureBytes)
        return std::unexpected(std::string("Signature must be 64 bytes"));
    auto public_key = decode_public_key(public_key_b64);
    if (!public_key) return std::unexpected(public_key.error());
    if (!sodium_ready()) return std::unexpected(std::string(kSodiumUnavailable));
    return crypto_sign_ed25519_verify_detached(signature.data(), bytes_of(message), message.size(),
                                               public_key->data()) == 0;
}

std::expected<std::string, std::string> sign_skill(const Block& block,
                                                   std::string_view private_key_b64) {
    return sign_message(compute_skill_hash(block), private_key_b64);
}

std::expected<bool, std::string> verify_skill(const Block& block, std::string_view signature_b64,
                                              std::string_view public_key_b64) {
    return verify_message(compute_skill_hash(block), signature_b64, public_key_b64);
}

}  // namespace wek
