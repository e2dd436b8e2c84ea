"""Writing files safely: atomic replacement and private key files."""

from __future__ import annotations

import errno
import os
import stat
import tempfile
from pathlib import Path


def write_output(path: str, data: bytes) -> None:
    """Writes a result file: atomically for a regular file, and straight
    into anything else that already exists (/dev/stdout, a pipe, a device),
    which must never be replaced by a file."""
    try:
        existing = os.stat(path)
    except FileNotFoundError:
        existing = None
    if existing is not None and not stat.S_ISREG(existing.st_mode):
        with open(path, "wb") as handle:
            handle.write(data)
        return
    replace_atomically(path, data)


def replace_atomically(path: str, data: bytes, mode: int | None = None) -> None:
    """Replaces the file at `path` with `data` in one step.

    The new content goes to a temporary file in the same folder, is flushed to
    disk, takes the permissions (and, where allowed, the owner) of the file it
    replaces, and is then renamed over it, so readers see either the old or the
    new file, never a part of one. A symbolic link is followed: its target is
    replaced and the link stays. On any error the temporary file is removed
    and the original is untouched.
    """
    target = Path(os.path.realpath(path))
    try:
        old = target.stat()
    except FileNotFoundError:
        old = None
    if old is not None and not stat.S_ISREG(old.st_mode):
        raise OSError(errno.EINVAL, "not a regular file", path)
    descriptor, temporary = tempfile.mkstemp(dir=target.parent, prefix=f".{target.name}.", suffix=".tmp")
    try:
        with os.fdopen(descriptor, "wb") as handle:
            handle.write(data)
            handle.flush()
            os.fsync(handle.fileno())
        if mode is not None:
            os.chmod(temporary, mode)
        elif old is not None:
            os.chmod(temporary, stat.S_IMODE(old.st_mode))
            if (old.st_uid, old.st_gid) != (os.getuid(), os.getgid()):
                try:
                    os.chown(temporary, old.st_uid, old.st_gid)
                except PermissionError:
                    pass  # only the owner's own files can keep a foreign owner
        else:
            umask = os.umask(0)
            os.umask(umask)
            os.chmod(temporary, 0o666 & ~umask)
        os.replace(temporary, target)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise
    sync_directory(target.parent)


def write_private(path: str, text: str, overwrite: bool) -> None:
    """Writes a secret to a new file that only its owner can read (0600).

    The file is created under a temporary name with mode 0600 from the start
    (there is no moment where others could read it) and renamed into place.
    An existing file is kept unless `overwrite` is set.
    """
    target = Path(path)
    if target.exists() and not overwrite:
        raise FileExistsError(f"{path}: already exists; pass --force to replace it")
    if (target.exists() or target.is_symlink()) and not target.is_file():
        raise FileExistsError(f"{path}: not a regular file; name a new file for the key")
    descriptor, temporary = tempfile.mkstemp(dir=target.parent if str(target.parent) else ".",
                                             prefix=f".{target.name}.", suffix=".tmp")
    try:
        os.fchmod(descriptor, 0o600)  # mkstemp already uses 0600; make sure of it
        with os.fdopen(descriptor, "w", encoding="ascii") as handle:
            handle.write(text)
            handle.flush()
            os.fsync(handle.fileno())
        if overwrite:
            os.replace(temporary, target)
        else:
            # link() fails when the name was taken meanwhile, where rename would replace it.
            try:
                os.link(temporary, target)
            except FileExistsError:
                raise FileExistsError(f"{path}: already exists; pass --force to replace it") from None
            except OSError:
                os.rename(temporary, target)  # a file system without hard links
            else:
                os.unlink(temporary)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise
    sync_directory(target.parent)


def sync_directory(folder: Path) -> None:
    try:
        descriptor = os.open(folder, os.O_RDONLY)
    except OSError:
        return
    try:
        os.fsync(descriptor)
    except OSError:
        pass
    finally:
        os.close(descriptor)
