"""The README's Install section, run as written, and the install components.

Each recipe's `cmake --preset` configures a fresh folder (`publish` where
Qt's Gui, Widgets and Svg packages cannot be found: the tool must not look
for them); its build, install and uninstall lines run against the tree under
test, which ctest has built, in a private mount namespace where a temporary
folder stands in for the prefix they name: the uninstall lines remove what
install_manifest*.txt lists, by the prefix's paths."""

import glob
import os
import re
import shutil

import pytest

import recipe

TREE = os.environ.get("VQN_BUILD_TREE", "")
# CMake's package folders: the window's Qt packages are hidden there.
QT_CMAKE_DIR = os.environ.get("VQN_QT_CMAKE_DIR", "")
CMAKE_DIR = os.environ.get("VQN_CMAKE_DIR", "")

COMPONENT_FILES = {
    "client": {"bin/vellquarn-bootstrapper", "bin/xattr"},
    "publish": {"bin/vellquarn-publish"},
}

pytestmark = pytest.mark.skipif(not TREE, reason="run through ctest: VQN_BUILD_TREE is not set")


def lines_env(**more):
    """The environment of the recipes' lines: the build's own cmake first."""
    return {"PATH": CMAKE_DIR + os.pathsep + os.environ["PATH"], **more}


def prefix_of(lines):
    """The one prefix the install lines name."""
    named = {word for line in lines for word in re.findall(r"--prefix (\S+)", line)}
    assert len(named) == 1, named
    return named.pop()


def in_place_of(prefix, folder):
    """Words that run a command where folder stands in for the prefix: a
    private mount namespace, so that nothing under the real prefix is
    touched, whatever the command does."""
    assert os.path.isdir(prefix), prefix
    bind = 'mount --bind "$1" "$2" || exit 97; shift 2; exec "$@"'
    return ["unshare", "-rm", "sh", "-c", bind, "bind", str(folder), prefix]


def hiding_qt_window():
    """Words that run a command where Qt's Gui, Widgets and Svg packages (of
    either major version) are empty folders: a private mount namespace."""
    hidden = [path for path in sorted(glob.glob(os.path.join(QT_CMAKE_DIR, "Qt[56]*")))
              if re.fullmatch(r"Qt[56](Gui|Widgets|Svg)\w*", os.path.basename(path))]
    assert hidden, f"no Qt Gui, Widgets or Svg package in {QT_CMAKE_DIR!r} to hide"
    mount = 'while [ "$1" != -- ]; do mount -t tmpfs hidden "$1" || exit 97; shift; done; shift; ' \
            'exec "$@"'
    return ["unshare", "-rm", "sh", "-c", mount, "hide", *hidden, "--"]


@pytest.fixture(scope="module")
def readme():
    return recipe.recipes()


@pytest.fixture(scope="module")
def fresh(readme, tmp_path_factory):
    """{recipe: folder} configured by the recipe's own configure line."""
    folders = {}
    for name, hide in (("client", False), ("publish", True)):
        folder = str(tmp_path_factory.mktemp(f"fresh-{name}"))
        configure = readme[name][0]
        result = recipe.run(configure, TREE, fresh=folder, env=lines_env(),
                            prefix=hiding_qt_window() if hide else ())
        assert result.returncode == 0, f"{configure}:\n{result.stdout}{result.stderr}"
        folders[name] = folder
    return folders


def test_each_recipe_configures_one_preset_and_uses_its_folder(readme):
    assert set(readme) == {"client", "publish", "package", "uninstall"}
    for name in ("client", "publish"):
        preset = recipe.configured_preset(readme[name][0])
        assert preset, f"recipe {name} starts with its configure line"
        assert all(recipe.folders(line) == [preset] for line in readme[name][1:]), readme[name]
    assert [recipe.folders(line) for line in readme["package"]] == [["publish"]]


def test_the_client_preset_does_not_configure_without_the_window_modules(readme, tmp_path):
    """The other side of the publish preset's configure: the same hiding
    stops a build of the client, so the packages really were hidden."""
    result = recipe.run(readme["client"][0], TREE, fresh=str(tmp_path), env=lines_env(),
                        prefix=hiding_qt_window())
    assert result.returncode != 0
    assert re.search(r"Qt[56]Gui", result.stdout + result.stderr), result.stderr


