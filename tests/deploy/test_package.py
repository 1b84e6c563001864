"""The Debian package of vellquarn-publish, made by the README's own line
against the tree under test, then read and unpacked with dpkg-deb (no root:
nothing is installed) and its tool run."""

import os
import re
import stat
import subprocess

import pytest

import recipe

TREE = os.environ.get("VQN_BUILD_TREE", "")
CMAKE_DIR = os.environ.get("VQN_CMAKE_DIR", "")
LIMIT = 60

pytestmark = pytest.mark.skipif(not TREE, reason="run through ctest: VQN_BUILD_TREE is not set")


def dpkg_deb(*arguments):
    result = subprocess.run(["dpkg-deb", *arguments], capture_output=True, timeout=LIMIT)
    assert result.returncode == 0, result.stderr.decode(errors="replace")
    return result.stdout


@pytest.fixture(scope="module")
def facts():
    """The build's facts but the token, which a failure would print."""
    return {key: value for key, value in recipe.build_facts(TREE).items()
            if key != "client_token"}


@pytest.fixture(scope="module")
def package(facts):
    """The .deb the README's package recipe writes, where it says."""
    architecture = subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                                  text=True, check=True, timeout=LIMIT).stdout.strip()
    path = os.path.join(TREE, f"vellquarn-publish_{facts['version']}_{architecture}.deb")
    if os.path.exists(path):
        os.remove(path)
    env = {"PATH": CMAKE_DIR + os.pathsep + os.environ["PATH"]}
    for line in recipe.recipes()["package"]:
        result = recipe.run(line, TREE, env=env)
        assert result.returncode == 0, f"{line}:\n{result.stdout}{result.stderr}"
    assert os.path.isfile(path), f"no {path}"
    return path


@pytest.fixture(scope="module")
def unpacked(package, tmp_path_factory):
    root = tmp_path_factory.mktemp("unpacked")
    dpkg_deb("-x", package, str(root))
    return root


def field(package, name):
    return dpkg_deb("-f", package, name).decode().strip()


def test_control_names_the_tool_its_version_and_what_it_links(package, facts):
    assert field(package, "Package") == "vellquarn-publish"
    assert field(package, "Version") == facts["version"]
    assert field(package, "Section") == "utils"
    assert field(package, "Description").splitlines()[0] == \
        "prepares and checks what the Vellquarn content hosts serve"
    depends = [re.match(r"[\w.+-]+", item.strip()).group(0)
               for item in field(package, "Depends").split(",")]
    # dpkg-shlibdeps' list: Qt Core and Network and libssl, nothing of a window.
    for wanted in (r"libqt[56]core", r"libqt[56]network", r"libssl", r"libstdc\+\+", r"libc6"):
        assert any(re.match(wanted, name) for name in depends), (wanted, depends)
    assert not [name for name in depends if re.search(r"gui|widgets|svg|x11|xcb|gl\d|font", name)]


def test_the_package_holds_the_tool_alone_in_usr_bin(package):
    listing = dpkg_deb("--contents", package).decode().splitlines()
    files = {line.split()[-1]: line.split()[:2] for line in listing}
    assert set(files) == {"./usr/", "./usr/bin/", "./usr/bin/vellquarn-publish"}
    assert files["./usr/bin/vellquarn-publish"] == ["-rwxr-xr-x", "root/root"]


def holds_token(path):
    """Whether the file holds the build's client token: a bare answer, so
    that no failure message ever shows the token."""
    with open(path, "rb") as stream:
        return recipe.build_facts(TREE)["client_token"].encode() in stream.read()


def test_no_control_file_names_the_client_token(package, tmp_path):
    dpkg_deb("--control", package, str(tmp_path))
    names = os.listdir(tmp_path)
    assert "control" in names
    assert not [name for name in names if holds_token(tmp_path / name)]


def test_the_tool_holds_the_token_as_the_client_does(unpacked):
    """It asks the hosts as the client does: the README says the package
    must be kept as the client is."""
    assert holds_token(unpacked / "usr/bin/vellquarn-publish")


def test_the_unpacked_tool_names_its_version_and_hosts(unpacked, facts):
    tool = unpacked / "usr/bin/vellquarn-publish"
    assert os.stat(tool).st_mode & stat.S_IXUSR
    result = subprocess.run([str(tool), "--version"], capture_output=True, text=True,
                            timeout=LIMIT)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == (f"vellquarn-publish {facts['version']}\n"
                             f"primary host: {facts['primary_host']}\n"
                             f"fallback host: {facts['fallback_host']}\n")


@pytest.mark.parametrize("link, status, err", [
    (False, 0, ""),
    (True, 1, "vellquarn-publish: lib/link: "),
], ids=["clean tree", "tree with a link"])
def test_the_unpacked_tool_lints_a_tree(unpacked, tmp_path, link, status, err):
    tree = tmp_path / "runtime"
    (tree / "bin").mkdir(parents=True)
    (tree / "lib").mkdir()
    (tree / "bin/java").write_text("#!/bin/sh\n")
    os.chmod(tree / "bin/java", 0o755)
    (tree / "lib/modules").write_bytes(b"m" * 1000)
    if link:
        os.symlink("modules", tree / "lib/link")
    result = subprocess.run([str(unpacked / "usr/bin/vellquarn-publish"), "lint", str(tree)],
                            capture_output=True, text=True, timeout=LIMIT)
    assert result.returncode == status, result.stderr
    assert result.stderr.startswith(err) and result.stderr.count("\n") == (1 if err else 0)
