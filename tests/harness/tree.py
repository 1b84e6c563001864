"""Snapshots of folder trees: what a run changed, and what it left."""

import hashlib
import os
import stat
from dataclasses import dataclass


@dataclass(frozen=True)
class Entry:
    kind: int  # stat.S_IFMT of the entry itself (links are not followed)
    mode: int  # permission bits
    mtime_ns: int
    inode: int
    content: bytes = None  # regular files only, when asked for


def snapshot(root, content=False, skip=()):
    """{relative path: Entry} of everything below root, but the entries
    named in skip (relative paths) and what is below them."""
    state = {}
    for folder, folders, files in os.walk(root):
        folders[:] = [name for name in folders
                      if os.path.relpath(os.path.join(folder, name), root) not in skip]
        files = [name for name in files
                 if os.path.relpath(os.path.join(folder, name), root) not in skip]
        for name in folders + files:
            full = os.path.join(folder, name)
            info = os.lstat(full)
            data = None
            if content and stat.S_ISREG(info.st_mode):
                with open(full, "rb") as stream:
                    data = stream.read()
            state[os.path.relpath(full, root)] = Entry(
                stat.S_IFMT(info.st_mode), stat.S_IMODE(info.st_mode), info.st_mtime_ns,
                info.st_ino, data)
    return state


def files_below(root):
    """{relative path: content} of every regular file below root."""
    return {name: entry.content for name, entry in snapshot(root, content=True).items()
            if stat.S_ISREG(entry.kind)}


def digests_below(root):
    """{relative path: MD5 hex digest} of every regular file below root."""
    return {name: hashlib.md5(content).hexdigest() for name, content in files_below(root).items()}


def mtimes(state):
    return {name: entry.mtime_ns for name, entry in state.items()}
