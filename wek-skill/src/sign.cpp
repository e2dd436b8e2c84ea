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

// An element of GF(2^255 - 19): sixteen 16-bit limbs, least significant first.
// Limbs may leave their range between carries.
using Fe = std::array<std::int64_t, 16>;

// d = -121665 / 121666, the curve constant, little-endian.
constexpr std::array<unsigned char, 32> kCurveD = {
    0xa3, 0x78, 0x59, 0x13, 0xca, 0x4d, 0xeb, 0x75, 0xab, 0xd8, 0x41, 0x41, 0x4d, 0x0a, 0x70, 0x00,
    0x98, 0xe8, 0x79, 0x77, 0x79, 0x40, 0xc7, 0x8c, 0x73, 0xfe, 0x6f, 0x2b, 0xee, 0x6c, 0x03, 0x52};

// The top bit (the sign of x) is not part of the number.
Fe fe_from_bytes(std::span<const unsigned char, 32> s) {
    Fe r{};
    for (std::size_t i = 0; i < 16; ++i) r[i] = s[2 * i] | (std::int64_t{s[2 * i + 1]} << 8);
    r[15] &= 0x7fff;
    return r;
}

Fe fe_one() {
    Fe r{};
    r[0] = 1;
    return r;
}

// Brings limbs back to 16 bits; the carry out of the top limb wraps around
// as 2^256 = 38 (mod p).
void fe_carry(Fe& a) {
    for (std::size_t i = 0; i < 16; ++i) {
        std::int64_t c = a[i] >> 16;
        a[i] -= c * 65536;
        if (i < 15)
            a[i + 1] += c;
        else
            a[0] += 38 * c;
    }
}

Fe fe_add(const Fe& a, const Fe& b) {
    Fe r{};
    for (std::size_t i = 0; i < 16; ++i) r[i] = a[i] + b[i];
    return r;
}

Fe fe_sub(const Fe& a, const Fe& b) {
    Fe r{};
    for (std::size_t i = 0; i < 16; ++i) r[i] = a[i] - b[i];
    return r;
}

Fe fe_mul(const Fe& a, const Fe& b) {
    std::array<std::int64_t, 31> t{};
    for (std::size_t i = 0; i < 16; ++i)
        for (std::size_t j = 0; j < 16; ++j) t[i + j] += a[i] * b[j];
    Fe r{};
    for (std::size_t i = 0; i < 15; ++i) r[i] = t[i] + 38 * t[i + 16];
    r[15] = t[15];
    fe_carry(r);
    fe_carry(r);
    return r;
}

// The canonical little-endian encoding, fully reduced modulo p.
std::array<unsigned char, 32> fe_to_bytes(Fe t) {
    fe_carry(t);
    fe_carry(t);
    fe_carry(t);
    for (int pass = 0; pass < 2; ++pass) {
        // m = t - p, keeping t when the subtraction borrows.
        Fe m{};
        m[0] = t[0] - 0xffed;
        for (std::size_t i = 1; i < 15; ++i) {
            m[i] = t[i] - 0xffff - ((m[i - 1] >> 16) & 1);
            m[i - 1] &= 0xffff;
        }
        m[15] = t[15] - 0x7fff - ((m[14] >> 16) & 1);
        m[14] &= 0xffff;
        if (((m[15] >> 16) & 1) == 0) t = m;
    }
    std::array<unsigned char, 32> out{};
    for (std::size_t i = 0; i < 16; ++i) {
        out[2 * i] = static_cast<unsigned char>(t[i] & 0xff);
        out[2 * i + 1] = static_cast<unsigned char>((t[i] >> 8) & 0xff);
    }
    return out;
}

// a^((p - 1) / 2) with (p - 1) / 2 = 2^254 - 10: 1 for a non-zero square,
// p - 1 for a non-square, 0 for zero.
Fe fe_legendre(const Fe& a) {
    Fe r = fe_one();
    for (int bit = 253; bit >= 0; --bit) {
        r = fe_mul(r, r);
        bool set = bit >= 4 || bit == 1 || bit == 2;
        if (set) r = fe_mul(r, a);
    }
    return r;
}

}  // namespace

bool is_decompressible_point(std::span<const unsigned char, 32> bytes) {
    const Fe one = fe_one();
    const Fe y = fe_from_bytes(bytes);
    const Fe d = fe_from_bytes(kCurveD);
    const Fe yy = fe_mul(y, y);
    const Fe u = fe_sub(yy, one);
    const Fe v = fe_add(fe_mul(d, yy), one);
    const auto symbol = fe_to_bytes(fe_legendre(fe_mul(u, v)));
    std::array<unsigned char, 32> zero{};
    std::array<unsigned char, 32> unit{};
    unit[0] = 1;
    return symbol == zero || symbol == unit;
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

std::expected<std::string, std::string> sign_skill(const Block& block,
                                                   std::string_view private_key_b64) {
    if (!sodium_ready()) return std::unexpected(std::string(kSodiumUnavailable));
    SecretBytes<kSeedBytes> seed;
    auto length = base64_decode(private_key_b64, seed.bytes);
    if (!length) return std::unexpected("Invalid private key: " + length.error());
    if (*length != kSeedBytes) return std::unexpected(std::string("Private key must be 32 bytes"));

    SecretBytes<kSecretKeyBytes> secret;
    std::array<unsigned char, kPublicKeyBytes> public_key{};
    if (crypto_sign_ed25519_seed_keypair(public_key.data(), secret.bytes.data(),
                                         seed.bytes.data()) != 0)
        return std::unexpected(std::string("Ed25519 key derivation failed"));

    const std::string message = compute_skill_hash(block);
    std::array<unsigned char, kSignatureBytes> signature{};
    if (crypto_sign_ed25519_detached(signature.data(), nullptr,
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), secret.bytes.data()) != 0)
        return std::unexpected(std::string("Ed25519 signing failed"));
    return base64_encode(signature);
}

std::expected<bool, std::string> verify_skill(const Block& block, std::string_view signature_b64,
                                              std::string_view public_key_b64) {
    std::array<unsigned char, kSignatureBytes> signature{};
    auto signature_length = base64_decode(signature_b64, signature);
    if (!signature_length) return std::unexpected("Invalid signature: " + signature_length.error());
    if (*signature_length != kSignatureBytes)
        return std::unexpected(std::string("Signature must be 64 bytes"));

    std::array<unsigned char, kPublicKeyBytes> public_key{};
    auto key_length = base64_decode(public_key_b64, public_key);
    if (!key_length) return std::unexpected("Invalid public key: " + key_length.error());
    if (*key_length != kPublicKeyBytes)
        return std::unexpected(std::string("Public key must be 32 bytes"));
    if (!is_decompressible_point(public_key))
        return std::unexpected(
            std::string("Invalid public key: signature error: Cannot decompress Edwards point"));

    if (!sodium_ready()) return std::unexpected(std::string(kSodiumUnavailable));
    const std::string message = compute_skill_hash(block);
    return crypto_sign_ed25519_verify_detached(
               signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
               message.size(), public_key.data()) == 0;
}

}  // namespace wek
