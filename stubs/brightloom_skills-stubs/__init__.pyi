"""Type stubs for the brightloom_skills extension module."""

__all__ = ["sign_folder", "verify_folder", "key_id"]

class InternalFault(BaseException):
    """An internal fault of brightloom (a bug, never a property of the input)."""

def sign_folder(folder: str, private_key_b64: str) -> str: ...
def verify_folder(folder: str, envelope: str, public_keys: str) -> str: ...
def key_id(public_key_b64: str) -> str: ...