def test_the_publish_preset_builds_the_tool_alone(fresh):
    facts = recipe.build_facts(fresh["publish"])
    assert facts["program"] == ""
    assert facts["publish"] == os.path.join(fresh["publish"], "bin", "vellquarn-publish")


def test_the_recipes_install_each_component_and_uninstall_it(readme, tmp_path):
    facts = recipe.build_facts(TREE)
    prefix = prefix_of(readme["client"] + readme["publish"])
    installed = set()
    for name in ("client", "publish"):
        for line in readme[name][1:]:
            result = recipe.run(line, TREE, env=lines_env(), prefix=in_place_of(prefix, tmp_path))
            assert result.returncode == 0, f"{line}:\n{result.stdout}{result.stderr}"
        installed |= COMPONENT_FILES[name]
        assert recipe.files_under(tmp_path) == installed, name

    for path in installed:
        assert os.access(tmp_path / path, os.X_OK), path
    version = recipe.subprocess.run([str(tmp_path / "bin/vellquarn-publish"), "--version"],
                                    capture_output=True, text=True, timeout=60)
    assert (version.returncode, version.stdout) == (0, (
        f"vellquarn-publish {facts['version']}\n"
        f"primary host: {facts['primary_host']}\nfallback host: {facts['fallback_host']}\n"))

    for line in readme["uninstall"]:
        result = recipe.run(line, TREE, env=lines_env(), prefix=in_place_of(prefix, tmp_path))
        assert result.returncode == 0, f"{line}:\n{result.stdout}{result.stderr}"
    assert recipe.files_under(tmp_path) == set()


def test_a_plain_install_puts_both_components(tmp_path):
    result = recipe.run(f"cmake --install build/tree --prefix {tmp_path}", TREE, env=lines_env())
    assert result.returncode == 0, result.stderr
    assert recipe.files_under(tmp_path) == COMPONENT_FILES["client"] | COMPONENT_FILES["publish"]


@pytest.fixture
def built_alone(fresh):
    """Makes the fresh client folder look as the old recipe's build left it:
    the bootstrapper and xattr built, the publishing tool not (copied from
    the tree under test rather than built again); undone afterwards."""
    copied = []

    def client():
        for name in ("vellquarn-bootstrapper", "xattr"):
            copied.append(os.path.join(fresh["client"], "bin", name))
            shutil.copy2(os.path.join(TREE, "bin", name), copied[-1])
        return fresh["client"]

    yield client
    for path in copied:
        os.remove(path)


NOT_BUILT = "install component '{component}': {program} is not built " \
            "(cmake --build {{tree}} --target {program})"
REFUSED = [
    ("publish", ["--component", "publish"],
     NOT_BUILT.format(component="publish", program="vellquarn-publish")),
    ("publish", [], NOT_BUILT.format(component="publish", program="vellquarn-publish")),
    ("publish", ["--component", "client"],
     "install component 'client': this build has no client (configured with "
     "VQN_BUILD_CLIENT=OFF)"),
    ("client", ["--component", "client"],
     NOT_BUILT.format(component="client", program="vellquarn-bootstrapper")),
    # The old recipe: the client's programs built, then a plain install.
    ("client built alone", [],
     NOT_BUILT.format(component="publish", program="vellquarn-publish") +
     ", or install the other component alone (--component client)"),
    ("client", ["--component", "Client"],
     "install component 'Client': there is none (they are client and publish)"),
]


@pytest.mark.parametrize("folder, arguments, message", REFUSED,
                         ids=[f"{folder}:{' '.join(args) or 'plain'}"
                              for folder, args, _ in REFUSED])
def test_an_install_it_cannot_do_says_why_and_installs_nothing(fresh, built_alone, folder,
                                                                arguments, message, tmp_path):
    tree = built_alone() if folder == "client built alone" else fresh[folder]
    line = " ".join(["cmake --install build/tree", *arguments, "--prefix", str(tmp_path)])
    result = recipe.run(line, tree, env=lines_env())
    assert result.returncode != 0
    said = recipe.one_line(result.stderr)
    assert message.format(tree=tree) in said, said
    if folder == "publish":
        assert "--component client" not in said  # a tree without the client
    assert recipe.files_under(tmp_path) == set()
