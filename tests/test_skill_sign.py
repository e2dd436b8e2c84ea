"""Ed25519 key pairs, signatures over the skill hash, and strict Base64 keys."""

import base64

import pytest
from hypothesis import given, settings, strategies as st

import brightloom

SKILL = """@skill[name=deploy, version=1]: Deploy
Deploy the service.
@step[order=1]
Build the image.
@step[order=2]
Push it.
@/skill
"""

NOT_A_POINT = "Invalid public key: signature error: Cannot decompress Edwards point"

# RFC 8032, test 1.
RFC_SEED = bytes.fromhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60")
RFC_PUBLIC = bytes.fromhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")

P = 2**255 - 19
D = (-121665 * pow(121666, P - 2, P)) % P


def b64(data: bytes) -> str:
    return base64.b64encode(data).decode()


def is_curve_point(encoded: bytes) -> bool:
    """Whether 32 bytes decompress to an Edwards point (y reduced modulo p)."""
    y = (int.from_bytes(encoded, "little") & ((1 << 255) - 1)) % P
    w = (y * y - 1) * (D * y * y + 1) % P
    return w == 0 or pow(w, (P - 1) // 2, P) == 1


def point(y: int, sign: int = 0) -> str:
    return b64((y | (sign << 255)).to_bytes(32, "little"))


@pytest.fixture(scope="module")
def keys():
    return brightloom.generate_keypair()


# ---- Key pairs and the signing round trip ----------------------------------


def test_generate_keypair_returns_two_base64_keys():
    pair = brightloom.generate_keypair()
    assert type(pair) is tuple and len(pair) == 2
    private, public = pair
    assert type(private) is str and type(public) is str
    assert len(private) == len(public) == 44
    assert len(base64.b64decode(private, validate=True)) == 32
    assert len(base64.b64decode(public, validate=True)) == 32
    assert brightloom.generate_keypair()[0] != private


def test_generate_keypair_takes_no_arguments():
    with pytest.raises(TypeError):
        brightloom.generate_keypair(1)


def test_round_trip_and_foreign_key(keys):
    private, public = keys
    signature = brightloom.sign_skill(SKILL, private)
    assert len(signature) == 88 and signature.endswith("==")
    assert brightloom.verify_skill(SKILL, signature, public) is True
    other_public = brightloom.generate_keypair()[1]
    assert brightloom.verify_skill(SKILL, signature, other_public) is False


def test_signing_is_deterministic(keys):
    assert brightloom.sign_skill(SKILL, keys[0]) == brightloom.sign_skill(SKILL, keys[0])


@pytest.mark.parametrize(
    "edited, valid",
    [
        (SKILL.replace("version=1", "version=2"), True),
        (SKILL.replace("name=deploy", "name=ship"), True),
        (SKILL.replace(": Deploy\n", ": Ship\n"), True),
        (SKILL.replace("\n", "\r\n"), True),
        (SKILL.replace("Push it.", "Push it twice."), False),
        (SKILL.replace("order=2", "order=3"), False),
        (SKILL.replace("Deploy the service.", "Deploy nothing."), False),
    ],
    ids=["version", "name", "title", "crlf", "step-text", "step-order", "lead-text"],
)
def test_signature_follows_the_content_hash(keys, edited, valid):
    private, public = keys
    signature = brightloom.sign_skill(SKILL, private)
    assert brightloom.verify_skill(edited, signature, public) is valid


def test_known_key_signs_the_hash_text():
    signature = brightloom.sign_skill(SKILL, b64(RFC_SEED))
    assert brightloom.verify_skill(SKILL, signature, b64(RFC_PUBLIC)) is True


def test_keyword_arguments(keys):
    private, public = keys
    signature = brightloom.sign_skill(source=SKILL, private_key_b64=private)
    assert brightloom.verify_skill(source=SKILL, signature_b64=signature, public_key_b64=public)


# ---- Interoperability with an independent Ed25519 ---------------------------


def test_signatures_interoperate_with_cryptography():
    ed25519 = pytest.importorskip("cryptography.hazmat.primitives.asymmetric.ed25519")
    from cryptography.hazmat.primitives import serialization

    private, public = brightloom.generate_keypair()
    seed = base64.b64decode(private)
    theirs = ed25519.Ed25519PrivateKey.from_private_bytes(seed)
    raw_public = theirs.public_key().public_bytes(
        serialization.Encoding.Raw, serialization.PublicFormat.Raw
    )
    assert b64(raw_public) == public

    message = brightloom.hash_skill(SKILL).encode()
    ours = brightloom.sign_skill(SKILL, private)
    # Ed25519 is deterministic: both sides produce the same bytes.
    assert base64.b64decode(ours) == theirs.sign(message)
    theirs.public_key().verify(base64.b64decode(ours), message)

    foreign = ed25519.Ed25519PrivateKey.generate()
    foreign_public = foreign.public_key().public_bytes(
        serialization.Encoding.Raw, serialization.PublicFormat.Raw
    )
    foreign_signature = b64(foreign.sign(message))
    assert brightloom.verify_skill(SKILL, foreign_signature, b64(foreign_public)) is True
    assert brightloom.verify_skill(SKILL + "@skill\n", foreign_signature, b64(foreign_public))
    edited = SKILL.replace("Push it.", "Pull it.")
    assert brightloom.verify_skill(edited, foreign_signature, b64(foreign_public)) is False


# ---- Malformed keys and signatures ------------------------------------------


@pytest.mark.parametrize(
    "private, message",
    [
        (b64(bytes(31)), "Private key must be 32 bytes"),
        (b64(bytes(33)), "Private key must be 32 bytes"),
        ("", "Private key must be 32 bytes"),
        ("A" * 43 + "!", "Invalid private key: Invalid symbol 33, offset 43."),
        (b64(bytes(32)) + "\n", "Invalid private key: Invalid symbol 10, offset 44."),
        (b64(bytes(32))[:20] + " " + b64(bytes(32))[20:], "Invalid private key: Invalid symbol 32, offset 20."),
        (b64(bytes(32))[:-1], "Invalid private key: Invalid padding"),
        (b64(bytes(32)) + "==", "Invalid private key: Invalid symbol 61, offset 43."),
        (b64(bytes(32))[:-2] + "B=", "Invalid private key: Invalid last symbol 66, offset 42."),
        ("A" * 45, "Invalid private key: Invalid input length: 45"),
        ("AAAA=AAA", "Invalid private key: Invalid symbol 61, offset 4."),
        ("A===", "Invalid private key: Invalid symbol 61, offset 1."),
        ("é" + "A" * 42, "Invalid private key: Invalid symbol 195, offset 0."),
        ("AA-_" * 11, "Invalid private key: Invalid symbol 45, offset 2."),
    ],
    ids=[
        "31-bytes", "33-bytes", "empty", "outside-alphabet", "trailing-line-feed", "inner-space",
        "missing-padding", "excess-padding", "trailing-bits", "length", "inner-padding",
        "padding-after-one-symbol", "non-ascii", "url-safe-alphabet",
    ],
)
def test_private_key_errors(private, message):
    with pytest.raises(ValueError) as info:
        brightloom.sign_skill(SKILL, private)
    assert info.value.args == (message,)


@pytest.mark.parametrize(
    "signature, public, message",
    [
        (b64(bytes(63)), "not base64!", "Signature must be 64 bytes"),
        (b64(bytes(65)), point(1), "Signature must be 64 bytes"),
        ("*" * 88, "*", "Invalid signature: Invalid symbol 42, offset 0."),
        (b64(bytes(64))[:-2], point(1), "Invalid signature: Invalid padding"),
        (b64(bytes(64)), "", "Public key must be 32 bytes"),
        (b64(bytes(64)), b64(bytes(31)), "Public key must be 32 bytes"),
        (b64(bytes(64)), point(1) + " ", "Invalid public key: Invalid symbol 32, offset 44."),
        (b64(bytes(64)), "AAAAA", "Invalid public key: Invalid input length: 5"),
        (b64(bytes(64)), point(2), NOT_A_POINT),
        (b64(bytes(64)), point(7, sign=1), NOT_A_POINT),
        (b64(bytes(64)), point(P + 2), NOT_A_POINT),
    ],
    ids=[
        "short-signature-before-bad-key", "long-signature", "signature-symbol",
        "signature-padding", "empty-key", "short-key", "key-trailing-space", "key-length",
        "y-2", "y-7-negative-x", "y-p-plus-2",
    ],
)
def test_verification_errors_in_order(signature, public, message):
    with pytest.raises(ValueError) as info:
        brightloom.verify_skill(SKILL, signature, public)
    assert info.value.args == (message,)


@pytest.mark.parametrize(
    "public",
    [point(1), point(1, sign=1), point(P - 1), point(0), point(0, sign=1), point(P + 1), point(3)],
    ids=["identity", "identity-sign-bit", "order-2", "order-4", "order-4-negative",
         "non-canonical-identity", "y-3"],
)
def test_low_order_and_odd_points_decompress_and_fail_verification(keys, public):
    signature = brightloom.sign_skill(SKILL, keys[0])
    assert brightloom.verify_skill(SKILL, signature, public) is False
    assert brightloom.verify_skill(SKILL, b64(bytes(64)), public) is False


def test_malformed_signature_values_do_not_verify(keys):
    private, public = keys
    raw = base64.b64decode(brightloom.sign_skill(SKILL, private))
    big_s = raw[:32] + b"\xff" * 32  # S not reduced modulo the group order
    flipped = bytes([raw[0] ^ 1]) + raw[1:]
    for bad in (big_s, flipped, bytes(64), b"\xff" * 64):
        assert brightloom.verify_skill(SKILL, b64(bad), public) is False


@settings(max_examples=200, deadline=None)
@given(st.binary(min_size=32, max_size=32))
def test_any_32_bytes_either_fail_decompression_or_verification(raw_key):
    try:
        result = brightloom.verify_skill(SKILL, b64(bytes(64)), b64(raw_key))
    except ValueError as error:
        assert error.args == (NOT_A_POINT,)
        assert not is_curve_point(raw_key)
    else:
        assert result is False
        assert is_curve_point(raw_key)


def strict_base64(text: str):
    """Python's decoding, made strict: alphabet, padding and canonical form."""
    try:
        data = base64.b64decode(text.encode("ascii"), validate=True)
    except (ValueError, UnicodeEncodeError):
        return None
    return data if b64(data) == text else None


B64_CHARS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"


@settings(max_examples=300, deadline=None)
@given(
    st.one_of(
        st.text(alphabet=B64_CHARS + "= \n-_", min_size=40, max_size=48),
        st.binary(min_size=32, max_size=32).map(b64).flatmap(
            lambda key: st.integers(0, 43).flatmap(
                lambda i: st.sampled_from("A=/+ \nQw").map(lambda c: key[:i] + c + key[i + 1:])
            )
        ),
    )
)
def test_private_key_decoding_is_strict(text):
    expected = strict_base64(text)
    try:
        signature = brightloom.sign_skill(SKILL, text)
    except ValueError as error:
        (message,) = error.args
        assert expected is None or len(expected) != 32
        if expected is None:
            assert message.startswith("Invalid private key: ")
        else:
            assert message == "Private key must be 32 bytes"
    else:
        assert expected is not None and len(expected) == 32
        assert len(base64.b64decode(signature)) == 64


# ---- Pipeline order: parse and skill selection before keys -------------------


@pytest.mark.parametrize(
    "call",
    [
        lambda src: brightloom.sign_skill(src, "bad key"),
        lambda src: brightloom.verify_skill(src, "bad", "bad"),
    ],
    ids=["sign", "verify"],
)
def test_source_problems_come_before_key_problems(call):
    with pytest.raises(ValueError) as info:
        call("No skill here.\n\n@step\nNot a skill")
    assert info.value.args == ("No @skill block found",)
    with pytest.raises(ValueError) as info:
        call("@skill\n@end")
    assert info.value.args[0].startswith("Parse error: ")
