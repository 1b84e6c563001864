"""What lies beside the runtime folder and must never change, whatever a run
does: a sentinel tree with a victim file, for links planted in the runtime
folder to lead to, and a snapshot of everything a run may not touch."""

import os

from harness.tree import snapshot

# Below the install root, what a run may change: the runtime folder, the
# install-root lock, and the record the sample runtime writes when started.
RUN_OWNED = ("runtime", ".lock", "java-record", "java-record.partial")


def outside(home):
    """The sentinel tree's folder, beside the runtime folder."""
    return os.path.join(home.install_root, "outside")


def make_sentinel(home):
    """A tree and a victim file beside the runtime folder."""
    root = outside(home)
    os.makedirs(os.path.join(root, "tree", "deep"))
    for relative, mode in (("victim", 0o640), ("tree/kept", 0o600), ("tree/deep/kept", 0o444)):
        full = os.path.join(root, relative)
        with open(full, "wb") as stream:
            stream.write(b"outside: " + relative.encode())
        os.chmod(full, mode)


def snapshot_outside(home):
    """The sentinel tree: kind, mode, times, inode and content of each entry."""
    return snapshot(outside(home), content=True)


def snapshot_beyond_runtime(home):
    """Everything below the home folder that no run may change: all but what
    a run owns (RUN_OWNED) and the folders on the way to the install root,
    whose times change as a run creates what it owns."""
    root = os.path.relpath(home.install_root, home.home)
    owned = {os.path.join(root, name) for name in RUN_OWNED}
    state = snapshot(home.home, content=True, skip=owned)
    on_the_way = {root}
    while os.path.dirname(root):
        root = os.path.dirname(root)
        on_the_way.add(root)
    return {name: entry for name, entry in state.items() if name not in on_the_way}
