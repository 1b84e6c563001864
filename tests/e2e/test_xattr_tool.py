"""The xattr stand-in built for systems that have none."""

import os
import subprocess

import pytest

MARK = "user.com.apple.quarantine"


@pytest.fixture
def xattr(e2e_config):
    tool = os.path.join(e2e_config.xattr_dir, "xattr")

    def run(*args):
        return subprocess.run([tool, *args], capture_output=True, text=True)
    return run


@pytest.fixture
def tree(tmp_path):
    """root/{a, sub/b, sub/deeper/c}, a link to an outside file, all marked."""
    root = tmp_path / "root"
    (root / "sub" / "deeper").mkdir(parents=True)
    outside = tmp_path / "outside"
    for path in (root / "a", root / "sub" / "b", root / "sub" / "deeper" / "c", outside):
        path.write_bytes(b"x")
    (root / "link").symlink_to(outside)
    marked = [root, root / "a", root / "sub", root / "sub" / "b", root / "sub" / "deeper",
              root / "sub" / "deeper" / "c", outside]
    try:
        for path in marked:
            os.setxattr(path, MARK, b"1")
            os.setxattr(path, "user.other", b"2")
    except OSError as error:
        pytest.skip(f"no user extended attributes here: {error}")
    return root, outside


def marks(path):
    return [name for name in os.listxattr(path, follow_symlinks=False) if name.startswith("user.")]


def test_recursive_clear_covers_the_tree_and_leaves_link_targets(xattr, tree):
    root, outside = tree
    result = xattr("-rc", str(root))
    assert result.returncode == 0, result.stderr
    for folder, folders, files in os.walk(root):
        for name in [""] + folders + files:
            assert marks(os.path.join(folder, name)) == [], os.path.join(folder, name)
    assert sorted(marks(outside)) == [MARK, "user.other"], "a link is never followed"


def test_recursive_clear_follows_a_named_folder_that_is_a_link(xattr, tree):
    root, outside = tree
    linked = root.parent / "linked"
    linked.symlink_to(root)
    result = xattr("-rc", str(linked))
    assert result.returncode == 0, result.stderr
    for path in (root, root / "a", root / "sub" / "deeper" / "c"):
        assert marks(path) == [], path
    assert sorted(marks(outside)) == [MARK, "user.other"], "links below it are not followed"


def test_plain_clear_covers_only_the_named_paths(xattr, tree):
    root, _ = tree
    result = xattr("-c", str(root), str(root / "sub" / "b"))
    assert result.returncode == 0, result.stderr
    assert marks(root) == [] and marks(root / "sub" / "b") == []
    assert sorted(marks(root / "a")) == [MARK, "user.other"]


def test_missing_path_is_an_error_but_the_others_are_cleared(xattr, tree):
    root, _ = tree
    result = xattr("-c", str(root / "missing"), str(root / "a"))
    assert result.returncode == 1
    assert "missing" in result.stderr
    assert marks(root / "a") == []


@pytest.mark.parametrize("args", [[], ["-rc"], ["-r", "x"], ["-cr", "x"], ["-x", "x"], ["x"]])
def test_other_forms_print_usage(xattr, args):
    result = xattr(*args)
    assert result.returncode == 2
    assert result.stderr.startswith("usage: xattr")
