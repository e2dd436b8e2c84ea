"""Key material never appears in a message: a bad private or public key, or a
bad signature, is reported without echoing it."""

import base64

import pytest

import brightloom

SKILL = "@skill[name=s]: S\n@step: one\n@/skill\n"
SECRET = bytes(range(100, 164))

BAD_KEYS = {
    "31 bytes": base64.b64encode(SECRET[:31]).decode(),
    "33 bytes": base64.b64encode(SECRET[:33]).decode(),
    "64 bytes": base64.b64encode(SECRET).decode(),
    "unpadded": base64.b64encode(SECRET[:32]).decode().rstrip("="),
    "bad symbol in the middle": base64.b64encode(SECRET[:32]).decode()[:20] + "!" + base64.b64encode(SECRET[:32]).decode()[21:],
    "stray bits": base64.b64encode(SECRET[:32]).decode()[:42] + "B=",
    "line break": base64.b64encode(SECRET[:16]).decode() + "\n" + base64.b64encode(SECRET[16:32]).decode(),
    "non-ASCII": base64.b64encode(SECRET[:30]).decode() + "\u00e9\u00e9",
    "extra padding": base64.b64encode(SECRET[:32]).decode() + "==",
    "url-safe alphabet": base64.urlsafe_b64encode(b"\xfb\xff" * 16).decode(),
}


def echoes(message, secret_text):
    """Whether the message holds the secret text or any 6 characters of it."""
    return any(secret_text[i:i + 6] in message for i in range(max(1, len(secret_text) - 5)))


@pytest.mark.parametrize("key", BAD_KEYS.values(), ids=BAD_KEYS.keys())
def test_bad_private_key_is_not_echoed(key):
    with pytest.raises(ValueError) as info:
        brightloom.sign_skill(SKILL, key)
    assert not echoes(str(info.value), key)
    assert str(info.value).startswith(("Invalid private key: ", "Private key must be 32 bytes"))


@pytest.mark.parametrize("key", BAD_KEYS.values(), ids=BAD_KEYS.keys())
def test_bad_public_key_and_signature_are_not_echoed(key):
    private_key, public_key = brightloom.generate_keypair()
    signature = brightloom.sign_skill(SKILL, private_key)
    for args in [(SKILL, signature, key), (SKILL, key, public_key)]:
        try:
            assert brightloom.verify_skill(*args) is False  # a 64-byte key is a signature's length
        except ValueError as error:
            assert not echoes(str(error), key)
            assert not echoes(str(error), private_key)


def test_a_good_key_never_reaches_a_message():
    private_key, _ = brightloom.generate_keypair()
    for source in ["@skill\n@end\n", "no skill"]:
        with pytest.raises(ValueError) as info:
            brightloom.sign_skill(source, private_key)
        assert not echoes(str(info.value), private_key)


# --- signed skill folders ------------------------------------------------------


@pytest.fixture
def skill_folder(tmp_path):
    folder = tmp_path / "skill"
    folder.mkdir()
    (folder / "SKILL.md").write_text("---\nname: s\n---\n# S\n", encoding="utf-8")
    return folder


@pytest.mark.parametrize("key", BAD_KEYS.values(), ids=BAD_KEYS.keys())
def test_bad_keys_of_folder_signatures_are_not_echoed(key, skill_folder):
    import brightloom_skills

    private_key, public_key = brightloom.generate_keypair()
    with pytest.raises(ValueError) as info:
        brightloom_skills.sign_folder(str(skill_folder), key)
    assert not echoes(str(info.value), key)
    envelope = brightloom_skills.sign_folder(str(skill_folder), private_key)
    with pytest.raises(ValueError) as info:
        brightloom_skills.verify_folder(str(skill_folder), envelope, f"{public_key}\n{key}")
    assert not echoes(str(info.value), key) and not echoes(str(info.value), public_key)
    assert not echoes(str(info.value), private_key)


def test_folder_commands_print_no_key(skill_folder, tmp_path):
    from test_cli import run_wek

    private_key, public_key = brightloom.generate_keypair()
    key_file = tmp_path / "signing.key"
    key_file.write_text(private_key + "\n", encoding="ascii")
    key_file.chmod(0o600)
    public_file = tmp_path / "signing.pub"
    public_file.write_text(public_key + "\n", encoding="ascii")
    bad_file = tmp_path / "bad.pub"
    bad_file.write_text(BAD_KEYS["33 bytes"] + "\n", encoding="ascii")

    runs = [
        run_wek("sign", "--key-file", str(key_file), str(skill_folder)),
        run_wek("verify", "--public-key-file", str(public_file), str(skill_folder)),
        run_wek("verify", "--public-key-file", str(bad_file), str(skill_folder)),
    ]
    (skill_folder / "SKILL.md").write_text("changed", encoding="utf-8")
    runs.append(run_wek("verify", "--public-key-file", str(public_file), str(skill_folder)))
    assert [run.returncode for run in runs] == [0, 0, 2, 1]
    for run in runs:
        output = run.stdout + run.stderr
        for secret in (private_key, public_key, BAD_KEYS["33 bytes"]):
            assert not echoes(output, secret), output
